// The error values the kernel's functions return to the game: 0x80020000
// plus a BSD error number.
#pragma once

#include "common/types.h"

namespace Libraries::Kernel::KernelError {

constexpr s32 NotFound = static_cast<s32>(0x80020002);        // ENOENT
constexpr s32 BadHandle = static_cast<s32>(0x80020009);       // EBADF
constexpr s32 OutOfMemory = static_cast<s32>(0x8002000C);     // ENOMEM
constexpr s32 BadAddress = static_cast<s32>(0x8002000E);      // EFAULT
constexpr s32 InvalidArgument = static_cast<s32>(0x80020016); // EINVAL
constexpr s32 TimedOut = static_cast<s32>(0x8002003C);        // ETIMEDOUT
constexpr s32 NameTooLong = static_cast<s32>(0x8002003F);     // ENAMETOOLONG

} // namespace Libraries::Kernel::KernelError

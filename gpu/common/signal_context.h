// Readers of the Linux x86-64 machine context that a signal handler
// receives as its third argument.
#pragma once

#include "common/types.h"

namespace Common {

// The saved instruction pointer.
u64 GetRip(void* context);
// True when the page-fault error code marks a write access.
bool IsWriteError(void* context);

} // namespace Common

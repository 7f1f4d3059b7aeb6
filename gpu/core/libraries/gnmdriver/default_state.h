// The GPU's default hardware state as PM4 command blocks: the three
// sequences chosen by the game's compiled SDK version, sent before the first
// submission of every frame, and the slices of them that the default-state
// builders copy into the game's command buffers. Constant data, built at
// compile time.
#pragma once

#include <array>
#include <span>

#include "common/types.h"

namespace Libraries::GnmDriver {

// SDK versions from which the middle and the new sequences apply.
constexpr u32 SdkVersionMiddleState = 0x02000000;
constexpr u32 SdkVersionNewState = 0x04000000;

constexpr u32 OldStateDwords = 117;
constexpr u32 MiddleStateDwords = 120;
constexpr u32 NewStateDwords = 126;

// The sequence for that compiled SDK version.
std::span<const u32> DefaultStateSequence(u32 compiled_sdk_version);

// The draw default-hardware-state blocks' bodies: a sequence without its
// leading ClearState packet. The 175 body is the old one with the
// scan-converter mode of the middle sequence.
std::span<const u32> OldStateBody();
std::span<const u32> OldStateBody175();
std::span<const u32> MiddleStateBody();
std::span<const u32> NewStateBody();

// The context-register part of the new sequence (no SH or user-configuration
// writes, no ClearState): 91 dwords.
std::span<const u32> NewContextStateBody();

} // namespace Libraries::GnmDriver

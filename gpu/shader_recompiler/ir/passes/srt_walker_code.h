// The process-wide buffer that holds every shader-resource-table walker: one
// 32 MiB region, readable, writable and executable, mapped when the library
// loads. Walkers are appended whole, one at a time under one mutex, and stay
// in place for the life of the process; identical walkers are kept once.
#pragma once

#include <span>

#include "common/types.h"

namespace Shader::WalkerCode {

inline constexpr std::size_t CapacityBytes = 0x2000000;
// The longest x86 instruction: the most bytes one decode step may read.
inline constexpr u64 MaxX86InstructionBytes = 15;

// Appends a copy of `code` and returns its address, or the address of an
// identical walker appended before. An empty `code` returns the current end.
// When the buffer cannot take the bytes: logs one critical line the first
// time and throws TranslationError, appending nothing.
const u8* Append(std::span<const u8> code);

// The used part of the buffer, from the first walker to the current end;
// empty before the first append. Lock-free: safe inside a fault handler.
std::span<const u8> UsedRange();

} // namespace Shader::WalkerCode

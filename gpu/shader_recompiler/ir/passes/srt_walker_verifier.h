// Checks bytes from outside the process (walkers stored with cached pipelines)
// before they are run: they must be walker code exactly as the generator
// emits it, so that running them reads guest memory and writes only the flat
// buffer.
#pragma once

#include <optional>
#include <span>

#include "common/types.h"

namespace Shader::Optimization {

// What a verified walker touches of the flat buffer.
struct WalkerFootprint {
    u32 flat_words{}; // one past the highest flat-buffer word read or written
};

// The footprint of `code` when all of it decodes into the instruction forms
// the walker generator emits, on its registers: loads through rdi (the root's
// qword pointer loads from user-data words 0 to 15 first), flat-buffer words
// through rsi, offset arithmetic in r10d, ecx and edx, pushes and pops that
// pair up, and one ret as the very last instruction. Nothing otherwise.
std::optional<WalkerFootprint> VerifyWalkerCode(std::span<const u8> code);

} // namespace Shader::Optimization

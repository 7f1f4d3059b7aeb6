// The trailer the console's shader compiler places after a shader's code:
// its signature, the code length and the shader's hash.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <type_traits>

#include "common/types.h"

namespace AmdGpu {

struct BinaryInfo {
    std::array<u8, 7> signature; // "OrbShdr"
    u8 version;
    u32 length_field; // bits 8-31: code length in bytes
    u32 reserved;
    u32 hash_lo;
    u32 hash_hi;

    u32 CodeLengthBytes() const {
        return length_field >> 8;
    }
    u32 CodeLengthWords() const {
        return CodeLengthBytes() / sizeof(u32);
    }
    u64 ShaderHash() const {
        return u64{hash_lo} | u64{hash_hi} << 32;
    }
};
static_assert(sizeof(BinaryInfo) == 24 && std::is_trivially_copyable_v<BinaryInfo>);

// How far past a shader's start its trailer is looked for.
inline constexpr u32 MaxBinaryInfoSearchWords = 16384;

// The trailer after the guest shader code at `code`: where the shader's
// leading s_mov_b32 vcc_hi literal says it is, else the first signature
// within 64 KiB. The search never reads past mapped guest memory, or past
// the end of a program added by AddHostProgram; null when no trailer lies
// within that reach.
const BinaryInfo* SearchBinaryInfo(const u32* code);

// The code of the shader at `code` whose trailer is `info`: as long as the
// trailer says, but never reaching past the trailer, which follows the code.
std::span<const u32> ShaderCode(const u32* code, const BinaryInfo& info);

// Makes the library's own program `words` (code and trailer, in the
// library's constant data rather than guest memory) searchable where it
// lies. Up to MaxHostPrograms; any thread.
inline constexpr u32 MaxHostPrograms = 8;
void AddHostProgram(std::span<const u32> words);

} // namespace AmdGpu

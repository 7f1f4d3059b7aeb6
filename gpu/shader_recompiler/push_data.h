// The push constants of one draw or dispatch: a 128-byte block that every
// stage of the pipeline reads and that is pushed whole before each draw.
#pragma once

#include <array>
#include <type_traits>

#include "common/types.h"

namespace Shader {

struct PushData {
    static constexpr u32 SizeBytes = 128;
    // The pushed user-data words, one per set bit of a stage's user-data
    // mask, start at this word.
    static constexpr u32 UserDataWord = 4;
    // One byte per buffer number from this byte: the buffer's offset below
    // the storage-buffer alignment its binding starts at.
    static constexpr u32 BufferOffsetsByte = 80;
    // The reduced scene pass's render area (width in bits 0-15, height
    // above), 0 for every other pass: the block's last word.
    static constexpr u32 SceneSizeWord = 31;

    std::array<u32, SizeBytes / sizeof(u32)> words{};
};
static_assert(sizeof(PushData) == PushData::SizeBytes && std::is_trivially_copyable_v<PushData>);

} // namespace Shader

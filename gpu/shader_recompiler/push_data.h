// The push constants of one draw or dispatch: a 128-byte block that every
// stage of the pipeline reads and that is pushed whole before each draw.
#pragma once

#include <array>
#include <type_traits>

#include "common/types.h"

namespace Shader {

struct PushData {
    static constexpr u32 SizeBytes = 128;

    std::array<u32, SizeBytes / sizeof(u32)> words{};
};
static_assert(sizeof(PushData) == PushData::SizeBytes && std::is_trivially_copyable_v<PushData>);

} // namespace Shader

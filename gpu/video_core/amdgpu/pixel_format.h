// Guest number formats: how the bits of a texel or vertex component are
// interpreted.
#pragma once

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/types.h"

namespace AmdGpu {

enum class NumberFormat : u32 {
    Unorm = 0,
    Snorm = 1,
    Uscaled = 2,
    Sscaled = 3,
    Uint = 4,
    Sint = 5,
    SnormNz = 6,
    Float = 7,
    Srgb = 9,
    Ubnorm = 10,
    UbnormNz = 11,
    Ubint = 12,
    Unscaled = 13,
};

// The enumerator's name; a value without one is a broken invariant.
inline std::string_view NameOf(NumberFormat format) {
    static constexpr std::array<std::string_view, 14> Names{
        "Unorm", "Snorm",  "Uscaled", "Sscaled",  "Uint",  "Sint",  "SnormNz",
        "Float", "",       "Srgb",    "Ubnorm",   "UbnormNz", "Ubint", "Unscaled",
    };
    const auto index = static_cast<u32>(format);
    if (index >= Names.size() || Names[index].empty()) {
        UNREACHABLE_MSG("Invalid NumberFormat {}", index);
    }
    return Names[index];
}

} // namespace AmdGpu

template <>
struct fmt::formatter<AmdGpu::NumberFormat> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(AmdGpu::NumberFormat format, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(NameOf(format), ctx);
    }
};

// Decoded pictures as 8-bit RGBA pixels, rows top to bottom.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Launcher::Image {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 4 bytes

    static constexpr std::uint32_t Channels = 4;
};

// The picture in `encoded` (PNG and the other formats of the image decoder),
// converted to 8-bit RGBA; nothing when it does not decode.
std::optional<RgbaImage> DecodeRgba(std::string_view encoded);

} // namespace Launcher::Image

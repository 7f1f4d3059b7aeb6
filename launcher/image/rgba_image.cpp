/*
 * Turns an encoded picture held in memory into RGBA8 pixels through stb_image, copying them into a
 * vector so that the decoder's own buffer can be freed before returning.
 */
#include "image/rgba_image.h"

#include <limits>

#include <stb_image.h>

namespace Launcher::Image {

std::optional<RgbaImage> DecodeRgba(std::string_view encoded) {
    // stb_image takes the length as an int, so a larger input is refused before the cast below
    // could change its value.
    if (encoded.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(encoded.data()),
                              static_cast<int>(encoded.size()), &width, &height, &channels,
                              static_cast<int>(RgbaImage::Channels));
    if (pixels == nullptr) {
        return std::nullopt;
    }
    RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
    image.pixels.assign(pixels, pixels + static_cast<std::size_t>(image.width) * image.height *
                                             RgbaImage::Channels);
    stbi_image_free(pixels);
    return image;
}

} // namespace Launcher::Image

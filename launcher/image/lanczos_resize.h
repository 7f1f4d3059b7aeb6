// Resizing RGBA8 pictures with a Lanczos filter of radius 3: two separable
// passes, each output pixel a normalised weighted sum of the input pixels
// under the kernel, the kernel widened by the scale factor when shrinking.
// Colours are filtered premultiplied by alpha, so fully transparent pixels
// lend no colour to the edges beside them.
#pragma once

#include <cstdint>

#include "image/rgba_image.h"

namespace Launcher::Image {

// The picture scaled to exactly `width` x `height` (stretched when the
// aspect ratio differs). Both sizes and the source's must be at least 1.
RgbaImage ResizeLanczos3(const RgbaImage& source, std::uint32_t width, std::uint32_t height);

} // namespace Launcher::Image

// The launcher window's icon: "zyrn.png" from the base folder, the working
// folder or the executable's folder, else the copy the launcher carries;
// square and at most 256 x 256 pixels.
#pragma once

#include <filesystem>
#include <optional>

#include "image/rgba_image.h"

namespace Launcher::launcher {

inline constexpr std::uint32_t MaxIconSide = 256;

// The first candidate that decodes, fitted with FitWindowIcon; nothing when
// even the carried copy does not decode.
std::optional<Image::RgbaImage> load_window_icon(const std::filesystem::path& base);

// A picture wider or taller than MaxIconSide, or not square, scaled (and
// stretched) to exactly MaxIconSide x MaxIconSide; any other unchanged.
Image::RgbaImage FitWindowIcon(Image::RgbaImage image);

} // namespace Launcher::launcher

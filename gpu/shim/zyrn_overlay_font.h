// The overlay's only font, DejaVu Sans, carried inside the library.
#pragma once

#include <span>

#include "common/types.h"

namespace ZyrnOverlay {

// The TrueType file's bytes, for the life of the process.
std::span<const u8> OverlayFont();

} // namespace ZyrnOverlay

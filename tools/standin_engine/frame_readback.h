// What the X server shows of the game window, read as a player would see it:
// the window found by its title, its pixels copied with XGetImage. Xlib's
// macros stay inside frame_readback.cpp.
#pragma once

#include <string>
#include <vector>

#include "common/types.h"

namespace StandinEngine {

// The window's top-left width x height pixels, row by row, each 0xRRGGBB;
// empty when no X server answers, no window has a name starting with
// `title`, or the server refuses the copy.
std::vector<u32> ReadWindowPixels(const std::string& title, u32 width, u32 height);

} // namespace StandinEngine

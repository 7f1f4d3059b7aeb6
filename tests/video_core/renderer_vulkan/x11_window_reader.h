// Reads a window's pixels back from the X server, keeping Xlib's macros out
// of the tests that include this.
#pragma once

#include <vector>

#include "common/types.h"
#include "shim/window.h"

namespace ZyrnTest {

// Row by row, each pixel as 0xRRGGBB; empty when the server refuses.
std::vector<u32> ReadX11Window(const Frontend::WindowSystemInfo& info, s32 width, s32 height);

} // namespace ZyrnTest

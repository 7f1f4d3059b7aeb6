// Reads a window's pixels back from the X server and sends the window the
// notices a window manager would, keeping Xlib's macros out of the tests that
// include this.
#pragma once

#include <vector>

#include "common/types.h"
#include "shim/window.h"

namespace ZyrnTest {

// Row by row, each pixel as 0xRRGGBB; empty when the server refuses.
std::vector<u32> ReadX11Window(const Frontend::WindowSystemInfo& info, s32 width, s32 height);

// Tells the window's client that the window is now width x height (a
// synthetic ConfigureNotify; 0 x 0 as for a minimised window). The client
// sees it at its next event poll.
void SendX11ResizeNotice(const Frontend::WindowSystemInfo& info, s32 width, s32 height);

} // namespace ZyrnTest

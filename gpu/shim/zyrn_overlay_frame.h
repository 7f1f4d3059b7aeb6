// The overlay's GUI side, apart from the device: the GUI context with its
// settings, style and font, and the building of one frame (timing, restart
// confirmation, visibility, the windows). Render records what BuildFrame
// built; tests build frames without recording them.
#pragma once

#include <mutex>

#include "common/types.h"

struct ImDrawData;

namespace ZyrnOverlay {

// With the overlay mutex held: creates the GUI context with the overlay's
// settings, style and 18-pixel font, and builds the font atlas. False, with
// no context left, when the font cannot be loaded.
bool CreateGuiContext();
// With the overlay mutex held: destroys the GUI context.
void DestroyGuiContext();

struct BuiltFrame {
    // The overlay mutex, held while the draw data is in use.
    std::unique_lock<std::mutex> lock;
    // This frame's GUI; null (and no lock held) when nothing is to be drawn.
    ImDrawData* draw_data = nullptr;
};

// Everything Render does before recording, for a `width` x `height` image at
// steady-clock time `now_ns`: the frame time, the restart confirmation, and
// when the overlay is visible this frame's windows.
BuiltFrame BuildFrame(u32 width, u32 height, s64 now_ns);

} // namespace ZyrnOverlay

// The description of the game window's native surface that Vulkan
// presentation needs. The game window fills it from its video driver.
#pragma once

#include "common/types.h"

namespace Frontend {

enum class WindowSystemType : u8 {
    Headless = 0,
    X11 = 2,
    Wayland = 3,
};

struct WindowSystemInfo {
    // X11: the Display*; Wayland: the wl_display*.
    void* native_display = nullptr;
    // X11: the window id; Wayland: the wl_surface*.
    void* native_window = nullptr;
    f32 scale = 1.0f;
    WindowSystemType type = WindowSystemType::Headless;
};

} // namespace Frontend

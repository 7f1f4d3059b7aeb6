// Value tables of the graphics options in zyrn.ini, shared by the settings
// record and the in-game overlay that builds its choices from them.
#pragma once

#include <array>
#include <string_view>

#include "common/types.h"

namespace ZyrnGraphics {

// File keys of display_mode, indexed by mode. A string_view holds length and
// text, so a key is compared by length first and then byte by byte.
inline constexpr std::array<std::string_view, 3> DisplayModeKeys{"windowed", "borderless",
                                                                 "fullscreen"};
// Labels of the display modes, indexed by mode.
inline constexpr std::array<const char*, 3> DisplayModeNames{"Windowed", "Borderless",
                                                             "Fullscreen"};
// File keys of render_resolution, indexed by its value.
inline constexpr std::array<std::string_view, 7> Resolutions{
    "native", "480p", "720p", "800p", "1440p", "1800p", "4K"};
// Frame-rate caps in FPS; 0 means no cap.
inline constexpr std::array<s32, 5> FpsLimits{30, 60, 120, 240, 0};
// Frame rates the game engine itself can run at.
inline constexpr std::array<s32, 3> EngineFps{60, 120, 240};
// Frames the presenter may let run ahead; 0 means unlimited.
inline constexpr std::array<s32, 3> FramesQueued{1, 2, 0};

} // namespace ZyrnGraphics

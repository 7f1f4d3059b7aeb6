// Value tables of the graphics options, shared by the settings file, the
// game window and the in-game overlay.
#pragma once

#include <array>
#include <string_view>

#include "common/types.h"

namespace ZyrnGraphics {

// Key tables hold length and text, so keys compare by length first.
inline constexpr std::array<std::string_view, 3> DisplayModeKeys{"windowed", "borderless",
                                                                 "fullscreen"};
inline constexpr std::array<const char*, 3> DisplayModeNames{"Windowed", "Borderless",
                                                             "Fullscreen"};
inline constexpr std::array<std::string_view, 7> Resolutions{
    "native", "480p", "720p", "800p", "1440p", "1800p", "4K"};
inline constexpr std::array<s32, 5> FpsLimits{30, 60, 120, 240, 0};
inline constexpr std::array<s32, 3> EngineFps{60, 120, 240};
inline constexpr std::array<s32, 3> FramesQueued{1, 2, 0};

} // namespace ZyrnGraphics

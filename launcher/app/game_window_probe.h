// Whether the game's window exists yet, asked of Hyprland and then of X11.
#pragma once

#include <cstdint>

namespace Launcher::app {

// True when "hyprctl clients -j" lists a client of `pid`, or else when
// "xdotool search --pid" finds a window of it. A tool that cannot start,
// fails or prints nothing finds nothing. Blocks while the tools run.
bool GameWindowFound(std::uint32_t pid);

} // namespace Launcher::app

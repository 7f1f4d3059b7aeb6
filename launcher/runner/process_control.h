// Acting on the game process from outside the launch: ending a running or
// stuck game, raising its window, and finding gamemode. Each blocks its
// thread while the commands it starts run; none reports a failure.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace Launcher::runner {

// The file names the engine runs under.
inline constexpr std::array<std::string_view, 4> EngineProcessNames{
    "brenvale-probe", "zyrn-probe", "zyrn-probe.exe", "brenvale-probe.exe"};

// Kills the children of `pid` and then `pid` ("pkill -9 -P", "kill -9")
// unless it is 0 or the launcher itself, then every other process of the launcher's user whose
// executable or first argument has one of EngineProcessNames as file name.
// A process merely naming the engine elsewhere on its command line (an
// editor, "tail") is left alone.
void kill_leftover_processes(std::uint32_t pid);

// Asks Hyprland, then X11 through xdotool, to raise the window of `pid`;
// does nothing for 0.
void focus_game_window(std::uint32_t pid);

// "which gamemoderun" ran and exited with status 0.
bool gamemode_available();

} // namespace Launcher::runner

// The launch: one pass from the launcher's settings to a running game. It
// writes the game's settings files, makes sure the engine and Python exist,
// runs the carried scripts (mod overlay, probe preparation and linking,
// launch environment, patch compiler) with their output in the game log,
// starts the engine with its environment and waits for it to end.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "config/launcher_config.h"
#include "platform/one_shot_channel.h"
#include "runner/launch_outcome.h"

namespace Launcher::runner {

// The game PID cell: the running game's process id, 0 while there is none.
using GamePidCell = std::shared_ptr<std::atomic<std::uint32_t>>;

// Runs the launch and blocks until the game process has ended. Exited with
// its code (a non-zero one included), or Failed with the message that ended
// the launch. `game_pid` (may be empty) holds the game's PID from its start
// until the wait returns. `use_gamemode` asks for gamemoderun when it exists.
LaunchOutcome launch_game(const std::filesystem::path& base, const config::LauncherConfig& config,
                          bool use_gamemode, const GamePidCell& game_pid);

struct LaunchJob {
    Platform::OneShotSender<LaunchOutcome> sender;
    std::filesystem::path base;
    config::LauncherConfig config;
    GamePidCell game_pid;
    bool use_gamemode = false;
};

// The launch worker's body: runs the launch and sends its outcome once. A
// failure is first logged and appended to the game log as "[LAUNCH ERROR]";
// a receiver that is gone loses the outcome quietly.
void launch_thread(LaunchJob job);

} // namespace Launcher::runner

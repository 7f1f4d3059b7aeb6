// The environment of the game process: every variable a launch sets on top of
// the launcher's own environment or takes out of it, as changes in the order
// they apply (a later change of a name wins). Each game setting X goes out
// twice with one value, as ZYRN_X and as BRENVALE_X.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/launcher_config.h"
#include "platform/child_process.h"

namespace Launcher::runner {

// A value sets the variable, nothing removes it: the changes of a command.
using EnvChanges = decltype(Platform::Command::env_changes);

// What the launch adds to the settings.
struct LaunchInputs {
    std::string patch_list;      // the joined patch list (build_patch_list)
    std::filesystem::path app0;  // the game folder the engine boots
    bool overlay = false;        // app0 is a mod overlay
    // What the launch-environment script reported, in ascending name order.
    std::vector<std::pair<std::string, std::string>> launch_env;
};

// Appends ZYRN_<x> and then BRENVALE_<x>, both set to `value`.
void push_env_pair(EnvChanges& pairs, std::string_view x, std::string_view value);

// Appends ZYRN_<x> and then BRENVALE_<x>.
void push_env_removal(std::vector<std::string>& removals, std::string_view x);

// SDL's joystick dead zone for a share of full travel in percent:
// percent / 100 * 32767 in single precision, cut toward zero, saturating at
// the 32-bit maximum.
std::uint32_t joystick_deadzone(std::uint32_t percent);

// The changes for a launch from `base`, reading this process's environment as
// the launcher's own and asking lspci for the GPUs on every call. Launch
// pairs whose name is empty or holds "=" or NUL, or whose value holds NUL,
// are left out with a WARN line.
EnvChanges game_environment(const std::filesystem::path& base, const config::LauncherConfig& config,
                            const LaunchInputs& inputs);

} // namespace Launcher::runner

// Runs of the built launcher from crafted folders: the executable is linked
// (or copied) to a chosen place, so /proc/self/exe names that place, and run
// with a chosen working folder and environment.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "support/tree_paths.h"

namespace LauncherTest {

// The launcher executable placed at `path`.
inline void PlaceLauncher(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::error_code error;
    std::filesystem::create_hard_link(ZyrnTest::BuildPath(ZYRN_LAUNCHER_EXECUTABLE), path, error);
    if (error) {
        std::filesystem::copy_file(ZyrnTest::BuildPath(ZYRN_LAUNCHER_EXECUTABLE), path);
    }
}

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs the launcher at `executable` to its end (killed once `time_limit`
// has passed, when given) with both outputs captured. APPIMAGE is unset
// unless `env` sets it.
inline Launcher::Platform::RunOutput RunLauncher(
    const std::filesystem::path& executable, std::vector<std::string> args,
    const std::filesystem::path& working_dir, EnvChanges env = {},
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt) {
    env.insert(env.begin(), {"APPIMAGE", std::nullopt});
    return Launcher::Platform::RunCaptured({.program = executable.string(),
                                            .args = std::move(args),
                                            .working_dir = working_dir,
                                            .env_changes = std::move(env)},
                                           time_limit);
}

} // namespace LauncherTest

// Turns the launcher's settings into the game's own files in one pass:
// the patch files' delta time, run.sh, zyrn.ini, user/config.toml, the input
// configuration and the stick keys of the engine executable.
#pragma once

#include <filesystem>
#include <system_error>

#include "config/launcher_config.h"

namespace Launcher::tuner {

// Writes the game's settings files under the base folder from `config`, each
// read afresh, edited and replaced whole. Stops at the first of run.sh,
// zyrn.ini, user/config.toml and the input configuration that cannot be
// written (or a run.sh that cannot be read as text) and returns that error;
// files written before it stay. Calls from several threads run one at a time.
std::error_code apply_preset(const std::filesystem::path& base,
                             const config::LauncherConfig& config);

} // namespace Launcher::tuner

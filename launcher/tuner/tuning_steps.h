// The steps of apply_preset that edit the game's settings files in the base
// folder, and the values they derive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "config/launcher_config.h"

namespace Launcher::tuner {

// 1 / fps in single precision as its four bytes, least significant first, in
// lower-case hexadecimal: the delta-time value of the patch files.
std::string delta_time_hex(std::uint32_t fps);

// Writes the delta time of the engine's frame rate into the value attribute
// of the frame-rate lines of the game's patch files. Failures are ignored.
void rewrite_delta_time(const std::filesystem::path& base, const config::LauncherConfig& config);

// The patch names run.sh asks for, joined with ";".
std::string tuning_patch_list(const config::LauncherConfig& config);

// run.sh's exports; nothing when there is no run.sh.
std::error_code tune_run_script(const std::filesystem::path& base,
                                const config::LauncherConfig& config);

// zyrn.ini, the GPU library's settings.
std::error_code tune_settings_ini(const std::filesystem::path& base,
                                  const config::LauncherConfig& config);

// user/config.toml, the engine's settings.
std::error_code tune_engine_config(const std::filesystem::path& base,
                                   const config::LauncherConfig& config);

} // namespace Launcher::tuner

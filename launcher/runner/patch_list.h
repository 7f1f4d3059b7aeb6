// Which patches of the patch file a launch asks the patch compiler for,
// chosen from the launcher's settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/launcher_config.h"

namespace Launcher::runner {

// "Resolution Patch - <name>" for a render resolution that has a patch of its
// own ("4K", "1800p", "1440p", "800p", "720p", "480p"), else the texture fix
// that the game's own resolutions need.
std::string resolution_patch(std::string_view render_resolution);

// "Frame Rate Patch - <fps> FPS".
std::string frame_rate_patch(std::uint32_t fps);

// The patches that switch effects off, as the settings ask: motion blur,
// then depth of field.
std::vector<std::string> effect_patches(const config::LauncherConfig& config);

// The patch names in the order the compiler applies them, joined with ";".
std::string build_patch_list(const config::LauncherConfig& config);

} // namespace Launcher::runner

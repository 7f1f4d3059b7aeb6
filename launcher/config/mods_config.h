// The mods file "mods_config.json" in the base folder, which tells the mod
// script which mod folders are switched off. The launcher only writes it.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace Launcher::config {

// Rewrites the file whole: `disabled` holds the names as given, `order` is
// empty. A failed write leaves the old file whole and returns the error.
std::error_code save_mods_config(const std::vector<std::string>& disabled_mods,
                      const std::filesystem::path& base_dir);

} // namespace Launcher::config

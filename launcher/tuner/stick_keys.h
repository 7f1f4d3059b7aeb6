// The engine reads the eight stick directions from keys compiled into its
// executable; this writes the scancodes of the bound keys into that code.
#pragma once

#include <filesystem>

#include "config/launcher_config.h"

namespace Launcher::tuner {

// Finds the engine's Linux and Windows executables under the base folder
// (then the game folder) and, where one holds the known stick code, writes
// the scancodes of the eight stick bindings into it. The file is replaced
// whole through a sibling "<name>.tmp_probe_patch", never changed in place,
// and left with mode 0755. Bindings without a scancode keep their bytes.
// Reports nothing: engine files it cannot read, recognise or replace are
// passed over.
void patch_engine_stick_keys(const std::filesystem::path& base,
                             const config::LauncherConfig& config);

} // namespace Launcher::tuner

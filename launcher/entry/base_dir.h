// The launcher's base folder: the folder that holds its own files (its
// configuration, its log, the runtime folder, the game-side files). Computed
// once at start; every other launcher operation is handed it.
#pragma once

#include <filesystem>
#include <optional>

namespace Launcher::launcher {

// The base folder of this process, from APPIMAGE, /proc/self/exe and the
// working folder.
std::filesystem::path find_base_dir();

// The rules behind find_base_dir, each input nothing when it could not be
// determined (an APPIMAGE value that is not UTF-8 counts as unset): the
// AppImage's folder; else, without an executable path, the working folder;
// else the working folder's parent when the working folder is named
// "launcher", the working folder when the executable lies in
// target/release or target/debug, otherwise the executable's folder.
std::filesystem::path ChooseBaseDir(const std::optional<std::filesystem::path>& appimage,
                                    const std::optional<std::filesystem::path>& executable,
                                    const std::optional<std::filesystem::path>& working_dir);

} // namespace Launcher::launcher

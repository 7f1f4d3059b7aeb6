// The runtime folder under the base folder: the carried launch scripts and
// main patch file written out where the scripts expect them (the scripts and
// patches folders are siblings), and the game's window icon.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace Launcher::runner {

struct RuntimeDirs {
    std::filesystem::path scripts; // <base>/.runtime/scripts
    std::filesystem::path patches; // <base>/.runtime/patches
};

// Creates the two folders, writes each carried file that is missing there or
// differs in length from the carried one, and derives <base>/zyrn.bmp from
// <base>/zyrn.png (or the carried icon when there is none) when it is
// missing. Only a folder that cannot be created fails it, with a message for
// the log; every other error leaves the file as it is. Logs nothing.
std::variant<RuntimeDirs, std::string> prepare_runtime_dir(const std::filesystem::path& base);

// The icon the game's window takes: <base>/zyrn.bmp when it is a regular
// file, else <base>/zyrn.png when that is one, else none.
std::optional<std::filesystem::path> window_icon(const std::filesystem::path& base);

} // namespace Launcher::runner

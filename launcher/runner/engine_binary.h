// Where the launcher finds the engine executable, and the search that finds
// a named file anywhere in an unpacked package.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace Launcher::runner {

// The engine executable's two names, in the order they are looked for.
inline constexpr std::array<std::string_view, 2> EngineFileNames{"brenvale-probe", "zyrn-probe"};

// The first regular file (links followed) of bin/, out/ and the base folder
// itself, each with the two engine names in turn.
std::optional<std::filesystem::path> find_engine_binary(const std::filesystem::path& base);

// The first regular file (links followed) called `name` below `folder`,
// depth first in the order the folders list their entries; linked folders
// are not entered, unreadable folders and entries are passed over.
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder,
                                                         std::string_view name);

} // namespace Launcher::runner

// File operations of the overlay builder that never reach through a link.
// An overlay is full of links into the game folder; writing or removing
// through one of them would change the game itself.
#pragma once

#include <filesystem>

namespace Launcher::mods {

// Removes `path` and, when it is a real folder, everything below it. Links
// are removed themselves and never followed. Errors leave what could not be
// removed in place.
void RemoveTreeNoFollow(const std::filesystem::path& path);

// Creates `destination` with the content and permission bits of the regular
// file `source` (links followed). Fails when anything already exists at
// `destination`, a link included. On failure nothing is left there.
bool CopyFileExclusive(const std::filesystem::path& source,
                       const std::filesystem::path& destination);

} // namespace Launcher::mods

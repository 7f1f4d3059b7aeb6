// Hands a file or folder to the desktop's default program.
#pragma once

#include <filesystem>

namespace Launcher::app {

// Starts "xdg-open" with the path when the path exists, without waiting for
// it; every failure is ignored.
void xdg_open(const std::filesystem::path& path);

} // namespace Launcher::app

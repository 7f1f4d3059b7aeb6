// Hands a file or folder to the desktop's default program.
#pragma once

#include <filesystem>
#include <string>

namespace Launcher::app {

// Starts "xdg-open" with the path when the path exists, without waiting for
// it; every failure is ignored.
void xdg_open(const std::filesystem::path& path);

// Starts "xdg-open" with a web address, without waiting; failures are
// ignored.
void OpenUrlInBrowser(const std::string& url);

} // namespace Launcher::app

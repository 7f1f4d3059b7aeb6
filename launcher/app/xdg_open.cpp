#include "app/xdg_open.h"

#include "platform/child_process.h"

namespace Launcher::app {

void xdg_open(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::status(path, error))) {
        return;
    }
    // The child is reaped in the background when the process object drops.
    Platform::Start(Platform::Command{.program = "xdg-open", .args = {path.string()}});
}

void OpenUrlInBrowser(const std::string& url) {
    Platform::Start(Platform::Command{.program = "xdg-open", .args = {url}});
}

} // namespace Launcher::app

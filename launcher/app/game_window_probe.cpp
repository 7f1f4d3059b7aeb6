/*
 * Asks two command-line tools in turn whether a process has a window, and runs the second only
 * when the first has not found one.
 */
#include "app/game_window_probe.h"

#include <string>

#include <fmt/format.h>

#include "platform/child_process.h"
#include "text/unicode.h"

namespace Launcher::app {

bool GameWindowFound(std::uint32_t pid) {
    const Platform::RunOutput clients =
        Platform::RunCaptured({.program = "hyprctl", .args = {"clients", "-j"}});
    if (clients.Success() &&
        Text::ReplaceInvalidUtf8(clients.stdout_text).find(fmt::format("\"pid\": {}", pid)) !=
            std::string::npos) {
        return true;
    }
    const Platform::RunOutput windows = Platform::RunCaptured(
        {.program = "xdotool", .args = {"search", "--pid", std::to_string(pid)}});
    // xdotool prints the ids of matching windows, so any output means a window.
    return windows.Success() && !windows.stdout_text.empty();
}

} // namespace Launcher::app

/*
 * Writes the log line before std::_Exit, since nothing after that call can run.
 */
#include "app/detached_thread.h"

#include <cstdlib>

#include <fmt/format.h>

#include "launcher_log.h"

namespace Launcher::app {

void FailToSpawn(std::string_view message, std::error_code error) {
    launcher_log::write_log_line("ERROR", fmt::format("{}: {}", message, error.message()));
    std::_Exit(EXIT_FAILURE);
}

} // namespace Launcher::app

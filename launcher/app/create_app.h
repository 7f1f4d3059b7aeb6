// The application factory the window runs once it exists: the launcher's
// fonts, then the application state with its start-up.
#pragma once

#include <filesystem>
#include <memory>

#include "app/gui_runner.h"

namespace Launcher::app {

std::unique_ptr<GuiApp> create_app(GuiContext& gui, std::filesystem::path base);

} // namespace Launcher::app

// The application the window tests start: in the launcher's fonts, its jobs
// doing nothing (none sends a result), and opening no first-launch dialog,
// whose veil would take the pages' clicks and dim their pictures.
#pragma once

#include <filesystem>
#include <memory>

#include "app/launcher_app.h"

namespace LauncherTest {

std::unique_ptr<Launcher::app::LauncherApp> MakeQuietApp(Launcher::app::GuiContext& gui,
                                                         const std::filesystem::path& base);

} // namespace LauncherTest

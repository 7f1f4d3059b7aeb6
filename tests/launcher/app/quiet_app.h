// The application the window tests start: its jobs do nothing (none sends a
// result) and it opens no first-launch dialog, whose veil would take the
// pages' clicks and dim their pictures.
#pragma once

#include <filesystem>
#include <memory>

#include "app/launcher_app.h"

namespace LauncherTest {

std::unique_ptr<Launcher::app::LauncherApp> MakeQuietApp(Launcher::app::GuiContext& gui,
                                                         const std::filesystem::path& base);

} // namespace LauncherTest

/*
 * Installs the fonts before constructing the application, so its start-up already finds them set.
 */
#include "app/create_app.h"

#include "app/launcher_app.h"
#include "app/launcher_fonts.h"

namespace Launcher::app {

std::unique_ptr<GuiApp> create_app(GuiContext& gui, std::filesystem::path base) {
    gui.SetFonts(LauncherFontDefinitions());
    return std::make_unique<LauncherApp>(gui, std::move(base));
}

} // namespace Launcher::app

/*
 * Installs the fonts in the GUI context, builds the application on it with empty job bodies and
 * hands it to the caller, who may still change its settings before the first frame.
 */
#include "app/quiet_app.h"

#include "app/launcher_fonts.h"

namespace LauncherTest {

std::unique_ptr<Launcher::app::LauncherApp> MakeQuietApp(Launcher::app::GuiContext& gui,
                                                         const std::filesystem::path& base) {
    // The launcher's own fonts, as its start-up installs them.
    gui.SetFonts(Launcher::app::LauncherFontDefinitions());
    // Each body takes its arguments by value and returns at once, so a started job ends without
    // any work done.
    auto app = std::make_unique<Launcher::app::LauncherApp>(
        gui, base,
        Launcher::app::JobBodies{.game_scan = [](auto) {},
                                 .python_download = [](auto) {},
                                 .update_check = [](auto, auto, auto) {},
                                 .engine_download = [](auto) {},
                                 .release_fetch = [](auto) {},
                                 .launch = [](auto) {},
                                 .follow_game_log = [](auto, auto, auto, auto) {},
                                 .shader_cache_download = [](auto, auto) {},
                                 .self_update = [](auto, auto, auto, auto) {}});
    // Set on the finished app, so it overrides whatever the constructor chose.
    app->show_first_launch = false;
    return app;
}

} // namespace LauncherTest

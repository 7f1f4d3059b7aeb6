// Making a chosen folder the configured game folder: in the launcher's
// configuration, in the start scripts users run by hand, in the artwork and
// in the window's status line.
#pragma once

#include <filesystem>

namespace Launcher::app {
class LauncherApp;
class TextureFactory;
} // namespace Launcher::app

namespace Launcher::scanner {

// Stores `folder` (as text, bytes that are not UTF-8 replaced) as the game
// folder, writes it into run.sh and start-zyrn.sh, saves the configuration,
// re-checks the folder, reloads the artwork with `gui`, clears the scan's
// "nothing found" and sets the status line to "game_valid" or, as an error,
// "game_invalid". Runs on the GUI thread; its only feedback is the status
// line.
void apply_game_dir(app::LauncherApp& app, const std::filesystem::path& folder,
                    app::TextureFactory& gui);

} // namespace Launcher::scanner

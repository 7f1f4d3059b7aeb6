// The settings page's top and bottom rows: the tab bar with its title, and
// the footer with the back and apply buttons, the status line, the two log
// buttons and the update check. GUI thread only.
#pragma once

#include <filesystem>
#include <string>

namespace Launcher::app {

class LauncherApp;

// The title, then one button per settings tab; a click opens the tab (again)
// and restarts its slide-in. A window too narrow for the row shrinks it as
// a whole.
void settings_tab_bar(LauncherApp& app);

// Back, apply, the status line while there is one, and at the right edge the
// launcher-log, game-log and update-check buttons. The buttons always fit:
// back and apply give up their least widths, then everything shrinks; the
// status wraps into the room left, cut short with its whole text in a
// tooltip.
void settings_footer(LauncherApp& app);

// What the game-log viewer shows: "zyrn_log.txt" of the base folder when it
// reads as UTF-8 text, else "Log dosyası bulunamadı.".
std::string game_log_text(const std::filesystem::path& base_dir);

} // namespace Launcher::app

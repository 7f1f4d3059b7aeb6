// The two log viewers' contents: the log as one scrolling monospace text,
// drawn through its line index so that only the visible lines cost a frame,
// a separator, and the refresh, open-in-editor and close buttons. The texts
// change only through the buttons, never while drawing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/log_text.h"
#include "ui/colour.h"

namespace Launcher::app {

class LauncherApp;

// What the game log viewer shows when its file cannot be read.
inline constexpr std::string_view GameLogUnreadable = "Log file is empty or not created yet.";

// The game log in `base_dir`, or GameLogUnreadable.
std::string refreshed_game_log(const std::filesystem::path& base_dir);

// The window contents.
void game_log_window(LauncherApp& app);
void launcher_log_window(LauncherApp& app);

// The text areas (in the monospace face) and the button rows of the two
// windows.
void game_log_body(const LogText& text);
void launcher_log_body(const LogText& text);
void game_log_buttons(LauncherApp& app);
void launcher_log_buttons(LauncherApp& app);

// `text` in a vertical scroll area over the height left less the button
// row's, one line at a time.
void log_text_area(std::string_view id, const LogText& text, float size, ui::Colour colour);

} // namespace Launcher::app

// The settings page's game location tab: the configured game folder and
// whether it holds the game, a folder chooser and the automatic scan, and
// the two components the game needs (Python 3 and the engine) with their
// download buttons. GUI thread only.
#pragma once

#include <string_view>

#include "ui/colour.h"

namespace Launcher::app {

class GuiContext;
class LauncherApp;

// The folder text, then against the right edge the browse button and the
// scan button (or the running scan's spinner).
void game_folder_row(LauncherApp& app, GuiContext& gui);
// The red note's content after a scan that found nothing.
void scan_not_found_note(LauncherApp& app);
// Python's state, with the download button while it is missing.
void python_component_row(LauncherApp& app);
// The engine's state, with the two download buttons while it is missing.
void engine_component_row(LauncherApp& app);

void game_location_tab(LauncherApp& app, GuiContext& gui);

} // namespace Launcher::app

// The contents of the three game-setup dialogs (candidate folders, game not
// found, first launch). Stand-ins until the game-location page builds them:
// each shows its record and a button that closes its dialog.
#pragma once

#include <vector>

#include "scanner/game_scan.h"

namespace Launcher::app {

class LauncherApp;

void candidates_content(LauncherApp& app, const std::vector<scanner::GameCandidate>& candidates);
void game_not_found_content(LauncherApp& app);
void first_launch_content(LauncherApp& app);

} // namespace Launcher::app

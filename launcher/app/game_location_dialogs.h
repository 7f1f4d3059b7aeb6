// What the main window's three game-location dialogs hold: the folders a
// scan found to choose from, the notice that a scan found nothing (with a
// folder chooser), and the first-launch question. The window frames them;
// these draw inside and act on the application. GUI thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "scanner/game_scan.h"

namespace Launcher::app {

class GuiContext;
class LauncherApp;

// "ID: <title id> | Sürüm: <version> | eboot.bin: <MB, two decimals> MB".
std::string candidate_details_text(const scanner::GameCandidate& candidate);

// The candidate dialog: a prompt, the list and a close button. Works on a
// copy of the list, so choosing may close the dialog while it is drawn.
void candidates_dialog_body(const std::vector<scanner::GameCandidate>& candidates,
                            LauncherApp& app, GuiContext& gui);
// One framed row per candidate.
void candidate_list(const std::vector<scanner::GameCandidate>& candidates, LauncherApp& app,
                    GuiContext& gui);
// A candidate's texts and its choose button, which applies the folder and
// closes the dialog.
void candidate_row(std::size_t index, const scanner::GameCandidate& candidate, LauncherApp& app,
                   GuiContext& gui);

// The game-not-found dialog: the notice and its buttons.
void game_not_found_body(LauncherApp& app, GuiContext& gui);
// Choose a folder (which applies it and closes the dialog) or close.
void game_not_found_buttons(LauncherApp& app, GuiContext& gui);

// The first-launch dialog: the question and its two answers.
void first_launch_body(LauncherApp& app);
// Both answers record that the question was answered; the first also scans
// for the game and saves the settings.
void first_launch_buttons(LauncherApp& app);

} // namespace Launcher::app

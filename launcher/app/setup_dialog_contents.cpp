/*
 * Draws the bodies of the setup dialogs, where the close button clears the piece of app state
 * behind its dialog: an optional record or a flag.
 */
#include "app/setup_dialog_contents.h"

#include <imgui.h>

#include "app/dialog_widgets.h"
#include "app/launcher_app.h"
#include "ui/layout.h"

namespace Launcher::app {

void candidates_content(LauncherApp& app, const std::vector<scanner::GameCandidate>& candidates) {
    for (const scanner::GameCandidate& candidate : candidates) {
        ui::WrappedLabel(candidate.path.string(), ImGui::GetFontSize(), StyleColour(ImGuiCol_Text));
    }
    if (plain_button("candidates_close", i18n::tr(app.ui_language, "close"))) {
        // This comes after the loop because `candidates` may refer into the record being reset; do
        // not read the list past this point.
        app.scan_candidates.reset();
    }
}

void game_not_found_content(LauncherApp& app) {
    if (plain_button("not_found_close", i18n::tr(app.ui_language, "close"))) {
        app.game_not_found_open = false;
    }
}

void first_launch_content(LauncherApp& app) {
    if (plain_button("first_launch_close", i18n::tr(app.ui_language, "close"))) {
        app.show_first_launch = false;
    }
}

} // namespace Launcher::app

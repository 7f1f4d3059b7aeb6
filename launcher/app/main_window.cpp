// The main window's frame: key capture first, then the finished jobs'
// results, then either the loading screen or the theme and the current page,
// all inside one window that covers the launcher's whole window, then the
// dialogs and last the trophy pop-up.
#include <imgui.h>

#include "app/launcher_app.h"
#include "i18n/i18n.h"
#include "ui/x11_keypad.h"

namespace Launcher::app {

void LauncherApp::Update(GuiContext& gui) {
    ui::X11Keypad keypad;
    capture_binding_key(gui.FrameEvents(), keypad);
    poll_game_scan();
    if (const std::optional<runner::LaunchOutcome> outcome = PollJob(game_running, launch_rx)) {
        handle_launch_outcome(*outcome, gui);
    }
    poll_job_results();
    update_launch_progress(gui);
    if (launch_progress_rx) {
        draw_loading_overlay(gui);
        return;
    }
    apply_style();
    draw_page_frame(gui);
    draw_modals(gui);
    update_trophy_popup(gui);
}

void LauncherApp::poll_game_scan() {
    std::optional<std::vector<scanner::GameCandidate>> found = PollJob(scan_running, scan_rx);
    if (!found) {
        return;
    }
    if (!found->empty()) {
        scan_found_nothing = false;
        scan_candidates = std::move(*found);
        return;
    }
    status_message = std::string{i18n::tr(ui_language, "scan_not_found_inline")};
    status_is_error = true;
    game_not_found_open = true;
    scan_found_nothing = true;
}

} // namespace Launcher::app

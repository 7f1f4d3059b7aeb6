// The body of the trophy pop-up's own window: the pop-up laid out to fill
// it. The main window advances the pop-up once a frame
// (LauncherApp::update_trophy_popup) and hands this body a copy.
#pragma once

#include <chrono>

#include "app/gui_runner.h"
#include "i18n/i18n.h"
#include "trophy/trophy_state.h"

namespace Launcher::app {

// A borderless child over the window's whole room holding `popup` as it
// looks at `now`, its header in `language`.
void trophy_popup_window_body(GuiContext& gui, const trophy::ActivePopup& popup,
                              i18n::Language language, std::chrono::steady_clock::time_point now);

} // namespace Launcher::app

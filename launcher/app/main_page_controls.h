// The main page's own controls: the language buttons in its top-left corner
// and the two buttons that stand in for Play while the game runs. GUI thread
// only.
#pragma once

#include "i18n/i18n.h"

namespace Launcher::app {

class LauncherApp;
class GuiContext;

// Four flag buttons (TR, EN, DE, ES) in a row, the current one marked; a
// click changes the language.
void language_selector(LauncherApp& app);

// Switches the interface to `language`, even when it is the current one:
// the configuration is saved with its code, the presence worker gets the
// language and the main-menu activity in it, and the trophy watcher's
// language follows. Failures to save or send are ignored.
void change_language(LauncherApp& app, i18n::Language language);

// A disabled button saying the game runs, pulsing with `pulse` (0..1), and
// the force-quit button.
void running_controls(LauncherApp& app, GuiContext& gui, float pulse);

} // namespace Launcher::app

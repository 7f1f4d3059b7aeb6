// A sheet of the launcher's shared widgets in the launcher's theme, for
// screenshots: two toggles (off, on), the three button kinds, a spec card,
// an error note, binding rows and every pad-control glyph.
#pragma once

#include <memory>

#include "app/gui_runner.h"

namespace LauncherTest {

class WidgetSheet final : public Launcher::app::GuiApp {
public:
    void Update(Launcher::app::GuiContext& gui) override;

    bool toggle_off = false;
    bool toggle_on = true;
    std::uint8_t capture = 255;
};

} // namespace LauncherTest

// Where the settings page's three bands go in the window.
#pragma once

#include "ui/geometry.h"

namespace Launcher::app {

struct SettingsBands {
    ui::Rect top;    // 52 high: the tab bar
    ui::Rect middle; // the rest, 200 high at least
    ui::Rect bottom; // 48 high: the footer
};

// Top to bottom, as wide as `window`, with the layout's 8 points between
// bands.
SettingsBands SettingsBandsIn(const ui::Rect& window);

} // namespace Launcher::app

// The controls tab of the settings page: the controller card (motion
// controls, stick dead zones) and the keyboard card (presets, the binding
// editor, save). Edits change the held configuration only; the save button
// writes it. GUI thread only.
#pragma once

#include <cstdint>

#include "app/settings_tab.h"
#include "config/keyboard_bindings.h"
#include "config/launcher_config.h"
#include "i18n/i18n.h"

namespace Launcher::app {

class LauncherApp;

// The controls tab's value of `settings_tab`.
inline constexpr std::uint8_t ControlsTab = SettingsTabControls;

// Smallest and largest stick dead zone the sliders offer.
inline constexpr std::uint32_t DeadzoneMin = 1;
inline constexpr std::uint32_t DeadzoneMax = 40;

// The dead-zone row: two equal columns, each a label over a slider of whole
// numbers from DeadzoneMin to DeadzoneMax.
void deadzone_row(i18n::Language language, config::LauncherConfig& config);

// The keyboard card's head: the heading, then at the right edge the preset
// label and the recommended, mouse-and-keyboard and reset buttons, each of
// which replaces all 24 bindings.
void keyboard_card_head(i18n::Language language, config::KeyboardBindings& bindings);

// The bindings of the mouse-and-keyboard preset: the defaults with the face
// buttons on the mouse, F and Space.
config::KeyboardBindings MouseKeyboardBindings();

// The button that saves and applies the settings.
void save_bindings_button(LauncherApp& app);

// The whole tab.
void controls_tab(LauncherApp& app);

} // namespace Launcher::app

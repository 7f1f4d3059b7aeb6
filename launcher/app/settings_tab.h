// The settings page's tabs, in the order of the tab bar: the values of
// `LauncherApp::settings_tab`.
#pragma once

#include <cstdint>

namespace Launcher::app {

inline constexpr std::uint8_t SettingsTabGraphics = 0;
inline constexpr std::uint8_t SettingsTabMods = 1;
inline constexpr std::uint8_t SettingsTabSystemSpecs = 2;
inline constexpr std::uint8_t SettingsTabGameLocation = 3;
inline constexpr std::uint8_t SettingsTabControls = 4;
inline constexpr std::uint8_t SettingsTabShaders = 5;
inline constexpr std::uint8_t SettingsTabCount = 6;

} // namespace Launcher::app

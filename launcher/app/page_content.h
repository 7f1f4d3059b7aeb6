// What the pages draw inside the main window's frames and widgets: stand-in
// content of the settings, trophies and main pages and of the rows the
// shared widgets frame, until the pages themselves are built.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "app/pad_control.h"
#include "app/trophy_counts.h"
#include "trophy/trophy_state.h"
#include "ui/colour.h"

namespace Launcher::app {

class LauncherApp;
class GuiContext;

// The settings page's tabs that other pages open directly.
inline constexpr std::uint8_t SettingsTabGraphics = 0;
inline constexpr std::uint8_t SettingsTabMods = 1;

// The main page's header, inside 320 x 36.
void main_header(LauncherApp& app);

// The running panel while the game runs, inside 400 x 48: the running text
// and a force-quit button; `pulse` is 0..1.
void running_controls(float pulse, LauncherApp& app, GuiContext& gui);

// The settings page's top band (52 high), middle band and bottom band (48
// high); the footer can return `page` to Main.
void settings_tab_bar(LauncherApp& app);
void settings_content(LauncherApp& app);
void settings_footer(LauncherApp& app);

// The trophies page's parts, called with the trophy lock held. The header
// sets `back` to leave the page.
void trophies_header(bool turkish, bool& back, const trophy::TrophyStateDatabase& database,
                     std::string_view language_code);
void trophies_summary(bool turkish, float percentage, std::uint32_t unlocked, std::uint32_t total,
                      bool all_unlocked);
void trophies_grades(const std::array<GradeCount, 4>& grades);
void trophies_list_header(bool turkish);
void trophies_list(bool turkish, const trophy::TrophyStateDatabase& database);

// A spec card's header row: the tag in a pill of the accent colour, then the
// title.
void spec_card_header(std::string_view tag, ui::Colour accent, std::string_view title);

// A key-binding row's content (app/binding_editor.h): glyph, label and the
// key button, which starts or cancels capturing the row's binding.
void binding_row_content(std::string_view label, PadControl control, std::string_view key,
                         std::uint8_t& binding_capture, std::uint8_t index);

} // namespace Launcher::app

// What the pages draw inside the main window's frames and widgets: stand-in
// content of the trophies page and of the rows the shared widgets frame,
// until those pages are built.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "app/pad_control.h"
#include "app/settings_tab.h"
#include "app/trophy_counts.h"
#include "trophy/trophy_state.h"
#include "ui/colour.h"

namespace Launcher::app {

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

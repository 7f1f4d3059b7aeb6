// The launcher's own small widgets, shared by the main window and the
// settings and content pages: toggle switch, pad-control glyph, spec card,
// key-binding row, error note and the three button kinds. Immediate mode:
// called every frame; the only state they keep is the toolkit's animation
// memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "app/pad_control.h"
#include "ui/colour.h"
#include "ui/interaction.h"

namespace Launcher::app {

// A 44 x 24 on/off switch bound to `value`; a click flips it and marks the
// response changed.
ui::Response toggle_switch(bool& value);

// The 22 x 20 glyph of a pad control.
void binding_glyph(PadControl control);

// A card of the system-specification page: the header row, the value line
// and an optional badge (text, colour).
void spec_card(std::string_view tag, ui::Colour accent, std::string_view title,
               std::string_view value,
               std::optional<std::pair<std::string_view, ui::Colour>> badge);

// One row of the key-binding editor. `binding_capture` is the editor's
// capture state (255: none) and `index` the row's binding index.
void binding_row(std::string_view label, PadControl control, std::string_view key,
                 std::uint8_t& binding_capture, std::uint8_t index);

// A red note line.
void error_note(std::string_view text);

inline constexpr float AccentTextSize = 12.0f;
inline constexpr float NavTextSize = 14.0f;

// The standard action button: at least `min_width` wide, `height` high,
// its text `text_size` high.
ui::Response accent_button(std::string_view id, std::string_view label, float min_width,
                           float height, float text_size = AccentTextSize);
// The width accent_button takes.
float accent_button_width(std::string_view label, float min_width,
                          float text_size = AccentTextSize);

// A button of the settings tab bar, its text `text_size` high; true when
// clicked.
bool nav_button(std::string_view id, std::string_view icon, std::string_view label, bool selected,
                float text_size = NavTextSize);
// The width nav_button takes.
float nav_button_width(std::string_view icon, std::string_view label,
                       float text_size = NavTextSize);

// A button of the main menu; true when clicked.
bool menu_button(std::string_view id, std::string_view icon, std::string_view label, bool accent);

} // namespace Launcher::app

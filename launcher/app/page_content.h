// What the pages draw inside the shared widgets' frames: the rows of spec
// cards and key bindings.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/pad_control.h"
#include "app/settings_tab.h"
#include "ui/colour.h"

namespace Launcher::app {

// A spec card's header row: the tag in a pill of the accent colour, then the
// title.
void spec_card_header(std::string_view tag, ui::Colour accent, std::string_view title);

// A key-binding row's content (app/binding_editor.h): glyph, label and the
// key button, which starts or cancels capturing the row's binding.
void binding_row_content(std::string_view label, PadControl control, std::string_view key,
                         std::uint8_t& binding_capture, std::uint8_t index);

} // namespace Launcher::app

// The key-bind dialog's content: the control being bound, the quick choices
// (mouse buttons and wheel, keypad, digit row) and a cancel button.
#pragma once

#include <string>
#include <string_view>

#include "app/pad_control.h"
#include "i18n/i18n.h"

namespace Launcher::app {

// What the dialog's buttons chose this frame.
struct KeyBindChoice {
    std::string key; // the chosen key name, empty for none
    bool cancelled = false;
};

// The action label key of the capture value; act_triangle outside 0..23.
std::string_view KeyBindActionKey(std::uint8_t capture);

void key_bind_content(i18n::Language language, PadControl control, std::string_view action,
                      KeyBindChoice& choice);

} // namespace Launcher::app

// The key-binding editor: the binding rows of the controls tab in their
// four sections, and the choice groups of the key-capture dialog. Rows are
// named by their row id, which is the PadControl value (sticks in display
// order). GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/pad_control.h"
#include "config/keyboard_bindings.h"
#include "i18n/i18n.h"

namespace Launcher::app {

// The action label key of each row, in row order.
inline constexpr std::array<std::string_view, PadControlCount> ActionLabelKeys{
    "act_triangle", "act_circle",    "act_cross",     "act_square",     "act_l1",
    "act_r1",       "act_l2",        "act_r2",        "act_l3",         "act_r3",
    "act_options",  "act_touchpad",  "act_dpad_up",   "act_dpad_down",  "act_dpad_left",
    "act_dpad_right", "act_move_up", "act_move_down", "act_move_left",  "act_move_right",
    "act_cam_up",   "act_cam_down",  "act_cam_left",  "act_cam_right",
};

// What a key button shows while its row is being captured.
inline constexpr std::string_view CapturePrompt = "[ Tuşa / Fareye basın... ]";

// One binding row on one line: the row's glyph, the action text and, at the
// right edge, the key button showing the binding's display name (or the
// pulsing prompt while `capture_at_start` is this row). A click on the key
// button writes the next capture value into `new_capture`: none when this
// row was being captured, else this row.
void binding_group_frame(std::string_view action, std::uint8_t row, std::string_view binding,
                         std::uint8_t capture_at_start, std::uint8_t& new_capture);

// The four binding sections in two equal columns.
void binding_columns(i18n::Language language, const config::KeyboardBindings& bindings,
                     std::uint8_t capture_at_start, std::uint8_t& new_capture);

// A button of the key-capture dialog: its label and the key name it stores.
struct KeyChoice {
    std::string_view label;
    std::string_view name;
};

// The four rows of the dialog's numpad group.
inline constexpr std::array<std::array<KeyChoice, 4>, 4> NumpadRows{{
    {{{"7", "kp7"}, {"8", "kp8"}, {"9", "kp9"}, {"/", "kpslash"}}},
    {{{"4", "kp4"}, {"5", "kp5"}, {"6", "kp6"}, {"*", "kpasterisk"}}},
    {{{"1", "kp1"}, {"2", "kp2"}, {"3", "kp3"}, {"-", "kpminus"}}},
    {{{"0", "kp0"}, {".", "kpperiod"}, {"Enter", "kpenter"}, {"+", "kpplus"}}},
}};

// The key-capture dialog's pieces. Each group writes the key name of a
// clicked button into `chosen` (left alone otherwise).
// Header: the row's glyph and its action text.
void key_bind_heading(PadControl control, std::string_view action);
// The seven mouse buttons and wheel directions, wrapping at the window's edge.
void mouse_button_row(i18n::Language language, std::string& chosen);
// One row of four keypad buttons ("KP " and the label).
void keypad_row(std::span<const KeyChoice, 4> keys, std::string& chosen);
// The four keypad rows of NumpadRows.
void numpad_group(std::string& chosen);
// The digits 1 to 9 and 0, each stored as itself.
void digit_row(std::string& chosen);

} // namespace Launcher::app

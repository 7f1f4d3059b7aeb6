/*
 * Turns the key names stored in the bindings into the engine's names and tells which of them mean
 * the mouse. Both public functions first pass the name through the same trimming and lower-casing,
 * so spacing and case never decide a match. Translation then tries the alias table, next the
 * keypad digits, and finally lets the name through; the mouse test is a separate exact lookup in
 * its own list. Nothing is kept between calls.
 */
#include "config/keyboard_bindings.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "text/unicode.h"

namespace Launcher::config {
namespace {

// Stored name -> engine key name.
struct KeyAlias {
    // Must be written in lower case, because the name looked up has already been lower-cased.
    std::string_view stored;
    std::string_view engine;
};

constexpr KeyAlias KeyAliases[] = {
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"esc", "Escape"},
    {"escape", "Escape"},
    {"tab", "Tab"},
    {"enter", "Return"},
    {"return", "Return"},
    {"space", "Space"},
    {"backspace", "Backspace"},
    {"kpplus", "Keypad +"},
    {"kp_plus", "Keypad +"},
    {"kpminus", "Keypad -"},
    {"kp_minus", "Keypad -"},
    {"kpasterisk", "Keypad *"},
    {"kp_multiply", "Keypad *"},
    {"kpslash", "Keypad /"},
    {"kp_divide", "Keypad /"},
    {"kpenter", "Keypad Enter"},
    {"kp_enter", "Keypad Enter"},
    {"kpperiod", "Keypad ."},
    {"kp_period", "Keypad ."},
    {"ctrl", "Left Ctrl"},
    {"lctrl", "Left Ctrl"},
    {"rctrl", "Right Ctrl"},
    {"shift", "Left Shift"},
    {"lshift", "Left Shift"},
    {"rshift", "Right Shift"},
    {"alt", "Left Alt"},
    {"lalt", "Left Alt"},
    {"ralt", "Right Alt"},
    // Mouse buttons and wheel directions become the keys F13 to F19, which
    // the input preload library fills from the mouse in this order.
    {"mouse1", "F13"},
    {"leftbutton", "F13"},
    {"leftclick", "F13"},
    {"mouse2", "F14"},
    {"rightbutton", "F14"},
    {"rightclick", "F14"},
    {"mouse3", "F15"},
    {"middlebutton", "F15"},
    {"middleclick", "F15"},
    {"mouse4", "F16"},
    {"sidebuttonback", "F16"},
    {"side1", "F16"},
    {"mouse5", "F17"},
    {"sidebuttonforward", "F17"},
    {"side2", "F17"},
    {"mousewheelup", "F18"},
    {"wheelup", "F18"},
    {"mousewheeldown", "F19"},
    {"wheeldown", "F19"},
};

// The names that ask for the mouse-to-key preload library. The short names
// of KeyAliases are left out on purpose.
constexpr std::array<std::string_view, 12> MouseBindingNames{
    "mouse1",     "mouse2",      "mouse3",       "mouse4",         "mouse5",
    "leftbutton", "rightbutton", "middlebutton", "sidebuttonback", "sidebuttonforward",
    "mousewheelup", "mousewheeldown",
};

constexpr std::string_view KeypadPrefix = "kp";

// " Mouse1 " and "mouse1" both come out as "mouse1".
std::string TrimmedLower(std::string_view name) {
    return Text::ToLowerUnicode(Text::TrimUnicodeWhitespace(name));
}

} // namespace

std::string normalize_key_name(std::string_view name) {
    std::string key = TrimmedLower(name);
    // The whole name has to match, so "kpplus" is found here while "kp4" is not and goes on to the
    // digit rule.
    const auto alias = std::ranges::find(KeyAliases, std::string_view{key}, &KeyAlias::stored);
    if (alias != std::end(KeyAliases)) {
        return std::string{alias->engine};
    }
    // Exactly one digit may follow the prefix: "kp4" has size 3 and becomes "Keypad 4", while
    // "kp10" has size 4 and is returned unchanged.
    if (key.size() == KeypadPrefix.size() + 1 && key.starts_with(KeypadPrefix) &&
        key.back() >= '0' && key.back() <= '9') {
        return std::string{"Keypad "} + key.back();
    }
    // Letters such as "u" end here, as does an empty name, which stays empty.
    return key;
}

bool is_mouse_binding(std::string_view name) {
    return std::ranges::find(MouseBindingNames, TrimmedLower(name)) != MouseBindingNames.end();
}

} // namespace Launcher::config

/*
 * Translates in two directions: from input codes to the names stored in the configuration, and
 * from stored names to the text on screen. KeyName, MouseButtonName and WheelName return views of
 * string literals, so the result stays valid for the whole run, and they return nothing for input
 * without a name. KeyDisplayName returns its own string and accepts more names than those three
 * produce, such as "kp_plus" or "mouse1".
 */
#include "app/key_names.h"

#include <algorithm>
#include <array>
#include <utility>

#include <SDL_keycode.h>

#include "text/unicode.h"

namespace Launcher::app {

namespace {

// Several codes may share one name, as the left and right Shift keys do, so a name cannot always
// be turned back into one key.
struct NamedKey {
    SDL_Keycode key;
    std::string_view name;
};

// The keys with a stored name other than letters and function keys.
constexpr NamedKey NamedKeys[] = {
    {SDLK_DOWN, "down"},         {SDLK_LEFT, "left"},         {SDLK_RIGHT, "right"},
    {SDLK_UP, "up"},             {SDLK_TAB, "tab"},           {SDLK_BACKSPACE, "backspace"},
    {SDLK_RETURN, "enter"},      {SDLK_SPACE, "space"},       {SDLK_INSERT, "insert"},
    {SDLK_DELETE, "delete"},     {SDLK_HOME, "home"},         {SDLK_END, "end"},
    {SDLK_PAGEUP, "pageup"},     {SDLK_PAGEDOWN, "pagedown"}, {SDLK_0, "kp0"},
    {SDLK_1, "kp1"},             {SDLK_2, "kp2"},             {SDLK_3, "kp3"},
    {SDLK_4, "kp4"},             {SDLK_5, "kp5"},             {SDLK_6, "kp6"},
    {SDLK_7, "kp7"},             {SDLK_8, "kp8"},             {SDLK_9, "kp9"},
    {SDLK_SLASH, "kpslash"},     {SDLK_MINUS, "kpminus"},     {SDLK_PERIOD, "kpperiod"},
    {SDLK_PLUS, "kpplus"},       {SDLK_LSHIFT, "shift"},      {SDLK_RSHIFT, "shift"},
    {SDLK_LCTRL, "ctrl"},        {SDLK_RCTRL, "ctrl"},        {SDLK_LALT, "alt"},
    {SDLK_RALT, "alt"},
};

// Indexed by the distance from SDLK_F1, so the order must follow the key codes.
constexpr std::array<std::string_view, 12> FunctionKeys{"f1", "f2", "f3", "f4",  "f5",  "f6",
                                                        "f7", "f8", "f9", "f10", "f11", "f12"};

// Indexed by the distance from SDLK_a. Static one-letter strings let KeyName return a view without
// building a string.
constexpr std::array<std::string_view, 26> Letters{
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
    "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};

// Stored names (trimmed, lower case) and what the editor shows for them.
constexpr std::pair<std::string_view, std::string_view> DisplayNames[] = {
    {"up", "Yukarı (Up)"},
    {"down", "Aşağı (Down)"},
    {"left", "Sol (Left)"},
    {"right", "Sağ (Right)"},
    {"ctrl", "Ctrl"},
    {"shift", "Shift"},
    {"alt", "Alt"},
    {"tab", "Tab"},
    {"space", "Space"},
    {"enter", "Enter"},
    {"backspace", "Backspace"},
    {"escape", "Esc"},
    {"kp0", "Numpad 0"},
    {"kp1", "Numpad 1"},
    {"kp2", "Numpad 2"},
    {"kp3", "Numpad 3"},
    {"kp4", "Numpad 4"},
    {"kp5", "Numpad 5"},
    {"kp6", "Numpad 6"},
    {"kp7", "Numpad 7"},
    {"kp8", "Numpad 8"},
    {"kp9", "Numpad 9"},
    {"kpplus", "Numpad +"},
    {"kp_plus", "Numpad +"},
    {"kpminus", "Numpad -"},
    {"kp_minus", "Numpad -"},
    {"kpasterisk", "Numpad *"},
    {"kp_multiply", "Numpad *"},
    {"kpslash", "Numpad /"},
    {"kp_divide", "Numpad /"},
    {"kpperiod", "Numpad ."},
    {"kp_period", "Numpad ."},
    {"kpenter", "Numpad Enter"},
    {"kp_enter", "Numpad Enter"},
    {"kpcomma", "Numpad ,"},
    {"kpequals", "Numpad ="},
    {"leftbutton", "🖱 Fare Sol Tık"},
    {"mouse1", "🖱 Fare Sol Tık"},
    {"rightbutton", "🖱 Fare Sağ Tık"},
    {"mouse2", "🖱 Fare Sağ Tık"},
    {"middlebutton", "🖱 Fare Orta Tık"},
    {"mouse3", "🖱 Fare Orta Tık"},
    {"sidebuttonback", "🖱 Yan 1 (Geri)"},
    {"mouse4", "🖱 Yan 1 (Geri)"},
    {"sidebuttonforward", "🖱 Yan 2 (İleri)"},
    {"mouse5", "🖱 Yan 2 (İleri)"},
    {"mousewheelup", "🖱 Tekerlek Yukarı"},
    {"mousewheeldown", "🖱 Tekerlek Aşağı"},
};

} // namespace

// Tries the two unbroken code ranges first, then the table. SDLK_c is 2 past SDLK_a and gives "c";
// SDLK_F5 is 4 past SDLK_F1 and gives "f5".
std::optional<std::string_view> KeyName(std::int32_t key) {
    if (key >= SDLK_a && key <= SDLK_z) {
        return Letters[static_cast<std::size_t>(key - SDLK_a)];
    }
    if (key >= SDLK_F1 && key <= SDLK_F12) {
        return FunctionKeys[static_cast<std::size_t>(key - SDLK_F1)];
    }
    // No code appears twice in the table, so the order of its rows does not matter.
    for (const NamedKey& named : NamedKeys) {
        if (named.key == key) {
            return named.name;
        }
    }
    return std::nullopt;
}

// Button 1 falls to the default, so an ordinary click during a capture names nothing.
std::optional<std::string_view> MouseButtonName(std::uint8_t button) {
    switch (button) {
    case 2:
        return "middlebutton";
    case 3:
        return "rightbutton";
    case 4:
        return "sidebuttonback";
    case 5:
        return "sidebuttonforward";
    default:
        return std::nullopt;
    }
}

std::optional<std::string_view> WheelName(float wheel_y) {
    // Both comparisons are strict: a turn of exactly 6 or -6 gives no name, while one notch of 50
    // gives "mousewheelup" and -50 gives "mousewheeldown".
    if (wheel_y > WheelNameThreshold) {
        return "mousewheelup";
    }
    if (wheel_y < -WheelNameThreshold) {
        return "mousewheeldown";
    }
    return std::nullopt;
}

// Trims, lowers and looks up the name, and falls back to upper case. " KpPlus " is trimmed to
// "KpPlus", lowered to "kpplus" and shown as "Numpad +"; "g" is not in the table and is shown as
// "G". An empty name counts as ASCII, matches no row and comes back empty.
std::string KeyDisplayName(std::string_view stored) {
    const std::string_view trimmed = Text::TrimUnicodeWhitespace(stored);
    // Every row shows its name every frame, and stored names are nearly
    // always ASCII, whose Unicode cases are the ASCII ones.
    const bool ascii = std::ranges::all_of(
        trimmed, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string lowered;
    if (ascii) {
        lowered.assign(trimmed);
        std::ranges::transform(lowered, lowered.begin(), [](char c) {
            // Changes only A to Z, so the result does not depend on the C locale: 'Q' is 81, and
            // 81 - 65 + 97 gives 113, 'q'.
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
    } else {
        lowered = Text::ToLowerUnicode(trimmed);
    }
    // The names in the table must be lower case and trimmed, or they would never equal the lowered
    // text. Two spellings may share one text, as "kpplus" and "kp_plus" do.
    for (const auto& [name, shown] : DisplayNames) {
        if (name == lowered) {
            return std::string{shown};
        }
    }
    // The byte loop below would leave letters outside ASCII unchanged, so such names take the
    // Unicode path. Both paths start from the trimmed text, not the lowered one.
    if (!ascii) {
        return Text::ToUpperUnicode(trimmed);
    }
    std::string upper{trimmed};
    std::ranges::transform(upper, upper.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return upper;
}

} // namespace Launcher::app

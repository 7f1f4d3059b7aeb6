/*
 * Checks how configured key names are translated, once into the button list given to the engine as
 * text and once into single scancodes. The text is compared whole, so the order of the buttons
 * matters as much as the names. Scancodes are checked against a short fixed table for the odd
 * inputs and against SDL for the regular names.
 */
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <SDL2/SDL_keyboard.h>
#include <gtest/gtest.h>

#include "config/launcher_config.h"
#include "tuner/key_map.h"

namespace {

using namespace Launcher::tuner;
using Launcher::config::LauncherConfig;

TEST(KeyMap, SixteenButtonsAsEngineKeyNames) {
    LauncherConfig config;
    // An untouched config gives the default bindings in a fixed order.
    EXPECT_EQ(keyboard_map(config),
              "triangle=u,square=t,circle=j,cross=g,l1=q,r1=e,l2=z,r2=x,l3=c,r3=v,"
              "options=Return,touchpad=Backspace,up=Up,down=Down,left=Left,right=Right");

    // Names go in as normalized, without escaping; stick bindings stay out.
    config.keyboard_bindings.triangle = "LeftButton";
    // Surrounding spaces and letter case do not matter: this becomes Keypad 4.
    config.keyboard_bindings.square = " KP4 ";
    // The comma and equals sign are also the separators of the list, yet a name without a
    // translation is passed through as it stands.
    config.keyboard_bindings.circle = "a,b=c";
    config.keyboard_bindings.touchpad_center = "side2";
    // Were stick bindings included, this would put a second F13 into the list; the only one
    // expected belongs to triangle.
    config.keyboard_bindings.axis_left_x_minus = "mouse1";
    EXPECT_EQ(keyboard_map(config),
              "triangle=F13,square=Keypad 4,circle=a,b=c,cross=g,l1=q,r1=e,l2=z,r2=x,l3=c,r3=v,"
              "options=Return,touchpad=F17,up=Up,down=Down,left=Left,right=Right");
}

TEST(KeyMap, ScancodesOfThePartsExamples) {
    struct Case {
        std::string_view name;
        std::optional<std::uint8_t> code;
    };
    // Spaces are trimmed at the ends, including the no-break space after tab, but not collapsed
    // inside, so "numpad  4" with two spaces has no code. "f13" has none either, although mouse1
    // uses that key's code, 104.
    constexpr Case cases[] = {
        {"A", 4},         {"0", 39},        {"kp4", 92},         {"numpad 4", 92},
        {" \ttab\u00a0", 43}, {"Mouse1", 104}, {"ralt", 230},    {"NUMPAD 0", 98},
        {"f13", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt},
        {"numpad  4", std::nullopt}, {"kp10", std::nullopt}, {"f0", std::nullopt},
        {"ab", std::nullopt}, {"\u00c4", std::nullopt}, {"\u0130", std::nullopt},
    };
    for (const Case& key : cases) {
        EXPECT_EQ(engine_scancode(key.name), key.code) << key.name;
    }
}

// Every name of the table against SDL's own scancode of the key it means
// (SDL's scancodes are the USB HID keyboard usages); mouse names take the
// slots of F13 to F19.
TEST(KeyMap, ScancodesAgreeWithSdl) {
    // All spellings in `names` must give the scancode SDL has for `sdl_name`.
    struct Key {
        std::vector<std::string> names;
        std::string sdl_name;
    };
    std::vector<Key> keys;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        // Each letter is tried small and capital; SDL's name for the key is the capital.
        keys.push_back({{std::string(1, letter), std::string(1, letter - 'a' + 'A')},
                        std::string(1, letter - 'a' + 'A')});
    }
    for (char digit = '0'; digit <= '9'; ++digit) {
        const std::string d(1, digit);
        keys.push_back({{d}, d});
        // For 4 this gives kp4, num4, numpad4 and "numpad 4", all meaning SDL's "Keypad 4".
        keys.push_back({{"kp" + d, "num" + d, "numpad" + d, "numpad " + d}, "Keypad " + d});
    }
    // Stops at 12, because the codes from F13 on are reached through mouse names.
    for (int f = 1; f <= 12; ++f) {
        const std::string name = "F" + std::to_string(f);
        keys.push_back({{"f" + std::to_string(f), name}, name});
    }
    const std::vector<Key> named{
        {{"enter", "return"}, "Return"},
        {{"esc", "escape"}, "Escape"},
        {{"backspace"}, "Backspace"},
        {{"tab"}, "Tab"},
        {{"space"}, "Space"},
        {{"insert"}, "Insert"},
        {{"home"}, "Home"},
        {{"pageup", "prior"}, "PageUp"},
        {{"delete"}, "Delete"},
        {{"end"}, "End"},
        {{"pagedown", "next"}, "PageDown"},
        {{"right"}, "Right"},
        {{"left"}, "Left"},
        {{"down"}, "Down"},
        {{"up"}, "Up"},
        {{"kpslash", "kpdivide", "kp_divide", "numdivide"}, "Keypad /"},
        {{"kpasterisk", "kpmultiply", "kp_multiply", "nummultiply"}, "Keypad *"},
        {{"kpminus", "kp_minus", "numminus"}, "Keypad -"},
        {{"kpplus", "kp_plus", "numplus"}, "Keypad +"},
        {{"kpenter", "kp_enter", "numenter"}, "Keypad Enter"},
        {{"kpperiod", "kp_period", "kpdecimal", "kp_decimal"}, "Keypad ."},
        {{"mouse1", "leftclick", "leftbutton"}, "F13"},
        {{"mouse2", "rightclick", "rightbutton"}, "F14"},
        {{"mouse3", "middleclick", "middlebutton"}, "F15"},
        {{"mouse4", "side1", "sidebuttonback"}, "F16"},
        {{"mouse5", "side2", "sidebuttonforward"}, "F17"},
        {{"wheelup", "mousewheelup"}, "F18"},
        {{"wheeldown", "mousewheeldown"}, "F19"},
        {{"ctrl", "lctrl"}, "Left Ctrl"},
        {{"shift", "lshift"}, "Left Shift"},
        {{"alt", "lalt"}, "Left Alt"},
        {{"rctrl"}, "Right Ctrl"},
        {{"rshift"}, "Right Shift"},
        {{"ralt"}, "Right Alt"},
    };
    // Joined into one list so that a single loop checks the generated and the named keys.
    keys.insert(keys.end(), named.begin(), named.end());
    for (const Key& key : keys) {
        const SDL_Scancode expected = SDL_GetScancodeFromName(key.sdl_name.c_str());
        // SDL answers a name it does not know with SDL_SCANCODE_UNKNOWN. Stopping here keeps a
        // mistyped SDL name in the table from being taken for an expected code.
        ASSERT_NE(expected, SDL_SCANCODE_UNKNOWN) << key.sdl_name;
        for (const std::string& name : key.names) {
            // The cast loses nothing: the largest code among these keys is Right Alt's, 230.
            EXPECT_EQ(engine_scancode(name), static_cast<std::uint8_t>(expected)) << name;
        }
    }
    // Pins the numbers themselves: 104 to 110 are seven codes, for five mouse buttons and two
    // wheel directions.
    EXPECT_EQ(SDL_GetScancodeFromName("F13"), 104);
    EXPECT_EQ(SDL_GetScancodeFromName("F19"), 110);
}

} // namespace

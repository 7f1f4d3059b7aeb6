/*
 * Pins down the table of keyboard controls and the two functions that interpret a stored key name.
 * BindingFields ties each control's name to a member of KeyboardBindings and its default key, so
 * the tests can walk it. normalize_key_name turns a stored name into the one the engine knows,
 * while is_mouse_binding judges the stored name itself.
 */
#include <string>

#include <gtest/gtest.h>

#include "config/keyboard_bindings.h"

namespace {

using namespace Launcher::config;

TEST(KeyboardBindings, DefaultsAndOrderOfTheTwentyFourControls) {
    const KeyboardBindings defaults = KeyboardBindings::Default();
    // Has to stop the test on another size, since front and back would be undefined on an empty
    // table.
    ASSERT_EQ(BindingFields.size(), 24u);
    EXPECT_EQ(BindingFields.front().name, "triangle");
    EXPECT_EQ(BindingFields.back().name, "axis_right_y_plus");
    for (const auto& field : BindingFields) {
        EXPECT_EQ(defaults.*field.member, field.default_key) << field.name;
    }
    // The loop compares two sources that could change together, so a few defaults are also held to
    // fixed values.
    EXPECT_EQ(defaults.triangle, "u");
    EXPECT_EQ(defaults.r1, "e");
    EXPECT_EQ(defaults.touchpad_center, "backspace");
    EXPECT_EQ(defaults.axis_right_y_minus, "kp8");
}

TEST(KeyboardBindings, NormalizeGivesTheEngineKeyName) {
    struct Case {
        std::string_view stored;
        std::string_view engine;
    };
    // Names are trimmed and matched without regard to letter case, and several aliases may share
    // one result. A name that matches nothing comes back trimmed and lower-cased: "kp7" is "Keypad
    // 7", but "kp10" and "kpa" stay as they are.
    constexpr Case cases[] = {
        {"ESC", "Escape"},
        {"  escape\t", "Escape"},
        {"Escape", "Escape"},
        {"Enter", "Return"},
        {"return", "Return"},
        {"up", "Up"},
        {"space", "Space"},
        {"backspace", "Backspace"},
        {"kp7", "Keypad 7"},
        {"kp0", "Keypad 0"},
        {"KP_Enter", "Keypad Enter"},
        {"kpplus", "Keypad +"},
        {"kp_divide", "Keypad /"},
        {"kpperiod", "Keypad ."},
        {"kp10", "kp10"},
        {"kpa", "kpa"},
        {"kp", "kp"},
        {"ctrl", "Left Ctrl"},
        {"RCtrl", "Right Ctrl"},
        {"shift", "Left Shift"},
        {"ralt", "Right Alt"},
        {"LeftButton", "F13"},
        {"Mouse1", "F13"},
        {"leftclick", "F13"},
        {"rightclick", "F14"},
        {"mouse3", "F15"},
        {"side1", "F16"},
        {"SideButtonForward", "F17"},
        {"wheelup", "F18"},
        {"WheelDown", "F19"},
        {"F1", "f1"},
        {"A", "a"},
        {"numpad4", "numpad4"},
        {"", ""},
        {" \u00a0", ""},
        {"\u2003Ö\u2003", "ö"}, // Unicode white space and letters
        {"\u212Ap5", "Keypad 5"}, // the Kelvin sign lower-cases to k
    };
    for (const auto& [stored, engine] : cases) {
        EXPECT_EQ(normalize_key_name(stored), engine) << stored;
    }
}

TEST(KeyboardBindings, MouseBindingMeansOneOfTheTwelveLongOrNumberedNames) {
    for (const std::string_view name :
         {"mouse1", "Mouse3", " SideButtonForward ", "MOUSE5", "leftbutton", "rightbutton",
          "middlebutton", "sidebuttonback", "mousewheelup", "mousewheeldown"}) {
        EXPECT_TRUE(is_mouse_binding(name)) << name;
    }
    // The short aliases do not count, even where they normalize to the same key: "leftclick" and
    // "leftbutton" both give F13, yet only the second is a mouse binding. The answer can't be
    // derived from the normalized name.
    for (const std::string_view name :
         {"side1", "side2", "wheelup", "wheeldown", "leftclick", "f13", "mouse6", "mouse", ""}) {
        EXPECT_FALSE(is_mouse_binding(name)) << name;
    }
}

} // namespace

// Keyboard and mouse bindings of the pad's 24 controls, one stored key name
// each, and the two rules that read those names: the engine's name of a key
// and whether a name means a mouse button or wheel direction.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace Launcher::config {

// member, default key name, translation key of the control's label; in the
// order in which the bindings are stored.
#define LAUNCHER_KEYBOARD_BINDINGS(X)                                                              \
    X(triangle, "u", "act_triangle")                                                               \
    X(circle, "j", "act_circle")                                                                   \
    X(cross, "g", "act_cross")                                                                     \
    X(square, "t", "act_square")                                                                   \
    X(l1, "q", "act_l1")                                                                           \
    X(r1, "e", "act_r1")                                                                           \
    X(l2, "z", "act_l2")                                                                           \
    X(r2, "x", "act_r2")                                                                           \
    X(l3, "c", "act_l3")                                                                           \
    X(r3, "v", "act_r3")                                                                           \
    X(options, "enter", "act_options")                                                             \
    X(touchpad_center, "backspace", "act_touchpad")                                                \
    X(pad_up, "up", "act_dpad_up")                                                                 \
    X(pad_down, "down", "act_dpad_down")                                                           \
    X(pad_left, "left", "act_dpad_left")                                                           \
    X(pad_right, "right", "act_dpad_right")                                                        \
    X(axis_left_x_minus, "a", "act_move_left")                                                     \
    X(axis_left_x_plus, "d", "act_move_right")                                                     \
    X(axis_left_y_minus, "w", "act_move_up")                                                       \
    X(axis_left_y_plus, "s", "act_move_down")                                                      \
    X(axis_right_x_minus, "kp4", "act_cam_left")                                                   \
    X(axis_right_x_plus, "kp6", "act_cam_right")                                                   \
    X(axis_right_y_minus, "kp8", "act_cam_up")                                                     \
    X(axis_right_y_plus, "kp2", "act_cam_down")

// A value-initialised record holds the default bindings.
struct KeyboardBindings {
#define LAUNCHER_BINDING_MEMBER(member, default_key, label_key) std::string member = default_key;
    LAUNCHER_KEYBOARD_BINDINGS(LAUNCHER_BINDING_MEMBER)
#undef LAUNCHER_BINDING_MEMBER

    // The default bindings (the record's `default`).
    static KeyboardBindings Default() { return {}; }

    bool operator==(const KeyboardBindings&) const = default;
};

// One binding as data: its stored name, its member and its label key.
struct BindingField {
    std::string_view name;
    std::string KeyboardBindings::*member;
    std::string_view default_key;
    std::string_view label_key;
};

inline constexpr std::array BindingFields{
#define LAUNCHER_BINDING_FIELD(member, default_key, label_key)                                     \
    BindingField{#member, &KeyboardBindings::member, default_key, label_key},
    LAUNCHER_KEYBOARD_BINDINGS(LAUNCHER_BINDING_FIELD)
#undef LAUNCHER_BINDING_FIELD
};

// The engine's key name for a stored name: trimmed and lower-cased, then
// named keys, keypad keys and mouse names (as F13 to F19) translated; any
// other name passes on as trimmed and lower-cased.
std::string normalize_key_name(std::string_view name);

// True when the trimmed, lower-cased name is one of the twelve long or
// numbered mouse names (the short names such as "side1" are not).
bool is_mouse_binding(std::string_view name);

} // namespace Launcher::config

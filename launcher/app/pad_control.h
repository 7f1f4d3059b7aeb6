// The 24 bindable pad controls in the launcher's binding order (the index of
// key capture, of the key-bind dialog's labels and of the glyphs), and the
// writing of one control's key.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "config/keyboard_bindings.h"

namespace Launcher::app {

// control, its KeyboardBindings member; in binding order. The sticks come in
// display order (up, down, left, right), not in the stored order.
#define LAUNCHER_PAD_CONTROLS(X)                                                                   \
    X(Triangle, triangle)                                                                          \
    X(Circle, circle)                                                                              \
    X(Cross, cross)                                                                                \
    X(Square, square)                                                                              \
    X(L1, l1)                                                                                      \
    X(R1, r1)                                                                                      \
    X(L2, l2)                                                                                      \
    X(R2, r2)                                                                                      \
    X(L3, l3)                                                                                      \
    X(R3, r3)                                                                                      \
    X(Options, options)                                                                            \
    X(TouchpadCenter, touchpad_center)                                                             \
    X(DpadUp, pad_up)                                                                              \
    X(DpadDown, pad_down)                                                                          \
    X(DpadLeft, pad_left)                                                                          \
    X(DpadRight, pad_right)                                                                        \
    X(LeftStickUp, axis_left_y_minus)                                                              \
    X(LeftStickDown, axis_left_y_plus)                                                             \
    X(LeftStickLeft, axis_left_x_minus)                                                            \
    X(LeftStickRight, axis_left_x_plus)                                                            \
    X(RightStickUp, axis_right_y_minus)                                                            \
    X(RightStickDown, axis_right_y_plus)                                                           \
    X(RightStickLeft, axis_right_x_minus)                                                          \
    X(RightStickRight, axis_right_x_plus)

enum class PadControl : std::uint8_t {
#define LAUNCHER_PAD_CONTROL_VALUE(control, member) control,
    LAUNCHER_PAD_CONTROLS(LAUNCHER_PAD_CONTROL_VALUE)
#undef LAUNCHER_PAD_CONTROL_VALUE
};

// The KeyboardBindings member of each control, indexed by its value.
inline constexpr std::array PadControlMembers{
#define LAUNCHER_PAD_CONTROL_MEMBER(control, member) &config::KeyboardBindings::member,
    LAUNCHER_PAD_CONTROLS(LAUNCHER_PAD_CONTROL_MEMBER)
#undef LAUNCHER_PAD_CONTROL_MEMBER
};

inline constexpr std::size_t PadControlCount = PadControlMembers.size();

// Replaces the key name of the control's member.
inline void set_binding(config::KeyboardBindings& bindings, PadControl control, std::string key) {
    bindings.*PadControlMembers[static_cast<std::size_t>(control)] = std::move(key);
}

} // namespace Launcher::app

// The input events of one frame, in the order the window system delivered
// them: key presses and releases (auto-repeats marked), pointer buttons and
// wheel turns.
#pragma once

#include <cstdint>

namespace Launcher::ui {

// Wheel distance of one notch, in points.
inline constexpr float WheelNotchPoints = 50.0f;

struct InputEvent {
    enum class Kind : std::uint8_t { Key, Button, Wheel };

    Kind kind = Kind::Key;
    bool pressed = false;     // Key, Button
    bool repeat = false;      // Key: an auto-repeat of a held key
    std::int32_t key = 0;     // Key: the SDL key code, keypad keys folded (ui/key_identity.h)
    std::uint8_t button = 0;  // Button: 1 left, 2 middle, 3 right, 4 and 5 the side buttons
    float wheel_x = 0.0f;     // Wheel: points to the right
    float wheel_y = 0.0f;     // Wheel: points away from the user
};

} // namespace Launcher::ui

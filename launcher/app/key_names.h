// The key-name vocabulary of the key-binding editor: the name stored for a
// key press, a mouse button or a wheel turn, and the text shown for a stored
// name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Launcher::app {

// The stored name of a key as the window layer reports it (ui/key_identity.h):
// arrows, Tab, Backspace, Enter, Space, the navigation block, letters, F1 to
// F12, Shift, Ctrl, Alt, and digits and the slash, minus, full stop and plus
// keys under their keypad names. None for any other key (Escape included).
std::optional<std::string_view> KeyName(std::int32_t key);

// The stored name of a pressed pointer button (2 middle, 3 right, 4 and 5
// the side buttons); none for the primary button and others.
std::optional<std::string_view> MouseButtonName(std::uint8_t button);

// Wheel turns beyond this distance (either way) name a wheel direction; the
// window layer gives 50 per notch.
inline constexpr float WheelNameThreshold = 6.0f;

// "mousewheelup" or "mousewheeldown" for a vertical turn beyond the threshold.
std::optional<std::string_view> WheelName(float wheel_y);

// What the editor shows for a stored name: the known names by their table
// text, anything else trimmed and upper-cased.
std::string KeyDisplayName(std::string_view stored);

} // namespace Launcher::app

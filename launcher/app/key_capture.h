// Key capture for rebinding: while a binding is being captured, the frame's
// key presses, pointer buttons and wheel turns name its new key.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "ui/input_events.h"

namespace Launcher::ui {
class KeypadState;
}

namespace Launcher::app {

// What one frame's events say: Escape cancels (over any name of the frame),
// else the last event that names a key wins.
struct CaptureOutcome {
    bool cancelled = false;
    std::optional<std::string_view> name; // a static key name
};

// Reads the events in order. A key press (repeats count) is named by the
// first keypad key `keypad` reports held down, else by the key itself.
CaptureOutcome CaptureFromEvents(std::span<const ui::InputEvent> events, ui::KeypadState& keypad);

} // namespace Launcher::app

/*
 * Turns one frame's input events into either a cancel or a key name, and applies that to the
 * binding being captured. CaptureFromEvents filters the events and asks NameOf for each name;
 * capture_binding_key then stores the name and ends the capture. A frame that gives neither leaves
 * the capture running.
 */
#include "app/key_capture.h"

#include <SDL_keycode.h>

#include "app/key_names.h"
#include "app/launcher_app.h"
#include "app/pad_control.h"
#include "ui/x11_keypad.h"

namespace Launcher::app {

namespace {

std::optional<std::string_view> NameOf(const ui::InputEvent& event, ui::KeypadState& keypad) {
    switch (event.kind) {
    case ui::InputEvent::Kind::Key:
        if (const auto held = keypad.HeldKeypadKey()) {
            return held;
        }
        return KeyName(event.key);
    case ui::InputEvent::Kind::Button:
        // Key releases are dropped before this function is called, but button releases do arrive
        // and must give no name, or letting go of a button would bind it.
        return event.pressed ? MouseButtonName(event.button) : std::nullopt;
    case ui::InputEvent::Kind::Wheel:
        return WheelName(event.wheel_y);
    }
    return std::nullopt;
}

} // namespace

CaptureOutcome CaptureFromEvents(std::span<const ui::InputEvent> events, ui::KeypadState& keypad) {
    CaptureOutcome outcome;
    for (const ui::InputEvent& event : events) {
        if (event.kind == ui::InputEvent::Kind::Key && !event.pressed) {
            continue;
        }
        // Tested before NameOf, which could otherwise name the event after a keypad key that is
        // held down.
        if (event.kind == ui::InputEvent::Kind::Key && event.key == SDLK_ESCAPE) {
            outcome.cancelled = true;
            continue;
        }
        if (const auto name = NameOf(event, keypad)) {
            outcome.name = name;
        }
    }
    // Done after the loop, so a name is dropped whether it came before or after Escape.
    if (outcome.cancelled) {
        outcome.name.reset();
    }
    return outcome;
}

void LauncherApp::capture_binding_key(std::span<const ui::InputEvent> events,
                                      ui::KeypadState& keypad) {
    if (binding_capture == NoCapture) {
        return;
    }
    const CaptureOutcome outcome = CaptureFromEvents(events, keypad);
    if (outcome.cancelled) {
        binding_capture = NoCapture;
    } else if (outcome.name) {
        // Guards the cast to PadControl: a value beyond the controls binds nothing, yet the
        // capture still ends.
        if (binding_capture < PadControlCount) {
            set_binding(config.keyboard_bindings, static_cast<PadControl>(binding_capture),
                        std::string{*outcome.name});
        }
        binding_capture = NoCapture;
    }
}

} // namespace Launcher::app

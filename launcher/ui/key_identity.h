// How the window layer names keys: a keypad key arrives as the main-row or
// navigation key it types (keypad 4 as the digit 4 with Num Lock, as arrow
// left without), so a keypad key is told apart only by asking the X server
// (ui/x11_keypad.h).
#pragma once

#include <cstdint>

namespace Launcher::ui {

// The key that SDL's key code `key` stands for in the frame's events: keypad
// keys folded as above (keypad 5 without Num Lock types nothing and gives
// SDLK_UNKNOWN), every other key unchanged.
std::int32_t FoldKeypadKey(std::int32_t key, bool num_lock);

} // namespace Launcher::ui

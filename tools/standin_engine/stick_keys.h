// The engine's stick-direction code as the launcher's key patcher knows it
// from the Linux build: a 22-byte test of the stick state followed by eight
// byte loads from the keyboard-state array, each holding one scancode. The
// stand-in carries these bytes exactly once so that the launcher can find
// and patch them in its file.
#pragma once

#include <array>

#include "common/types.h"

namespace StandinEngine {

// The scancodes the eight loads hold now, in file order: left stick x+, x-,
// y+, y-, then right stick x+, x-, y+, y-.
std::array<u8, 8> StickScancodes();

} // namespace StandinEngine

// Scenarios of the stand-in engine that live in their own units.
#pragma once

namespace StandinEngine {

// Maps guest memory, starts the library and registers the kernel's functions.
void StartLibrary();

// Draws two frames of a synthetic scene and compares the window with the
// scene's model; see frame_scenario.cpp.
int Frame();

int GnmDriver();

int Input();

int VideoOut();

} // namespace StandinEngine

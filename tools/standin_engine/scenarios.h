// Scenarios of the stand-in engine that live in their own units.
#pragma once

#include <span>

namespace StandinEngine {

// Maps guest memory, starts the library and registers the kernel's functions.
void StartLibrary();

// Draws two frames of a synthetic scene and compares the window with the
// scene's model; see frame_scenario.cpp.
int Frame();

int GnmDriver();

int Input();

int VideoOut();

// Textures and render targets from guest memory back to guest memory; see
// textures_scenario.cpp. `args` are the scenario's options.
int Textures(std::span<char* const> args);

} // namespace StandinEngine

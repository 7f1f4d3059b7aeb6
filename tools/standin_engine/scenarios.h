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

// The loading screen over a flipped frame, compared with the overlay's model;
// see overlay_scenario.cpp.
int Overlay();

// Scenarios that reach inside the library (zyrn-standin-linked).

// A game writes and reads guest pages that a page manager watches for a
// memory-side rasterizer; see pagewatch_scenario.cpp.
int PageWatch();

// The game and the GPU share guest memory through the buffer cache, with
// real faults; see coherence_scenario.cpp.
int Coherence();

} // namespace StandinEngine

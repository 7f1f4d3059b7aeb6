// Scenarios of the stand-in engine that live in their own units.
#pragma once

namespace StandinEngine {

// Maps guest memory, starts the library and registers the kernel's functions.
void StartLibrary();

int GnmDriver();

int Input();

int VideoOut();

} // namespace StandinEngine

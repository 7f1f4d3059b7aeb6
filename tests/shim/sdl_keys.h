// Key presses queued on SDL's event queue, as the window would receive them.
#pragma once

#include <SDL.h>

namespace ShimTest {

inline void PushKey(SDL_Keycode key) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    SDL_PushEvent(&event);
}

} // namespace ShimTest

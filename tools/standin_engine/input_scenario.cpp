// The input scenario: the engine's side of the input preload library, run
// with the library preloaded and the warm-up wait on. The renderer reports its
// warm-up during the library's start-up through libzyrngpu's SetLoading
// export, which the preload library stands in for; the engine then reads the
// keyboard state as a game does. A driver checks
// the window on the X server between the steps: at each step the scenario
// prints "engine: input: <step>" and waits for a line on standard input.
#include "scenarios.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <SDL.h>


namespace StandinEngine {
namespace {

constexpr auto ClickWait = std::chrono::seconds{5};
constexpr auto QuietReads = 50;

bool Step(const char* name) {
    std::printf("engine: input: %s\n", name);
    std::fflush(stdout);
    std::string line;
    return static_cast<bool>(std::getline(std::cin, line));
}

bool Fail(const char* what) {
    std::printf("engine: input: %s\n", what);
    return false;
}

bool Read(SDL_Scancode scancode) {
    return SDL_GetKeyboardState(nullptr)[scancode] != 0;
}

bool Play() {
    // The library's start-up runs the renderer's blocking warm-up, which
    // reports its start and end through SetLoading.
    StartLibrary();
    if (!Step("started")) {
        return false;
    }

    const SDL_Scancode right = SDL_GetScancodeFromName("rightclick");
    if (right != 105) {
        return Fail("RightClick is not scancode 105");
    }
    if (Read(right)) {
        return Fail("slot 105 reads pressed before the click");
    }
    if (!Step("read")) {
        return false;
    }
    // The click reaches the window thread's poll a little later.
    const auto give_up = std::chrono::steady_clock::now() + ClickWait;
    while (!Read(right)) {
        if (std::chrono::steady_clock::now() > give_up) {
            return Fail("the right click never showed in slot 105");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    for (int i = 0; i < QuietReads; ++i) {
        if (Read(right)) {
            return Fail("the right click showed in more than one read");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    std::printf("engine: input: right click read once\n");
    return true;
}

} // namespace

int Input() {
    const bool passed = Play();
    std::printf("engine: input scenario %s\n", passed ? "passed" : "failed");
    return passed ? 0 : 1;
}

} // namespace StandinEngine

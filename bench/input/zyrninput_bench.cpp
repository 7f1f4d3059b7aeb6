// The input library's wrapped SDL_GetKeyboardState and SDL_PollEvent beside
// the real SDL2 functions called directly, in one run. The wrapper makes the
// real keyboard-state call plus SDL_GetMouseState and, with no button known
// and the window focused, the desktop-wide SDL_GetGlobalMouseState, whose
// XQueryPointer round trip is timed alone as well. Target: the wrapped call
// at most 1.3 times the real calls it makes.
// Needs an X server: tests/support/with_xvfb.sh build/bench/input_bench
#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <SDL.h>
#include <X11/Xlib.h>

#include "support/tree_paths.h"

namespace {

struct Wrapped {
    decltype(&SDL_GetKeyboardState) get_keyboard_state = nullptr;
    decltype(&SDL_PollEvent) poll_event = nullptr;
};

// Opens the library beside the directly linked SDL2 and a window to poll.
const Wrapped& Setup() {
    static const Wrapped wrapped = [] {
        if (SDL_Init(SDL_INIT_VIDEO) != 0 ||
            SDL_CreateWindow("input bench", 0, 0, 320, 240, 0) == nullptr) {
            std::fprintf(stderr, "input bench: no SDL window: %s\n", SDL_GetError());
            std::exit(1);
        }
        void* library =
            dlopen(ZyrnTest::BuildPath(ZYRN_INPUT_LIBRARY).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "input bench: %s\n", dlerror());
            std::exit(1);
        }
        Wrapped functions;
        functions.get_keyboard_state = reinterpret_cast<decltype(&SDL_GetKeyboardState)>(
            dlsym(library, "SDL_GetKeyboardState"));
        functions.poll_event =
            reinterpret_cast<decltype(&SDL_PollEvent)>(dlsym(library, "SDL_PollEvent"));
        return functions;
    }();
    return wrapped;
}

void RealKeyboardState(benchmark::State& state) {
    Setup();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SDL_GetKeyboardState(nullptr));
    }
}
BENCHMARK(RealKeyboardState);

// The real calls the wrapper makes when no button is known.
void RealKeyboardStateAndMouseQueries(benchmark::State& state) {
    Setup();
    for (auto _ : state) {
        int x = 0;
        int y = 0;
        benchmark::DoNotOptimize(SDL_GetKeyboardState(nullptr));
        benchmark::DoNotOptimize(SDL_GetMouseState(&x, &y));
        benchmark::DoNotOptimize(SDL_GetGlobalMouseState(&x, &y));
    }
}
BENCHMARK(RealKeyboardStateAndMouseQueries);

void WrappedKeyboardState(benchmark::State& state) {
    const Wrapped& wrapped = Setup();
    for (auto _ : state) {
        benchmark::DoNotOptimize(wrapped.get_keyboard_state(nullptr));
    }
}
BENCHMARK(WrappedKeyboardState);

// The desktop-wide query's server round trip on a connection of its own.
void XQueryPointerRoundTrip(benchmark::State& state) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    const Window root = DefaultRootWindow(display);
    for (auto _ : state) {
        Window root_return = 0;
        Window child = 0;
        int root_x = 0;
        int root_y = 0;
        int x = 0;
        int y = 0;
        unsigned mask = 0;
        benchmark::DoNotOptimize(
            XQueryPointer(display, root, &root_return, &child, &root_x, &root_y, &x, &y, &mask));
    }
    XCloseDisplay(display);
}
BENCHMARK(XQueryPointerRoundTrip);

// One poll with an empty queue (the window thread's usual last call), and one
// that returns a pushed mouse-button event.
template <bool WithEvent>
void PollWith(benchmark::State& state, decltype(&SDL_PollEvent) poll) {
    SDL_Event pushed{};
    pushed.type = SDL_MOUSEBUTTONUP;
    pushed.button.button = SDL_BUTTON_RIGHT;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
    }
    for (auto _ : state) {
        if constexpr (WithEvent) {
            SDL_PushEvent(&pushed);
        }
        benchmark::DoNotOptimize(poll(&event));
    }
}

void RealPollEvent(benchmark::State& state) {
    Setup();
    PollWith<false>(state, SDL_PollEvent);
}
BENCHMARK(RealPollEvent);

void WrappedPollEvent(benchmark::State& state) {
    PollWith<false>(state, Setup().poll_event);
}
BENCHMARK(WrappedPollEvent);

void RealPushAndPollEvent(benchmark::State& state) {
    Setup();
    PollWith<true>(state, SDL_PollEvent);
}
BENCHMARK(RealPushAndPollEvent);

void WrappedPushAndPollEvent(benchmark::State& state) {
    PollWith<true>(state, Setup().poll_event);
}
BENCHMARK(WrappedPushAndPollEvent);

} // namespace

// The name of one key press during key capture, the X11 keypad query
// included (the library loaded, a display opened and the keymap read for the
// press), beside XQueryKeymap alone on a display that is already open. The
// ratio of the two is reported; the whole path should stay under 2 ms.
// Run under an X server (tests/support/with_xvfb.sh).
#include <chrono>
#include <cstdlib>
#include <thread>

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include "app/key_capture.h"
#include "ui/x11_keypad.h"

namespace {

using namespace Launcher;
using Clock = std::chrono::steady_clock;

// The default display; Xvfb now and then refuses a connection right after
// another one closed, so a few attempts are made.
Display* OpenDisplay() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (Display* display = XOpenDisplay(nullptr)) {
            return display;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

// Seconds per XQueryKeymap call on an open display, over `calls` calls.
double QueryKeymapSeconds(Display* display, int calls) {
    char keymap[32];
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        XQueryKeymap(display, keymap);
        benchmark::DoNotOptimize(keymap);
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

void QueryKeymapOnOpenDisplay(benchmark::State& state) {
    Display* display = OpenDisplay();
    if (display == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    char keymap[32];
    for (auto _ : state) {
        XQueryKeymap(display, keymap);
        benchmark::DoNotOptimize(keymap);
    }
    XCloseDisplay(display);
}

void NamePathOfOnePress(benchmark::State& state) {
    Display* display = OpenDisplay();
    if (display == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    const ui::InputEvent press{.kind = ui::InputEvent::Kind::Key, .pressed = true, .key = 'a'};
    ui::X11Keypad keypad;
    const double baseline = QueryKeymapSeconds(display, 1000);
    std::int64_t presses = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        const app::CaptureOutcome outcome = app::CaptureFromEvents({&press, 1}, keypad);
        benchmark::DoNotOptimize(outcome);
        ++presses;
    }
    const double path = std::chrono::duration<double>(Clock::now() - start).count() / presses;
    state.counters["path_us"] = path * 1e6;
    state.counters["query_keymap_us"] = baseline * 1e6;
    state.counters["ratio"] = path / baseline;
    if (ui::X11KeypadUnavailable()) {
        state.SkipWithError("libX11.so.6 could not be loaded");
    }
    XCloseDisplay(display);
}

} // namespace

BENCHMARK(QueryKeymapOnOpenDisplay)->Unit(benchmark::kMicrosecond);
BENCHMARK(NamePathOfOnePress)->Unit(benchmark::kMicrosecond);

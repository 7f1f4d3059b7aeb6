// The input preload library in a real SDL2 process under Xvfb: events pushed
// with SDL_PushEvent pass the wrapped poll, the keyboard state carries the
// mouse keys, and the window and cursor follow the switches, checked through
// SDL itself and through the X server. Built twice: linked with SDL2, which
// the library finds in the global scope, and (ZYRN_TEST_SDL_DLOPEN) opening
// SDL2 itself out of the global scope, so that the library must open it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int LeftSlot = 104;
constexpr int RightSlot = 105;
constexpr int MiddleSlot = 106;
constexpr int BackSlot = 107;
constexpr int ForwardSlot = 108;
constexpr int WheelUpSlot = 109;
constexpr int WheelDownSlot = 110;

// The functions the library wraps; the test reaches them through the global
// scope, where the preloaded library stands first.
#define WRAPPED_SDL(X)                                                                         \
    X(CreateWindow) X(CreateWindowFrom) X(ShowWindow) X(GetScancodeFromName)                   \
    X(GetKeyboardState) X(PollEvent)
// The others, straight from SDL.
#define PLAIN_SDL(X)                                                                           \
    X(Init) X(PushEvent) X(GetWindowFlags) X(GetWindowWMInfo) X(HideWindow) X(ShowCursor)     \
    X(GetCursor) X(GetDefaultCursor) X(SetCursor) X(GetScancodeName) X(GetError)              \
    X(ClearError)

struct Sdl {
#define MEMBER(name) decltype(&SDL_##name) name = nullptr;
    WRAPPED_SDL(MEMBER)
    PLAIN_SDL(MEMBER)
#undef MEMBER
    void* handle = nullptr;        // SDL2 as this program opened it
    bool global_at_start = false;  // SDL2 was in the global scope before any wrapped call
};

const Sdl& Api() {
    static const Sdl api = [] {
        Sdl sdl;
#ifdef ZYRN_TEST_SDL_DLOPEN
        sdl.handle = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
#define FROM_GLOBAL(name)                                                                      \
    sdl.name = reinterpret_cast<decltype(sdl.name)>(dlsym(RTLD_DEFAULT, "SDL_" #name));
#define FROM_SDL(name)                                                                         \
    sdl.name = reinterpret_cast<decltype(sdl.name)>(dlsym(sdl.handle, "SDL_" #name));
#else
        sdl.handle = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
#define FROM_GLOBAL(name) sdl.name = &SDL_##name;
#define FROM_SDL(name) sdl.name = &SDL_##name;
#endif
        WRAPPED_SDL(FROM_GLOBAL)
        PLAIN_SDL(FROM_SDL)
#undef FROM_GLOBAL
#undef FROM_SDL
        sdl.global_at_start = dlsym(RTLD_DEFAULT, "SDL_Init") != nullptr;
        return sdl;
    }();
    return api;
}

using SetLoadingFunction = void (*)(bool, unsigned, unsigned);

void SetLoading(bool loading, unsigned done, unsigned total) {
    static const auto function = reinterpret_cast<SetLoadingFunction>(
        dlsym(RTLD_DEFAULT, "_ZN11ZyrnOverlay10SetLoadingEbjj"));
    ASSERT_NE(function, nullptr);
    function(loading, done, total);
}

SDL_Event ButtonEvent(Uint32 type, Uint8 button) {
    SDL_Event event{};
    event.type = type;
    event.button.button = button;
    return event;
}
SDL_Event Down(Uint8 button) {
    return ButtonEvent(SDL_MOUSEBUTTONDOWN, button);
}
SDL_Event Up(Uint8 button) {
    return ButtonEvent(SDL_MOUSEBUTTONUP, button);
}
SDL_Event Wheel(Sint32 y, float precise_y) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.y = y;
    event.wheel.preciseY = precise_y;
    return event;
}
SDL_Event WindowEvent(Uint8 which) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = which;
    return event;
}

void Push(SDL_Event event) {
    ASSERT_EQ(Api().PushEvent(&event), 1) << Api().GetError();
}

// Handles every pending event through the wrapped poll, as the window thread does.
void Drain() {
    SDL_Event event;
    while (Api().PollEvent(&event) != 0) {
    }
}

bool Slot(int scancode) {
    return Api().GetKeyboardState(nullptr)[scancode] != 0;
}

// X tools run as themselves, without the preloaded libraries.
constexpr const char* WithoutPreload = "env -u LD_PRELOAD ";

void RunCommand(const std::string& command) {
    ASSERT_EQ(std::system((WithoutPreload + command).c_str()), 0) << command;
}

// A window of this process, made through the wrapped creation.
class SdlWindow {
public:
    SdlWindow() {
        EXPECT_EQ(Api().Init(SDL_INIT_VIDEO), 0) << Api().GetError();
        window = Api().CreateWindow("zyrninput test", SDL_WINDOWPOS_CENTERED,
                                    SDL_WINDOWPOS_CENTERED, 320, 240, 0);
        EXPECT_NE(window, nullptr) << Api().GetError();
    }
    explicit SdlWindow(SDL_Window* adopted) : window{adopted} {}

    SDL_Window* Get() const {
        return window;
    }
    bool Hidden() const {
        return (Api().GetWindowFlags(window) & SDL_WINDOW_HIDDEN) != 0;
    }
    unsigned long XWindow() const {
        SDL_SysWMinfo info{};
        SDL_VERSION(&info.version);
        EXPECT_EQ(Api().GetWindowWMInfo(window, &info), SDL_TRUE);
        return info.info.x11.window;
    }
    // The X server's map state: "IsViewable", "IsUnMapped" or "IsUnviewable".
    std::string MapState() const {
        char command[96];
        std::snprintf(command, sizeof command, "%sxwininfo -id 0x%lx", WithoutPreload,
                      XWindow());
        FILE* pipe = popen(command, "r");
        if (pipe == nullptr) {
            return "(xwininfo failed)";
        }
        std::string state = "(no map state)";
        char line[256];
        const std::string key = "Map State: ";
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            const std::string text = line;
            if (const auto at = text.find(key); at != std::string::npos) {
                state = text.substr(at + key.size());
                state.erase(state.find_last_not_of(" \n") + 1);
            }
        }
        pclose(pipe);
        return state;
    }

private:
    SDL_Window* window = nullptr;
};

// Finds SDL2 and hands back SDL's own keyboard-state array, written in
// place; one copy of SDL2 is loaded whichever way it was found.
TEST(InputInterposer, UsesTheGamesSdl) {
#ifdef ZYRN_TEST_SDL_DLOPEN
    EXPECT_FALSE(Api().global_at_start);
    EXPECT_EQ(Api().GetScancodeFromName("A"), SDL_SCANCODE_A);
    // Only the library's own dlopen puts SDL2 into the global scope.
    EXPECT_NE(dlsym(RTLD_DEFAULT, "SDL_Init"), nullptr);
#else
    EXPECT_TRUE(Api().global_at_start);
#endif
    ASSERT_NE(Api().handle, nullptr);
    const auto real = reinterpret_cast<decltype(&SDL_GetKeyboardState)>(
        dlsym(Api().handle, "SDL_GetKeyboardState"));
    ASSERT_NE(real, nullptr);
    ASSERT_NE(real, Api().GetKeyboardState);
    int wrapped_count = 0;
    int real_count = 0;
    EXPECT_EQ(Api().GetKeyboardState(&wrapped_count), real(&real_count));
    EXPECT_EQ(wrapped_count, real_count);
    EXPECT_GT(wrapped_count, WheelDownSlot);

    int copies = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* count) {
            if (std::string{info->dlpi_name}.find("libSDL2") != std::string::npos) {
                ++*static_cast<int*>(count);
            }
            return 0;
        },
        &copies);
    EXPECT_EQ(copies, 1);
}

// Loading the library makes standard output unbuffered: a write reaches the
// file at once, even when the process ends without flushing.
TEST(InputInterposer, StandardOutputIsUnbuffered) {
    const auto child = ZyrnTest::RunTestInChild("UnbufferedChild.EndsWithoutFlushing");
    EXPECT_EQ(child.exit_code, 0) << child.output;
    EXPECT_NE(child.output.find("written before the end"), std::string::npos) << child.output;
}

TEST(UnbufferedChild, EndsWithoutFlushing) {
    ZYRN_CHILD_ONLY();
    std::printf("written before the end");
    std::_Exit(0);
}

// Names the library answers itself, in any case; others go to SDL, which
// sets its error for a name it does not know.
TEST(InputInterposer, MouseNamesGivePseudoScancodes) {
    struct NameCase {
        const char* name;
        SDL_Scancode scancode;
        bool asks_sdl;
    };
    const NameCase cases[] = {
        {"leftclick", SDL_Scancode(LeftSlot), false},
        {"MOUSE1", SDL_Scancode(LeftSlot), false},
        {"LeftButton", SDL_Scancode(LeftSlot), false},
        {"rightbutton", SDL_Scancode(RightSlot), false},
        {"Mouse3", SDL_Scancode(MiddleSlot), false},
        {"SIDE1", SDL_Scancode(BackSlot), false},
        {"SideButtonForward", SDL_Scancode(ForwardSlot), false},
        {"mousewheelup", SDL_Scancode(WheelUpSlot), false},
        {"WheelDown", SDL_Scancode(WheelDownSlot), false},
        {"Mouse6", SDL_SCANCODE_UNKNOWN, true},
        {"LeftClicks", SDL_SCANCODE_UNKNOWN, true},
        {"Space", SDL_SCANCODE_SPACE, true},
    };
    for (const NameCase& c : cases) {
        Api().ClearError();
        EXPECT_EQ(Api().GetScancodeFromName(c.name), c.scancode) << c.name;
        const bool sdl_error = Api().GetError()[0] != '\0';
        EXPECT_EQ(sdl_error, c.asks_sdl && c.scancode == SDL_SCANCODE_UNKNOWN) << c.name;
    }
    EXPECT_EQ(Api().GetScancodeFromName(nullptr), SDL_SCANCODE_UNKNOWN);
    // The pseudo-scancodes are SDL's F13 to F19 slots.
    EXPECT_STREQ(Api().GetScancodeName(SDL_Scancode(LeftSlot)), "F13");
    EXPECT_STREQ(Api().GetScancodeName(SDL_Scancode(WheelDownSlot)), "F19");
}

// Each case starts from a focused window with nothing held, pushes its
// events, polls them through the library and reads one slot repeatedly.
TEST(InputInterposer, MouseEventsShowInTheKeyboardState) {
    struct EventCase {
        const char* name;
        std::vector<SDL_Event> events;
        int slot;
        std::vector<bool> reads;
    };
    const std::vector<EventCase> cases = {
        {"right press and release between reads", {Down(3), Up(3)}, RightSlot, {true, false}},
        {"middle press and release", {Down(2), Up(2)}, MiddleSlot, {true, false}},
        {"back press and release", {Down(4), Up(4)}, BackSlot, {true, false}},
        {"forward press and release", {Down(5), Up(5)}, ForwardSlot, {true, false}},
        {"left held", {Down(1)}, LeftSlot, {true, true, true}},
        {"one wheel-up event", {Wheel(1, 1.0f)}, WheelUpSlot, {true, true, false}},
        {"one wheel-down event", {Wheel(-1, -1.0f)}, WheelDownSlot, {true, true, false}},
        {"wheel up leaves wheel down alone", {Wheel(1, 1.0f)}, WheelDownSlot, {false}},
        {"a scroll that rounds to 0 lines", {Wheel(0, 0.25f)}, WheelUpSlot, {true, true, false}},
        {"no vertical scroll", {Wheel(0, 0.0f)}, WheelUpSlot, {false}},
        {"a second wheel event restarts the count",
         {Wheel(1, 1.0f), Wheel(1, 1.0f)}, WheelUpSlot, {true, true, false}},
        {"focus lost clears a held button",
         {Down(1), WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST)}, LeftSlot, {false}},
        {"focus lost clears a latched press",
         {Down(3), Up(3), WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST)}, RightSlot, {false}},
        {"a press after focus lost counts",
         {WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST), Down(3), Up(3)}, RightSlot, {true, false}},
        {"buttons beyond 5 are not keys", {Down(6), Down(0)}, LeftSlot, {false}},
    };
    RunCommand("xdotool mousemove 0 0"); // keep the real pointer off the window
    SdlWindow window;
    std::this_thread::sleep_for(100ms);
    Drain();
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
        Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));
        Drain();
        for (int slot = LeftSlot; slot <= WheelDownSlot; ++slot) {
            while (Slot(slot)) {
            }
        }
        for (const SDL_Event& event : c.events) {
            Push(event);
        }
        Drain();
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            EXPECT_EQ(Slot(c.slot), c.reads[i]) << "read " << i;
        }
    }
}

// The desktop-wide button state stands in when no button is known, but only
// while the window has focus: the real left button is held outside the
// window here.
TEST(InputInterposer, DesktopWideStateOnlyWhileFocused) {
    const auto child = ZyrnTest::RunTestInChild("DesktopStateChild.FollowsFocus");
    EXPECT_EQ(child.exit_code, 0) << child.output;
}

TEST(DesktopStateChild, FollowsFocus) {
    ZYRN_CHILD_ONLY();
    RunCommand("xdotool mousemove 0 0");
    SdlWindow window;
    RunCommand("xdotool mousedown 1");
    Drain();
    EXPECT_TRUE(Slot(LeftSlot)) << "before any focus event";
    Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
    Drain();
    EXPECT_FALSE(Slot(LeftSlot)) << "unfocused";
    Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));
    Drain();
    EXPECT_TRUE(Slot(LeftSlot)) << "focused again";
    RunCommand("xdotool mouseup 1");
    Drain();
    EXPECT_FALSE(Slot(LeftSlot)) << "released";
}

// One child per value; both switches are read by the same rule.
TEST(InputInterposer, SwitchesFollowTheirFirstCharacter) {
    const std::pair<std::optional<std::string>, bool> values[] = {
        {"true", true}, {"T", true},  {"1", true},           {"tRUE", true},
        {"yes", false}, {"0", false}, {std::string{}, false}, {std::nullopt, false},
    };
    for (const auto& [value, on] : values) {
        const auto child = ZyrnTest::RunTestInChild(
            "SwitchChild.FollowsTheEnvironment",
            {{"ZYRN_WAIT_WARMUP", value},
             {"ZYRN_HIDE_CURSOR", value},
             {"ZYRN_TEST_SWITCH_ON", on ? "1" : "0"}});
        EXPECT_EQ(child.exit_code, 0) << value.value_or("(unset)") << "\n" << child.output;
    }
}

TEST(SwitchChild, FollowsTheEnvironment) {
    ZYRN_CHILD_ONLY();
    const bool on = std::string{std::getenv("ZYRN_TEST_SWITCH_ON")} == "1";
    SdlWindow window;
    EXPECT_EQ(window.Hidden(), on);
    EXPECT_EQ(window.MapState(), on ? "IsUnMapped" : "IsViewable");
    Drain();
    EXPECT_EQ(Api().ShowCursor(SDL_QUERY), on ? SDL_DISABLE : SDL_ENABLE);
}

// With the warm-up wait on, one child per case: what each report and show
// request leaves of the window.
struct WarmupStep {
    enum Kind { Report, Show, ShowNull } kind;
    bool loading = false;
    unsigned done = 0;
    unsigned total = 0;
};
WarmupStep Report(bool loading, unsigned done, unsigned total) {
    return {WarmupStep::Report, loading, done, total};
}
constexpr WarmupStep ShowRequest{WarmupStep::Show};
constexpr WarmupStep NullShowRequest{WarmupStep::ShowNull};

struct WarmupCase {
    const char* name;
    bool foreign_window; // made by SDL_CreateWindowFrom over an X window
    std::vector<WarmupStep> steps;
    bool shown;
};

const std::vector<WarmupCase>& WarmupCases() {
    static const std::vector<WarmupCase> cases = {
        {"hidden from creation", false, {}, false},
        {"start 0 of 0 keeps waiting", false, {Report(true, 0, 0)}, false},
        {"5 of 10 keeps waiting", false, {Report(true, 5, 10)}, false},
        {"10 of 10 ends it", false, {Report(true, 10, 10)}, true},
        {"loading false ends it", false, {Report(true, 5, 10), Report(false, 0, 0)}, true},
        {"a show request while waiting hides again", false, {ShowRequest}, false},
        {"a null window changes nothing", false, {NullShowRequest, Report(false, 0, 0)}, true},
        {"show requests pass after the end", false, {Report(false, 0, 0), ShowRequest}, true},
        {"a window made from an X window", true, {}, false},
        {"a window made from an X window, after the end", true, {Report(false, 0, 0)}, true},
    };
    return cases;
}

TEST(InputInterposer, WarmupReportsEndTheWait) {
    for (std::size_t i = 0; i < WarmupCases().size(); ++i) {
        const auto child =
            ZyrnTest::RunTestInChild("WarmupChild.FollowsTheReports",
                                     {{"ZYRN_WAIT_WARMUP", "1"},
                                      {"ZYRN_TEST_WARMUP_CASE", std::to_string(i)}});
        EXPECT_EQ(child.exit_code, 0) << WarmupCases()[i].name << "\n" << child.output;
    }
}

// An X window mapped by another client, which SDL then adopts.
SDL_Window* AdoptXWindow() {
    Display* display = XOpenDisplay(nullptr);
    EXPECT_NE(display, nullptr);
    const Window x_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200,
                                                 100, 0, 0, 0);
    XMapWindow(display, x_window);
    XSync(display, False);
    EXPECT_EQ(Api().Init(SDL_INIT_VIDEO), 0);
    return Api().CreateWindowFrom(reinterpret_cast<const void*>(x_window));
}

TEST(WarmupChild, FollowsTheReports) {
    ZYRN_CHILD_ONLY();
    const WarmupCase& c = WarmupCases().at(std::stoul(std::getenv("ZYRN_TEST_WARMUP_CASE")));
    std::optional<SdlWindow> window;
    if (c.foreign_window) {
        window.emplace(AdoptXWindow());
    } else {
        window.emplace();
    }
    ASSERT_NE(window->Get(), nullptr);
    for (const WarmupStep& step : c.steps) {
        switch (step.kind) {
        case WarmupStep::Report:
            SetLoading(step.loading, step.done, step.total);
            break;
        case WarmupStep::Show:
            Api().ShowWindow(window->Get());
            break;
        case WarmupStep::ShowNull:
            Api().ClearError();
            Api().ShowWindow(nullptr);
            // SDL itself would have complained about the null window.
            EXPECT_STREQ(Api().GetError(), "");
            break;
        }
    }
    EXPECT_EQ(window->MapState(), c.shown ? "IsViewable" : "IsUnMapped");
    if (!c.foreign_window) {
        EXPECT_EQ(window->Hidden(), !c.shown);
    }
}

// A wait that no report ends ends at the window thread's poll 10 s after the
// last report (or the window's creation). Runs for about 16 s.
// It does not depend on how SDL was found: the linked build alone has it.
#ifndef ZYRN_TEST_SDL_DLOPEN
TEST(InputInterposer, WarmupWaitEndsWithoutReports) {
    const auto child =
        ZyrnTest::RunTestInChild("WarmupTimeoutChild.ShowsTheWindow", {{"ZYRN_WAIT_WARMUP", "1"}});
    EXPECT_EQ(child.exit_code, 0) << child.output;
}
#endif

TEST(WarmupTimeoutChild, ShowsTheWindow) {
    ZYRN_CHILD_ONLY();
    constexpr auto Timeout = 10s;
    constexpr auto ReportAfter = 5s;
    SdlWindow window;
    const auto created = Clock::now();
    const auto poll_until = [&](Clock::time_point end) {
        while (Clock::now() < end && window.Hidden()) {
            Drain();
            std::this_thread::sleep_for(10ms);
        }
    };
    poll_until(created + ReportAfter);
    ASSERT_EQ(window.MapState(), "IsUnMapped");
    SetLoading(true, 1, 10);
    const auto reported = Clock::now();
    poll_until(created + Timeout + 1s);
    EXPECT_EQ(window.MapState(), "IsUnMapped") << "the report restarts the count";
    poll_until(reported + Timeout + 2s);
    EXPECT_EQ(window.MapState(), "IsViewable");
    EXPECT_GE(Clock::now() - reported, Timeout);
}

// With the cursor switch on, the window gets an invisible 1x1 cursor and the
// cursor is hidden, again at every focus gain and window shown.
TEST(InputInterposer, HiddenCursorIsTransparent) {
    const auto child =
        ZyrnTest::RunTestInChild("HiddenCursorChild.IsTransparent", {{"ZYRN_HIDE_CURSOR", "1"}});
    EXPECT_EQ(child.exit_code, 0) << child.output;
}

TEST(HiddenCursorChild, IsTransparent) {
    ZYRN_CHILD_ONLY();
    SdlWindow window;
    EXPECT_EQ(Api().ShowCursor(SDL_QUERY), SDL_DISABLE);
    SDL_Cursor* const transparent = Api().GetCursor();
    EXPECT_NE(transparent, Api().GetDefaultCursor());

    // Shown again, the cursor over the window is what the X server draws.
    Api().ShowCursor(SDL_ENABLE);
    char move[96];
    std::snprintf(move, sizeof move, "xdotool mousemove --window 0x%lx 10 10", window.XWindow());
    RunCommand(move);
    Drain();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 1);
    EXPECT_EQ(image->height, 1);
    EXPECT_EQ(image->pixels[0] >> 24, 0u) << "alpha";
    XFree(image);
    XCloseDisplay(display);

    for (const Uint8 which : {SDL_WINDOWEVENT_FOCUS_GAINED, SDL_WINDOWEVENT_SHOWN}) {
        Api().SetCursor(Api().GetDefaultCursor());
        Api().ShowCursor(SDL_ENABLE);
        Push(WindowEvent(which));
        Drain();
        EXPECT_EQ(Api().ShowCursor(SDL_QUERY), SDL_DISABLE) << int{which};
        EXPECT_EQ(Api().GetCursor(), transparent) << int{which};
    }
}

// The window thread pushes and polls right-button clicks while the engine's
// thread reads the keyboard state: every click shows in some read. The next
// click waits until the reader has seen the slot released, so that each
// click is one rising edge.
TEST(InputInterposer, ClicksDuringReadsAreNeverLost) {
    constexpr int Clicks = 2000;
    RunCommand("xdotool mousemove 0 0");
    SdlWindow window;
    Drain();
    std::atomic<int> pressed_reads{0};  // rising edges of the slot
    std::atomic<int> released_reads{0}; // falling edges
    std::atomic<bool> stop{false};
    std::thread engine{[&] {
        bool was_pressed = false;
        while (!stop.load()) {
            const bool pressed = Slot(RightSlot);
            if (pressed != was_pressed) {
                (pressed ? pressed_reads : released_reads).fetch_add(1);
            }
            was_pressed = pressed;
        }
    }};
    for (int click = 0; click < Clicks; ++click) {
        Push(Down(3));
        Push(Up(3));
        Drain();
        const auto give_up = Clock::now() + 5s;
        while (released_reads.load() <= click && Clock::now() < give_up) {
            std::this_thread::yield();
        }
        if (released_reads.load() <= click) {
            ADD_FAILURE() << "click " << click << " was lost";
            break;
        }
    }
    stop.store(true);
    engine.join();
    EXPECT_EQ(pressed_reads.load(), Clicks);
}

} // namespace

/*
 * libzyrninput: preloaded into the game process. It wraps six SDL functions
 * so that mouse buttons and the wheel read like keys (pseudo-scancodes 104 to
 * 110, the F13 to F19 slots), can hide the cursor, and can keep the game
 * window hidden until libzyrngpu reports the end of its shader warm-up. It
 * also replaces two libzyrngpu exports and makes stdout and stderr unbuffered.
 *
 * Plain C linking only the C library: the real SDL functions are found at run
 * time. The window thread, the engine's threads and the renderer's start-up
 * all call in, so every piece of shared state is one C11 atomic word.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <SDL.h>

/* Without a warm-up report for this long the window is shown anyway: the
 * renderer may run no blocking warm-up at all, or may have stalled. */
static const int64_t WarmupReportTimeoutNs = 10LL * 1000 * 1000 * 1000;

/* Pseudo-scancodes of the mouse keys. */
enum {
    FirstMouseScancode = 104,
    MouseButtonKeys = 5, /* 104 to 108; the wheel follows */
    WheelUpScancode = 109,
    WheelDownScancode = 110,
    LastMouseScancode = WheelDownScancode,
};

/* A wheel event makes its slot read pressed in this many keyboard-state reads. */
static const int WheelTicksPerEvent = 2;

/* Mouse keys in scancode order, the buttons first; names are matched
 * without regard to case, in this order. */
static const struct mouse_key {
    Uint32 button_mask;
    const char *names[3];
} mouse_keys[] = {
    {SDL_BUTTON_LMASK, {"LeftButton", "Mouse1", "LeftClick"}},
    {SDL_BUTTON_RMASK, {"RightButton", "Mouse2", "RightClick"}},
    {SDL_BUTTON_MMASK, {"MiddleButton", "Mouse3", "MiddleClick"}},
    {SDL_BUTTON_X1MASK, {"SideButtonBack", "Mouse4", "Side1"}},
    {SDL_BUTTON_X2MASK, {"SideButtonForward", "Mouse5", "Side2"}},
    {0, {"MouseWheelUp", "WheelUp", NULL}},
    {0, {"MouseWheelDown", "WheelDown", NULL}},
};

/* Switches: -1 until read, then 0 or 1. */
static atomic_int hide_cursor_enabled = -1;
static atomic_int wait_warmup_enabled = -1;

static atomic_int is_window_focused = 1;
static _Atomic(SDL_Window *) tracked_game_window;
static atomic_uint tracked_mouse_buttons;
static atomic_uint latched_mouse_buttons; /* presses since the last keyboard-state read */
static atomic_int wheel_up_ticks;
static atomic_int wheel_dn_ticks;
static atomic_bool warmup_done;
static atomic_bool cursor_is_hidden;
static _Atomic(SDL_Cursor *) transparent_cursor;
/* CLOCK_MONOTONIC time of the window's creation or of the last warm-up report. */
static _Atomic int64_t last_warmup_report_ns;

/* The real SDL functions. Where SDL2 names a role differently, the pointer
 * keeps the role's name: HideCursor is SDL_ShowCursor, CreateSurface is
 * SDL_CreateRGBSurfaceWithFormat, DestroySurface is SDL_FreeSurface and
 * CreateWindowWithProperties is SDL_CreateWindowFrom. */
#define REAL_SDL_FUNCTIONS(X)                                                                  \
    X(GetMouseState, SDL_GetMouseState)                                                        \
    X(GetGlobalMouseState, SDL_GetGlobalMouseState)                                            \
    X(HideCursor, SDL_ShowCursor)                                                              \
    X(PollEvent, SDL_PollEvent)                                                                \
    X(GetScancodeFromName, SDL_GetScancodeFromName)                                            \
    X(CreateSurface, SDL_CreateRGBSurfaceWithFormat)                                           \
    X(DestroySurface, SDL_FreeSurface)                                                         \
    X(CreateColorCursor, SDL_CreateColorCursor)                                                \
    X(SetCursor, SDL_SetCursor)                                                                \
    X(CreateWindowWithProperties, SDL_CreateWindowFrom)                                        \
    X(CreateWindow, SDL_CreateWindow)                                                          \
    X(ShowWindow, SDL_ShowWindow)                                                              \
    X(HideWindow, SDL_HideWindow)                                                              \
    X(RaiseWindow, SDL_RaiseWindow)

#define DECLARE_REAL(role, function) static _Atomic(__typeof__(&function)) real_##role;
REAL_SDL_FUNCTIONS(DECLARE_REAL)
/* Stored last, with release order: once it is seen, so are the others. */
static _Atomic(__typeof__(&SDL_GetKeyboardState)) real_GetKeyboardState;

#define REAL(role) atomic_load_explicit(&real_##role, memory_order_relaxed)

static int64_t monotonic_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

static bool switch_is_on(const char *variable) {
    const char *value = getenv(variable);
    return value != NULL && (value[0] == 'T' || value[0] == 't' || value[0] == '1');
}

static void resolve_from(void *handle) {
#define RESOLVE_REAL(role, function)                                                           \
    atomic_store_explicit(&real_##role, (__typeof__(&function))dlsym(handle, #function),      \
                          memory_order_relaxed);
    REAL_SDL_FUNCTIONS(RESOLVE_REAL)
#undef RESOLVE_REAL
    atomic_store_explicit(&real_GetKeyboardState,
                          (__typeof__(&SDL_GetKeyboardState))dlsym(handle, "SDL_GetKeyboardState"),
                          memory_order_release);
}

/* Looks SDL up in the objects loaded after this library, else opens it: the
 * game may have loaded it itself, out of the global scope. Tried again on
 * every call until it is found. */
__attribute__((cold, noinline)) static void resolve_sdl(void) {
    if (dlsym(RTLD_NEXT, "SDL_GetKeyboardState") != NULL) {
        resolve_from(RTLD_NEXT);
        return;
    }
    void *sdl = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (sdl == NULL) {
        sdl = dlopen("libSDL2.so", RTLD_NOW | RTLD_GLOBAL);
    }
    if (sdl != NULL) {
        resolve_from(sdl);
    }
}

static void init_symbols(void) {
    if (atomic_load_explicit(&real_GetKeyboardState, memory_order_acquire) == NULL) {
        resolve_sdl();
    }
    if (atomic_load_explicit(&hide_cursor_enabled, memory_order_relaxed) < 0) {
        atomic_store(&hide_cursor_enabled, switch_is_on("ZYRN_HIDE_CURSOR"));
    }
    if (atomic_load_explicit(&wait_warmup_enabled, memory_order_relaxed) < 0) {
        atomic_store(&wait_warmup_enabled, switch_is_on("ZYRN_WAIT_WARMUP"));
    }
}

static void apply_cursor_hidden(void) {
    SDL_Cursor *cursor = atomic_load(&transparent_cursor);
    if (cursor == NULL && REAL(CreateSurface) != NULL && REAL(CreateColorCursor) != NULL &&
        REAL(DestroySurface) != NULL) {
        SDL_Surface *surface = REAL(CreateSurface)(0, 1, 1, 32, SDL_PIXELFORMAT_ABGR8888);
        if (surface != NULL) {
            if (surface->pixels != NULL) {
                *(Uint32 *)surface->pixels = 0; /* fully transparent */
            }
            cursor = REAL(CreateColorCursor)(surface, 0, 0);
            atomic_store(&transparent_cursor, cursor);
            REAL(DestroySurface)(surface);
        }
    }
    if (cursor != NULL && REAL(SetCursor) != NULL) {
        REAL(SetCursor)(cursor);
    }
    if (REAL(HideCursor) != NULL) {
        REAL(HideCursor)(SDL_DISABLE);
    }
    atomic_store(&cursor_is_hidden, true);
}

/* Ends the warm-up wait for good: show requests pass from now on. */
static void finish_warmup_wait(void) {
    atomic_store(&warmup_done, true);
    SDL_Window *window = atomic_load(&tracked_game_window);
    if (!atomic_load(&wait_warmup_enabled) || window == NULL) {
        return;
    }
    if (REAL(ShowWindow) != NULL) {
        REAL(ShowWindow)(window);
    }
    if (REAL(RaiseWindow) != NULL) {
        REAL(RaiseWindow)(window);
    }
}

static bool waiting_for_warmup(void) {
    return atomic_load(&wait_warmup_enabled) && !atomic_load(&warmup_done);
}

static SDL_Window *adopt_new_window(SDL_Window *window) {
    if (window == NULL) {
        return NULL;
    }
    atomic_store(&tracked_game_window, window);
    if (atomic_load(&hide_cursor_enabled)) {
        apply_cursor_hidden();
    }
    if (waiting_for_warmup()) {
        atomic_store(&last_warmup_report_ns, monotonic_ns());
        if (REAL(HideWindow) != NULL) {
            REAL(HideWindow)(window);
        }
    }
    return window;
}

SDL_Window *SDL_CreateWindowFrom(const void *data) {
    init_symbols();
    if (REAL(CreateWindowWithProperties) == NULL) {
        return NULL;
    }
    return adopt_new_window(REAL(CreateWindowWithProperties)(data));
}

SDL_Window *SDL_CreateWindow(const char *title, int x, int y, int w, int h, Uint32 flags) {
    init_symbols();
    if (REAL(CreateWindow) == NULL) {
        return NULL;
    }
    return adopt_new_window(REAL(CreateWindow)(title, x, y, w, h, flags));
}

void SDL_ShowWindow(SDL_Window *window) {
    init_symbols();
    if (window == NULL) {
        return;
    }
    atomic_store(&tracked_game_window, window);
    if (!waiting_for_warmup()) {
        if (REAL(ShowWindow) != NULL) {
            REAL(ShowWindow)(window);
        }
    } else if (REAL(HideWindow) != NULL) {
        REAL(HideWindow)(window);
    }
}

/* ASCII only, so a Turkish locale cannot change what "mouse1" matches. */
static bool names_equal(const char *a, const char *b) {
    for (;; ++a, ++b) {
        const unsigned char ca = (unsigned char)(*a >= 'A' && *a <= 'Z' ? *a + 32 : *a);
        const unsigned char cb = (unsigned char)(*b >= 'A' && *b <= 'Z' ? *b + 32 : *b);
        if (ca != cb) {
            return false;
        }
        if (ca == '\0') {
            return true;
        }
    }
}

SDL_Scancode SDL_GetScancodeFromName(const char *name) {
    init_symbols();
    if (name == NULL) {
        return SDL_SCANCODE_UNKNOWN;
    }
    for (size_t key = 0; key < sizeof mouse_keys / sizeof mouse_keys[0]; ++key) {
        for (size_t n = 0; n < 3 && mouse_keys[key].names[n] != NULL; ++n) {
            if (names_equal(name, mouse_keys[key].names[n])) {
                return (SDL_Scancode)(FirstMouseScancode + key);
            }
        }
    }
    if (REAL(GetScancodeFromName) == NULL) {
        return SDL_SCANCODE_UNKNOWN;
    }
    return REAL(GetScancodeFromName)(name);
}

/* One countdown step that never goes below 0, even with an event resetting
 * the count at the same moment. */
static bool take_wheel_tick(atomic_int *ticks) {
    int left = atomic_load(ticks);
    while (left > 0 && !atomic_compare_exchange_weak(ticks, &left, left - 1)) {
    }
    return left > 0;
}

const Uint8 *SDL_GetKeyboardState(int *numkeys) {
    init_symbols();
    __typeof__(&SDL_GetKeyboardState) real = atomic_load(&real_GetKeyboardState);
    if (real == NULL) {
        return NULL;
    }
    int count = 0;
    Uint8 *state = (Uint8 *)real(&count);
    if (numkeys != NULL) {
        *numkeys = count;
    }
    if (state == NULL || count <= LastMouseScancode) {
        return state;
    }
    /* One exchange: a press latched on the window thread during this read
     * is either in this result or still latched for the next. The load
     * first spares the locked exchange when nothing is latched. */
    Uint32 buttons = atomic_load(&tracked_mouse_buttons);
    if (atomic_load(&latched_mouse_buttons) != 0) {
        buttons |= atomic_exchange(&latched_mouse_buttons, 0);
    }
    int x = 0;
    int y = 0;
    if (REAL(GetMouseState) != NULL) {
        buttons |= REAL(GetMouseState)(&x, &y);
    }
    if (buttons == 0 && REAL(GetGlobalMouseState) != NULL && atomic_load(&is_window_focused)) {
        x = 0;
        y = 0;
        buttons = REAL(GetGlobalMouseState)(&x, &y);
    }
    for (size_t key = 0; key < MouseButtonKeys; ++key) {
        state[FirstMouseScancode + key] = (buttons & mouse_keys[key].button_mask) != 0;
    }
    state[WheelUpScancode] = take_wheel_tick(&wheel_up_ticks);
    state[WheelDownScancode] = take_wheel_tick(&wheel_dn_ticks);
    return state;
}

static void track_event(const SDL_Event *event) {
    switch (event->type) {
    case SDL_WINDOWEVENT:
        switch (event->window.event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            atomic_store(&is_window_focused, 1);
            if (atomic_load(&hide_cursor_enabled)) {
                apply_cursor_hidden();
            }
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            atomic_store(&is_window_focused, 0);
            atomic_store(&tracked_mouse_buttons, 0);
            atomic_store(&latched_mouse_buttons, 0);
            break;
        default:
            break;
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
        atomic_store(&is_window_focused, 1);
        if (event->button.button >= 1 && event->button.button <= 5) {
            const Uint32 mask = SDL_BUTTON(event->button.button);
            atomic_fetch_or(&tracked_mouse_buttons, mask);
            atomic_fetch_or(&latched_mouse_buttons, mask);
        }
        break;
    case SDL_MOUSEBUTTONUP:
        /* Only the held mask: a press released before the next read still
         * shows through the latch. */
        if (event->button.button >= 1 && event->button.button <= 5) {
            atomic_fetch_and(&tracked_mouse_buttons, ~SDL_BUTTON(event->button.button));
        }
        break;
    case SDL_MOUSEWHEEL:
        /* preciseY is the unrounded amount: a small touchpad scroll rounds
         * to 0 in y. The flipped-direction field is not consulted. */
        if (event->wheel.preciseY > 0) {
            atomic_store(&wheel_up_ticks, WheelTicksPerEvent);
        } else if (event->wheel.preciseY < 0) {
            atomic_store(&wheel_dn_ticks, WheelTicksPerEvent);
        }
        break;
    default:
        break;
    }
}

int SDL_PollEvent(SDL_Event *event) {
    init_symbols();
    if (atomic_load(&hide_cursor_enabled) && !atomic_load(&cursor_is_hidden)) {
        apply_cursor_hidden();
    }
    /* The window thread polls every frame, so a wait that no report ends
     * still ends here. */
    if (waiting_for_warmup() && atomic_load(&tracked_game_window) != NULL &&
        monotonic_ns() - atomic_load(&last_warmup_report_ns) >= WarmupReportTimeoutNs) {
        finish_warmup_wait();
    }
    if (REAL(PollEvent) == NULL) {
        return 0;
    }
    const int result = REAL(PollEvent)(event);
    if (event != NULL && result != 0) {
        track_event(event);
    }
    return result;
}

/* ZyrnOverlay::SetLoading(bool, unsigned, unsigned): only ends the warm-up
 * wait; the overlay's loading display receives nothing. */
__attribute__((visibility("default"))) void
zyrn_set_loading(bool loading, unsigned done, unsigned total) __asm__(
    "_ZN11ZyrnOverlay10SetLoadingEbjj");
void zyrn_set_loading(bool loading, unsigned done, unsigned total) {
    init_symbols();
    atomic_store(&last_warmup_report_ns, monotonic_ns());
    /* done < total, or total 0: still running. */
    if (loading && total - 1u >= done) {
        return;
    }
    finish_warmup_wait();
}

/* ImGui::ProgressBar(float, const ImVec2&, const char*): draws nothing. */
__attribute__((visibility("default"))) void
zyrn_progress_bar(float fraction, const void *size, const char *overlay) __asm__(
    "_ZN5ImGui11ProgressBarEfRK6ImVec2PKc");
void zyrn_progress_bar(float fraction, const void *size, const char *overlay) {
    (void)fraction;
    (void)size;
    (void)overlay;
    init_symbols();
}

/* Runs at load, before the game's own start-up: every write reaches the
 * game log at once. */
__attribute__((constructor)) static void zyrn_runtime_preinit(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    setvbuf(stderr, NULL, _IONBF, 0);
}

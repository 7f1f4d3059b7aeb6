/*
 * Asks the X server which keypad key is held, loading the X11 library at run time. HeldKeypadKey
 * opens library and display anew on each call, reads the key state and passes it to
 * FirstHeldKeypadKey. A missing library or function is remembered for all instances.
 */
#include "ui/x11_keypad.h"

#include <dlfcn.h>

#include <utility>

namespace Launcher::ui {

namespace {

// The three functions, typed without the X11 headers: a display is opaque.
using OpenDisplayFn = void* (*)(const char*);
using CloseDisplayFn = int (*)(void*);
using QueryKeymapFn = int (*)(void*, char*);

bool x11_unavailable = false; // GUI thread only; only ever goes from false to true

class Library {
public:
    explicit Library(const std::string& name) : handle{::dlopen(name.c_str(), RTLD_LAZY)} {}
    ~Library() {
        if (handle != nullptr) {
            ::dlclose(handle);
        }
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    explicit operator bool() const { return handle != nullptr; }

    // Null if the symbol is missing; the cast checks nothing, so `Fn` must match the C signature.
    template <typename Fn>
    Fn Find(const char* symbol) const {
        return reinterpret_cast<Fn>(::dlsym(handle, symbol));
    }

private:
    void* handle;
};

} // namespace

X11Keypad::X11Keypad(std::string library_) : library{std::move(library_)} {}

std::optional<std::string_view> X11Keypad::HeldKeypadKey() {
    if (x11_unavailable) {
        return std::nullopt;
    }
    // Unloaded on return, so the functions found in it can't be kept beyond this call.
    const Library x11{library};
    if (!x11) {
        x11_unavailable = true;
        return std::nullopt;
    }
    const auto open_display = x11.Find<OpenDisplayFn>("XOpenDisplay");
    const auto close_display = x11.Find<CloseDisplayFn>("XCloseDisplay");
    const auto query_keymap = x11.Find<QueryKeymapFn>("XQueryKeymap");
    if (open_display == nullptr || close_display == nullptr || query_keymap == nullptr) {
        x11_unavailable = true;
        return std::nullopt;
    }
    void* display = open_display(nullptr);
    if (display == nullptr) {
        // Not remembered as unavailable: the next call tries the display again.
        return std::nullopt;
    }
    std::array<char, 32> keymap{};
    query_keymap(display, keymap.data());
    close_display(display);
    return FirstHeldKeypadKey(keymap);
}

bool X11KeypadUnavailable() {
    return x11_unavailable;
}

std::optional<std::string_view> FirstHeldKeypadKey(std::span<const char, 32> keymap) {
    // One bit per keycode: 87 is bit 7 of byte 10. With several keys held, the table's order
    // decides.
    for (const KeypadKeycode& key : KeypadKeycodes) {
        const auto byte = static_cast<unsigned char>(keymap[key.keycode / 8]);
        if ((byte >> (key.keycode % 8)) & 1u) {
            return key.name;
        }
    }
    return std::nullopt;
}

} // namespace Launcher::ui

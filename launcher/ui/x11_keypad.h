// Which keypad key the keyboard holds down, read from the X server. The X11
// client library is opened at run time for each query and released at once,
// so the launcher starts and runs where there is no X11 at all.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Launcher::ui {

// The keyboard's held keypad keys, as key capture asks for them.
class KeypadState {
public:
    virtual ~KeypadState() = default;
    // The name of the first keypad key held down (in KeypadKeycodes order);
    // none when none is held or the state cannot be read.
    virtual std::optional<std::string_view> HeldKeypadKey() = 0;
};

// The X server's keyboard state through `library`. GUI thread only.
class X11Keypad final : public KeypadState {
public:
    explicit X11Keypad(std::string library = "libX11.so.6");

    // Loads the library and its three functions, opens the default display,
    // reads the keymap and lets everything go again. A library or function
    // that is missing marks X11 unavailable for the rest of the process (no
    // later query tries again); a display that cannot be opened only fails
    // this query.
    std::optional<std::string_view> HeldKeypadKey() override;

private:
    std::string library;
};

// True once a query found the X11 library or one of its functions missing.
bool X11KeypadUnavailable();

// The keypad keys by X keycode (the X.Org evdev keyboard's), in the order
// they are tested.
struct KeypadKeycode {
    std::uint8_t keycode;
    std::string_view name;
};
inline constexpr std::array<KeypadKeycode, 16> KeypadKeycodes{{
    {90, "kp0"},     {87, "kp1"},      {88, "kp2"},        {89, "kp3"},
    {83, "kp4"},     {84, "kp5"},      {85, "kp6"},        {79, "kp7"},
    {80, "kp8"},     {81, "kp9"},      {86, "kpplus"},     {82, "kpminus"},
    {63, "kpasterisk"}, {106, "kpslash"}, {91, "kpperiod"}, {104, "kpenter"},
}};

// The first keypad key held in an XQueryKeymap bit vector (keycode k is bit
// k mod 8 of byte k / 8).
std::optional<std::string_view> FirstHeldKeypadKey(std::span<const char, 32> keymap);

} // namespace Launcher::ui

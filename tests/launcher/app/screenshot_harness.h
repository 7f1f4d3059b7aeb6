// Real frames of the launcher's window under an X server, driven from
// outside: the pointer is moved with the X server's warp, button and key
// events go through SDL's event queue, and the painted back buffer is read
// back with the items that frame recorded. Also writes PNG files.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <SDL.h>

#include "app/gui_runner.h"
#include "ui/painter.h"

namespace LauncherTest {

// A painted frame: its pixels and what it recorded.
struct Shot {
    Launcher::app::CapturedFrame pixels;
    std::vector<Launcher::ui::DrawnItem> items;
};

namespace Steps {
struct Frames {
    int count; // let this many frames pass
};
struct Seconds {
    double seconds; // let frames pass for this long
};
struct Until {
    std::function<bool()> done; // asked between frames
    double seconds; // let frames pass at most this long
};
struct Click {
    // Where: asked when the click starts, so earlier steps can find it. The
    // pointer is moved there, then the left button pressed and released.
    std::function<ImVec2()> at;
};
struct Key {
    SDL_Keycode key; // pressed and released
    bool repeat = false; // the press is an auto-repeat
};
struct Wheel {
    int notches; // away from the user when positive
};
struct Capture {
    std::function<void(const Shot&)> done;
};
// Runs on the GUI thread between frames (may change the application).
struct Call {
    std::function<void()> call;
};
} // namespace Steps

using Step = std::variant<Steps::Frames, Steps::Seconds, Steps::Until, Steps::Click, Steps::Key,
                          Steps::Wheel, Steps::Capture, Steps::Call>;

// Opens a window of `width` x `height`, builds the application with
// `factory`, runs `steps` in order, then closes the window. The error text
// when the window could not open.
std::optional<std::string> RunScripted(int width, int height,
                                       const Launcher::app::AppFactory& factory,
                                       std::vector<Step> steps);

// Writes the frame as an RGBA PNG file.
bool WritePng(const std::filesystem::path& path, const Launcher::app::CapturedFrame& frame);

// The painted text item of the shot reading `text`, or null.
const Launcher::ui::DrawnItem* FindText(const Shot& shot, std::string_view text);

// The number of distinct colours inside `rect` of the frame.
std::size_t DistinctColours(const Launcher::app::CapturedFrame& frame,
                            const Launcher::ui::Rect& rect);

} // namespace LauncherTest

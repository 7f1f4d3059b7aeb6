// The launcher's window: an SDL2 window with an OpenGL 3 context drawing
// Dear ImGui, a per-frame callback, named font families and RGBA8 textures.
// Runs on the main thread, which becomes the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "app/bytes_images.h"
#include "app/font_families.h"
#include "app/texture.h"
#include "ui/input_events.h"

struct ImFont;

namespace Launcher::app {

struct WindowOptions {
    std::string title;
    std::string app_id; // the X11 class
    int width = 1280;
    int height = 720;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    // RGBA8 pixels of the window icon, none for the desktop's default.
    std::optional<std::vector<std::uint8_t>> icon_rgba;
    int icon_width = 0;
    int icon_height = 0;
};

// The window's pixels after a frame: RGBA8, top row first.
struct CapturedFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// A small window of its own over everything else, shown frame by frame:
// borderless, transparent where nothing is painted, kept above all other
// windows, never taking the focus when it appears, and letting the pointer
// through to the windows below.
struct OverlayWindow {
    std::string title;
    int x = 0; // outer position on the screen
    int y = 0;
    int width = 0; // inner size
    int height = 0;
};

// What the application object sees of the running window.
class GuiContext : public TextureFactory {
public:
    // Full screen on the window's monitor, or back to the window.
    virtual void SetFullscreen(bool on) = 0;
    // The window kept above all others, or at the normal level.
    virtual void SetAlwaysOnTop(bool on) = 0;
    // The size of the monitor the window is on, in points.
    virtual std::pair<int, int> MonitorSize() const = 0;
    // The input events that came before this frame, in order.
    virtual std::span<const ui::InputEvent> FrameEvents() const = 0;
    // Hands the back buffer to `done` once the current frame is painted.
    virtual void CaptureFrame(std::function<void(const CapturedFrame&)> done) = 0;

    // Shows the overlay window `id` for this frame, `content` painting it
    // with a toolkit context of its own (sharing the fonts and textures).
    // An overlay not shown in a frame is closed after it. Without a window
    // system nothing is shown.
    virtual void ShowOverlay(std::string_view id, const OverlayWindow& window,
                             const std::function<void()>& content) {
        (void)id, (void)window, (void)content;
    }
    // Hands the next painted overlay's pixels (before the screen sees them)
    // to `done`.
    virtual void CaptureOverlay(std::function<void(const CapturedFrame&)> done) { (void)done; }

    // Replaces the font definitions; the atlas is rebuilt before the next
    // frame.
    virtual void SetFonts(FontDefinitions definitions) = 0;
    // The font of a family, null when the family is unknown (or before the
    // first frame).
    virtual ImFont* Family(std::string_view name) const = 0;
    // Ends the loop after the current frame.
    virtual void Close() = 0;
    // The pages' "bytes://" pictures.
    virtual BytesImageLoader& Images() = 0;
};

// The application object: called once per frame on the GUI thread.
class GuiApp {
public:
    virtual ~GuiApp() = default;
    virtual void Update(GuiContext& gui) = 0;
};

using AppFactory = std::function<std::unique_ptr<GuiApp>(GuiContext&)>;

// Opens the window, builds the application with `factory` once the window
// exists, and runs frames until the window is closed. The error text when
// the window cannot start.
std::optional<std::string> RunGui(const WindowOptions& options, const AppFactory& factory);

} // namespace Launcher::app

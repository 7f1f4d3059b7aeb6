// The one game window, owned by the window thread "zyrn:window" for the life
// of the process. It applies the display mode from the settings, keeps its
// drawable size current for the renderer, hands events to the overlay first,
// turns quit and close requests into the end of the process, and runs the
// library's text prompt in its title.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "common/types.h"

struct SDL_Window;
union SDL_Event;

namespace Frontend {

enum class WindowSystemType : u8 {
    Headless = 0,
    X11 = 2,
    Wayland = 3,
};

// What the Vulkan surface is created from.
struct WindowSystemInfo {
    // X11: the Display*; Wayland: the wl_display*.
    void* native_display = nullptr;
    // X11: the window id; Wayland: the wl_surface*.
    void* native_window = nullptr;
    f32 scale = 1.0f;
    WindowSystemType type = WindowSystemType::Headless;
};

// Text prompt results.
inline constexpr s32 TextInputEditing = 0;
inline constexpr s32 TextInputAccepted = 1;
inline constexpr s32 TextInputCancelled = 2;

class WindowSDL {
public:
    // On the window thread. A failure to bring up SDL video or the window,
    // or an unsupported video driver, ends the process.
    WindowSDL(s32 width, s32 height, const char* title);
    ~WindowSDL();
    WindowSDL(const WindowSDL&) = delete;
    WindowSDL& operator=(const WindowSDL&) = delete;

    // Window thread: handles all pending events; false once the window was
    // closed or SDL reported quit.
    bool PollEvents();

    // Window thread: 0 windowed, 1 borderless, 2 fullscreen.
    void ApplyDisplayMode(s32 mode);

    // Any thread: opens the prompt (at the next poll), replacing one open.
    void BeginTextInput(const std::string& initial_text, const std::string& prompt);
    // Any thread: the current answer and the prompt's result.
    s32 PollTextInput(std::string& text);
    // Any thread: the title the window shows. SDL's own copy may be read on
    // the window thread only.
    std::string ShownTitle();

    // The drawable size in pixels; any thread.
    s32 GetWidth() const {
        return width.load();
    }
    s32 GetHeight() const {
        return height.load();
    }
    bool IsOpen() const {
        return is_open.load();
    }
    const WindowSystemInfo& GetWindowInfo() const {
        return window_info;
    }
    SDL_Window* GetSdlWindow() const {
        return window;
    }

private:
    // With the text-input lock held: the title and the overlay's copy of the prompt.
    void UpdateTextTitle();
    // Returns true when the event belonged to an open prompt.
    bool HandlePromptEvent(const SDL_Event& event);
    void HandleWindowEvent(const SDL_Event& event);
    void ReadPixelSize();

    std::atomic<s32> width;
    std::atomic<s32> height;
    std::atomic<bool> is_open{true};
    std::mutex text_input_lock;
    // Guarded by text_input_lock:
    bool text_input_start_requested = false;
    bool text_input_active = false;
    s32 text_input_result = TextInputEditing;
    std::string text_input_text;
    std::string text_input_prompt;
    std::string shown_title;

    s32 applied_display_mode = -1; // window thread only; -1 so the first check differs
    std::string title;
    SDL_Window* window = nullptr;
    WindowSystemInfo window_info;
};

} // namespace Frontend

// The one window; null until the window thread has created it, then constant.
extern std::atomic<Frontend::WindowSDL*> g_window;

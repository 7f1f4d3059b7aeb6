/*
 * Creates the SDL window, records the native handles for the renderer and then runs on repeated
 * PollEvents calls. Each poll starts a requested text prompt, applies a changed display mode, and
 * offers every event to the prompt, then the overlay, then the window itself. Other threads touch
 * SDL only indirectly: BeginTextInput leaves a request for the next poll, and PollTextInput and
 * ShownTitle copy state out. The prompt's state is shared under text_input_lock, while size and
 * open state are atomics.
 */
#include "shim/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <SDL.h>
#include <SDL_syswm.h>

#include "common/assert.h"
#include "shim/zyrn_graphics.h"
#include "shim/zyrn_overlay.h"
#include "shim/zyrn_settings.h"

std::atomic<Frontend::WindowSDL*> g_window{nullptr};

namespace Frontend {
namespace {

constexpr s32 DisplayModeWindowed = 0;
constexpr s32 DisplayModeBorderless = 1;
constexpr s32 DisplayModeFullscreen = 2;
constexpr const char* TitleSeparator = " \xE2\x80\x94 "; // space, em dash, space
constexpr const char* TitleSuffix = "_  (Enter = OK, Esc = cancel)";

// Removes the last UTF-8 character: the last byte that is not a
// continuation byte, and everything after it.
void EraseLastCharacter(std::string& text) {
    // Steps back over bytes 0x80 to 0xBF. For "aé" (61 C3 A9) it passes A9, stops at C3 and erases
    // from index 1, leaving "a"; an empty text stays empty.
    std::size_t end = text.size();
    while (end > 0) {
        --end;
        const auto byte = static_cast<unsigned char>(text[end]);
        if (byte < 0x80 || byte > 0xBF) {
            break;
        }
    }
    text.erase(end);
}

bool FullscreenRequested() {
    // Only the first character counts, so "1" and "10" both ask for fullscreen; an unset variable
    // does not.
    const char* value = std::getenv("ZYRN_FULLSCREEN");
    return value != nullptr && value[0] == '1';
}

} // namespace

WindowSDL::WindowSDL(s32 width_, s32 height_, const char* title_)
    : width{width_}, height{height_}, shown_title{title_}, title{title_} {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        UNREACHABLE_MSG("Failed to initialize SDL video: {}", SDL_GetError());
    }
    window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              width_, height_, SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
    ASSERT_MSG(window != nullptr, "Failed to create window: {}", SDL_GetError());

    // The icon is optional: a file that does not load leaves the window without it. SDL keeps its
    // own copy, so the surface can be freed at once.
    if (const char* icon_path = std::getenv("ZYRN_WINDOW_ICON")) {
        if (SDL_Surface* icon = SDL_LoadBMP(icon_path)) {
            SDL_SetWindowIcon(window, icon);
            SDL_FreeSurface(icon);
        }
    }

    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string driver_name = driver != nullptr ? driver : "(none)";
    SDL_SysWMinfo wm{};
    // SDL reads this version to learn which layout of the struct the caller was built with, so it
    // must be filled in before the query.
    SDL_VERSION(&wm.version);
    const bool have_wm = SDL_GetWindowWMInfo(window, &wm) == SDL_TRUE;
    if (have_wm && driver_name == "x11") {
        window_info.type = WindowSystemType::X11;
        window_info.native_display = wm.info.x11.display;
        window_info.native_window = reinterpret_cast<void*>(wm.info.x11.window);
    } else if (have_wm && driver_name == "wayland") {
        window_info.type = WindowSystemType::Wayland;
        window_info.native_display = wm.info.wl.display;
        window_info.native_window = wm.info.wl.surface;
    } else {
        UNREACHABLE_MSG("Unsupported SDL video driver {}", driver_name);
    }

    auto& display_mode = ZyrnSettings::Get()->display_mode;
    // The variable only lifts windowed to borderless; a stored fullscreen choice stays. The result
    // goes into the setting itself, because PollEvents compares the setting with the applied mode
    // and would otherwise switch back to windowed.
    if (FullscreenRequested() && display_mode.load() == DisplayModeWindowed) {
        display_mode.exchange(DisplayModeBorderless);
    }
    ApplyDisplayMode(display_mode.load());
    // Read after the mode change, which may have resized the window; this replaces the requested
    // size the members started with.
    ReadPixelSize();
    LOG_INFO(Frontend, "Window {}x{} on {}", width.load(), height.load(), driver_name);
}

WindowSDL::~WindowSDL() {
    SDL_DestroyWindow(window);
}

void WindowSDL::ReadPixelSize() {
    int w = 0;
    int h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    width.exchange(w);
    height.exchange(h);
}

void WindowSDL::ApplyDisplayMode(s32 mode) {
    // Recorded before the SDL calls and whatever their outcome, so a mode that fails is not tried
    // again at every poll.
    applied_display_mode = mode;
    if (mode == DisplayModeWindowed) {
        SDL_SetWindowFullscreen(window, 0);
    } else {
        const int display = SDL_GetWindowDisplayIndex(window);
        SDL_DisplayMode desktop{};
        const bool known = display >= 0 && SDL_GetDesktopDisplayMode(display, &desktop) == 0;
        if (mode == DisplayModeFullscreen && known) {
            // Sets the mode that exclusive fullscreen will use, so it has to precede the switch
            // below. A failure is only logged and the switch still goes ahead.
            if (SDL_SetWindowDisplayMode(window, &desktop) != 0) {
                LOG_WARNING(Frontend, "Fullscreen mode: {}", SDL_GetError());
            }
            SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN);
        } else {
            // Borderless: fullscreen at the desktop's own mode.
            SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        }
    }
    // SDL2 has no window sync call; pumping lets the window system's answer
    // to the change arrive before the mode is reported.
    SDL_PumpEvents();
    // Keeps the index within 0 to 2 whatever number the setting holds.
    const auto index = static_cast<std::size_t>(std::clamp(mode, 0, 2));
    std::printf("Window: %s\n", ZyrnGraphics::DisplayModeNames[index]);
    std::fflush(stdout);
}

bool WindowSDL::PollEvents() {
    {
        // The lock ends with this block because HandlePromptEvent takes the same non-recursive
        // mutex for each event below; holding it on would deadlock.
        std::scoped_lock lock{text_input_lock};
        if (text_input_start_requested) {
            text_input_start_requested = false;
            // Must be set before UpdateTextTitle, which chooses between prompt and plain title by
            // this flag.
            text_input_active = true;
            SDL_StartTextInput();
            UpdateTextTitle();
        }
        if (!text_input_active) {
            ZyrnOverlay::UpdateTextInput(window);
        }
    }
    const s32 wanted_mode = ZyrnSettings::Get()->display_mode.load();
    if (wanted_mode != applied_display_mode) {
        ApplyDisplayMode(wanted_mode);
    }
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        // An event taken by one handler does not reach the next. The prompt declines window and
        // quit events, so resizing and closing still work while it is open, unless the overlay
        // takes them.
        if (HandlePromptEvent(event)) {
            continue;
        }
        if (ZyrnOverlay::HandleEvent(event)) {
            continue;
        }
        HandleWindowEvent(event);
    }
    return is_open.load();
}

bool WindowSDL::HandlePromptEvent(const SDL_Event& event) {
    std::scoped_lock lock{text_input_lock};
    if (!text_input_active) {
        return false;
    }
    // Ends the prompt but keeps its text, which PollTextInput goes on returning. The title is
    // restored by the UpdateTextTitle call after the switch.
    const auto finish = [this](s32 result) {
        text_input_result = result;
        text_input_active = false;
        SDL_StopTextInput();
    };
    switch (event.type) {
    case SDL_TEXTINPUT:
        text_input_text += event.text.text;
        break;
    case SDL_KEYDOWN:
        switch (event.key.keysym.sym) {
        case SDLK_BACKSPACE:
            EraseLastCharacter(text_input_text);
            break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            finish(TextInputAccepted);
            break;
        case SDLK_ESCAPE:
            finish(TextInputCancelled);
            break;
        // Other keys are swallowed too, so typing does not reach the overlay; their characters
        // arrive separately as SDL_TEXTINPUT.
        default:
            break;
        }
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        if (event.cbutton.button == SDL_CONTROLLER_BUTTON_A) {
            finish(TextInputAccepted);
        } else if (event.cbutton.button == SDL_CONTROLLER_BUTTON_B) {
            finish(TextInputCancelled);
        } else {
            return false;
        }
        break;
    default:
        return false;
    }
    UpdateTextTitle();
    return true;
}

void WindowSDL::HandleWindowEvent(const SDL_Event& event) {
    if (event.type == SDL_QUIT) {
        is_open.exchange(false);
        return;
    }
    if (event.type != SDL_WINDOWEVENT) {
        return;
    }
    switch (event.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
        is_open.exchange(false);
        break;
    // SIZE_CHANGED also covers changes made through SDL calls. When both events arrive for one
    // resize, the second merely reads the same size again.
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        ReadPixelSize();
        break;
    default:
        break;
    }
}

void WindowSDL::BeginTextInput(const std::string& initial_text, const std::string& prompt) {
    std::scoped_lock lock{text_input_lock};
    text_input_text = initial_text;
    text_input_prompt = prompt;
    // Reset here, not at the next poll, so that a caller polling right away does not see the
    // previous prompt's result.
    text_input_result = TextInputEditing;
    text_input_start_requested = true;
}

s32 WindowSDL::PollTextInput(std::string& text) {
    std::scoped_lock lock{text_input_lock};
    // The text is copied out in every state, so a cancelled prompt still yields what was typed.
    // The result stays until the next BeginTextInput.
    text = text_input_text;
    return text_input_result;
}

void WindowSDL::UpdateTextTitle() {
    // With title "Game", prompt "Name" and text "Bob" this shows "Game — Name: Bob_  (Enter = OK,
    // Esc = cancel)", the underscore standing in for a cursor.
    const std::string shown = text_input_active ? title + TitleSeparator + text_input_prompt +
                                                      ": " + text_input_text + TitleSuffix
                                                : title;
    // The overlay learns of the entry first: whoever sees the new title may
    // already ask whether the overlay captures input.
    ZyrnOverlay::SetTextEntry(text_input_active, text_input_prompt, text_input_text);
    SDL_SetWindowTitle(window, shown.c_str());
    shown_title = shown;
}

std::string WindowSDL::ShownTitle() {
    std::scoped_lock lock{text_input_lock};
    return shown_title;
}

} // namespace Frontend

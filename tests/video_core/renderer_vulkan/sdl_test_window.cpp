/*
 * Opens a hidden SDL window and records its X11 display and window handles, or keeps an error text
 * and leaves the window info at its defaults.
 */
#include <SDL.h>
#include <SDL_syswm.h>

#include "video_core/renderer_vulkan/sdl_test_window.h"

namespace ZyrnTest {

SdlTestWindow::SdlTestWindow() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = SDL_GetError();
        return;
    }
    SDL_Window* sdl_window = SDL_CreateWindow("zyrn test window", SDL_WINDOWPOS_UNDEFINED,
                                              SDL_WINDOWPOS_UNDEFINED, 320, 240, SDL_WINDOW_HIDDEN);
    window = sdl_window;
    SDL_SysWMinfo wm;
    // SDL reads this version to learn which struct layout the caller has, so it must be set before
    // SDL_GetWindowWMInfo.
    SDL_VERSION(&wm.version);
    if (!sdl_window || !SDL_GetWindowWMInfo(sdl_window, &wm)) {
        error = SDL_GetError();
        return;
    }
    if (wm.subsystem != SDL_SYSWM_X11) {
        error = "not an X11 window";
        return;
    }
    info.type = Frontend::WindowSystemType::X11;
    info.native_display = wm.info.x11.display;
    info.native_window = reinterpret_cast<void*>(wm.info.x11.window);
}

SdlTestWindow::~SdlTestWindow() {
    // Still null when SDL_Init or the window creation failed.
    if (window) {
        SDL_DestroyWindow(static_cast<SDL_Window*>(window));
    }
    SDL_Quit();
}

} // namespace ZyrnTest

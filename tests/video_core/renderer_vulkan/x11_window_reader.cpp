/*
 * Works on the X display and window handles held in a WindowSystemInfo: one function copies the
 * window's contents into packed pixels, the other sends the window a made-up configure event. Each
 * uses XSync to wait for the server, the first before its capture and the second after its event.
 */
#include <cstdint>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x11_window_reader.h"

namespace ZyrnTest {

std::vector<u32> ReadX11Window(const Frontend::WindowSystemInfo& info, s32 width, s32 height) {
    auto* const display = static_cast<Display*>(info.native_display);
    const auto window = static_cast<Window>(reinterpret_cast<std::uintptr_t>(info.native_window));
    // Requests already queued on this connection are processed before the capture.
    XSync(display, False);
    XImage* const image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height), AllPlanes, ZPixmap);
    std::vector<u32> pixels;
    if (image == nullptr) {
        return pixels;
    }
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (s32 y = 0; y < height; ++y) {
        for (s32 x = 0; x < width; ++x) {
            // Only the low 24 bits are kept, so 0xFF123456 becomes 0x123456.
            pixels.push_back(static_cast<u32>(XGetPixel(image, x, y)) & 0xFFFFFF);
        }
    }
    XDestroyImage(image);
    return pixels;
}

void SendX11ResizeNotice(const Frontend::WindowSystemInfo& info, s32 width, s32 height) {
    auto* const display = static_cast<Display*>(info.native_display);
    const auto window = static_cast<Window>(reinterpret_cast<std::uintptr_t>(info.native_window));
    XEvent event{};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.display = display;
    event.xconfigure.event = window;
    event.xconfigure.window = window;
    event.xconfigure.width = width;
    event.xconfigure.height = height;
    XSendEvent(display, window, False, StructureNotifyMask, &event);
    XSync(display, False);
}

} // namespace ZyrnTest

/*
 * Each call opens its own X connection, searches the window tree from the root, copies the pixels
 * and closes the connection again. X errors are ignored in between, so a failed copy comes back as
 * an empty vector. Mismatches counts that as every pixel wrong, and AwaitPicture then reads again
 * until its deadline.
 */
#include "frame_readback.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace StandinEngine {
namespace frame_readback {

// The first window under `parent`, depth first, whose name starts with `title`.
Window FindByTitle(Display* display, Window parent, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, parent, &name) != 0 && name != nullptr) {
        const bool found = std::string{name}.starts_with(title);
        XFree(name);
        if (found) {
            return parent;
        }
    }
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Zero means the query failed, for instance because the window has gone since its parent
    // listed it; that subtree then counts as holding no match.
    if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        found = FindByTitle(display, children[i], title);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// A window that is not mapped yet makes XGetImage fail with an X error,
// whose default handler would end the process: the copy is just retried.
int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

} // namespace frame_readback

std::vector<u32> ReadWindowPixels(const std::string& title, u32 width, u32 height) {
    std::vector<u32> pixels;
    Display* const display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return pixels;
    }
    const auto previous = XSetErrorHandler(frame_readback::IgnoreError);
    const Window window = frame_readback::FindByTitle(display, DefaultRootWindow(display), title);
    XWindowAttributes attributes{};
    // XGetImage fails for a rectangle that reaches outside the window, so a smaller window is not
    // read at all.
    if (window != 0 && XGetWindowAttributes(display, window, &attributes) != 0 &&
        attributes.width >= static_cast<int>(width) &&
        attributes.height >= static_cast<int>(height)) {
        if (XImage* const image =
                XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap)) {
            pixels.reserve(static_cast<std::size_t>(width) * height);
            for (u32 y = 0; y < height; ++y) {
                for (u32 x = 0; x < width; ++x) {
                    // The mask drops bits above the 24 colour bits: 0xFF102030 becomes 0x102030.
                    pixels.push_back(static_cast<u32>(XGetPixel(image, static_cast<int>(x),
                                                                static_cast<int>(y))) &
                                     0xFFFFFF);
                }
            }
            XDestroyImage(image);
        }
    }
    XSync(display, False);
    XCloseDisplay(display);
    // The handler is process-wide; it goes back only after the sync and close, so late errors
    // still meet IgnoreError.
    XSetErrorHandler(previous);
    return pixels;
}

} // namespace StandinEngine

// A hidden SDL window for tests that need a native window, described the way
// the game window describes its own. SDL and X11 headers stay in the .cpp.
#pragma once

#include <string>

#include "shim/window.h"

namespace ZyrnTest {

class SdlTestWindow {
public:
    SdlTestWindow();
    ~SdlTestWindow();
    SdlTestWindow(const SdlTestWindow&) = delete;
    SdlTestWindow& operator=(const SdlTestWindow&) = delete;

    // Type X11 when the window is up on an X server; Headless otherwise.
    const Frontend::WindowSystemInfo& Info() const {
        return info;
    }
    // SDL's reason when the window could not be made.
    const std::string& Error() const {
        return error;
    }

private:
    Frontend::WindowSystemInfo info;
    std::string error;
    void* window = nullptr;
};

} // namespace ZyrnTest

// openbox on the test's X display for as long as this lives: full screen,
// window levels and decorations are the window manager's to grant.
#pragma once

#include <system_error>

#include "platform/child_process.h"

namespace LauncherTest {

class WindowManager {
public:
    WindowManager() = default;
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Starts openbox and waits (up to 30 seconds) until it has announced
    // itself on the root window; the error when it could not start or never
    // announced itself.
    std::error_code Start();

private:
    Launcher::Platform::ChildProcess process;
};

} // namespace LauncherTest

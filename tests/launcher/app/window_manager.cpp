#include "app/window_manager.h"

#include <csignal>

#include <chrono>
#include <thread>

namespace LauncherTest {

WindowManager::~WindowManager() {
    if (process.Pid() > 0) {
        ::kill(process.Pid(), SIGTERM);
        static_cast<void>(process.Wait());
    }
}

std::error_code WindowManager::Start() {
    auto [child, error] = Launcher::Platform::Start({.program = "/usr/bin/openbox",
                                                     .stdout_stream = Launcher::Platform::Stream::Null(),
                                                     .stderr_stream = Launcher::Platform::Stream::Null()});
    if (error) {
        return error;
    }
    process = std::move(child);
    for (int tries = 0; tries < 200; ++tries) {
        const auto check = Launcher::Platform::RunCaptured(
            {.program = "/usr/bin/xprop", .args = {"-root", "_NET_SUPPORTING_WM_CHECK"}});
        if (check.stdout_text.find("window id") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{25});
    }
    return {};
}

} // namespace LauncherTest

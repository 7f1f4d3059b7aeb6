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
    // On a loaded machine openbox can take seconds to come up. A test that
    // went on without it would map unmanaged windows, which have none of
    // the looks and placement a window manager grants, and fail far from
    // the cause.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    while (std::chrono::steady_clock::now() < deadline) {
        const auto check = Launcher::Platform::RunCaptured(
            {.program = "/usr/bin/xprop", .args = {"-root", "_NET_SUPPORTING_WM_CHECK"}});
        if (check.stdout_text.find("window id") != std::string::npos) {
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{25});
    }
    return std::make_error_code(std::errc::timed_out);
}

} // namespace LauncherTest

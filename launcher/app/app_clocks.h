// The clocks the main window reads: monotonic time for its animations and
// time rules, wall time for the Unix seconds it reports. Tests put their own
// in place of the system's.
#pragma once

#include <chrono>
#include <functional>

namespace Launcher::app {

struct AppClocks {
    std::function<std::chrono::steady_clock::time_point()> monotonic = [] {
        return std::chrono::steady_clock::now();
    };
    std::function<std::chrono::system_clock::time_point()> wall = [] {
        return std::chrono::system_clock::now();
    };
};

} // namespace Launcher::app

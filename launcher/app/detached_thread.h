// Starting the launcher's detached threads. A thread that cannot be started
// ends the launcher: nothing it owns could be done otherwise.
#pragma once

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace Launcher::app {

// Logs "`message`: <system error>" as an error and ends the process at once
// (other threads are still running, so no static destructors).
[[noreturn]] void FailToSpawn(std::string_view message, std::error_code error);

// Runs `body` on a new detached thread; FailToSpawn("failed to spawn
// thread") when it cannot start.
template <typename Body>
void SpawnDetached(Body&& body) {
    try {
        std::thread{std::forward<Body>(body)}.detach();
    } catch (const std::system_error& error) {
        FailToSpawn("failed to spawn thread", error.code());
    }
}

// Runs `body` on a new detached thread; the error when it cannot start, for
// callers that can go on without the thread.
template <typename Body>
std::error_code TrySpawnDetached(Body&& body) {
    try {
        std::thread{std::forward<Body>(body)}.detach();
    } catch (const std::system_error& error) {
        return error.code();
    }
    return {};
}

} // namespace Launcher::app

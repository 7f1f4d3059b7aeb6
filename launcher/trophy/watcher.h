// The trophy watcher's thread: its stop flag and language handle, kept by the
// window, and the thread body that runs until the flag is set.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "trophy/trophy_state.h"

namespace Launcher::trophy {

// The UI language code the watcher's notifications use; the window changes
// it when the user picks another language.
struct WatcherLanguage {
    std::mutex mutex;
    std::string code; // guarded by mutex
};

// What the window keeps of the running watcher.
struct TrophyWatcherHandle {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<WatcherLanguage> language;
};

// The body of "zyrn-trophy-watcher": a round every 150 ms until `stop` is
// set, when it logs that it stopped and returns.
void watcher_thread(std::filesystem::path base, std::shared_ptr<std::atomic<bool>> stop,
                    std::shared_ptr<WatcherLanguage> language,
                    std::shared_ptr<SharedTrophyState> state);

// Runs watcher_thread on a detached thread of that name. The error of the
// thread start, if it failed.
std::error_code StartWatcherThread(std::filesystem::path base, const TrophyWatcherHandle& handle,
                                   std::shared_ptr<SharedTrophyState> state);

} // namespace Launcher::trophy

// The trophy watcher: every 150 ms it reads what is new in the game log and
// the trophy files the engine writes, records the unlocks it finds, and
// advances the pop-ups. Its stop flag and language are kept by the window.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "trophy/trophy_log_reader.h"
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

// One watcher's following of the game log and the engine's trophy files.
class TrophyWatcher {
public:
    // Log lines already written are never read.
    TrophyWatcher(std::filesystem::path base, std::shared_ptr<SharedTrophyState> state);

    // One round: the new log lines, then every unlock of the trophy files
    // not yet recorded, then the pop-ups advanced; announcements in
    // `language`. The lock is taken per unlock and never while reading, and
    // the state files are written after it is released.
    void Cycle(std::string_view language);

private:
    void Record(std::uint32_t id, std::string_view language);

    std::filesystem::path base;
    std::shared_ptr<SharedTrophyState> state;
    TrophyLogReader log;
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

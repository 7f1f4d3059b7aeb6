/*
 * Runs a background loop that turns unlocks found in the log and the engine's files into changes
 * of the shared trophy record. StartWatcherThread detaches a thread on watcher_thread, which calls
 * Cycle until the stop flag is set. Cycle hands each id to Record, which changes the record under
 * its lock and writes the files afterwards, and then advances the pop-ups.
 */
#include "trophy/watcher.h"

#include <chrono>
#include <optional>
#include <thread>

#include "launcher_log.h"
#include "platform/thread_name.h"
#include "trophy/popup_queue.h"
#include "trophy/unlock_sources.h"

namespace Launcher::trophy {

namespace {

constexpr std::string_view WatcherThreadName = "zyrn-trophy-watcher";
constexpr std::chrono::milliseconds RoundInterval{150};

} // namespace

// `log` is built from the member `base`, as `base_` has been moved from by then; `base` must
// therefore stay declared before `log`.
TrophyWatcher::TrophyWatcher(std::filesystem::path base_,
                             std::shared_ptr<SharedTrophyState> state_)
    : base{std::move(base_)}, state{std::move(state_)}, log{base} {}

void TrophyWatcher::Record(std::uint32_t id, std::string_view language) {
    std::optional<std::string> changed;
    {
        const TrophyLock lock{*state};
        changed = record_unlock(*state, id, language, UnixNow(), std::chrono::steady_clock::now());
    }
    // Only this thread records unlocks, so the files are written in the
    // order of the changes and an older record never replaces a newer one.
    if (changed) {
        TrophyStateDatabase::WriteStateFiles(base, *changed);
    }
}

void TrophyWatcher::Cycle(std::string_view language) {
    log.ReadTrophyLines([&](std::string_view line) {
        if (const auto id = log_line_unlock(line)) {
            Record(*id, language);
        }
    });
    ForEachEngineFileUnlock(base, [&](std::string_view, std::uint32_t id) {
        Record(id, language);
    });
    // Taken only after both readings, because Record locks the same mutex and a std::mutex cannot
    // be locked twice by one thread.
    const TrophyLock lock{*state};
    next_popup(*state, language, std::chrono::steady_clock::now());
}

void watcher_thread(std::filesystem::path base, std::shared_ptr<std::atomic<bool>> stop,
                    std::shared_ptr<WatcherLanguage> language,
                    std::shared_ptr<SharedTrophyState> state) {
    Platform::SetCurrentThreadName(WatcherThreadName);
    launcher_log::write_log_line("INFO", "TrophyWatcherService background worker thread started.");
    TrophyWatcher watcher{std::move(base), std::move(state)};
    while (!stop->load()) {
        std::string code;
        {
            // Copied out so that the window can change the language while a round is running.
            const std::lock_guard lock{language->mutex};
            code = language->code;
        }
        watcher.Cycle(code);
        // The pause comes after the work, so a stop request can take the rest of a round plus 150
        // ms to be seen.
        std::this_thread::sleep_for(RoundInterval);
    }
    launcher_log::write_log_line("INFO", "TrophyWatcherService background worker stopped.");
}

std::error_code StartWatcherThread(std::filesystem::path base, const TrophyWatcherHandle& handle,
                                   std::shared_ptr<SharedTrophyState> state) {
    try {
        // The thread gets its own shared pointers, which keep the flag, language and record alive
        // however long it runs.
        std::thread{watcher_thread, std::move(base), handle.stop, handle.language,
                    std::move(state)}
            .detach();
    } catch (const std::system_error& error) {
        return error.code();
    }
    return {};
}

} // namespace Launcher::trophy

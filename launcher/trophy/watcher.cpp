#include "trophy/watcher.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "launcher_log.h"
#include "platform/thread_name.h"

namespace Launcher::trophy {

namespace {

constexpr std::string_view WatcherThreadName = "zyrn-trophy-watcher";
constexpr std::chrono::milliseconds RoundInterval{150};

} // namespace

void watcher_thread(std::filesystem::path base, std::shared_ptr<std::atomic<bool>> stop,
                    std::shared_ptr<WatcherLanguage> language,
                    std::shared_ptr<SharedTrophyState> state) {
    Platform::SetCurrentThreadName(WatcherThreadName);
    // The rounds only wait for the stop flag: following the game's log and
    // trophy files is not built yet, and the record, folder and language are
    // held for it.
    while (!stop->load()) {
        std::this_thread::sleep_for(RoundInterval);
    }
    launcher_log::write_log_line("INFO", "TrophyWatcherService background worker stopped.");
    static_cast<void>(base);
    static_cast<void>(language);
    static_cast<void>(state);
}

std::error_code StartWatcherThread(std::filesystem::path base, const TrophyWatcherHandle& handle,
                                   std::shared_ptr<SharedTrophyState> state) {
    try {
        std::thread{watcher_thread, std::move(base), handle.stop, handle.language,
                    std::move(state)}
            .detach();
    } catch (const std::system_error& error) {
        return error.code();
    }
    return {};
}

} // namespace Launcher::trophy

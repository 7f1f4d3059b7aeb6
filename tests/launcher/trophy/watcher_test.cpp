#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "announce_fixture.h"
#include "test_files.h"
#include "test_log.h"
#include "trophy/trophy_state.h"
#include "trophy/watcher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Launcher::trophy::SharedTrophyState;
using Launcher::trophy::TrophyStateDatabase;
using Launcher::trophy::UnixNow;
using Launcher::trophy::WatcherLanguage;

// The watcher thread on a base folder, joined when the test ends.
class TrophyWatcherThread : public LauncherTest::AnnounceFixture {
protected:
    TrophyWatcherThread() {
        LauncherTest::TestLog();
        tools.Add("pw-play");
    }

    ~TrophyWatcherThread() override {
        stop->store(true);
        if (thread.joinable()) {
            thread.join();
        }
    }

    void Start() {
        state->database = TrophyStateDatabase::load(Base(), UnixNow());
        state->base_dir = Base();
        language->code = "en";
        thread = std::thread{Launcher::trophy::watcher_thread, Base(), stop, language, state};
        // The watcher takes the log's size as it starts.
        FewRounds();
    }

    void Append(const fs::path& name, const std::string& text) {
        fs::create_directories((Base() / name).parent_path());
        std::ofstream{Base() / name, std::ios::binary | std::ios::app} << text;
    }

    bool Unlocked(std::uint32_t id) {
        const std::lock_guard lock{state->mutex};
        return state->database.trophies.at(id).unlocked;
    }

    // True once `id` is unlocked, false when it is not within 10 s.
    bool BecomesUnlocked(std::uint32_t id) {
        for (const auto deadline = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
            if (Unlocked(id)) {
                return true;
            }
        }
        return false;
    }

    // Long enough for a few watcher rounds.
    static void FewRounds() { std::this_thread::sleep_for(600ms); }

    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<WatcherLanguage> language = std::make_shared<WatcherLanguage>();
    std::shared_ptr<SharedTrophyState> state = std::make_shared<SharedTrophyState>();
    std::thread thread;
};

TEST_F(TrophyWatcherThread, FollowsTheLogThroughAppendsTruncationAndRecreation) {
    Append("zyrn_log.txt", "[Trophy] Unlocked trophy 1 in an earlier run\n");
    Start();
    {
        // A pop-up showing for the whole test: unlocks only queue, and no
        // announcing thread outlives it.
        const std::lock_guard lock{state->mutex};
        state->active_popup = {"", std::chrono::steady_clock::now() + 1h, 0, {}};
    }
    Append("zyrn_log.txt", "loading\n[Trophy] Unlocked trophy 2\n");
    EXPECT_TRUE(BecomesUnlocked(2));
    EXPECT_FALSE(Unlocked(1));

    // Truncated for a new run: read from its start.
    fs::resize_file(Base() / "zyrn_log.txt", 0);
    Append("zyrn_log.txt", "trophy 3 unlocked\n");
    EXPECT_TRUE(BecomesUnlocked(3));

    // Replaced by another candidate, then recreated.
    fs::remove(Base() / "zyrn_log.txt");
    Append("out/zyrn_log.txt", "trophy 4 unlocked\n");
    EXPECT_TRUE(BecomesUnlocked(4));
    Append("zyrn_log.txt", "trophy unlocked 5\n");
    EXPECT_TRUE(BecomesUnlocked(5));

    // Bytes that are not UTF-8 cost their own line at most.
    Append("zyrn_log.txt", "\xff\xfe garbage\n[Trophy] Unlocked trophy 6 \xc3(\n");
    EXPECT_TRUE(BecomesUnlocked(6));
    Append("zyrn_log.txt", "trophy 7 unlocked\n");
    EXPECT_TRUE(BecomesUnlocked(7));
    EXPECT_FALSE(Unlocked(1));

    // Every change reached both state files.
    fs::create_directory(Base() / "user");
    Append("zyrn_log.txt", "trophy 8 unlocked\n");
    EXPECT_TRUE(BecomesUnlocked(8));
    FewRounds();
    const std::lock_guard lock{state->mutex};
    for (const fs::path& file : {Base() / "trophies_state.json", Base() / "user/trophies_state.json"}) {
        EXPECT_EQ(TrophyStateDatabase::Parse(LauncherTest::ReadText(file)), state->database) << file;
    }
}

TEST_F(TrophyWatcherThread, EngineFileUnlocksAreAnnouncedOnlyWhenNew) {
    Append("user/trophy/CUSA10000.xml",
           "<trophy id=\"7\" unlockstate=\"true\" timestamp=\"1700000000\"/>\n");
    Start();
    {
        const std::lock_guard lock{state->mutex};
        EXPECT_EQ(state->database.trophies.at(7).unlocked_at_formatted, "15.11.2023 - 01:13");
        EXPECT_FALSE(state->active_popup);
    }
    EXPECT_EQ(tools.Calls(), std::vector<std::string>{});

    // Found in a file and in the log at once while running: one record at
    // the current time, one announcement, in the language of the moment.
    {
        const std::lock_guard lock{language->mutex};
        language->code = "tr";
    }
    const std::uint64_t before = UnixNow();
    Append("user/home/1/trophy/NPWR10000_00.xml",
           "<trophy id=\"30\" unlockstate=\"true\" timestamp=\"1600000000\"/>\n");
    Append("zyrn_log.txt", "trophy 30 unlocked\n");
    EXPECT_TRUE(BecomesUnlocked(30));
    FewRounds();
    {
        const std::lock_guard lock{state->mutex};
        EXPECT_GE(state->database.trophies.at(30).unlocked_at.value(), before);
        ASSERT_TRUE(state->active_popup);
        EXPECT_EQ(state->active_popup->index, 30u);
        EXPECT_TRUE(state->popup_queue.empty());
    }
    std::size_t notifications = 0;
    for (const std::string& call : CallsWhenThere(3)) {
        notifications += call.starts_with("notify-send|");
        if (call.starts_with("notify-send|")) {
            EXPECT_NE(call.find("|🏆 Kupa Kazanıldı! (Altın)|"), std::string::npos) << call;
        }
    }
    EXPECT_EQ(notifications, 1u);

    stop->store(true);
    thread.join();
    const std::string log = LauncherTest::ReadText(LauncherTest::TestLog());
    EXPECT_NE(log.find("TrophyWatcherService background worker thread started."), std::string::npos);
    EXPECT_NE(log.find("TrophyWatcherService background worker stopped."), std::string::npos);
}

} // namespace

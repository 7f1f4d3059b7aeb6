/*
 * Checks which launch messages a follower of two growing log files sends, and when it stops. Most
 * tests create the follower first, append text to the logs, run single passes by hand and drain
 * the channel; a pass gives true while there is more to wait for and false once the job is over.
 * The order matters, because text already in a log when the follower is created does not count.
 * The timing tests run the whole job under a clock that moves only when the follower sleeps. The
 * last suite runs the follower on a thread of its own while a Python process writes both logs.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/channel.h"
#include "platform/child_process.h"
#include "runner/game_log_follower.h"
#include "runner/log_file_cursor.h"
#include "support/tree_paths.h"
#include "temp_dir.h"

namespace Launcher::runner {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// LaunchProgress; without it a failed comparison would show the message as raw bytes.
void PrintTo(const LaunchProgress& message, std::ostream* out) {
    *out << "{" << message.current << " of " << message.total << ", progress " << message.progress
         << (message.warming ? ", warming" : "") << (message.ready ? ", ready" : "") << "}";
}
} // namespace Launcher::runner

namespace {

using namespace std::chrono_literals;
using Launcher::Platform::ChannelReceiver;
using Launcher::Platform::MakeChannel;
using Launcher::runner::FollowerClock;
using Launcher::runner::GameLogFollower;
using Launcher::runner::LaunchProgress;
using Launcher::runner::LogFileCursor;
using LauncherTest::TempDir;

// Stands in for both counts when the first warm-up line has no usable ones. The Python writer is
// given the same number, so its model and the follower agree.
constexpr std::uint32_t ExpectedTotal = 2302;

// Progress is 1.0 whatever the counts say: 120 of 4000 is still sent with a full bar.
LaunchProgress Warmup(std::uint32_t current, std::uint32_t total) {
    return {.current = current, .total = total, .progress = 1.0f, .warming = true, .ready = false};
}
LaunchProgress Warmup() {
    return Warmup(ExpectedTotal, ExpectedTotal);
}
// The ready message carries the expected total, not the counts seen earlier: after a warm-up of 1
// of 2 it still says 2302 of 2302.
LaunchProgress Ready() {
    return {.current = ExpectedTotal,
            .total = ExpectedTotal,
            .progress = 1.0f,
            .warming = true,
            .ready = true};
}

// Time moves only when the follower sleeps; actions scheduled for a moment
// run once the clock has reached it.
class FakeClock final : public FollowerClock {
public:
    std::chrono::steady_clock::time_point Now() override { return now; }
    // Time moves first, then each action that has fallen due runs on the caller's thread before
    // the sleep returns, so the next pass sees its effect. With sleeps of 30 ms an action set for
    // 1000 ms runs at 1020 ms.
    void Sleep(std::chrono::milliseconds duration) override {
        ++sleeps;
        now += duration;
        while (!scheduled.empty() && scheduled.begin()->first <= Elapsed()) {
            const auto action = std::move(scheduled.begin()->second);
            // The entry is taken out before its action runs, so an action may itself schedule
            // another without disturbing the loop.
            scheduled.erase(scheduled.begin());
            action();
        }
    }
    // Nothing runs at once, even for a moment already reached; the action waits for the next
    // Sleep. Actions for the same moment run in the order they were added.
    void At(std::chrono::milliseconds when, std::function<void()> action) {
        scheduled.emplace(when, std::move(action));
    }
    std::chrono::milliseconds Elapsed() const {
        // The clock starts at the epoch of steady_clock, so the time since the epoch is exactly
        // the time slept.
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            now - std::chrono::steady_clock::time_point{});
    }

    int sleeps = 0;

private:
    std::chrono::steady_clock::time_point now{};
    std::multimap<std::chrono::milliseconds, std::function<void()>> scheduled;
};

class GameLogFollowerTest : public ::testing::Test {
protected:
    // Output streams create no folders, so the engine log's folder must exist before a test
    // appends to it.
    GameLogFollowerTest() { std::filesystem::create_directories(EngineLog().parent_path()); }

    std::filesystem::path GameLog() const { return base.Path() / "zyrn_log.txt"; }
    std::filesystem::path EngineLog() const {
        return base.Path() / "user" / "log" / "quarn_log.txt";
    }

    static void Append(const std::filesystem::path& path, std::string_view text) {
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the next pass reads it.
        std::ofstream{path, std::ios::binary | std::ios::app} << text;
    }
    static void Replace(const std::filesystem::path& path, std::string_view text) {
        std::ofstream{path, std::ios::binary | std::ios::trunc} << text;
    }

    // A follower over the base folder, passes run by hand.
    GameLogFollower& Follower() {
        // Each call replaces the channel and the follower, so messages of an earlier follower that
        // were not yet drained are lost. Lines meant to count must be appended after this call.
        auto [sender, receiver_] = MakeChannel<LaunchProgress>();
        receiver = std::make_unique<ChannelReceiver<LaunchProgress>>(std::move(receiver_));
        follower = std::make_unique<GameLogFollower>(std::move(sender), base.Path(), pid,
                                                     ExpectedTotal, clock);
        return *follower;
    }

    // The whole job under the fake clock; gives every message it sent.
    std::vector<LaunchProgress> RunJob() {
        auto [sender, receiver_] = MakeChannel<LaunchProgress>();
        // The job runs to its end on this thread. A test therefore has to schedule its log writes
        // and pid changes on the clock beforehand, and they happen inside the follower's sleeps.
        Launcher::runner::follow_game_log(std::move(sender), base.Path(), pid, ExpectedTotal,
                                          clock);
        receiver = std::make_unique<ChannelReceiver<LaunchProgress>>(std::move(receiver_));
        auto messages = Received();
        // The sender was moved into the job, so once the messages are drained a closed channel
        // shows that the job let go of it.
        EXPECT_TRUE(receiver->Closed()) << "the ended job keeps no sender";
        return messages;
    }

    // The messages sent so far.
    std::vector<LaunchProgress> Received() {
        std::vector<LaunchProgress> messages;
        // Receiving takes messages out without waiting for more, so each call gives only what was
        // sent since the last one.
        while (auto message = receiver->TryReceive()) {
            messages.push_back(*message);
        }
        return messages;
    }

    TempDir base;
    FakeClock clock;
    std::shared_ptr<std::atomic<std::uint32_t>> pid =
        std::make_shared<std::atomic<std::uint32_t>>(0);
    std::unique_ptr<ChannelReceiver<LaunchProgress>> receiver;
    // Declared last and so destroyed first, while the clock it was given and the folder it reads
    // still exist.
    std::unique_ptr<GameLogFollower> follower;
};

TEST_F(GameLogFollowerTest, FirstWarmupLineGivesItsCountsOrTheExpectedTotal) {
    const struct {
        std::string_view line;
        LaunchProgress message;
    } cases[] = {
        {"Pipeline warm-up: 120 of 4000", Warmup(120, 4000)},
        {"Pipeline warm-up: 5 of 0", Warmup()},
        {"Pipeline warm-up: x of 10", Warmup()},
        {"[Render] Pipeline warm-up:\t+7   of +9 (cache)\r", Warmup(7, 9)},
        {"Pipeline warm-up: 3\u00a0of\u200a10", Warmup(3, 10)},
        {"Pipeline warm-up: 0 of 4294967295", Warmup(0, 4294967295u)},
        {"Pipeline warm-up: 1 of 4294967296", Warmup()},
        {"Pipeline warm-up: -1 of 10", Warmup()},
        {"Pipeline warm-up: 1 OF 10", Warmup()},
        {"Pipeline warm-up: 1 of", Warmup()},
        {"Pipeline warm-up: ++1 of 10", Warmup()},
        {"Preloaded 1 of 10 pipelines", Warmup()},
        {"Pipeline warm-up:Pipeline warm-up: 1 of 2", Warmup()},
        {"Swapchain: VSync on", Warmup()},
        {"vblank", Warmup()},
    };
    // Counts are used only when both are unsigned 32-bit numbers and the total is not 0:
    // 4294967295 is the largest accepted, and 4294967296 falls back to the expected total. Unicode
    // spaces separate as plain ones do, and one plus sign is allowed but not two.
    for (const auto& [line, message] : cases) {
        SCOPED_TRACE(line);
        // The log is emptied and a new follower made for each case, because a follower sends only
        // one warm-up message and would ignore the later lines.
        Replace(GameLog(), "");
        auto& follower = Follower();
        Append(GameLog(), std::string{line} + "\n");
        EXPECT_TRUE(follower.Pass());
        EXPECT_EQ(Received(), std::vector{message});
    }
}

TEST_F(GameLogFollowerTest, PresenterReadyAsFirstWarmupLineEndsWithReady) {
    auto& follower = Follower();
    Append(GameLog(), "engine start\n[Render.Vulkan] Vulkan presenter ready\nOPENINGCREDITS\n");
    EXPECT_FALSE(follower.Pass());
    // One pass sends both messages, warm-up before ready, when the lines for both are already
    // there.
    EXPECT_EQ(Received(), (std::vector{Warmup(), Ready()}));
    EXPECT_FALSE(follower.Pass());
}

TEST_F(GameLogFollowerTest, ReadyLineCountsOnlyAfterWarmup) {
    auto& follower = Follower();
    // These lines are read and used up before any warm-up, so they must not count later, when the
    // warm-up line arrives.
    Append(GameLog(), "OPENINGCREDITS\nPlayGo initialized\n");
    EXPECT_TRUE(follower.Pass());
    EXPECT_TRUE(Received().empty());
    Append(GameLog(), "Pipeline warm-up: 1 of 2\nPipeline warm-up: 2 of 2\nshader 7 done\n");
    EXPECT_TRUE(follower.Pass());
    EXPECT_EQ(Received(), std::vector{Warmup(1, 2)}) << "a second warm-up line sends nothing";
    Append(GameLog(), "PlayGo initialized\nOPENINGCREDITS\n");
    EXPECT_FALSE(follower.Pass());
    // Two more lines follow the warm-up, yet exactly one ready message is sent.
    EXPECT_EQ(Received(), std::vector{Ready()});
}

TEST_F(GameLogFollowerTest, EngineLogIsReadOnlyOnceWarmupIsSeen) {
    auto& follower = Follower();
    Append(EngineLog(), "[Loader] OPENINGCREDITS\n");
    Append(GameLog(), "Entering original x86-64 code\n");
    // Several passes go by, since an engine log read too early might only show up after the first.
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_TRUE(follower.Pass());
    }
    EXPECT_TRUE(Received().empty());
    // The engine log is read from where it stood when following began, so
    // the line written earlier now counts, in the pass that sees warm-up.
    Append(GameLog(), "Preloaded 40 pipelines\nnothing ready here\n");
    EXPECT_FALSE(follower.Pass());
    EXPECT_EQ(Received(), (std::vector{Warmup(), Ready()}));
}

TEST_F(GameLogFollowerTest, EngineLogReadyMarkersAreItsOwn) {
    auto& follower = Follower();
    Append(GameLog(), "Swapchain: VSync off\n");
    // Neither of these lines ends the job when it stands in the engine log, although the warm-up
    // has been seen by then.
    Append(EngineLog(), "PlayGo initialized\nWAD Shell\n");
    EXPECT_TRUE(follower.Pass());
    Append(EngineLog(), "sceVideodecCreateDecoder\n");
    EXPECT_FALSE(follower.Pass());
    EXPECT_EQ(Received(), (std::vector{Warmup(), Ready()}));
}

TEST_F(GameLogFollowerTest, EndsSoonAfterTheGameHasGone) {
    pid->store(4242);
    clock.At(10s, [this] { pid->store(0); });
    EXPECT_TRUE(RunJob().empty());
    // 10 s is no multiple of the 30 ms pass: 333 sleeps reach 9990 ms and the 334th reaches 10020
    // ms, where the cell is cleared and the next pass ends the job.
    EXPECT_EQ(clock.Elapsed(), 10020ms) << "the first pass after the cell went back to 0";
}

TEST_F(GameLogFollowerTest, GameGoneWithinThreeSecondsEndsAtThreeSeconds) {
    pid->store(4242);
    clock.At(1s, [this] { pid->store(0); });
    EXPECT_TRUE(RunJob().empty());
    // The cell is cleared at 1020 ms, but the pass at exactly 3000 ms still goes on, so the end
    // comes one sleep later.
    EXPECT_EQ(clock.Elapsed(), 3030ms) << "the first pass more than 3000 ms after the start";
}

TEST_F(GameLogFollowerTest, PidNeverSetEndsAfterTwoMinutes) {
    clock.At(30ms, [this] { Append(GameLog(), "Pipeline warm-up: 9 of 99\n"); });
    EXPECT_EQ(RunJob(), std::vector{Warmup(9, 99)});
    // A warm-up line does not extend the wait. Here the limit itself ends the job: 4000 sleeps of
    // 30 ms make exactly 120 s.
    EXPECT_EQ(clock.Elapsed(), 120s);
    EXPECT_EQ(clock.sleeps, 4000) << "one pass every 30 ms";
}

TEST_F(GameLogFollowerTest, ReadyLineEndsTheJob) {
    clock.At(90ms, [this] { Append(GameLog(), "Pipeline warm-up: 1 of 3\n"); });
    clock.At(300ms, [this] { Append(GameLog(), "subtitle = 0\n"); });
    EXPECT_EQ(RunJob(), (std::vector{Warmup(1, 3), Ready()}));
    // The line appears during the tenth sleep and the pass right after it ends the job without
    // sleeping again. The pid is 0 throughout, which does not end the job this early.
    EXPECT_EQ(clock.Elapsed(), 300ms);
}

TEST_F(GameLogFollowerTest, ShrunkLogIsReadAgainFromItsStart) {
    auto& follower = Follower();
    Append(GameLog(), std::string(5000, 'x') + "\n");
    EXPECT_TRUE(follower.Pass());
    // The file drops from 5001 bytes to 25, below the place already read, so reading has to start
    // again at 0.
    Replace(GameLog(), "Pipeline warm-up: 3 of 7\n");
    EXPECT_TRUE(follower.Pass());
    EXPECT_EQ(Received(), std::vector{Warmup(3, 7)});
}

TEST_F(GameLogFollowerTest, WhatTheLogsHeldBeforeFollowingBeganIsNotThisRun) {
    Replace(GameLog(), "Pipeline warm-up: 1 of 2\nOPENINGCREDITS\n");
    Replace(EngineLog(), "OPENINGCREDITS\n");
    auto& follower = Follower();
    EXPECT_TRUE(follower.Pass());
    EXPECT_TRUE(Received().empty());
    // The launch truncates the game log and the new run writes into it.
    Replace(GameLog(), "Pipeline warm-up: 3 of 4\n");
    EXPECT_TRUE(follower.Pass());
    EXPECT_EQ(Received(), std::vector{Warmup(3, 4)});
}

TEST_F(GameLogFollowerTest, LineWithoutItsFeedWaitsForTheNextPass) {
    auto& follower = Follower();
    // Taken too early, this piece would lack its second count and send the expected total in place
    // of 120 of 4000.
    Append(GameLog(), "Pipeline warm-up: 12");
    EXPECT_TRUE(follower.Pass());
    EXPECT_TRUE(Received().empty());
    // A carriage return alone does not end the line; the feed in the next piece does, and the same
    // piece begins another unfinished line.
    Append(GameLog(), "0 of 4000\r");
    EXPECT_TRUE(follower.Pass());
    Append(GameLog(), "\nOPENINGCRE");
    EXPECT_TRUE(follower.Pass());
    EXPECT_EQ(Received(), std::vector{Warmup(120, 4000)});
    Append(GameLog(), "DITS\n");
    EXPECT_FALSE(follower.Pass());
    EXPECT_EQ(Received(), std::vector{Ready()});
}

TEST_F(GameLogFollowerTest, OverlongPartialLineIsTakenAsItStands) {
    auto& follower = Follower();
    // The text is exactly MaxLineBytes long without a feed. The marker stands in its last six
    // bytes, so the message comes only if the whole piece is taken.
    Append(GameLog(), std::string(LogFileCursor::MaxLineBytes - 6, 'a') + "vblank");
    EXPECT_TRUE(follower.Pass());
    EXPECT_EQ(Received(), std::vector{Warmup()});
    Append(GameLog(), "OPENINGCREDITS\n");
    EXPECT_FALSE(follower.Pass());
    EXPECT_EQ(Received(), std::vector{Ready()}) << "the next line starts after the piece taken";
}

// A piece cut from an over-long line never splits a UTF-8 sequence, so the
// piece stays valid text.
TEST_F(GameLogFollowerTest, OverlongLineIsCutBetweenCharacters) {
    auto& follower = Follower();
    // The first MaxLineBytes - 1 bytes are plain, so the two bytes of the last letter straddle the
    // limit. Cut between them, the piece would not be valid UTF-8 and would be skipped with its
    // marker.
    Append(GameLog(),
           "vblank" + std::string(LogFileCursor::MaxLineBytes - 7, 'a') + "ğ and more\n");
    EXPECT_TRUE(follower.Pass());
    EXPECT_EQ(Received(), std::vector{Warmup()});
}

TEST_F(GameLogFollowerTest, LinesThatAreNotUtf8AreSkipped) {
    auto& follower = Follower();
    // The byte 0xff cannot occur in UTF-8, so the first line is dropped and the counts come from
    // the second, whose two-byte letter is valid.
    Append(GameLog(), "\xff Pipeline warm-up: 1 of 2\nPipeline warm-up: 3 of 4 \xc3\xa7\n");
    // The three bytes encode a surrogate, which UTF-8 forbids; the 0xc0 0xaf below is an overlong
    // form, forbidden as well. Both hide a ready marker that must not count.
    Append(GameLog(), "\xed\xa0\x80 OPENINGCREDITS\nstill loading\n");
    Append(EngineLog(), "\xc0\xaf OPENINGCREDITS\n");
    EXPECT_TRUE(follower.Pass());
    EXPECT_EQ(Received(), std::vector{Warmup(3, 4)});
    Append(EngineLog(), "my_decode_thread started\n");
    EXPECT_FALSE(follower.Pass());
    EXPECT_EQ(Received(), std::vector{Ready()});
}

TEST_F(GameLogFollowerTest, MissingOrOddLogFilesAreWaitedFor) {
    std::filesystem::remove_all(base.Path() / "user");
    auto& follower = Follower();
    EXPECT_TRUE(follower.Pass());
    // A pipe in the log's place must not hold the follower in open().
    ASSERT_EQ(::mkfifo(GameLog().c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until a writer comes, so this pass returns only
    // if the follower avoids that wait.
    EXPECT_TRUE(follower.Pass());
    std::filesystem::remove(GameLog());
    std::filesystem::create_directory(GameLog());
    EXPECT_TRUE(follower.Pass());
    std::filesystem::remove(GameLog());
    // A log that first appears after following began is read from its beginning.
    Append(GameLog(), "Pipeline warm-up: 1 of 5\n");
    EXPECT_TRUE(follower.Pass());
    EXPECT_EQ(Received(), std::vector{Warmup(1, 5)});
}

TEST_F(GameLogFollowerTest, DroppedReceiverDoesNotStopTheFollower) {
    auto& follower = Follower();
    // Messages now have nowhere to go, and the follower must go on regardless.
    receiver.reset();
    Append(GameLog(), "Pipeline warm-up: 1 of 5\n");
    EXPECT_TRUE(follower.Pass());
    Append(GameLog(), "WAD R_UI\n");
    EXPECT_FALSE(follower.Pass()) << "it still ends on the ready line";
}

// The follower's time advances 30 ms a pass while each pass waits 5 ms for
// real, so a writer process gets to append between passes; the test can
// wait for passes. Until the writer is done, time stays short of the two
// minutes after which the follower would give up, however slow the writer.
class PacedClock final : public FollowerClock {
public:
    std::chrono::steady_clock::time_point Now() override {
        std::scoped_lock lock{mutex};
        return now;
    }
    void Sleep(std::chrono::milliseconds duration) override {
        // The real wait happens before the lock is taken, so the test thread can use the clock
        // meanwhile.
        std::this_thread::sleep_for(5ms);
        std::scoped_lock lock{mutex};
        // Until released, time stops at 100 s: 3333 sleeps reach 99.99 s, and the next would give
        // 100.02 s but is held at 100 s.
        now = released ? now + duration : std::min(now + duration, HeldTime);
        ++passes;
        changed.notify_all();
    }
    void Release() {
        std::scoped_lock lock{mutex};
        released = true;
    }
    void MarkEnded() {
        // A follower that ended adds no more passes, so without this flag and wake-up AwaitPasses
        // would wait for ever.
        std::scoped_lock lock{mutex};
        ended = true;
        changed.notify_all();
    }
    // Waits until `count` more passes have run, or the follower has ended.
    void AwaitPasses(int count) {
        std::unique_lock lock{mutex};
        // The target counts from the moment of the call. A pass is counted when its sleep is over,
        // so the first one counted may have begun before the call.
        const int target = passes + count;
        changed.wait(lock, [&] { return ended || passes >= target; });
    }

private:
    static constexpr std::chrono::steady_clock::time_point HeldTime{100s};

    std::mutex mutex;
    std::condition_variable changed;
    std::chrono::steady_clock::time_point now{}; // guarded by mutex
    int passes = 0;                              // guarded by mutex
    bool ended = false;                          // guarded by mutex
    bool released = false;                       // guarded by mutex
};

struct WriterRun {
    std::string writer_errors;
    nlohmann::json expected;
    // Starts as an empty array because a run without messages must compare equal to [], which a
    // null value would not.
    nlohmann::json received = nlohmann::json::array();
};

// The follower against game_log_writer.py, which appends to both logs in
// random chunks while the follower runs; the writer's model says what the
// whole lines call for.
WriterRun FollowWriter(int seed) {
    WriterRun run;
    const TempDir base;
    // The cell holds a nonzero pid from the start, so the game counts as running while the writer
    // works.
    const auto pid = std::make_shared<std::atomic<std::uint32_t>>(1);
    PacedClock clock;
    auto [sender, receiver] = MakeChannel<LaunchProgress>();
    // Created before the writer starts, so that everything the writer appends lies after the point
    // where following began.
    GameLogFollower follower{std::move(sender), base.Path(), pid, ExpectedTotal, clock};
    // The thread uses these locals by reference, so it must be joined before the function returns
    // by any path.
    std::thread following{[&] {
        while (follower.Pass()) {
            clock.Sleep(GameLogFollower::PassInterval);
        }
        clock.MarkEnded();
    }};
    const auto writer = Launcher::Platform::RunCaptured(Launcher::Platform::Command{
        .program = "python3",
        .args = {ZyrnTest::SourcePath("tests/launcher/game_log_writer.py"), "--seed",
                 std::to_string(seed), "--base", base.Path().string(), "--expected-total",
                 std::to_string(ExpectedTotal)},
    });
    // The second pass that begins after the writer has ended reads all it wrote.
    clock.AwaitPasses(2);
    // Clearing the cell ends a follower that met no ready line, so the join below cannot wait for
    // ever.
    pid->store(0);
    clock.Release();
    following.join();
    // Checked only after the join, since destroying a thread that is still joinable would
    // terminate the test program.
    if (!writer.Success()) {
        run.writer_errors = writer.start_error.message() + writer.stderr_text;
        return run;
    }
    run.expected = nlohmann::json::parse(writer.stdout_text)["messages"];
    while (const auto message = receiver.TryReceive()) {
        // The keys have to match those in the writer's output, because the two arrays are compared
        // as whole JSON values.
        run.received.push_back({{"current", message->current},
                                {"total", message->total},
                                {"progress", message->progress},
                                {"warming", message->warming},
                                {"ready", message->ready}});
    }
    return run;
}

TEST(GameLogFollowerWriter, WholeLinesCountHoweverTheWriterSplitsThem) {
    std::vector<std::future<WriterRun>> runs;
    for (int seed = 1; seed <= 12; ++seed) {
        // The async policy gives each seed a thread of its own. The runs share nothing, as each
        // has its own folder, clock, pid cell and channel.
        runs.push_back(std::async(std::launch::async, FollowWriter, seed));
    }
    for (std::size_t index = 0; index < runs.size(); ++index) {
        const WriterRun run = runs[index].get();
        SCOPED_TRACE(testing::Message() << "seed " << index + 1);
        // On failure this leaves the test early; the remaining futures still wait for their runs
        // when they are destroyed.
        ASSERT_EQ(run.writer_errors, "");
        EXPECT_EQ(run.received, run.expected);
    }
}

} // namespace

/*
 * Drives a presence worker against a fake chat client on a socket in a temporary folder and
 * compares the frames that arrive with the expected handshakes, nonces and states. The first
 * fixture calls the worker on the test's own thread and hands it a clock, a connection search and
 * a game reader that the test controls, so intervals are exact to the millisecond. The second
 * fixture runs the worker on a real thread behind a channel and checks how it ends. The last two
 * tests go through the launcher's own start in a child process, since the environment and the
 * signal handling they depend on belong to a whole process.
 */
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "discord_rpc/fake_chat_client.h"
#include "discord_rpc/ipc_socket.h"
#include "discord_rpc/main_menu.h"
#include "discord_rpc/presence_constants.h"
#include "discord_rpc/presence_worker.h"
#include "discord_rpc/python_oracles.h"
#include "discord_rpc/worker_thread.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace Launcher::discord_rpc;
using PresenceTest::Events;
using PresenceTest::FakeChatClient;
using Clock = std::chrono::steady_clock;

// Keeps the images that LauncherActivity() sets and replaces just the details and the state. The
// comparison with the oracle reads those images back through Activity("").
PresenceState Activity(std::string state) {
    PresenceState activity = LauncherActivity();
    activity.details = "Skarvald III: Remastered";
    activity.state = std::move(state);
    return activity;
}

// Returns a reference into the frame, so the frame must outlive the result. The keys must exist,
// because operator[] on a const json does not add missing ones; a handshake must not be passed
// here.
const nlohmann::json& ActivityOf(const nlohmann::json& frame) {
    return frame["payload"]["args"]["activity"];
}

// The SET_ACTIVITY frames' nonces and states ("-" for a clear frame).
std::vector<std::string> Summary(const Events& frames) {
    std::vector<std::string> summary;
    for (const auto& frame : frames) {
        // Opcode 0 is the handshake. It has to be skipped before ActivityOf and the nonce are
        // read.
        if (frame["opcode"] == 0) {
            summary.push_back("handshake");
            continue;
        }
        const auto& activity = ActivityOf(frame);
        // The nonce is a string in the frame, so a SET_ACTIVITY with nonce 2 and state "first"
        // gives "2 first", and one with a null activity and nonce 4 gives "4 -".
        summary.push_back(frame["payload"]["nonce"].get<std::string>() + " " +
                          (activity.is_null() ? "-" : activity["state"].get<std::string>()));
    }
    return summary;
}

// A worker whose clock, connection search and game reading the test holds.
class PresenceWorkerTest : public ::testing::Test {
protected:
    fs::path Socket() const { return dir.Path() / "discord-ipc-0"; }

    // Returns once the peer is ready, so a connection attempt made after this call finds the
    // socket. A test that has not called it yet leaves the worker with nothing to connect to.
    FakeChatClient& StartPeer(std::vector<std::string> options = {}) {
        peer = std::make_unique<FakeChatClient>(Socket(), std::move(options));
        peer->WaitUntilReady();
        return *peer;
    }

    // The callbacks read the fixture's members when they are called, so a test can change `now` or
    // `texts` between two steps and the worker sees the new value at its next call.
    PresenceWorker& Worker(bool enabled = true) {
        worker = std::make_unique<PresenceWorker>(
            enabled, WorkerServices{
                         .connect =
                             [this] {
                                 // Counted before the search, so failed attempts are included.
                                 ++connects;
                                 return FindIpcSocketIn(std::vector{dir.Path()}, ApplicationId);
                             },
                         .read_game =
                             [this](const GameStarted& game) {
                                 // One entry per reading of the game, which makes the size of this
                                 // list the number of polls plus the readings that commands cause.
                                 read_languages.push_back(game.language);
                                 return texts;
                             },
                         .now = [this] { return now; },
                     });
        return *worker;
    }

    // The time is measured from `start`, not from the previous call: After(3s) followed by
    // After(4999ms) moves the clock by 1999 ms. Each call stands for one idle wait running out.
    void After(Clock::duration elapsed) {
        now = start + elapsed;
        worker->AfterIdleWait();
    }

    // The peer's frames once it has `count`, as Summary() gives them.
    std::vector<std::string> Frames(std::size_t count) const {
        return Summary(peer->WaitForFrames(count));
    }

    ZyrnTest::TempDir dir;
    std::unique_ptr<FakeChatClient> peer;
    std::unique_ptr<PresenceWorker> worker;
    // The fixed zero of After(). The worker sees `now`, which moves only when a test sets it.
    const Clock::time_point start = Clock::time_point{} + 1000h;
    Clock::time_point now = start;
    int connects = 0;
    GamePresence texts{.area = "Hollowdale Valley", .details = "Story Mode", .summary = "60 FPS"};
    std::vector<std::string> read_languages;
};

// started_at comes back as the activity's start timestamp, and language is what the first reading
// of the game is given.
const GameStarted Game{.base_dir = "/games/skarvald",
                       .language = "en",
                       .started_at = 1'734'000'000,
                       .target_fps = 60,
                       .modded = true};

// The counter belongs to the worker, not to the connection. The two activities take 2 and 3, the
// clear frame of switching off takes 4, and after the second handshake the remembered activity is
// sent again with 5. Shutdown clears it with 6.
TEST_F(PresenceWorkerTest, NoncesStartAtTwoAndEveryFrameTakesTheNext) {
    StartPeer();
    PresenceWorker& presence = Worker();
    presence.Handle(SetActivity{Activity("first")});
    presence.Handle(SetActivity{Activity("second")});
    presence.Handle(SetEnabled{false});
    // Switching off ends the first connection. What follows counts on the next handshake belonging
    // to a new one.
    ASSERT_TRUE(peer->WaitForClosed(1));
    presence.Handle(SetEnabled{true});
    presence.Handle(Shutdown{});
    EXPECT_TRUE(peer->WaitForClosed(2));

    EXPECT_EQ(Frames(7), (std::vector<std::string>{"handshake", "2 first", "3 second", "4 -",
                                                   "handshake", "5 second", "6 -"}));
    // The first activity frame, whole, as the oracle builds it.
    const auto first = peer->Frames().at(1);
    // Frame 0 is the handshake, so the first activity is frame 1. The worker runs inside this
    // process, hence getpid().
    const auto expected =
        PresenceTest::OracleFrames({{{"pid", ::getpid()},
                                     {"nonce", 2},
                                     {"activity",
                                      {{"details", "Skarvald III: Remastered"},
                                       {"state", "first"},
                                       {"large_image", *Activity("").large_image},
                                       {"large_text", "Skarvald III: Remastered"},
                                       {"small_image", *Activity("").small_image}}}}});
    EXPECT_EQ(first["hex"], expected.at(0));
}

// Activities set while switched off are remembered without connecting, and a later one replaces an
// earlier one. Switching on sends just "latest", with nonce 2, so the commands before it used up
// no nonces.
TEST_F(PresenceWorkerTest, SwitchedOffAtStartItConnectsOnlyWhenSwitchedOn) {
    StartPeer();
    PresenceWorker& presence = Worker(false);
    presence.Handle(SetActivity{Activity("first")});
    presence.Handle(SetActivity{Activity("latest")});
    After(30s);
    EXPECT_EQ(connects, 0);

    presence.Handle(SetEnabled{true});
    EXPECT_EQ(Frames(2), (std::vector<std::string>{"handshake", "2 latest"}));
    presence.Handle(SetEnabled{true});
    EXPECT_EQ(connects, 1) << "already connected: nothing more";
    presence.Handle(SetActivity{Activity("after")});
    EXPECT_EQ(Frames(3), (std::vector<std::string>{"handshake", "2 latest", "3 after"}));
}

// There are two ways to connect: a command tries at once, and idle waits try at most every 5 s.
// Here the timed attempts fall at 0 s, 5 s and 10 s. Had the command at 3 s restarted the
// interval, the attempt at 5 s would not come before 8 s.
TEST_F(PresenceWorkerTest, TimedReconnectionIsTriedAtMostEveryFiveSeconds) {
    PresenceWorker& presence = Worker();
    After(0s);
    EXPECT_EQ(connects, 0) << "no activity yet";

    presence.Handle(SetActivity{Activity("first")});
    EXPECT_EQ(connects, 1) << "a command connects on demand";
    After(0s);
    EXPECT_EQ(connects, 2) << "the first timed attempt may come at once";
    After(3s);
    presence.Handle(SetActivity{Activity("second")});
    EXPECT_EQ(connects, 3) << "on demand again, without moving the timed attempts";
    After(4999ms);
    EXPECT_EQ(connects, 3);
    After(5s);
    EXPECT_EQ(connects, 4);

    // The peer appears after the attempt at 5 s, so 9999 ms is still too early and 10 s connects.
    // The activity goes out with nonce 2: the failed connections took none.
    StartPeer();
    After(9999ms);
    EXPECT_EQ(connects, 4);
    After(10s);
    EXPECT_EQ(connects, 5);
    EXPECT_EQ(Frames(2), (std::vector<std::string>{"handshake", "2 second"}));
    After(20s);
    EXPECT_EQ(connects, 5) << "connected: no more attempts";
}

TEST_F(PresenceWorkerTest, NoTimedReconnectionWhileSwitchedOff) {
    PresenceWorker& presence = Worker(false);
    presence.Handle(SetActivity{Activity("first")});
    After(0s);
    After(60s);
    EXPECT_EQ(connects, 0);
}

// GameStarted reads the game once, and polls follow at 2.5 s, 5 s and 7.5 s, four readings in all.
// Three of them lead to an activity frame; the one at 2.5 s finds only a new summary and sends
// nothing.
TEST_F(PresenceWorkerTest, PollsSendOnlyWhenTheAreaOrDetailsChange) {
    StartPeer();
    PresenceWorker& presence = Worker();
    presence.Handle(GameStarted{Game});
    const auto first = peer->WaitForFrames(2).at(1);
    EXPECT_EQ(ActivityOf(first)["timestamps"]["start"], 1'734'000'000);
    EXPECT_EQ(ActivityOf(first)["details"], "Story Mode");
    EXPECT_EQ(ActivityOf(first)["state"], "Hollowdale Valley");
    EXPECT_EQ(ActivityOf(first)["assets"]["small_text"], "60 FPS");

    After(2499ms);
    EXPECT_EQ(read_languages.size(), 1u) << "too early to poll";
    // A new summary alone does not cause a frame. It travels with the next one, which the area
    // change at 5 s causes.
    texts.summary = "Hard | 60 FPS";
    After(2500ms);
    EXPECT_EQ(read_languages.size(), 2u);
    texts.area = "Fjordreach";
    After(4999ms);
    EXPECT_EQ(read_languages.size(), 2u) << "2.5 s from the last poll";
    After(5000ms);
    texts.details = "Difficulty: Hard";
    After(7500ms);
    EXPECT_EQ(read_languages.size(), 4u);
    EXPECT_EQ(Frames(4), (std::vector<std::string>{"handshake", "2 Hollowdale Valley",
                                                   "3 Fjordreach", "4 Fjordreach"}));
    const auto frames = peer->Frames();
    EXPECT_EQ(ActivityOf(frames[2])["assets"]["small_text"], "Hard | 60 FPS")
        << "the summary changed with the area";
    EXPECT_EQ(ActivityOf(frames[3])["details"], "Difficulty: Hard");

    now = start + 7s; // earlier than the last poll: nothing can be measured
    presence.AfterIdleWait();
    EXPECT_EQ(read_languages.size(), 4u);

    // Stopping the game ends the polling, and the frame count staying at 4 shows that no clear
    // frame is expected for it.
    presence.Handle(GameStopped{});
    After(60s);
    EXPECT_EQ(read_languages.size(), 4u) << "no game followed";
    EXPECT_EQ(peer->Frames().size(), 4u);
}

// While switched off, a poll still updates the remembered activity but does not connect. Switching
// on therefore sends "The Depths" at once, with nonce 4 after the clear frame's 3.
TEST_F(PresenceWorkerTest, PollingGoesOnWhileSwitchedOff) {
    StartPeer();
    PresenceWorker& presence = Worker();
    presence.Handle(GameStarted{Game});
    presence.Handle(SetEnabled{false});
    ASSERT_TRUE(peer->WaitForClosed(1));
    texts.area = "The Depths";
    After(2500ms);
    EXPECT_EQ(read_languages.size(), 2u);
    EXPECT_EQ(connects, 1);

    presence.Handle(SetEnabled{true});
    EXPECT_EQ(Frames(5), (std::vector<std::string>{"handshake", "2 Hollowdale Valley", "3 -",
                                                   "handshake", "4 The Depths"}));
}

// Without a followed game the command neither reads nor connects. With one it reads the game again
// straight away, unlike a poll, which waits for its interval and for changed texts.
TEST_F(PresenceWorkerTest, SetLanguageRebuildsTheFollowedGameOnly) {
    StartPeer();
    PresenceWorker& presence = Worker();
    presence.Handle(SetLanguage{"de"});
    EXPECT_TRUE(read_languages.empty());
    EXPECT_EQ(connects, 0) << "nothing to send";

    presence.Handle(GameStarted{Game});
    presence.Handle(SetLanguage{"de"});
    EXPECT_EQ(read_languages, (std::vector<std::string>{"en", "de"}));
    EXPECT_EQ(Frames(3),
              (std::vector<std::string>{"handshake", "2 Hollowdale Valley", "3 Hollowdale Valley"}))
        << "sent even with the same texts";
    After(2500ms);
    EXPECT_EQ(read_languages.back(), "de") << "later polls keep the new language";
}

TEST_F(PresenceWorkerTest, APeerThatClosesMidRunIsNoticedOnTheNextWrite) {
    StartPeer({"--close-after", "2"});
    PresenceWorker& presence = Worker();
    presence.Handle(SetActivity{Activity("first")});
    // The close must be complete before the next write; a connection that is still open could
    // accept the frame, and the failure would not show.
    ASSERT_TRUE(peer->WaitForClosed(1));
    presence.Handle(SetActivity{Activity("lost")}); // fails, taking nonce 3
    EXPECT_EQ(connects, 1);
    // The failed write does not reconnect by itself. The next idle wait does, and sends the
    // remembered activity again with a fresh nonce, 4.
    After(0s);
    EXPECT_EQ(connects, 2);
    EXPECT_EQ(Frames(4), (std::vector<std::string>{"handshake", "2 first", "handshake", "4 lost"}));
}

// The worker on its own thread, taking commands from the channel.
class PresenceWorkerLoop : public PresenceWorkerTest {
protected:
    // The worker is built inside the thread function, so it is created, used and destroyed on that
    // thread. The receiver moves into the lambda, which must be mutable to pass it on, and goes
    // away with it when the thread ends.
    void Run() {
        auto [sender_, receiver] = Launcher::Platform::MakeChannel<PresenceCommand>();
        sender.emplace(std::move(sender_));
        thread = std::thread{[this, receiver = std::move(receiver)]() mutable {
            PresenceWorker presence{
                true,
                WorkerServices{
                    .connect =
                        [this] { return FindIpcSocketIn(std::vector{dir.Path()}, ApplicationId); },
                    .read_game = [this](const GameStarted&) { return texts; },
                    .now = [] { return Clock::now(); }}};
            RunPresenceWorker(receiver, presence);
        }};
    }
    // A std::thread destroyed while joinable would terminate the process. The join returns only if
    // the test has sent Shutdown or dropped the sender.
    void TearDown() override {
        if (thread.joinable()) {
            thread.join();
        }
    }

    // Optional so that a test can close the channel with reset().
    std::optional<PresenceSender> sender;
    std::thread thread;
};

TEST_F(PresenceWorkerLoop, ShutdownClearsTheActivityAndEndsTheWorker) {
    StartPeer();
    Run();
    sender->Send(SetActivity{Activity("first")});
    sender->Send(Shutdown{});
    // Joining first makes the last check certain: once the thread has ended, its receiver is gone
    // and Send reports failure.
    thread.join();
    EXPECT_TRUE(peer->WaitForClosed(1));
    EXPECT_EQ(Summary(peer->Frames()), (std::vector<std::string>{"handshake", "2 first", "3 -"}));
    EXPECT_FALSE(sender->Send(GameStopped{})) << "the worker has ended";
}

TEST_F(PresenceWorkerLoop, AClosedChannelEndsTheWorkerWithoutClearing) {
    StartPeer();
    Run();
    sender->Send(SetActivity{Activity("first")});
    // The activity sent before the reset is still handled. In contrast to Shutdown, closing the
    // channel ends the connection with no "-" frame.
    sender.reset();
    thread.join();
    EXPECT_TRUE(peer->WaitForClosed(1));
    EXPECT_EQ(Summary(peer->Frames()), (std::vector<std::string>{"handshake", "2 first"}));
}

// Uses the real clock. Whether the command is handled before or after the peer is up, the frames
// are the same, since a failed connection takes no nonce.
TEST_F(PresenceWorkerLoop, IdleWaitsReconnect) {
    Run();
    sender->Send(SetActivity{Activity("first")}); // no client yet
    StartPeer();
    EXPECT_EQ(Frames(2), (std::vector<std::string>{"handshake", "2 first"}))
        << "an idle wait connects";
    sender->Send(Shutdown{});
}

// The launcher's own start: a named thread, SIGPIPE ignored, the socket found
// through the environment, the main menu posted in Spanish.
TEST(PresenceWorkerStartChild, Run) {
    ZYRN_CHILD_ONLY();
    // The parent test sets this variable to its temporary folder. It must be set, as a path cannot
    // be built from a null pointer.
    const fs::path socket = fs::path{std::getenv("XDG_RUNTIME_DIR")} / "discord-ipc-0";
    FakeChatClient peer{socket};
    peer.WaitUntilReady();
    auto [sender, receiver] = Launcher::Platform::MakeChannel<PresenceCommand>();
    ASSERT_TRUE(StartWorkerThread(std::move(receiver), true));
    show_main_menu(sender, "es");

    const auto frames = peer.WaitForFrames(2);
    const auto& menu = ActivityOf(frames.at(1));
    EXPECT_EQ(menu["details"], "Skarvald III: Remastered");
    EXPECT_EQ(menu["state"], "En el Menú Principal");
    EXPECT_EQ(menu["assets"]["large_text"], "Skarvald III: Remastered");
    EXPECT_EQ(menu["assets"]["small_text"], "PC Launcher");
    EXPECT_FALSE(menu.contains("timestamps"));

    // With a null new action sigaction only reports the current handling and changes nothing.
    struct sigaction pipe_action {};
    ::sigaction(SIGPIPE, nullptr, &pipe_action);
    EXPECT_EQ(pipe_action.sa_handler, SIG_IGN);

    // Linux keeps 15 characters of a thread name, so the name is compared in its cut form. A
    // thread that ends during the scan leaves its name unread and is not counted.
    const auto worker_threads = [] {
        int count = 0;
        for (const auto& task : fs::directory_iterator{"/proc/self/task"}) {
            std::string name;
            std::getline(std::ifstream{task.path() / "comm"}, name);
            count += name == "discord-rpc-wor" ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(worker_threads(), 1);

    sender.Send(Shutdown{});
    EXPECT_TRUE(peer.WaitForClosed(1));
    EXPECT_EQ(Summary(peer.Frames()),
              (std::vector<std::string>{"handshake", "2 En el Menú Principal", "3 -"}));
    // The peer can see the connection close before the thread has left the process, and there is
    // no handle to join. The wait is about 5 s at most, 1000 times 5 ms, and stops as soon as the
    // thread is gone.
    for (int i = 0; i < 1000 && worker_threads() > 0; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(worker_threads(), 0) << "the thread ended";
}

// Runs the test above in a process of its own, so that ignoring SIGPIPE and the changed variable
// do not reach the other tests. The folder lives until the child has ended.
TEST(PresenceWorkerStart, Run) {
    const ZyrnTest::TempDir runtime;
    const auto child = ZyrnTest::RunTestInChild("PresenceWorkerStartChild.Run",
                                                {{"XDG_RUNTIME_DIR", runtime.Path().string()}});
    EXPECT_EQ(child.exit_code, 0) << child.output;
}

} // namespace

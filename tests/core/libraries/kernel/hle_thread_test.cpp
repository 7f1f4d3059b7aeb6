// Console-library worker threads: attached to the engine before their body,
// stopped and joined from anywhere, the thread itself included, and never
// blocking forever when a join fails.
#include <atomic>
#include <latch>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/thread.h"
#include "core/libraries/kernel/hle_thread.h"
#include "engine_state.h"
#include "support/stderr_capture.h"
#include "support/text_file.h"

namespace {

using Libraries::Kernel::Thread;

void WaitFor(const std::atomic<bool>& flag) {
    flag.wait(false);
}

void Set(std::atomic<bool>& flag) {
    flag = true;
    flag.notify_all();
}

void WaitForStop(const std::stop_token& token) {
    std::atomic<bool> stopped{false};
    std::stop_callback wake{token, [&] { Set(stopped); }};
    WaitFor(stopped);
}

TEST(HleThread, AttachedAsHleBeforeTheBodyAndNamedByIt) {
    const std::size_t attached_before = StandinEngine::AttachedThreads().size();
    std::vector<std::string> attached_in_body;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> named{false};
    Thread thread;
    thread.Run([&](std::stop_token token) {
        attached_in_body = StandinEngine::AttachedThreads();
        Common::SetCurrentThreadName("quarn:AvVideoDecoder");
        tid = ::gettid();
        Set(named);
        WaitForStop(token);
    });
    WaitFor(named);
    const std::string comm = ZyrnTest::ReadText("/proc/self/task/" + std::to_string(tid.load()) +
                                                "/comm");
    thread.Stop();
    ASSERT_EQ(attached_in_body.size(), attached_before + 1);
    EXPECT_EQ(attached_in_body.back(), "zyrn:hle");
    EXPECT_EQ(comm, "quarn:AvVideoDe\n");
}

TEST(HleThread, StopEndsTheBodyAndJoins) {
    std::atomic<bool> finished{false};
    Thread thread;
    thread.Run([&](std::stop_token token) {
        WaitForStop(token);
        Set(finished);
    });
    EXPECT_TRUE(thread.Joinable());
    thread.Stop();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(thread.Joinable());

    // A second run starts after the first one ended: Run stops what it holds.
    std::atomic<int> runs{0};
    thread.Run([&](std::stop_token token) {
        ++runs;
        WaitForStop(token);
    });
    thread.Run([&](std::stop_token) { ++runs; });
    thread.Join();
    EXPECT_EQ(runs, 2);
}

TEST(HleThread, JoinWithoutAThreadDoesNothing) {
    Thread thread;
    thread.Join();
    thread.Stop();
    EXPECT_FALSE(thread.Joinable());
}

TEST(HleThread, JoinOnTheThreadItselfDetachesAtOnce) {
    std::atomic<bool> joined_itself{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    Thread thread;
    thread.Run([&](std::stop_token) {
        thread.Join();
        Set(joined_itself);
        WaitFor(release);
        Set(finished);
    });
    WaitFor(joined_itself);
    // The body still runs, but the object holds no thread any more.
    EXPECT_FALSE(thread.Joinable());
    EXPECT_FALSE(finished);
    thread.Join();
    Set(release);
    WaitFor(finished);
}

// Two threads join one thread at once, as the demuxer (joining a decoder)
// and a stop (joining the same decoder) do. In half of the rounds the body
// also joins itself at its end, as a decoder leaving by itself does.
TEST(HleThread, TwoJoinersAtOnce) {
    for (int round = 0; round < 40; ++round) {
        const bool joins_itself = round % 2 == 1;
        std::atomic<bool> release{false};
        std::atomic<bool> finished{false};
        Thread thread;
        thread.Run([&](std::stop_token) {
            WaitFor(release);
            if (joins_itself) {
                thread.Join();
            }
            Set(finished);
        });
        std::latch joiners_ready{2};
        std::atomic<int> ended_early{0};
        const auto join = [&] {
            joiners_ready.count_down();
            thread.Join();
            // Without a self-join, Join returns only once the body has ended.
            if (!joins_itself && !finished) {
                ++ended_early;
            }
        };
        std::thread first{join};
        std::thread second{join};
        joiners_ready.wait();
        Set(release);
        first.join();
        second.join();
        WaitFor(finished);
        EXPECT_EQ(ended_early, 0) << "round " << round;
        EXPECT_FALSE(thread.Joinable());
    }
}

std::atomic<bool> g_release_body{false};

void FailingJoin(std::jthread&) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument));
}

void FailingJoinThatReleasesTheBody(std::jthread& thread) {
    Set(g_release_body);
    FailingJoin(thread);
}

TEST(HleThread, FailedJoinWaitsForTheBodyToEndThenDetaches) {
    g_release_body = false;
    std::atomic<bool> finished{false};
    Thread thread{&FailingJoinThatReleasesTheBody};
    thread.Run([&](std::stop_token) {
        WaitFor(g_release_body);
        Set(finished);
    });
    std::string errors;
    {
        ZyrnTest::StderrCapture capture;
        thread.Join();
        errors = capture.Text();
    }
    EXPECT_TRUE(finished);
    EXPECT_FALSE(thread.Joinable());
    EXPECT_EQ(errors, "HLE thread: join failed (Invalid argument); waiting for it to finish\n");
}

TEST(HleThread, FailedJoinGivesUpAfterAboutFiveSeconds) {
    g_release_body = false;
    std::atomic<bool> finished{false};
    Thread thread{&FailingJoin};
    thread.Run([&](std::stop_token) {
        WaitFor(g_release_body);
        Set(finished);
    });
    {
        ZyrnTest::StderrCapture capture;
        const auto start = std::chrono::steady_clock::now();
        thread.Join();
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds{5});
    }
    EXPECT_FALSE(finished);
    EXPECT_FALSE(thread.Joinable());
    Set(g_release_body);
    WaitFor(finished);
}

} // namespace

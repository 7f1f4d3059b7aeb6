/*
 * Covers thread naming, thread priority, a frame-pacing timer and a precise sleep. Name and
 * priority are changed inside short-lived threads, which leaves the test runner's own thread as it
 * was. The timer runs on a fake clock, so its arithmetic can be checked to the nanosecond without
 * waiting. The sleep tests use real time, two of them while a helper thread keeps sending signals
 * to the sleeper.
 */
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/thread.h"

namespace {

using namespace std::chrono_literals;

// The kernel's own record of the calling thread's name.
std::string KernelThreadName() {
    // Must run on the thread whose name is wanted, since the path is built from the caller's own
    // thread id.
    std::ifstream comm{"/proc/self/task/" + std::to_string(::gettid()) + "/comm"};
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST(ThreadName, CutToFifteenBytes) {
    struct Case {
        const char* given;
        const char* kept;
    };
    // Linux holds 16 bytes for a thread name including the terminator, which leaves 15 to keep.
    const Case cases[] = {
        {"zyrn:kernel_service", "zyrn:kernel_ser"},
        {"quarn:GpuCommandProcessor", "quarn:GpuComman"},
        {"zyrn:VkRecorder", "zyrn:VkRecorder"}, // exactly 15 bytes
        {"zyrn:Copy0", "zyrn:Copy0"},
    };
    for (const Case& c : cases) {
        std::thread{[&c] {
            Common::SetCurrentThreadName(c.given);
            EXPECT_EQ(KernelThreadName(), c.kept);
            EXPECT_EQ(Common::GetCurrentThreadName(), c.kept);
        }}.join();
    }
}

TEST(ThreadPriority, NormalPolicyStaysInPlace) {
    std::thread{[] {
        Common::SetCurrentThreadPriority(Common::ThreadPriority::High);
        int policy = -1;
        sched_param param{};
        ASSERT_EQ(::pthread_getschedparam(::pthread_self(), &policy, &param), 0);
        // A raised priority must not move the thread to a real-time policy; under SCHED_OTHER the
        // static priority is always 0.
        EXPECT_EQ(policy, SCHED_OTHER);
        EXPECT_EQ(param.sched_priority, 0);
    }}.join();
}

// A fake clock that moves only when the timer sleeps or the test says so.
struct FakeClock {
    // Both members are static and shared with clocks derived from this one, so each test clears
    // the sleeps first. The time is not reset; the tests depend on differences alone.
    static inline std::chrono::system_clock::time_point now{};
    static inline std::vector<std::chrono::nanoseconds> sleeps;

    static std::chrono::system_clock::time_point Now() {
        return now;
    }
    static void Sleep(std::chrono::nanoseconds duration) {
        sleeps.push_back(duration);
        now += duration;
    }
};

TEST(AccurateTimer, CarriesErrorsIntoFollowingPeriods) {
    FakeClock::sleeps.clear();
    constexpr std::chrono::nanoseconds Interval{16'666'667};
    Common::BasicAccurateTimer<FakeClock> timer{Interval};
    // One timed period: Start sleeps off what earlier periods left over, the work moves the clock,
    // and End books the difference from the interval.
    const auto period = [&timer](std::chrono::nanoseconds work) {
        timer.Start();
        FakeClock::now += work;
        timer.End();
    };
    period(10ms); // the first Start sleeps nothing
    EXPECT_TRUE(FakeClock::sleeps.empty());
    period(10ms);
    ASSERT_EQ(FakeClock::sleeps.size(), 1u);
    // 16,666,667 - 10,000,000 ns is left over from the first period.
    EXPECT_EQ(FakeClock::sleeps[0], 6'666'667ns);

    // A 50 ms period leaves the pending wait at about -33.3 ms.
    period(50ms); // its Start still made up the second period
    EXPECT_EQ(FakeClock::sleeps.size(), 2u);
    // Following 10 ms periods each make up 6.67 ms; the fifth brings the
    // pending wait back above zero, and only the Start after it sleeps.
    for (int i = 0; i < 5; ++i) {
        period(10ms);
    }
    EXPECT_EQ(FakeClock::sleeps.size(), 2u);
    timer.Start();
    ASSERT_EQ(FakeClock::sleeps.size(), 3u);
    // -33,333,333 + 5 x 6,666,667
    EXPECT_EQ(FakeClock::sleeps[2], 2ns);
}

TEST(AccurateTimer, OversleepIsTakenFromTheNextPeriod) {
    // Sleep is hidden by a version that wakes 2 ms late, while the time and the list of sleeps
    // stay those of FakeClock.
    struct OversleepClock : FakeClock {
        static void Sleep(std::chrono::nanoseconds duration) {
            sleeps.push_back(duration);
            now += duration + 2ms;
        }
    };
    OversleepClock::sleeps.clear();
    Common::BasicAccurateTimer<OversleepClock> timer{20ms};
    for (int i = 0; i < 3; ++i) {
        timer.Start();
        OversleepClock::now += 10ms;
        timer.End();
    }
    ASSERT_EQ(OversleepClock::sleeps.size(), 2u);
    EXPECT_EQ(OversleepClock::sleeps[0], 10ms);
    // Each period leaves 20 - 10 = 10 ms to wait. The first sleep took 12 ms instead of 10, so the
    // next one is 2 ms shorter.
    EXPECT_EQ(OversleepClock::sleeps[1], 8ms);
}

extern "C" void IgnoreSignal(int) {}

// Sends SIGUSR1 to `target` every few milliseconds until `done`.
class SignalSender {
public:
    explicit SignalSender(pthread_t target) {
        struct sigaction action{};
        action.sa_handler = IgnoreSignal; // no SA_RESTART: sleeps are interrupted
        sigaction(SIGUSR1, &action, &saved);
        // Started after the handler is installed, because the default action of SIGUSR1 ends the
        // process.
        sender = std::thread{[this, target] {
            while (!done) {
                std::this_thread::sleep_for(5ms);
                pthread_kill(target, SIGUSR1);
            }
        }};
    }
    ~SignalSender() {
        done = true;
        // The sender must have stopped before the old action returns, or a late signal could meet
        // the default action and end the process.
        sender.join();
        sigaction(SIGUSR1, &saved, nullptr);
    }

private:
    std::atomic<bool> done{false};
    std::thread sender;
    struct sigaction saved{};
};

TEST(AccurateSleep, InterruptibleSleepReportsTheRest) {
    SignalSender signals{::pthread_self()};
    // Starting at -1 shows that the call really writes the remaining time.
    std::chrono::nanoseconds remaining{-1};
    EXPECT_FALSE(Common::AccurateSleep(10s, &remaining, true));
    EXPECT_GT(remaining, 0ns);
    EXPECT_LT(remaining, 10s);
}

TEST(AccurateSleep, UninterruptibleSleepRunsToTheEnd) {
    SignalSender signals{::pthread_self()};
    std::chrono::nanoseconds remaining{-1};
    const auto start = std::chrono::steady_clock::now();
    // Signals arrive about every 5 ms, so a 60 ms sleep is interrupted repeatedly and has to
    // resume for what is left.
    EXPECT_TRUE(Common::AccurateSleep(60ms, &remaining, false));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
    EXPECT_EQ(remaining, 0ns);
}

TEST(AccurateSleep, NegativeDurationReturnsAtOnce) {
    std::chrono::nanoseconds remaining{-1};
    EXPECT_TRUE(Common::AccurateSleep(-1s, &remaining, true));
    EXPECT_EQ(remaining, 0ns);
    // The pointer for the remaining time may be null.
    EXPECT_TRUE(Common::AccurateSleep(0ns, nullptr, true));
}

} // namespace

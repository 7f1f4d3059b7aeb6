// Naming, priority and sleeping of the calling thread, and a timer that
// paces a loop at a fixed interval.
#pragma once

#include <chrono>
#include <string>

#include "common/types.h"

namespace Common {

enum class ThreadPriority : u32 {
    Low = 0,
    Normal = 1,
    High = 2,
};

// Names the calling thread; Linux keeps the first 15 bytes of the name.
void SetCurrentThreadName(const char* name);
// "<unknown name>" when the system cannot report it.
std::string GetCurrentThreadName();
// Naming another thread is not supported on Linux; does nothing.
void SetThreadName(void* thread, const char* name);

// Asks for a priority in the normal time-sharing policy; failures are ignored.
void SetCurrentThreadPriority(ThreadPriority priority);
// Puts the calling thread in the idle scheduling class, or at nice 19 where
// that is refused: for background work that must never delay others.
void SetCurrentThreadIdle();
// Does nothing on Linux.
void SetCurrentThreadRealtime(std::chrono::nanoseconds period);

// Sleeps for `duration`. An interruptible sleep returns false when a signal
// cut it short, with the unslept time in `remaining`; otherwise the sleep is
// resumed until done. Returns true in every other case, `remaining` then 0.
bool AccurateSleep(std::chrono::nanoseconds duration, std::chrono::nanoseconds* remaining,
                   bool interruptible);

// The real clock and sleep of AccurateTimer.
struct TimerSystemClock {
    static std::chrono::system_clock::time_point Now() {
        return std::chrono::system_clock::now();
    }
    static void Sleep(std::chrono::nanoseconds duration) {
        AccurateSleep(duration, nullptr, false);
    }
};

// Paces a loop at a fixed interval, carrying every error into the next
// period: a short period is made up at the next Start, an oversleep or a
// long period is taken from the following ones. Start and End alternate.
template <typename Clock>
class BasicAccurateTimer {
public:
    explicit BasicAccurateTimer(std::chrono::nanoseconds interval_) : interval{interval_} {}

    void Start() {
        const auto before = Clock::Now();
        if (pending.count() > 0) {
            Clock::Sleep(pending);
        }
        const auto after = Clock::Now();
        start_time = after;
        pending -= std::chrono::duration_cast<std::chrono::nanoseconds>(after - before);
    }

    void End() {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::Now() - start_time);
        pending += interval - elapsed;
    }

    // Negative while the loop runs behind its schedule.
    std::chrono::nanoseconds Slack() const {
        return pending;
    }

private:
    std::chrono::nanoseconds interval;
    std::chrono::nanoseconds pending{0};
    std::chrono::system_clock::time_point start_time{};
};

using AccurateTimer = BasicAccurateTimer<TimerSystemClock>;

} // namespace Common

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/native_clock.h"

namespace {

TEST(NativeClock, FrequencyRoundsToHundredKilohertz) {
    struct Case {
        u64 ticks;
        u64 elapsed_ns;
        u64 frequency;
    };
    const Case cases[] = {
        {2'999'949'999, 1'000'000'000, 2'999'900'000},
        {2'999'950'000, 1'000'000'000, 3'000'000'000},
        // The same counters over a 100 ms window, as the estimate measures.
        {299'994'999, 100'000'000, 2'999'900'000},
        {299'995'000, 100'000'000, 3'000'000'000},
        // An odd window: 3 GHz over 100,000,123 ns, where ticks x 10^9 would overflow.
        {300'000'369, 100'000'123, 3'000'000'000},
        {18'000'000'000'000, 6'000'000'000'000, 3'000'000'000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Common::Detail::FrequencyFromSample(c.ticks, c.elapsed_ns), c.frequency)
            << c.ticks << " in " << c.elapsed_ns;
    }
}

// The clock agrees with the system's monotonic clock. Each reading is
// bracketed by system clock reads, so a preempted test cannot fail it.
TEST(NativeClock, TracksTheSystemClock) {
    using Steady = std::chrono::steady_clock;
    const auto ns_between = [](Steady::time_point a, Steady::time_point b) {
        return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
    };
    const Common::NativeClock clock;
    const auto s0 = Steady::now();
    const u64 base = clock.GetUptime();
    const auto s1 = Steady::now();
    std::this_thread::sleep_for(std::chrono::milliseconds{30});
    const auto e0 = Steady::now();
    const u64 ns = clock.GetTimeNS(base);
    const u64 us = clock.GetTimeUS(base);
    const u64 ms = clock.GetTimeMS(base);
    const auto e1 = Steady::now();
    // The frequency estimate may be off by a small fraction.
    EXPECT_GE(static_cast<double>(ns), ns_between(s1, e0) * 0.99);
    EXPECT_LE(static_cast<double>(ns), ns_between(s0, e1) * 1.01);
    EXPECT_GE(static_cast<double>(us), ns_between(s1, e0) * 0.99 / 1e3);
    EXPECT_LE(static_cast<double>(us), ns_between(s0, e1) * 1.01 / 1e3);
    EXPECT_GE(static_cast<double>(ms) + 1, ns_between(s1, e0) * 0.99 / 1e6);
    EXPECT_LE(static_cast<double>(ms), ns_between(s0, e1) * 1.01 / 1e6);
}

} // namespace

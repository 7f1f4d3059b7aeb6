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

// The clock agrees with the system's monotonic clock within a loose margin.
TEST(NativeClock, TracksTheSystemClock) {
    const Common::NativeClock clock;
    const u64 base = clock.GetUptime();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds{30});
    const u64 ns = clock.GetTimeNS(base);
    const u64 us = clock.GetTimeUS(base);
    const u64 ms = clock.GetTimeMS(base);
    const auto measured = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
    EXPECT_NEAR(static_cast<double>(ns), static_cast<double>(measured), measured * 0.05);
    EXPECT_NEAR(static_cast<double>(us), ns / 1000.0, 2.0 + ns / 1000.0 * 0.001);
    EXPECT_NEAR(static_cast<double>(ms), ns / 1e6, 1.0);
    EXPECT_LE(clock.GetTimeNS(clock.GetUptime()), 1'000'000u);
}

} // namespace

/*
 * Checks that frame statistics are switched by an environment variable whose value is fixed for
 * the life of the process. The parent test therefore starts one child process per value and passes
 * along the expected answer; the child compares it with the flag, the initial counters and a
 * scoped timer.
 */
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/zyrn_stats.h"
#include "support/child_process.h"

namespace {

TEST(FrameStatsChild, Enabled) {
    ZYRN_CHILD_ONLY();
    // The parent must set EXPECTED_ENABLED, since a std::string cannot be built from a null
    // pointer.
    const bool expected = std::string{std::getenv("EXPECTED_ENABLED")} == "1";
    EXPECT_EQ(ZyrnStats::enabled, expected);
    // A later change of the variable changes nothing.
    setenv("ZYRN_FRAME_STATS", expected ? "0" : "1", 1);
    EXPECT_EQ(ZyrnStats::enabled, expected);
    EXPECT_EQ(ZyrnStats::gpu_thread_clock.load(), -1);
    EXPECT_EQ(ZyrnStats::hot_pages.load(), 0);
    EXPECT_EQ(ZyrnStats::copy_bytes.load(), 0u);

    // Timing scopes add their duration only while statistics are enabled.
    std::atomic<u64> counter{0};
    {
        // The inner block ends the timer before the counter is read.
        const ZyrnStats::ScopedTimer timer{counter};
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
    if (expected) {
        // The counter is in nanoseconds, so a 2 ms sleep adds at least 2,000,000.
        EXPECT_GE(counter.load(), 2'000'000u);
    } else {
        EXPECT_EQ(counter.load(), 0u);
    }
}

TEST(FrameStats, OnlyALeadingOneEnables) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"1", true}, {"10", true}, {"1abc", true}, {"y", false}, {"t", false},
        {"0", false}, {"", false}, {" 1", false}, {std::nullopt, false},
    };
    // The value nullopt stands for a variable that is not set, as opposed to an empty one.
    for (const auto& [value, enabled] : cases) {
        const auto result = ZyrnTest::RunTestInChild(
            "FrameStatsChild.Enabled",
            {{"ZYRN_FRAME_STATS", value}, {"EXPECTED_ENABLED", enabled ? "1" : "0"}});
        EXPECT_EQ(result.exit_code, 0) << value.value_or("unset") << "\n" << result.output;
    }
}

} // namespace

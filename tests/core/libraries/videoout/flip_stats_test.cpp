/*
 * Checks the frame-time reports printed from flips and the per-call-site wait profile. Flip times
 * are invented and handed to RecordFlip, so no test sleeps and each printed figure can be worked
 * out by hand. Counter values are added directly to the process-wide ZyrnStats between two flips,
 * which makes them part of the later flip's report. Output is captured from standard output and
 * compared as text, so a change of wording or rounding in a report breaks these tests. The on/off
 * switch is tested in child processes, each started with its own environment.
 */
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/zyrn_stats.h"
#include "core/libraries/videoout/flip_stats.h"
#include "core/libraries/videoout/wait_profile.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"
#include "support/text_count.h"
#include "video_core/renderer_vulkan/vk_wait_diagnostics.h"

namespace flip_stats_test {

using namespace Libraries::VideoOut;
using namespace std::chrono_literals;
using Clock = FlipStats::Clock;
using Ms = std::chrono::duration<double, std::milli>;

// Turns milliseconds into a made-up clock time. The fixed one-hour offset keeps At(0.0) away from
// the clock's epoch and cancels out in every difference between flips.
Clock::time_point At(double ms) {
    return Clock::time_point{} + 1h + std::chrono::duration_cast<Clock::duration>(Ms{ms});
}

// The limit is exclusive: 40.0 ms passes and 40.1 ms is a stall. Without an earlier snapshot there
// is nothing to compare with, so even 5000 ms does not count.
TEST(FlipStats, StallRule) {
    struct Case {
        bool have_snapshot;
        double ms;
        bool stall;
    };
    for (const Case c : {Case{false, 5000.0, false}, Case{true, 40.0, false},
                         Case{true, 40.1, true}, Case{true, 16.7, false}}) {
        EXPECT_EQ(IsStall(c.have_snapshot, c.ms), c.stall) << c.have_snapshot << " " << c.ms;
    }
}

TEST(FlipStats, PacingFigures) {
    // Two frame times are too few; pacing needs at least three.
    EXPECT_FALSE(ComputeFramePacing(std::vector<double>{16.0, 17.0}).has_value());
    const std::vector<double> times{30.0, 10.0, 10.0, 10.0}; // flip order is not sorted
    const auto pacing = ComputeFramePacing(times);
    ASSERT_TRUE(pacing.has_value());
    // Sorted, the times are 10, 10, 10, 30, giving a median of 10. The mean is 15, so the squared
    // deviations are 225 + 3 * 25 = 300, and the spread is sqrt(300 / 4) = 8.660254: the divisor
    // is the number of frames, not one less. Only the 30 ms frame exceeds 1.5 * 10 = 15 ms.
    EXPECT_DOUBLE_EQ(pacing->median_ms, 10.0);
    EXPECT_DOUBLE_EQ(pacing->p99_ms, 30.0);
    EXPECT_NEAR(pacing->stddev_ms, 8.660254, 1e-6);
    EXPECT_EQ(pacing->frames_over, 1u);
    // Equal frames: no spread, none over.
    const auto even = ComputeFramePacing(std::vector<double>(200, 16.5));
    ASSERT_TRUE(even.has_value());
    EXPECT_DOUBLE_EQ(even->stddev_ms, 0.0);
    EXPECT_EQ(even->frames_over, 0u);
}

// What `work` prints to standard output; checks stay outside, where a
// failure's message is not captured with it.
std::string Printed(const std::function<void()>& work) {
    ZyrnTest::StdoutCapture capture;
    work();
    // printf output may still sit in the stdio buffer, so it is flushed before the captured text
    // is read.
    std::fflush(stdout);
    return capture.Text();
}

// The first flip sets the clock; later frames above 40 ms report the counter
// differences since the previous flip.
TEST(FlipStats, StallReportShowsDifferencesSinceThePreviousFlip) {
    FlipStats stats{60, nullptr};
    const std::string first = Printed([&] {
        stats.RecordFlip(At(0.0));
        stats.RecordFlip(At(40.0)); // exactly 40 ms: no stall
        // Times are counted in nanoseconds: 5'000'000 is printed as 5.0 ms. These additions fall
        // between the flips at 40.0 and 80.1, so they belong to the 40.1 ms frame.
        ZyrnStats::t_readback_wait.fetch_add(5'000'000);
        ZyrnStats::read_faults.fetch_add(3);
        ZyrnStats::draws.fetch_add(7);
        stats.RecordFlip(At(80.1));
    });
    EXPECT_EQ(ZyrnTest::CountOf(first, "Stall: "), 1u) << first;
    EXPECT_NE(first.find("Stall: 40.1 ms frame; waits: readback 5.0 ms, GPU ticks 0.0 ms"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("       fault handlers: 3 read faults 0.0 ms, write faults 0.0 ms\n"),
              std::string::npos);
    EXPECT_NE(first.find("       7 draws, 0 dispatches, 0 submissions;"), std::string::npos);
    // No guest copies in between: no copy line.
    EXPECT_EQ(first.find("guest copies"), std::string::npos);

    const std::string second = Printed([&] {
        // 4'000'000 bytes in 2'000'000 ns is 4.0 MB in 2.0 ms, or 2.00 GB/s, with decimal
        // megabytes and gigabytes. The frame lasts 200.0 - 80.1 = 119.9 ms, and its readback wait
        // is 0.0 because the earlier 5 ms was already reported.
        ZyrnStats::t_copy.fetch_add(2'000'000);
        ZyrnStats::copy_bytes.fetch_add(4'000'000);
        stats.RecordFlip(At(200.0));
    });
    EXPECT_NE(second.find("Stall: 119.9 ms frame; waits: readback 0.0 ms"), std::string::npos)
        << second;
    EXPECT_NE(second.find("       guest copies 4.0 MB in 2.0 thread-ms,"), std::string::npos)
        << second;
    EXPECT_NE(second.find("(2.00 GB/s per thread)\n"), std::string::npos);
}

TEST(FlipStats, FirstFlipIsNeverAStall) {
    FlipStats stats{60, nullptr};
    EXPECT_EQ(Printed([&] { stats.RecordFlip(At(3000.0)); }), "");
    // 3041 - 3000 = 41 ms, just above the limit, which shows that the first flip did set the
    // clock.
    EXPECT_EQ(ZyrnTest::CountOf(Printed([&] { stats.RecordFlip(At(3041.0)); }), "Stall: "), 1u);
}

// Twelve stalls in one window give ten reports; the summary opens a new
// window that reports again.
TEST(FlipStats, StallReportsAreCappedPerWindow) {
    FlipStats stats{60, nullptr};
    const std::string window = Printed([&] {
        double t = 0.0;
        stats.RecordFlip(At(t));
        for (int i = 0; i < 12; ++i) {
            stats.RecordFlip(At(t += 50.0));
        }
    });
    EXPECT_EQ(ZyrnTest::CountOf(window, "Stall: "), 10u);
    EXPECT_EQ(ZyrnTest::CountOf(window, "Frame stats: "), 0u);
    // Closes the window; its own stall is still over the cap.
    const std::string closing = Printed([&] { stats.RecordFlip(At(5000.0)); });
    EXPECT_EQ(ZyrnTest::CountOf(closing, "Stall: "), 0u);
    EXPECT_EQ(ZyrnTest::CountOf(closing, "Frame stats: "), 1u);
    EXPECT_EQ(ZyrnTest::CountOf(Printed([&] { stats.RecordFlip(At(5050.0)); }), "Stall: "), 1u);
}

// The summary comes every five seconds, then the compiler statistics, then
// the pacing line, which needs three frame times.
TEST(FlipStats, SummaryOrderAndPacingLine) {
    int compiler_reports = 0;
    FlipStats stats{144, [&] {
                        // Prints a marker to the same stream, so that its place between the
                        // summary and the pacing line can be checked.
                        ++compiler_reports;
                        std::printf("compiler report\n");
                    }};
    // One window of two flips: no pacing line.
    std::string text = Printed([&] {
        // Both flips count towards the rate, 2 in 5 s = 0.4 FPS, but they give only one frame
        // time.
        stats.RecordFlip(At(0.0));
        stats.RecordFlip(At(5000.0));
    });
    EXPECT_EQ(compiler_reports, 1);
    EXPECT_NE(text.find("Frame stats: 0.4 FPS, worst frame 5000.0 ms (vblank 144 Hz); "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Frame pacing"), std::string::npos);

    // The next window: frames of 10, 10, 10 and then 4970 ms, 40 draws.
    text = Printed([&] {
        ZyrnStats::draws.fetch_add(40);
        // Four flips in 5 s are 0.8 FPS, and 40 draws over them are 10 per frame. The mean time is
        // 5000 / 4 = 1250 ms, so the deviations are three times -1240 and once 3720, which gives
        // the 2147.74 ms spread.
        for (double t : {5010.0, 5020.0, 5030.0, 10000.0}) {
            stats.RecordFlip(At(t));
        }
    });
    EXPECT_EQ(compiler_reports, 2);
    const std::size_t summary = text.find("Frame stats: 0.8 FPS, worst frame 4970.0 ms");
    const std::size_t compiler = text.find("compiler report\n");
    const std::size_t pacing = text.find("Frame pacing: median 10.00 ms, stddev 2147.74 ms, "
                                         "p99 4970.00 ms, 1 frames over 1.5x median\n");
    ASSERT_NE(summary, std::string::npos) << text;
    ASSERT_NE(pacing, std::string::npos) << text;
    EXPECT_LT(summary, compiler);
    EXPECT_LT(compiler, pacing);
    EXPECT_NE(text.find("10 draws/frame", summary), std::string::npos) << text;
}

// Both slash and backslash separate, whichever comes last, and a path ending in a separator gives
// an empty name.
TEST(WaitProfile, FileNameAfterTheLastSeparator) {
    struct Case {
        const char* path;
        const char* name;
    };
    for (const Case c : {Case{"/src/gpu/vk_scheduler.cpp", "vk_scheduler.cpp"},
                         Case{"C:\\src\\gpu\\vk_runtime.cpp", "vk_runtime.cpp"},
                         Case{"a/b\\c.cpp", "c.cpp"}, Case{"plain.cpp", "plain.cpp"},
                         Case{"dir/", ""}}) {
        EXPECT_EQ(WaitSiteFileName(c.path), c.name) << c.path;
    }
}

TEST(WaitProfile, PrintsCostliestFirstAndClearsTheTable) {
    Vulkan::WaitDiagnostics table;
    const char* light = "/a/light.cpp";
    const char* heavy = "b\\heavy.cpp";
    // The cheaper site is stored first and entry 1 stays unused, so the expected text shows both
    // the sorting by cost and that empty entries print nothing.
    table.entries[0] = {12, light, 10, 2, 1'000'000, 500'000, 400'000};
    table.entries[2] = {11, heavy, 20, 1, 3'000'000, 2'500'000, 2'500'000};
    EXPECT_EQ(Printed([&] { PrintWaitProfile(table); }),
              "Wait profile: heavy.cpp:20; 1 calls, CPU submit 3.000 ms, semaphore wait 2.500 ms, "
              "max wait 2.500 ms\n"
              "Wait profile: light.cpp:10; 2 calls, CPU submit 1.000 ms, semaphore wait 0.500 ms, "
              "max wait 0.400 ms\n");
    // Printing also resets the table, so the next profile starts from zero calls.
    for (const auto& entry : table.entries) {
        EXPECT_EQ(entry.calls, 0u);
    }
}

// Runs in the child started by SwitchInAChild and prints both switches on one line for the parent
// to search for.
TEST(FlipStatsSwitchChild, Report) {
    ZYRN_CHILD_ONLY();
    std::printf("flip stats %d, counters %d\n", FlipStatsEnabled() ? 1 : 0,
                ZyrnStats::enabled ? 1 : 0);
}

// The flip's own reading takes 1, y or t; the counters only start with 1.
TEST(FlipStats, SwitchInAChild) {
    struct Case {
        std::optional<std::string> value;
        const char* expected;
    };
    // "yes" and "true" separate the two readings: they turn on the flip statistics but leave the
    // counters off.
    for (const Case& c : {Case{std::nullopt, "flip stats 0, counters 0"},
                          Case{"yes", "flip stats 1, counters 0"},
                          Case{"true", "flip stats 1, counters 0"},
                          Case{"1", "flip stats 1, counters 1"},
                          Case{"0", "flip stats 0, counters 0"}}) {
        const auto result = ZyrnTest::RunTestInChild("FlipStatsSwitchChild.Report",
                                                     {{"ZYRN_FRAME_STATS", c.value}});
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find(c.expected), std::string::npos)
            << c.value.value_or("unset") << ": " << result.output;
    }
}

} // namespace flip_stats_test

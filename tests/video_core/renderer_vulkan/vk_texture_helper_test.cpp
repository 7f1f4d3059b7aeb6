/*
 * Tests the helper thread on its own, without a Vulkan device: how its switch value is read, how
 * Post and Join hand a task over and back, and how the statistics line is timed and worded. The
 * thread tests post a Work object, whose task records what it saw on the helper. The test thread
 * reads those plain fields only after a join, so they also show that Join makes the task's results
 * visible.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_texture_helper.h"

namespace ZyrnTest {
namespace vk_texture_helper_test {

using Vulkan::BindHelper;

TEST(BindHelperWanted, OnlyAValueBeginningWithOne) {
    struct Case {
        const char* value;
        bool wanted;
    };
    // A null pointer stands for an unset variable. "10" is accepted because only the first
    // character decides.
    for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"0", false},
                          Case{"yes", false}, Case{"1", true}, Case{"10", true}}) {
        EXPECT_EQ(Vulkan::BindHelperWantedFor(c.value), c.wanted) << (c.value ? c.value : "unset");
    }
}

struct Work {
    // Open by default, so a task runs straight through unless a test closes the gate before
    // posting.
    std::atomic<bool> gate_open{true};
    u32 runs = 0;
    bool on_helper = false;
    BindHelper* helper = nullptr;
    bool joined_inside = false;

    static void Run(void* argument) {
        auto& self = *static_cast<Work*>(argument);
        while (!self.gate_open.load()) {
            std::this_thread::yield();
        }
        // The flag differs by thread: the task must see true here while the test thread still
        // reads false.
        self.on_helper = BindHelper::on_helper;
        // The helper's own barriers do not wait for itself.
        self.helper->Join();
        self.joined_inside = true;
        ++self.runs;
    }
};

TEST(BindHelper, JoinWaitsForThePostedTaskAndSeesItsResults) {
    BindHelper helper;
    helper.Start();
    ASSERT_TRUE(helper.Enabled());
    Work work;
    work.helper = &helper;
    helper.Join(); // nothing posted: returns at once
    // An idle join adds no wait time, so the count above zero further down comes from the real
    // wait.
    EXPECT_EQ(helper.wait_cycles, 0u);

    // Closed before the post, because the helper may start the task at once.
    work.gate_open = false;
    helper.Post(&Work::Run, &work);
    EXPECT_TRUE(helper.Active());
    std::atomic<bool> joining{false};
    std::atomic<bool> joined{false};
    std::thread recording{[&] {
        joining = true;
        helper.Join();
        joined = true;
    }};
    // Under load the thread may start late; a join that begins after the
    // task has finished would wait for nothing.
    while (!joining.load()) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(joined.load());
    work.gate_open = true;
    recording.join();
    EXPECT_FALSE(helper.Active());
    EXPECT_EQ(work.runs, 1u);
    EXPECT_TRUE(work.on_helper);
    EXPECT_TRUE(work.joined_inside);
    EXPECT_GT(helper.wait_cycles, 0u);
    EXPECT_GT(helper.task_cycles.load(), 0u);
    EXPECT_FALSE(BindHelper::on_helper);
}

// Pauses beyond the helper's 100 us spin make it sleep before many posts;
// each post must still be picked up.
TEST(BindHelper, PostsAfterTheHelperSleptAreNeverLost) {
    BindHelper helper;
    helper.Start();
    Work work;
    work.helper = &helper;
    // A fixed seed gives the same sequence of pauses on every run.
    std::mt19937 random{7};
    for (u32 i = 0; i < 2000; ++i) {
        // About one post in four follows a pause of 100 to 299 microseconds, so posts meet the
        // helper both spinning and asleep.
        if (random() % 4 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(100 + random() % 200));
        }
        helper.Post(&Work::Run, &work);
        // Polls with a deadline instead of joining, so that a lost post ends the test after five
        // seconds and does not hang it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!helper.Finished() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        if (!helper.Finished()) {
            // Joining, or the helper's teardown, would wait forever.
            std::fprintf(stderr, "the helper missed post %u\n", i);
            std::_Exit(1);
        }
        helper.Join();
    }
    EXPECT_EQ(work.runs, 2000u);
}

TEST(BindHelperStats, ALineEvery1024BindsAtMostEveryFiveSeconds) {
    BindHelper helper; // counters only, no thread
    Vulkan::BindHelperStats stats;
    constexpr u64 Second = 1'000'000'000;
    // Far from zero on purpose: a clock counted from zero would already be past five seconds and
    // print at the first check.
    const u64 t0 = 77 * Second;
    stats.serial = 1023;
    EXPECT_FALSE(stats.Report(t0, helper)) << "not a multiple of 1024";
    stats.serial = 1024;
    EXPECT_FALSE(stats.Report(t0, helper)) << "the first check starts the clock";
    // 600 + 400 + 1048 is 2048, a multiple of 1024, so only the time, one nanosecond short, holds
    // the line back.
    stats.parallel = 600;
    stats.partly = 400;
    stats.serial = 1048;
    EXPECT_FALSE(stats.Report(t0 + 5 * Second - 1, helper));
    helper.task_cycles = 3000;
    helper.wait_cycles = 500;
    // Forks are the parallel and partly binds, 1000 here: 3000 / 1000 gives 3 cycles, and 500 /
    // 1000 rounds down to 0.
    const auto line = stats.Report(t0 + 5 * Second, helper);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "Texture helper: 600 binds in parallel, 400 partly, 1048 serial; per fork 3 "
                     "cycles helper task, 0 cycles GPU thread wait\n");
    EXPECT_EQ(stats.parallel + stats.partly + stats.serial, 0u);
    EXPECT_EQ(helper.task_cycles.load(), 0u);
    EXPECT_EQ(helper.wait_cycles, 0u);
    // Serial binds only: one fork is assumed, not zero.
    stats.serial = 1024;
    helper.task_cycles = 10;
    // Four seconds after the last line, not after the first check. A refused report keeps the
    // counters, so the next one, at exactly five seconds, still shows them.
    EXPECT_FALSE(stats.Report(t0 + 9 * Second, helper));
    const auto serial_line = stats.Report(t0 + 10 * Second, helper);
    ASSERT_TRUE(serial_line);
    EXPECT_NE(serial_line->find("1024 serial; per fork 10 cycles"), std::string::npos)
        << *serial_line;
}

} // namespace vk_texture_helper_test
} // namespace ZyrnTest

// Submission and wait failures, made by the test layer on lavapipe: each
// case runs a scheduler in a child process with the layer switched on.
#include <cstdlib>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"

namespace {

using ZyrnTest::WithTestLayer;

constexpr int AssertionExitStatus = 23;

// The child: two submissions and a wait for the first of them.
TEST(SchedulerFailureChild, SubmitAndWait) {
    ZYRN_CHILD_ONLY();
    Vulkan::Instance instance{-1, true};
    Vulkan::Scheduler scheduler{instance, true};
    bool ran = false;
    scheduler.PushPendingOperation([&ran] { ran = true; });
    scheduler.Flush();
    const u64 first = scheduler.CurrentTick() - 1;
    scheduler.Finish();
    scheduler.Wait(first);
    scheduler.PopPendingOperations();
    std::printf("done: current tick %llu, operation ran %d\n",
                static_cast<unsigned long long>(scheduler.CurrentTick()), ran ? 1 : 0);
}

TEST(SchedulerFailure, SubmitAndWaitResults) {
    struct Case {
        const char* name;
        ZyrnTest::EnvChanges env;
        int exit_code;
        const char* expected; // regular expression over the child's output
    };
    const std::vector<Case> cases{
        {"no failure", {}, 0, "done: current tick 3, operation ran 1"},
        // The failed submission is reported and its tick taken over by the
        // next command buffer, so the waits still end.
        {"failed submit",
         {{"ZYRN_TEST_LAYER_SUBMIT_RESULT", "-2"}},
         0,
         "Failed to submit command buffer at tick 1: ErrorOutOfDeviceMemory[^]*"
         "done: current tick 2, operation ran 1"},
        {"device lost at submit",
         {{"ZYRN_TEST_LAYER_SUBMIT_RESULT", "-4"}},
         AssertionExitStatus,
         "Assertion Failed!\nDevice lost during submit"},
        // A time-out is only a reason to wait again. The stalled counter keeps
        // the operation from ever looking due.
        {"waits timing out",
         {{"ZYRN_TEST_LAYER_WAIT_TIMEOUTS", "3"}, {"ZYRN_TEST_LAYER_COUNTER_ZERO", "1"}},
         0,
         "done: current tick 3, operation ran 0"},
        {"device lost while waiting",
         {{"ZYRN_TEST_LAYER_WAIT_RESULT", "-4"}, {"ZYRN_TEST_LAYER_COUNTER_ZERO", "1"}},
         AssertionExitStatus,
         "Assertion Failed!\nFailed to wait for master semaphore: ErrorDeviceLost"},
    };
    for (const Case& test : cases) {
        const auto child =
            ZyrnTest::RunTestInChild("SchedulerFailureChild.SubmitAndWait", WithTestLayer(test.env));
        EXPECT_EQ(child.exit_code, test.exit_code) << test.name << "\n" << child.output;
        EXPECT_TRUE(std::regex_search(child.output, std::regex{test.expected}))
            << test.name << "\n" << child.output;
        EXPECT_FALSE(ZyrnTest::HasValidationError(child.output)) << test.name << "\n" << child.output;
    }
}

} // namespace

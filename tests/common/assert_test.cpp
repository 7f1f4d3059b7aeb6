/*
 * Checks that a holding assertion has no effect and that a failing one logs a critical message,
 * prints the stop line and ends the process. The failing forms run under EXPECT_ASSERTION_STOP,
 * which is given the expected log text as a pattern. The last test starts AssertionStopChild.Run
 * in a child process and examines its whole output and exit status.
 */
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/assert.h"
#include "support/assertion.h"
#include "support/child_process.h"

namespace {

const std::string StopLine = "STOP: GPU library assertion failed (see GPU log above)\n";

// A function of its own, so that the log line carries its name instead of TestBody; it passes for
// 3 and fails for 9.
void FailWithMessage(int index) {
    ASSERT_MSG(index < 4, "Invalid virtual ASC queue index {}", index);
}

TEST(Assertion, HoldingConditionDoesNothing) {
    ASSERT(1 + 1 == 2);
    FailWithMessage(3);
}

TEST(AssertionDeathTest, PlainAssertLogsAndStops) {
    // The condition is known only at run time and is false wherever PATH is set.
    EXPECT_ASSERTION_STOP(ASSERT(std::getenv("PATH") == nullptr),
                          "GPU \\[Debug\\] <Critical> assert_test.cpp:[0-9]+ TestBody: "
                          "Assertion Failed!\n");
}

TEST(AssertionDeathTest, MessageFollowsOnItsOwnLine) {
    EXPECT_ASSERTION_STOP(FailWithMessage(9), "<Critical> assert_test.cpp:[0-9]+ FailWithMessage: "
                                              "Assertion Failed!\nInvalid virtual ASC queue "
                                              "index 9\n");
}

TEST(AssertionDeathTest, UnreachableForms) {
    EXPECT_ASSERTION_STOP(UNREACHABLE(), "Unreachable code!\n");
    EXPECT_ASSERTION_STOP(UNREACHABLE_MSG("Unknown tile mode = {}", 31),
                          "Unreachable code!\nUnknown tile mode = 31\n");
    EXPECT_ASSERTION_STOP(assert_fail_debug_msg("from the engine"),
                          "GPU \\[Debug\\] <Critical> assert.cpp:[0-9]+ assert_fail_debug_msg: "
                          "Assertion Failed!\nfrom the engine\n");
}

TEST(AssertionStopChild, Run) {
    ZYRN_CHILD_ONLY();
    // Shows whether the process ended through the normal exit path: the parent expects this text
    // to be absent.
    std::atexit([] { std::fputs("at-exit handler ran\n", stderr); });
    std::fputs("printed before", stdout); // no newline: only a flush puts it out
    ASSERT_MSG(false, "checked {}", "value");
}

TEST(AssertionStop, EndsWithStatus23AfterCriticalLineEvenAtCriticalThreshold) {
    // Even with the log threshold at critical, the assertion's own line must come through.
    const auto result =
        ZyrnTest::RunTestInChild("AssertionStopChild.Run", {{"ZYRN_GPU_LOG", "critical"}});
    EXPECT_EQ(result.exit_code, 23) << result.output;
    const auto before = result.output.find("printed before");
    const auto critical = result.output.find(" TestBody: Assertion Failed!\nchecked value\n");
    const auto stop = result.output.find(StopLine);
    // These end the test on a missing text: npos is the largest value, so a missing stop line
    // would let the order checks below pass.
    ASSERT_NE(before, std::string::npos) << result.output;
    ASSERT_NE(critical, std::string::npos) << result.output;
    ASSERT_NE(stop, std::string::npos) << result.output;
    // The text had no newline, so finding it ahead of the stop line shows that stdout was flushed
    // first.
    EXPECT_LT(before, stop);
    EXPECT_LT(critical, stop);
    EXPECT_EQ(stop + StopLine.size(), result.output.size()) << "nothing may follow the stop line";
    EXPECT_EQ(result.output.find("at-exit handler ran"), std::string::npos);
}

} // namespace

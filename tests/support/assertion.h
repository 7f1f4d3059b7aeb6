// Death-test check for the library's assertion end.
#pragma once

#include <gtest/gtest.h>

// Expects `statement` to end the process through a failed assertion: exit
// status 23, the stop line on standard error, after output matching `regex`.
#define EXPECT_ASSERTION_STOP(statement, regex)                                                \
    EXPECT_EXIT(statement, ::testing::ExitedWithCode(23),                                      \
                regex ".*STOP: GPU library assertion failed \\(see GPU log above\\)\n$")

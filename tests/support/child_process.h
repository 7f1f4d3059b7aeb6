// Runs one test of the current test executable again in a new process with
// its own environment. For behaviour fixed once per process (a switch read on
// first use, state set up when the library loads), where a fork would inherit
// what the parent already fixed.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace ZyrnTest {

// Environment changes: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct ChildResult {
    int exit_code = -1;   // the exit status, or -1 when the child died by a signal
    std::string output;   // its standard output and standard error, interleaved
};

// Runs the test `suite.name` of this executable in a child process with
// `env` applied on top of this process's environment, from `working_dir`
// when it is not empty. A sanitizer report in the child's output fails the
// calling test, with the output.
ChildResult RunTestInChild(const std::string& test_name, const EnvChanges& env = {},
                           const std::string& working_dir = {});

// True in a process started by RunTestInChild. Tests that only make sense
// there skip themselves elsewhere.
bool InChild();

} // namespace ZyrnTest

// Placed first in a test body that only RunTestInChild runs. Such a body
// lives in a suite whose name ends in "Child" (TEST(LogThresholdChild, Run)):
// zyrn_add_test registers no CTest entry for those suites.
#define ZYRN_CHILD_ONLY()                                                                      \
    do {                                                                                       \
        if (!::ZyrnTest::InChild()) {                                                          \
            GTEST_SKIP() << "runs in a child process";                                         \
        }                                                                                      \
    } while (0)

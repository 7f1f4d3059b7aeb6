/*
 * Runs shell commands through RunCaptured with a time limit and checks the exit status, the
 * captured text and timed_out together. Limits of 10 s leave ample room for short commands, while
 * limits of 300 ms face a 100 s sleep and must end in SIGKILL. A command that cannot start has to
 * report start_error and not a timeout.
 */
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <signal.h>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/read_file.h"
#include "test_files.h"

namespace {

using namespace std::chrono_literals;
using namespace Launcher::Platform;
using LauncherTest::Shell;

// A killed process that has not been reaped yet still answers kill(pid, 0), so state Z in its
// /proc stat line counts as gone too. A false result from ReadWholeFile means the file was read.
bool Gone(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    std::string stat;
    return !ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat) &&
           stat.find(") Z ") != std::string::npos;
}

TEST(ChildProcessTimeLimit, ChildEndingInTimeRunsAsWithout) {
    const auto output = RunCaptured(Shell("echo out; echo err >&2; exit 3"), 10s);
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(output.status.code, 3);
    EXPECT_EQ(output.stdout_text, "out\n");
    EXPECT_EQ(output.stderr_text, "err\n");
    EXPECT_TRUE(RunCaptured(Shell("exit 0"), 10s).Success());
}

// Killed at the limit with everything it started, keeping what it printed.
TEST(ChildProcessTimeLimit, ChildPastTheLimitIsKilledWithItsGroup) {
    const auto started = std::chrono::steady_clock::now();
    const auto output =
        RunCaptured(Shell("/bin/sleep 100 & echo $!; echo early >&2; wait"), 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_TRUE(output.timed_out);
    EXPECT_FALSE(output.Success());
    EXPECT_EQ(output.status.signal, SIGKILL);
    EXPECT_EQ(output.stderr_text, "early\n");
    const pid_t helper = std::stoi(output.stdout_text);
    bool gone = false;
    // The helper is the shell's child, not the test's, so it cannot be waited for here; polling
    // gives it at least 5 s (1000 times 5 ms) to go.
    for (int attempt = 0; attempt < 1000 && !gone; ++attempt) {
        gone = Gone(helper);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(gone);
}

// Closing its output does not end the wait: the child's end does.
TEST(ChildProcessTimeLimit, ChildThatClosedItsOutputIsStillTimed) {
    const auto closed = RunCaptured(Shell("exec >&- 2>&-; /bin/sleep 100"), 300ms);
    EXPECT_TRUE(closed.timed_out);
    EXPECT_EQ(closed.status.signal, SIGKILL);

    const auto ends = RunCaptured(Shell("exec >&- 2>&-; /bin/sleep 0.1; exit 4"), 10s);
    EXPECT_FALSE(ends.timed_out);
    EXPECT_EQ(ends.status.code, 4);
}

TEST(ChildProcessTimeLimit, StartFailureIsNoTimeout) {
    const auto output = RunCaptured(Command{.program = "/nonexistent/zyrn-tool"}, 1s);
    EXPECT_TRUE(output.start_error);
    EXPECT_FALSE(output.timed_out);
}

} // namespace

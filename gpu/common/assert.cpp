/*
 * Ends the process on a failed check: each entry point funnels into assert_fail_impl, after
 * logging where it has something to report.
 */
#include "common/assert.h"

#include <cstdio>
#include <unistd.h>

void assert_fail_impl() {
    // Keep whatever was printed before in order ahead of the stop line.
    std::fflush(stdout);
    // _exit flushes no stdio buffers, so this line goes straight to the descriptor.
    static constexpr char StopLine[] = "STOP: GPU library assertion failed (see GPU log above)\n";
    static_assert(sizeof(StopLine) - 1 == 55);
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, StopLine, sizeof(StopLine) - 1);
    ::_exit(23);
}

void unreachable_impl() {
    assert_fail_impl();
}

void assert_fail_debug_msg(const char* message) {
    LOG_CRITICAL(Debug, "Assertion Failed!\n{}", message);
    assert_fail_impl();
}

void assert_fail_at(const char* file, int line, const char* function) {
    // With critical messages filtered out, only the log entry is skipped; the process still ends.
    if (Common::Log::ShouldLog(spdlog::level::critical)) {
        Common::Log::Write(Common::Log::Class::Debug, spdlog::level::critical, file, line,
                           function, "Assertion Failed!");
    }
    assert_fail_impl();
}

// Checks of internal invariants. A failed check logs a critical line and ends
// the process at once with exit status 23; there is no recovery.
#pragma once

#include "common/logging/log.h"

// Write the stop line and end the process with status 23, without unwinding
// or at-exit handlers.
[[noreturn]] void assert_fail_impl();
// Ends exactly as assert_fail_impl does.
[[noreturn]] void unreachable_impl();
// Logs `message` as an assertion failure, then ends as assert_fail_impl does.
[[noreturn]] void assert_fail_debug_msg(const char* message);
// Logs "Assertion Failed!" at `file`:`line` in `function`, then ends as
// assert_fail_impl does.
[[noreturn, gnu::cold]] void assert_fail_at(const char* file, int line, const char* function);

// The failure path is one call: inlined log formatting would take registers
// and a stack frame from hot callers.
#define ASSERT(condition)                                                                      \
    do {                                                                                       \
        if (!(condition)) [[unlikely]] {                                                       \
            assert_fail_at(__FILE__, __LINE__, __func__);                                      \
        }                                                                                      \
    } while (0)

#define ASSERT_MSG(condition, format, ...)                                                     \
    do {                                                                                       \
        if (!(condition)) [[unlikely]] {                                                       \
            LOG_CRITICAL(Debug, "Assertion Failed!\n" format __VA_OPT__(, ) __VA_ARGS__);      \
            assert_fail_impl();                                                                \
        }                                                                                      \
    } while (0)

#define UNREACHABLE()                                                                          \
    do {                                                                                       \
        LOG_CRITICAL(Debug, "Unreachable code!");                                              \
        unreachable_impl();                                                                    \
    } while (0)

#define UNREACHABLE_MSG(format, ...)                                                           \
    do {                                                                                       \
        LOG_CRITICAL(Debug, "Unreachable code!\n" format __VA_OPT__(, ) __VA_ARGS__);          \
        unreachable_impl();                                                                    \
    } while (0)

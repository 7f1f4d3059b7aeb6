/*
 * Wraps the pthread, scheduler and nanosleep calls that act on the calling thread. A refused name
 * is logged, a refused idle class falls back to a nice value, and a sleep that fails for a reason
 * other than a signal simply ends. SetThreadName and SetCurrentThreadRealtime are empty, so
 * callers need no platform check around them.
 */
#include "common/thread.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <string_view>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "common/string_util.h"

namespace Common {
namespace {
constexpr std::size_t MaxThreadNameBytes = 15;
namespace thread {
constexpr u64 NanosPerSecond = 1'000'000'000;
} // namespace thread
} // namespace

void SetCurrentThreadName(const char* name) {
    // Linux refuses a name longer than 16 bytes with its terminator, so a long name is shortened
    // here instead of failing.
    const std::string cut{std::string_view{name}.substr(0, MaxThreadNameBytes)};
    if (const int error = ::pthread_setname_np(::pthread_self(), cut.c_str()); error != 0) {
        // pthread calls return their error instead of setting errno, where GetLastErrorMsg looks.
        errno = error;
        LOG_ERROR(Common, "Failed to set thread name to '{}': {}", cut, GetLastErrorMsg());
    }
}

std::string GetCurrentThreadName() {
    std::array<char, 256> name{};
    if (::pthread_getname_np(::pthread_self(), name.data(), name.size()) != 0) {
        return "<unknown name>";
    }
    return name.data();
}

void SetThreadName(void*, const char*) {}

void SetCurrentThreadPriority(ThreadPriority priority) {
    const int highest = ::sched_get_priority_max(SCHED_OTHER);
    const int lowest = ::sched_get_priority_min(SCHED_OTHER);
    const u32 level = std::max(static_cast<u32>(priority) + 1, 4u);
    sched_param param{};
    if (highest > lowest) {
        param.sched_priority =
            lowest + static_cast<int>(static_cast<u32>(highest - lowest) * level / 4);
    } else {
        param.sched_priority =
            lowest - static_cast<int>(static_cast<u32>(lowest - highest) * level / 4);
    }
    ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &param);
}

void SetCurrentThreadIdle() {
    const sched_param param{};
    if (::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param) != 0) {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    }
}

void SetCurrentThreadRealtime(std::chrono::nanoseconds) {}

bool AccurateSleep(std::chrono::nanoseconds duration, std::chrono::nanoseconds* remaining,
                   bool interruptible) {
    if (remaining != nullptr) {
        *remaining = std::chrono::nanoseconds{0};
    }
    // Tested before the cast to u64, which would turn -1 ns into centuries.
    if (duration.count() < 0) {
        return true;
    }
    const auto total = static_cast<u64>(duration.count());
    // nanosleep wants less than a second in tv_nsec: 1,500,000,000 ns becomes 1 s and 500,000,000
    // ns.
    timespec request{static_cast<time_t>(total / thread::NanosPerSecond),
                     static_cast<long>(total % thread::NanosPerSecond)};
    timespec unslept{};
    while (::nanosleep(&request, &unslept) != 0) {
        if (errno != EINTR) {
            return true;
        }
        if (interruptible) {
            if (remaining != nullptr) {
                *remaining = std::chrono::seconds{unslept.tv_sec} +
                             std::chrono::nanoseconds{unslept.tv_nsec};
            }
            return false;
        }
        // Only the unslept part is asked for again, so repeated signals do not start the full
        // duration over.
        request = unslept;
    }
    return true;
}

} // namespace Common

// A thread that announces its own sleep blocks on a 32-bit word through the
// kernel's futex, with no spinning of its own first, and is woken through it.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "common/types.h"

namespace Common {

static_assert(sizeof(std::atomic<u32>) == sizeof(u32) && std::atomic<u32>::is_always_lock_free);

// Blocks while `word` holds `expected`; returns at once when it does not,
// when woken, on a signal, or spuriously: the caller checks again.
inline void FutexWait(const std::atomic<u32>& word, u32 expected) {
    syscall(SYS_futex, reinterpret_cast<const u32*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

// Wakes up to `count` threads blocked on `word`.
inline void FutexWake(const std::atomic<u32>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<const u32*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr,
            nullptr, 0);
}

} // namespace Common

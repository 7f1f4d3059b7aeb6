// Per-thread bookkeeping that lets one thread take a lock recursively. A
// wrapper calls IncrementRecursiveLock before taking its real lock and takes
// it only on true; it calls DecrementRecursiveLock on release and releases
// the real lock only on true.
#pragma once

#include <unordered_map>

#include "common/types.h"

namespace Common::Detail {

enum class RecursiveLockType : u32 {
    None = 0,
    // The rasterizer's mapping look-up.
    Shared = 1,
};

struct RecursiveLockState {
    RecursiveLockType type = RecursiveLockType::None;
    s32 count = 0;
};

// Keyed by the lock's address; an entry exists only while the thread holds the lock.
extern thread_local std::unordered_map<void*, RecursiveLockState> g_recursive_locks;

// True when the calling thread did not hold `mutex` before. Holding it with
// another kind is an assertion failure.
bool IncrementRecursiveLock(void* mutex, RecursiveLockType type);
// True when the calling thread no longer holds `mutex`. A release without a
// hold, or of another kind, is an assertion failure.
bool DecrementRecursiveLock(void* mutex, RecursiveLockType type);

} // namespace Common::Detail

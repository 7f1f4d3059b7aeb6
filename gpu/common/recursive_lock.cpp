#include "common/recursive_lock.h"

#include "common/assert.h"

namespace Common::Detail {

thread_local std::unordered_map<void*, RecursiveLockState> g_recursive_locks;

bool IncrementRecursiveLock(void* mutex, RecursiveLockType type) {
    RecursiveLockState& state = g_recursive_locks[mutex];
    if (state.count == 0) {
        ASSERT(state.type == RecursiveLockType::None);
        state.type = type;
    } else {
        ASSERT(state.type == type);
    }
    return state.count++ == 0;
}

bool DecrementRecursiveLock(void* mutex, RecursiveLockType type) {
    RecursiveLockState& state = g_recursive_locks[mutex];
    ASSERT(state.type == type && state.count > 0);
    if (--state.count == 0) {
        g_recursive_locks.erase(mutex);
        return true;
    }
    return false;
}

} // namespace Common::Detail

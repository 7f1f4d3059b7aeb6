#include "common/recursive_lock.h"

#include "common/assert.h"

namespace Common::Detail {

thread_local std::unordered_map<void*, RecursiveLockState> g_recursive_locks;

namespace {

// The node of the entry the thread last removed: an outermost acquisition
// takes it back instead of allocating, so a lock taken and released over
// and over costs no heap traffic.
thread_local std::unordered_map<void*, RecursiveLockState>::node_type spare_node;

RecursiveLockState& AddZeroState(void* mutex) {
    if (spare_node.empty()) {
        return g_recursive_locks[mutex];
    }
    spare_node.key() = mutex;
    spare_node.mapped() = {};
    return g_recursive_locks.insert(std::move(spare_node)).position->second;
}

} // namespace

bool IncrementRecursiveLock(void* mutex, RecursiveLockType type) {
    const auto it = g_recursive_locks.find(mutex);
    RecursiveLockState& state = it != g_recursive_locks.end() ? it->second : AddZeroState(mutex);
    if (state.count == 0) {
        ASSERT(state.type == RecursiveLockType::None);
        state.type = type;
    } else {
        ASSERT(state.type == type);
    }
    return state.count++ == 0;
}

bool DecrementRecursiveLock(void* mutex, RecursiveLockType type) {
    // A missing entry would be a zero state, which fails the check too.
    const auto it = g_recursive_locks.find(mutex);
    ASSERT(it != g_recursive_locks.end() && it->second.type == type && it->second.count > 0);
    if (--it->second.count == 0) {
        spare_node = g_recursive_locks.extract(it);
        return true;
    }
    return false;
}

} // namespace Common::Detail

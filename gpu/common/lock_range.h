// Locking a contiguous run of mutexes without deadlock: a thread never blocks
// on one lock of the run while it holds another, so threads locking
// overlapping runs cannot wait on each other in a cycle.
#pragma once

#include <iterator>

namespace Common {

// Takes every lock of [first, last) without blocking. Returns last when all
// are now held; otherwise holds none and returns the first lock it could not take.
template <typename It>
It TryLockRange(It first, It last) {
    for (It it = first; it != last; ++it) {
        if (!it->try_lock()) {
            for (It taken = first; taken != it; ++taken) {
                taken->unlock();
            }
            return it;
        }
    }
    return last;
}

template <typename It>
void UnlockRange(It first, It last) {
    for (It it = first; it != last; ++it) {
        it->unlock();
    }
}

// Takes every lock of [first, last), blocking as needed. The caller releases them.
template <typename It>
void LockRange(It first, It last) {
    if (first == last) {
        return;
    }
    It next = std::next(first);
    bool lead_with_first = true;
    for (;;) {
        if (lead_with_first) {
            first->lock();
            const It failed = TryLockRange(std::next(first), last);
            if (failed == last) {
                return;
            }
            first->unlock();
            next = failed;
            lead_with_first = false;
            continue;
        }
        // Lead with the lock that failed: wait for it (and the rest of the run)
        // while holding nothing before it, then try the locks in front.
        LockRange(next, last);
        if (!first->try_lock()) {
            UnlockRange(next, last);
            next = std::next(first);
            lead_with_first = true;
            continue;
        }
        const It failed = TryLockRange(std::next(first), next);
        if (failed == next) {
            return;
        }
        first->unlock();
        UnlockRange(next, last);
        next = failed;
    }
}

} // namespace Common

/*
 * One atomic flag is the lock: test_and_set returns the previous value, so false means the caller
 * just took it.
 */
#include "common/spin_lock.h"

#include <immintrin.h>

namespace Common {

void SpinLock::lock() {
    while (locked.test_and_set(std::memory_order_seq_cst)) {
        _mm_pause();
    }
}

void SpinLock::unlock() {
    locked.clear(std::memory_order_release);
}

bool SpinLock::try_lock() {
    return !locked.test_and_set(std::memory_order_seq_cst);
}

} // namespace Common

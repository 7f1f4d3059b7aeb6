/*
 * Replaces malloc, calloc and realloc for the process with versions that add one to a process-wide
 * atomic and to a per-thread counter, then forward to glibc, so a request counts even if it fails.
 * Address and thread sanitizer builds get no replacements: both counts stay at zero there, and
 * CountingAllocations returns false to tell callers so.
 */
#include <atomic>
#include <cstddef>

#include "support/allocation_counter.h"

namespace {

// Relaxed order is enough because the count publishes no other data.
std::atomic<u64> allocations{0};
// The executable's own initial-exec slot: reading it never allocates.
thread_local u64 thread_allocations = 0;

} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

namespace ZyrnBench {
bool CountingAllocations() {
    return false;
}
} // namespace ZyrnBench

#else

// glibc's own entry points; free needs no hook.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);

void* malloc(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    ++thread_allocations;
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    ++thread_allocations;
    return __libc_calloc(count, size);
}

// One call adds one, whether the block grows in place or moves.
void* realloc(void* pointer, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    ++thread_allocations;
    return __libc_realloc(pointer, size);
}
}

namespace ZyrnBench {
bool CountingAllocations() {
    return true;
}
} // namespace ZyrnBench

#endif

namespace ZyrnBench {

u64 Allocations() {
    return allocations.load(std::memory_order_relaxed);
}

u64 ThreadAllocations() {
    return thread_allocations;
}

} // namespace ZyrnBench

// ZyrnCopy: the process-wide pool of host threads for CPU-side copies between
// guest memory and GPU-visible buffers, so that the threads walking the
// command stream and recording GPU work do not stall on large copies.
//
// When the pool is disabled (no workers, or bit 17 of the engine's disabled-
// optimisation mask) every call does its work on the calling thread at once,
// so callers use the same calls either way. Jobs, loop bodies and callbacks
// must not throw.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>

#include "common/types.h"

namespace ZyrnCopy {

// One copy order. The pool reads only `run` and `size`; the other fields
// belong to the producer and are passed back to `run`.
struct Item {
    void (*run)(const Item& item);
    void* cache;
    u64 guest_address;
    u8* host_pointer;
    u64 size;
    void* buffer;
};
static_assert(std::is_trivially_copyable_v<Item> && sizeof(Item) == 48);

// The pool has a worker and the engine has not switched it off. The mask is
// read at every call.
bool Enabled();

// Queues `job` for a worker.
void Async(std::function<void()> job);

// Appends `item` to the calling thread's batch; a batch of 256 items or
// 512 KiB goes to the workers as one job.
void QueueCopy(const Item& item);

// Sends the calling thread's batch, when it holds an item, as one job.
void FlushBatch();

// Runs `callback` once every job queued before it, by any thread, has
// finished, and after every callback registered before it. Flushes the
// caller's batch first. Callbacks run one at a time, in registration order,
// on a worker or on a thread inside WaitAsync.
void AfterCopies(std::function<void()> callback);

// Calls body(i) for every i below `count`, spread over the caller and the
// workers, in no fixed order; returns when all calls have finished. Called
// from inside a job or loop of the pool it runs serially on that thread.
void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

// Returns when no job is queued or running and no callback is pending. Runs
// the caller's own batch first, then helps with queued jobs while it waits.
void WaitAsync();

namespace Detail {
// Workers for `cpu_count` CPUs: ZYRN_COPY_THREADS (`copy_threads`, null when
// unset) when given, capped at 16, none for 0, less or not a number;
// otherwise cpu_count / 4, from 1 to 4.
u32 WorkerCount(u32 cpu_count, const char* copy_threads);
} // namespace Detail

} // namespace ZyrnCopy

// A small pool of threads with a bounded two-level task queue: the pipeline
// cache's capture and compile workers. Priority tasks start before normal
// ones; a full or stopped pool refuses work at once instead of blocking the
// caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/types.h"

namespace Vulkan {

class AsyncCompiler {
public:
    struct Task {
        std::function<void()> fn;
        s64 enqueued_at; // steady clock, nanoseconds
    };

    // Called first on every worker thread with its number.
    using StartFunc = std::function<void(u32 worker)>;

    // Starts `threads` workers; the queues hold at most `max_pending` tasks
    // together.
    AsyncCompiler(u32 threads, u64 max_pending, StartFunc on_start);
    // Stops the pool and joins its threads.
    ~AsyncCompiler();

    AsyncCompiler(const AsyncCompiler&) = delete;
    AsyncCompiler& operator=(const AsyncCompiler&) = delete;

    // Queues `fn`; false, with `fn` left untouched, when the pool is stopped
    // or full. Any thread.
    bool Enqueue(std::function<void()>&& fn, bool priority);

    // Refuses further work and returns once every queued task has run and
    // every thread has ended. Not from a worker of this pool.
    void Stop();

    // Whether Enqueue would accept a task now, for submitters that test
    // before they build one.
    bool CanAccept();
    // Tasks in both queues.
    u64 QueuedTasks();
    // The summed queueing delay since the last call, in nanoseconds.
    u64 TakeWaitNs() {
        return wait_ns.exchange(0, std::memory_order_relaxed);
    }
    u32 NumWorkers() const {
        return static_cast<u32>(workers.size());
    }

    // On a worker: its number within its pool. Not read outside the pools.
    static inline thread_local u32 worker_index = 0;

private:
    void WorkerLoop(u32 index, StartFunc on_start);
    bool AcceptsLocked() const;

    const u64 max_pending;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> queue;          // guarded by mutex
    std::deque<Task> priority_queue; // guarded by mutex
    std::atomic<u64> wait_ns{0};
    bool stop = false; // guarded by mutex; set once
    std::vector<std::thread> workers;
};

// Processors the process may run on: its affinity set, else the hardware
// concurrency; at least 1.
u32 CountUsableProcessors();
// Compile workers for `processors`: half of them, 1 to 6.
u32 CompileWorkerCount(u32 processors);
// Capture workers for `processors`: 2 from 8 processors on, else 1.
u32 CaptureWorkerCount(u32 processors);

} // namespace Vulkan

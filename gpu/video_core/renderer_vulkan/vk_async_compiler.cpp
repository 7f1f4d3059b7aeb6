/*
 * Runs queued tasks on a fixed set of worker threads and derives worker counts from the processors
 * available. Enqueue puts a task in one of two queues under the mutex and wakes a worker, whose
 * WorkerLoop runs it unlocked. Stop refuses new tasks, lets the workers drain both queues, then
 * joins them.
 */
#include "video_core/renderer_vulkan/vk_async_compiler.h"

#include <algorithm>
#include <chrono>

#include <sched.h>

namespace Vulkan {

namespace {

constexpr u32 MaxCompileWorkers = 6;
constexpr u32 ProcessorsForTwoCaptureWorkers = 8;

s64 SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

AsyncCompiler::AsyncCompiler(u32 threads, u64 max_pending_, StartFunc on_start)
    : max_pending{max_pending_} {
    workers.reserve(threads);
    for (u32 i = 0; i < threads; ++i) {
        workers.emplace_back([this, i, on_start] { WorkerLoop(i, on_start); });
    }
}

AsyncCompiler::~AsyncCompiler() {
    Stop();
}

// The caller must hold the mutex. The limit covers both queues together but not tasks already
// running, which have left their queue.
bool AsyncCompiler::AcceptsLocked() const {
    return !stop && queue.size() + priority_queue.size() < max_pending;
}

// The answer can be outdated once the lock is released, so Enqueue checks again.
bool AsyncCompiler::CanAccept() {
    std::scoped_lock lock{mutex};
    return AcceptsLocked();
}

u64 AsyncCompiler::QueuedTasks() {
    std::scoped_lock lock{mutex};
    return queue.size() + priority_queue.size();
}

bool AsyncCompiler::Enqueue(std::function<void()>&& fn, bool priority) {
    {
        std::scoped_lock lock{mutex};
        // A refused fn has not been moved from, so the caller still owns it.
        if (!AcceptsLocked()) {
            return false;
        }
        (priority ? priority_queue : queue).push_back(Task{std::move(fn), SteadyNowNs()});
    }
    cv.notify_one();
    return true;
}

void AsyncCompiler::Stop() {
    {
        std::scoped_lock lock{mutex};
        stop = true;
    }
    cv.notify_all();
    for (std::thread& worker : workers) {
        // Skips threads already joined, since the destructor calls Stop again after an explicit
        // one.
        if (worker.joinable()) {
            worker.join();
        }
    }
}

void AsyncCompiler::WorkerLoop(u32 index, StartFunc on_start) {
    worker_index = index;
    if (on_start) {
        on_start(index);
    }
    std::unique_lock lock{mutex};
    while (true) {
        cv.wait(lock, [this] { return stop || !queue.empty() || !priority_queue.empty(); });
        // Reached with both queues empty only when stop is set, so accepted tasks still run before
        // the worker exits.
        if (queue.empty() && priority_queue.empty()) {
            return;
        }
        std::deque<Task>& source = priority_queue.empty() ? queue : priority_queue;
        Task task = std::move(source.front());
        source.pop_front();
        wait_ns.fetch_add(static_cast<u64>(SteadyNowNs() - task.enqueued_at),
                          std::memory_order_relaxed);
        lock.unlock();
        task.fn();
        // The task's captures die here, outside the lock.
        task.fn = nullptr;
        lock.lock();
    }
}

u32 CountUsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    s64 count = 0;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        count = CPU_COUNT(&set);
    } else {
        // hardware_concurrency may return 0, which the max below raises to 1.
        count = std::thread::hardware_concurrency();
    }
    return static_cast<u32>(std::max<s64>(count, 1));
}

u32 CompileWorkerCount(u32 processors) {
    // Half the processors, within 1 to 6: 1 gives 1, 8 gives 4, 16 gives 6.
    return std::clamp(processors / 2, 1u, MaxCompileWorkers);
}

u32 CaptureWorkerCount(u32 processors) {
    return processors >= ProcessorsForTwoCaptureWorkers ? 2 : 1;
}

} // namespace Vulkan

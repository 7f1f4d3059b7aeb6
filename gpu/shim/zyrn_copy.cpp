/*
 * Runs copy work on a small set of worker threads fed by one mutex-guarded job queue. QueueCopy
 * gathers items in a batch private to the calling thread, and FlushBatch turns that batch into one
 * job. Jobs are counted into groups: AfterCopies closes the open group with its callback, which
 * runs once that group and all earlier ones have no job left. ParallelFor bypasses the queue and
 * publishes a shared loop from which caller and workers claim indices. WaitAsync lends the calling
 * thread to the queue until everything has drained.
 */
#include "shim/zyrn_copy.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

#include "common/thread.h"
#include "core/runtime.h"

namespace ZyrnCopy {
namespace {

constexpr std::size_t BatchItems = 256;
constexpr u64 BatchBytes = 512_KiB;
constexpr u32 MaxWorkers = 16;
constexpr u32 MaxDefaultWorkers = 4;
constexpr u32 CpusPerDefaultWorker = 4;
constexpr std::size_t AffinityMaskBytes = 128;

u32 AffinityCpuCount() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    static_assert(sizeof(mask) == AffinityMaskBytes);
    // Counts the CPUs the calling thread may run on, which can be fewer than the machine has. The
    // fallback needs its own minimum because hardware_concurrency may return 0.
    if (::sched_getaffinity(0, AffinityMaskBytes, &mask) == 0) {
        return std::max(CPU_COUNT(&mask), 1);
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

struct Job {
    std::function<void()> run;
    u64 group; // the group that was open when the job was queued
};

// Callbacks wait in a group until every job counted into it, and every
// earlier group, has finished.
struct Group {
    s64 pending = 0;
    std::vector<std::function<void()>> callbacks;
};

struct ParallelLoop {
    ParallelLoop(const std::function<void(std::size_t)>& body_, std::size_t count_)
        : body{body_}, count{count_} {}

    // Claims and runs indices until none is left.
    void Work() {
        // Each fetch_add hands out a distinct index, so no index runs twice. The counter ends
        // above count, as every participant draws one surplus index before it stops.
        for (std::size_t index = next.fetch_add(1); index < count; index = next.fetch_add(1)) {
            body(index);
            // Counts finished calls, not claimed ones. The release pairs with the acquire in
            // RunLoop, so the caller sees everything the bodies wrote.
            finished.fetch_add(1, std::memory_order_release);
        }
    }

    // Held by reference to the caller's function. A worker that arrives after RunLoop has returned
    // draws an index past the end and never touches it.
    const std::function<void(std::size_t)>& body;
    const std::size_t count;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
};

struct ThreadBatch {
    std::vector<Item> items;
    u64 bytes = 0;
};

thread_local ThreadBatch t_batch;
// Set while the thread runs a pool job or takes part in a parallel loop.
thread_local bool t_in_pool_job = false;

// Marks the thread for ParallelFor, which then runs serially. The earlier value is restored, so an
// inner scope does not clear the mark of an outer one.
class InPoolJob {
public:
    InPoolJob() : saved{t_in_pool_job} {
        t_in_pool_job = true;
    }
    ~InPoolJob() {
        t_in_pool_job = saved;
    }
    InPoolJob(const InPoolJob&) = delete;
    InPoolJob& operator=(const InPoolJob&) = delete;

private:
    bool saved;
};

class Pool {
public:
    Pool() {
        const u32 count = Detail::WorkerCount(AffinityCpuCount(), std::getenv("ZYRN_COPY_THREADS"));
        // The open group must exist before the first job is queued, since Queue and Attach use
        // groups.back() unchecked.
        groups.emplace_back();
        workers.reserve(count);
        for (u32 i = 0; i < count; ++i) {
            workers.emplace_back([this, i] { WorkerLoop(i); });
        }
    }

    // Jobs still queued and callbacks still waiting are dropped unrun.
    ~Pool() {
        {
            std::scoped_lock lock{mutex};
            stop = true;
        }
        wake.notify_all();
        for (std::thread& worker : workers) {
            worker.join();
        }
    }

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    bool HasWorkers() const {
        return !workers.empty();
    }

    void Queue(std::function<void()> job) {
        {
            std::scoped_lock lock{mutex};
            ++groups.back().pending;
            ++total_pending;
            jobs.push_back({std::move(job), OpenGroupNumber()});
        }
        wake.notify_one();
    }

    // Returns false when the callback must run on the caller at once.
    bool Attach(std::function<void()>& callback) {
        std::scoped_lock lock{mutex};
        // Nothing is outstanding only if the sole group is empty and no thread is draining; during
        // a drain, earlier callbacks may still be running. On false the callback has not been
        // moved from, so AfterCopies can still call it.
        if (groups.size() == 1 && groups.back().pending == 0 && !draining) {
            return false;
        }
        groups.back().callbacks.push_back(std::move(callback));
        // Closes the group just given the callback. Later jobs count into the new one and so
        // cannot delay this callback.
        groups.emplace_back();
        return true;
    }

    void RunLoop(const std::function<void(std::size_t)>& body, std::size_t count) {
        // Shared ownership, because a worker may still be drawing its last index when this
        // function returns.
        const auto loop = std::make_shared<ParallelLoop>(body, count);
        {
            std::scoped_lock lock{mutex};
            current_loop = loop;
            ++loop_generation;
        }
        wake.notify_all();
        {
            InPoolJob in_job;
            loop->Work();
        }
        // All indices are claimed by now, but workers may still be inside their last bodies.
        while (loop->finished.load(std::memory_order_acquire) != count) {
            std::this_thread::yield();
        }
        std::scoped_lock lock{mutex};
        // Another thread may have published its own loop meanwhile; clearing that one would hide
        // it from the workers. A replaced loop still completes, since its caller works through it
        // alone if need be.
        if (current_loop == loop) {
            current_loop.reset();
        }
    }

    void HelpUntilIdle() {
        std::unique_lock lock{mutex};
        // total_pending includes jobs running on other threads, and draining covers callbacks
        // already taken out of their group. A job or callback must not wait here, as it would be
        // waiting for its own end.
        while (total_pending != 0 || groups.size() != 1 || draining) {
            if (jobs.empty()) {
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
                continue;
            }
            RunFrontJob(lock);
        }
    }

private:
    u64 OpenGroupNumber() const {
        // Numbers keep counting across retired groups: with 3 retired and 2 in the deque, the open
        // group is 4, found later at index 4 - 3 = 1.
        return retired_groups + groups.size() - 1;
    }

    void WorkerLoop(u32 index) {
        Common::SetCurrentThreadName(("zyrn:Copy" + std::to_string(index)).c_str());
        u64 joined_generation = 0;
        std::unique_lock lock{mutex};
        while (!stop) {
            if (!jobs.empty()) {
                RunFrontJob(lock);
                continue;
            }
            // Queued jobs come first. The generation check keeps a worker from rejoining a loop it
            // has already exhausted, which stays published until its caller clears it.
            if (current_loop && loop_generation != joined_generation) {
                joined_generation = loop_generation;
                std::shared_ptr<ParallelLoop> loop = current_loop;
                lock.unlock();
                {
                    InPoolJob in_job;
                    loop->Work();
                }
                lock.lock();
                continue;
            }
            wake.wait(lock);
        }
    }

    // Called with the lock held; runs the front job without it.
    void RunFrontJob(std::unique_lock<std::mutex>& lock) {
        Job job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        {
            InPoolJob in_job;
            job.run();
        }
        // Destroys the job's captures outside the lock and before the job counts as finished, so
        // they are gone when WaitAsync returns.
        job.run = nullptr;
        lock.lock();
        // The index is valid because a group with a pending job is never retired.
        --groups[job.group - retired_groups].pending;
        --total_pending;
        RetireGroups(lock);
    }

    // Runs the callbacks of finished groups in order. Only one thread drains
    // at a time; others leave the work to it. The open group is never
    // retired, so a callback never runs before the jobs queued ahead of it.
    void RetireGroups(std::unique_lock<std::mutex>& lock) {
        if (draining) {
            return;
        }
        draining = true;
        for (;;) {
            std::vector<std::function<void()>> ready;
            while (groups.size() >= 2 && groups.front().pending == 0) {
                for (auto& callback : groups.front().callbacks) {
                    ready.push_back(std::move(callback));
                }
                groups.pop_front();
                ++retired_groups;
            }
            if (ready.empty()) {
                break;
            }
            // The lock is released so that callbacks may queue more work. Jobs finishing meanwhile
            // leave their groups alone, and the next pass picks those groups up.
            lock.unlock();
            for (const auto& callback : ready) {
                callback();
            }
            lock.lock();
        }
        draining = false;
    }

    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex:
    std::deque<Job> jobs;
    std::deque<Group> groups; // never empty; the last is the open group
    u64 retired_groups = 0;
    s64 total_pending = 0;
    bool draining = false;
    bool stop = false;
    std::shared_ptr<ParallelLoop> current_loop;
    u64 loop_generation = 0;
};

Pool& Instance() {
    static Pool pool;
    return pool;
}

void RunItems(const std::vector<Item>& items) {
    for (const Item& item : items) {
        item.run(item);
    }
}

} // namespace

namespace Detail {
u32 WorkerCount(u32 cpu_count, const char* copy_threads) {
    if (copy_threads != nullptr) {
        char* end = nullptr;
        const long requested = std::strtol(copy_threads, &end, 10);
        // No digits, zero or a negative number means no workers. "40" gives 16 and "8x" gives 8,
        // as parsing stops at the first non-digit.
        if (end == copy_threads || requested <= 0) {
            return 0;
        }
        return static_cast<u32>(std::min<long>(requested, MaxWorkers));
    }
    // 6 CPUs give 1 worker, 12 give 3 and 64 give 4.
    return std::clamp(cpu_count / CpusPerDefaultWorker, 1u, MaxDefaultWorkers);
}
} // namespace Detail

bool Enabled() {
    return Instance().HasWorkers() &&
           !Core::IsOptimizationDisabled(Core::DisabledOptimization::HostCopyPool);
}

void Async(std::function<void()> job) {
    if (!Enabled()) {
        job();
        return;
    }
    Instance().Queue(std::move(job));
}

void QueueCopy(const Item& item) {
    if (!Enabled()) {
        item.run(item);
        return;
    }
    t_batch.items.push_back(item);
    t_batch.bytes += item.size;
    // Checked after adding, so eight items of 64 KiB leave as one job and a single item of 512 KiB
    // or more leaves at once.
    if (t_batch.bytes >= BatchBytes || t_batch.items.size() >= BatchItems) {
        FlushBatch();
    }
}

void FlushBatch() {
    if (t_batch.items.empty()) {
        return;
    }
    // std::function needs a copyable callable, so the job captures a shared pointer and the items
    // themselves are not copied with it.
    auto items = std::make_shared<std::vector<Item>>(std::move(t_batch.items));
    t_batch.items = {};
    t_batch.items.reserve(BatchItems);
    t_batch.bytes = 0;
    Async([items] { RunItems(*items); });
}

void AfterCopies(std::function<void()> callback) {
    FlushBatch();
    if (!Instance().Attach(callback)) {
        callback();
    }
}

void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 0) {
        return;
    }
    // Inside a pool job the indices run in ascending order on this thread, without waiting for
    // other workers.
    if (count == 1 || t_in_pool_job || !Enabled()) {
        for (std::size_t i = 0; i < count; ++i) {
            body(i);
        }
        return;
    }
    Instance().RunLoop(body, count);
}

void WaitAsync() {
    // The batch is not in the queue yet, so HelpUntilIdle alone would miss it.
    RunItems(t_batch.items);
    t_batch.items.clear();
    t_batch.bytes = 0;
    Instance().HelpUntilIdle();
}

} // namespace ZyrnCopy

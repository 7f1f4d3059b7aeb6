/*
 * Exercises the worker pool through its public calls: the queue limit, priority order, shutdown,
 * worker numbering, wait-time totals and worker counts. Where a test needs a known queue state, it
 * parks the workers inside Gate tasks, so that whatever is enqueued next stays queued until
 * Release. Stop, or the pool's destruction, then ends the tasks, and only after that are the
 * recorded results compared.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_async_compiler.h"

namespace {

using Vulkan::AsyncCompiler;
using namespace std::chrono_literals;

// Holds a pool's only worker inside a task until released.
class Gate {
public:
    // The task captures `this`, so the gate has to outlive it. It can run once per gate: a second
    // set_value on the same promise throws.
    std::function<void()> Blocker() {
        return [this] {
            entered.set_value();
            release_future.wait();
        };
    }
    void WaitEntered() {
        entered_future.wait();
    }
    void Release() {
        release.set_value();
    }

private:
    std::promise<void> entered;
    // Members initialise in declaration order, so each promise has to stand before the future
    // taken from it.
    std::shared_future<void> entered_future{entered.get_future().share()};
    std::promise<void> release;
    std::shared_future<void> release_future{release.get_future().share()};
};

TEST(AsyncCompiler, RefusesPastTheSharedLimitUntilATaskIsTaken) {
    constexpr u64 Limit = 64;
    Gate gate;
    AsyncCompiler pool{1, Limit, {}};
    ASSERT_TRUE(pool.Enqueue(gate.Blocker(), false));
    // Without this wait the blocker might still be queued and use up one of the 64 places, and the
    // loop below would be refused early.
    gate.WaitEntered();

    std::atomic<u32> ran{0};
    for (u64 i = 0; i < Limit; ++i) {
        // Both queues count against the one limit.
        ASSERT_TRUE(pool.Enqueue([&] { ++ran; }, i % 2 == 0)) << i;
    }
    bool kept = false;
    // A named std::function lets the test look at it after the call; a lambda would be converted
    // to a temporary and show nothing.
    std::function<void()> refused = [&kept] { kept = true; };
    EXPECT_FALSE(pool.Enqueue(std::move(refused), false));
    EXPECT_TRUE(static_cast<bool>(refused)) << "a refused task stays with its submitter";
    EXPECT_FALSE(pool.Enqueue([] {}, true));
    EXPECT_FALSE(pool.CanAccept());
    EXPECT_EQ(pool.QueuedTasks(), Limit);

    gate.Release();
    // Once the worker has taken one more task there is room again.
    while (pool.QueuedTasks() == Limit) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(pool.Enqueue([&] { ++ran; }, false));
    pool.Stop();
    // The 64 queued tasks and the one accepted after the release.
    EXPECT_EQ(ran.load(), Limit + 1);
}

TEST(AsyncCompiler, PriorityTasksStartBeforeQueuedNormalOnes) {
    Gate gate;
    AsyncCompiler pool{1, 64, {}};
    ASSERT_TRUE(pool.Enqueue(gate.Blocker(), false));
    gate.WaitEntered();

    std::mutex mutex;
    std::vector<int> order;
    const auto record = [&](int id) {
        return [&, id] {
            std::scoped_lock lock{mutex};
            order.push_back(id);
        };
    };
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(pool.Enqueue(record(i), false));
    }
    ASSERT_TRUE(pool.Enqueue(record(100), true));
    ASSERT_TRUE(pool.Enqueue(record(101), true));
    gate.Release();
    // `order` is destroyed before `pool`, so the worker has to be finished with it by here.
    pool.Stop();
    EXPECT_EQ(order, (std::vector<int>{100, 101, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(AsyncCompiler, StopRunsEveryQueuedTaskThenRefuses) {
    std::atomic<u32> ran{0};
    AsyncCompiler pool{2, 64, {}};
    for (u32 i = 0; i < 20; ++i) {
        ASSERT_TRUE(pool.Enqueue(
            [&] {
                // Twenty tasks of 1 ms on two workers take about 10 ms, so Stop is called while
                // some are still queued.
                std::this_thread::sleep_for(1ms);
                ++ran;
            },
            i % 3 == 0));
    }
    pool.Stop();
    EXPECT_EQ(ran.load(), 20u) << "Stop returned before the last task ended";
    EXPECT_FALSE(pool.Enqueue([] {}, false));
    EXPECT_FALSE(pool.CanAccept());
    pool.Stop(); // a second stop finds nothing to join
}

TEST(AsyncCompiler, StopWakesSleepingWorkers) {
    AsyncCompiler pool{3, 8, {}};
    std::this_thread::sleep_for(10ms); // let every worker fall asleep
    // Stop runs on another thread so that a missed wake-up is reported after ten seconds.
    auto stopped = std::async(std::launch::async, [&] { pool.Stop(); });
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
}

TEST(AsyncCompiler, WorkersKnowTheirNumberAndStartHook) {
    std::mutex mutex;
    std::vector<u32> started;
    std::vector<u32> indices;
    {
        Gate gates[3]; // outlive the pool's tasks
        AsyncCompiler pool{3, 8, [&](u32 worker) {
                               std::scoped_lock lock{mutex};
                               started.push_back(worker);
                           }};
        for (Gate& gate : gates) {
            ASSERT_TRUE(pool.Enqueue(
                [&, blocker = gate.Blocker()] {
                    {
                        std::scoped_lock lock{mutex};
                        indices.push_back(AsyncCompiler::worker_index);
                    }
                    // Called outside the lock: a worker blocked while holding the mutex would keep
                    // the others from reaching their gates.
                    blocker();
                },
                false));
        }
        // Three blocking tasks can only all start on three different workers.
        for (Gate& gate : gates) {
            gate.WaitEntered();
        }
        for (Gate& gate : gates) {
            gate.Release();
        }
    }
    // The pool is gone by now, so the vectors can be read without the lock; sorting removes the
    // chance order of the threads.
    std::sort(started.begin(), started.end());
    std::sort(indices.begin(), indices.end());
    EXPECT_EQ(started, (std::vector<u32>{0, 1, 2}));
    EXPECT_EQ(indices, (std::vector<u32>{0, 1, 2}));
}

TEST(AsyncCompiler, WaitTimeAddsQueueingDelayAndResetsWhenTaken) {
    Gate gate;
    AsyncCompiler pool{1, 8, {}};
    ASSERT_TRUE(pool.Enqueue(gate.Blocker(), false));
    gate.WaitEntered();
    // Drops the time the blocker itself spent queued, so that only the two tasks below count.
    pool.TakeWaitNs();
    ASSERT_TRUE(pool.Enqueue([] {}, false));
    ASSERT_TRUE(pool.Enqueue([] {}, false));
    std::this_thread::sleep_for(20ms);
    gate.Release();
    pool.Stop();
    // Both queued tasks waited at least the 20 ms the worker was held.
    EXPECT_GE(pool.TakeWaitNs(), 2 * 20'000'000u);
    EXPECT_EQ(pool.TakeWaitNs(), 0u);
}

TEST(AsyncCompiler, WorkerCountsFollowTheProcessorCount) {
    struct Case {
        u32 processors;
        u32 compile;
        u32 capture;
    };
    // The compile column is half the processors rounded down, kept within 1 and 6: 7 gives 3, 64
    // gives 6.
    for (const Case& c : {Case{1, 1, 1}, Case{2, 1, 1}, Case{4, 2, 1}, Case{7, 3, 1},
                          Case{8, 4, 2}, Case{12, 6, 2}, Case{64, 6, 2}}) {
        EXPECT_EQ(Vulkan::CompileWorkerCount(c.processors), c.compile) << c.processors;
        EXPECT_EQ(Vulkan::CaptureWorkerCount(c.processors), c.capture) << c.processors;
    }
}

} // namespace

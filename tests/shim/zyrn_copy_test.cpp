/*
 * Exercises the copy pool through its public calls: Async jobs, items batched by QueueCopy,
 * AfterCopies callbacks and ParallelFor. Cases that depend on the environment or the CPU mask run
 * in child processes: the parent test passes the settings and checks the exit code, while the
 * child counts workers by their thread names. The fixture-based cases share one live pool in this
 * process, which is drained after each test. They order threads with their own flags and promises
 * where the pool's waiting would blur the result.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>

#include <gtest/gtest.h>

#include "core/runtime.h"
#include "shim/zyrn_copy.h"
#include "support/child_process.h"

namespace {

using namespace std::chrono_literals;

// Names of the copy workers, as the kernel reports the process's threads.
std::multiset<std::string> CopyWorkerNames() {
    // A multiset keeps duplicates, so two workers with the same name count as 2 and fail the
    // checks for exactly one.
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator{"/proc/self/task"}) {
        std::ifstream comm{task.path() / "comm"};
        std::string name;
        std::getline(comm, name);
        // rfind from position 0 tests only the start of the name. A thread that ends between the
        // listing and the read leaves the name empty, which does not match.
        if (name.rfind("zyrn:Copy", 0) == 0) {
            names.insert(name);
        }
    }
    return names;
}

// The worker names once `count` workers have named themselves (they do so
// as they start), or what is there after five seconds.
std::multiset<std::string> CopyWorkerNamesOnce(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{5};
    auto names = CopyWorkerNames();
    // A count of 0 returns after one look. Workers beyond `count` are returned too, so callers
    // still compare the size exactly.
    while (names.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
        names = CopyWorkerNames();
    }
    return names;
}

// Spins until `done`, yielding; the pool's own waits are not used so that a
// fault in them cannot hide.
template <typename Predicate>
void WaitFor(Predicate done) {
    // There is no time limit: a condition that never comes true shows as a test that does not end.
    while (!done()) {
        std::this_thread::yield();
    }
}

TEST(CopyPool, WorkerCountTable) {
    struct Case {
        u32 cpus;
        const char* variable;
        u32 workers;
    };
    // Without the variable there is one worker per four CPUs, at least 1 and at most 4: 7 / 4
    // gives 1, 11 / 4 gives 2, and 32 / 4 = 8 is cut to 4. A number in the variable replaces that
    // whatever the CPU count, up to 16; zero, negative numbers and words give no worker.
    const Case cases[] = {
        {1, nullptr, 1},   {6, nullptr, 1},   {7, nullptr, 1},    {8, nullptr, 2},
        {11, nullptr, 2},  {12, nullptr, 3},  {16, nullptr, 4},   {32, nullptr, 4},
        {4, "3", 3},       {4, "100", 16},    {64, "16", 16},     {4, "0", 0},
        {4, "-2", 0},      {4, "many", 0},    {4, "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZyrnCopy::Detail::WorkerCount(c.cpus, c.variable), c.workers)
            << c.cpus << " " << (c.variable ? c.variable : "unset");
    }
}

// Runs in a child whose CPU mask the parent chose; EXPECTED_CPUS and
// EXPECTED_WORKERS come from there.
TEST(CopyPoolAffinityChild, WorkerCountFollowsMask) {
    ZYRN_CHILD_ONLY();
    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
    // Checks that the mask really reached this process before the worker count is judged by it.
    ASSERT_EQ(CPU_COUNT(&mask), std::atoi(std::getenv("EXPECTED_CPUS")));
    EXPECT_TRUE(ZyrnCopy::Enabled());
    const int expected = std::atoi(std::getenv("EXPECTED_WORKERS"));
    const auto names = CopyWorkerNamesOnce(static_cast<std::size_t>(expected));
    ASSERT_EQ(names.size(), static_cast<std::size_t>(expected));
    // With the size already equal, one of each name from 0 up leaves no room for gaps or
    // strangers: 2 workers must be Copy0 and Copy1.
    for (int i = 0; i < expected; ++i) {
        EXPECT_EQ(names.count("zyrn:Copy" + std::to_string(i)), 1u);
    }
}

// A child per mask of the first 2 and the first 8 of the CPUs this process
// may use; a machine with fewer than 8 runs the first only.
TEST(CopyPoolAffinity, WorkerCountFollowsMask) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    for (const auto& [cpus, workers] : {std::pair{2, 1}, std::pair{8, 2}}) {
        // Also keeps the loop below within the set: with too few allowed CPUs, `taken` would never
        // reach `cpus`.
        if (CPU_COUNT(&allowed) < cpus) {
            std::printf("the machine offers %d CPUs: no run with %d\n", CPU_COUNT(&allowed), cpus);
            continue;
        }
        cpu_set_t mask;
        CPU_ZERO(&mask);
        // The allowed CPUs need not start at 0 or be adjacent: from {4, 6, 7}, two CPUs give {4,
        // 6}.
        for (int cpu = 0, taken = 0; taken < cpus; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &mask);
                ++taken;
            }
        }
        // The child starts with the mask of the thread that starts it.
        ASSERT_EQ(sched_setaffinity(0, sizeof(mask), &mask), 0);
        // A value in ZYRN_COPY_THREADS would override the CPU count, so it is passed as nullopt
        // here and the mask decides: 2 CPUs are held at the minimum of 1 worker, 8 give 2.
        const auto result = ZyrnTest::RunTestInChild(
            "CopyPoolAffinityChild.WorkerCountFollowsMask",
            {{"ZYRN_COPY_THREADS", std::nullopt},
             {"EXPECTED_CPUS", std::to_string(cpus)},
             {"EXPECTED_WORKERS", std::to_string(workers)}});
        // Restored before the result is looked at; otherwise threads started later from this one
        // would inherit the narrow mask.
        ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);
        EXPECT_EQ(result.exit_code, 0) << cpus << " CPUs\n" << result.output;
    }
}

TEST(CopyPoolChild, NamedWorkers) {
    ZYRN_CHILD_ONLY();
    ZyrnCopy::WaitAsync();
    // The parent passes 100 in ZYRN_COPY_THREADS, which the limit turns into 16, so the names end
    // at Copy15.
    const auto names = CopyWorkerNamesOnce(16);
    EXPECT_EQ(names.size(), 16u);
    EXPECT_EQ(names.count("zyrn:Copy0"), 1u);
    EXPECT_EQ(names.count("zyrn:Copy15"), 1u);
}

// Reaches CountRun through the item's `cache` pointer, so it must outlive every item made with it.
struct Counter {
    std::atomic<int> runs{0};
    std::thread::id last_thread;
};

void CountRun(const ZyrnCopy::Item& item) {
    auto* counter = static_cast<Counter*>(item.cache);
    // Written before the increment: `last_thread` is not atomic, and a reader that has seen the
    // final count in `runs` then sees the id as well.
    counter->last_thread = std::this_thread::get_id();
    counter->runs.fetch_add(1);
}

ZyrnCopy::Item MakeItem(Counter& counter, u64 size = 64) {
    // CountRun copies no memory, so the null pointers are never followed and the size matters only
    // to the batch's byte limit.
    return {CountRun, &counter, 0, nullptr, size, nullptr};
}

// Everything runs on the caller, at once, when the pool has no worker.
void ExpectRunsOnCaller() {
    // Used both in a child that has no workers and in a process whose running pool is switched off
    // by the engine mask.
    EXPECT_FALSE(ZyrnCopy::Enabled());
    const auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    // `ran_on` is read straight after the call without a wait, which holds only if the function
    // has finished by the time Async returns.
    ZyrnCopy::Async([&ran_on] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, caller);

    Counter counter;
    // One item of 64 bytes is far below both batch limits, yet it must not stay in a batch here.
    ZyrnCopy::QueueCopy(MakeItem(counter));
    EXPECT_EQ(counter.runs, 1);
    EXPECT_EQ(counter.last_thread, caller);

    std::vector<std::size_t> order;
    ZyrnCopy::ParallelFor(5, [&order](std::size_t i) { order.push_back(i); });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));

    bool called = false;
    ZyrnCopy::AfterCopies([&called] { called = true; });
    EXPECT_TRUE(called);
    ZyrnCopy::WaitAsync();
}

TEST(CopyPoolChild, NoWorkers) {
    ZYRN_CHILD_ONLY();
    ExpectRunsOnCaller();
    EXPECT_TRUE(CopyWorkerNames().empty());
}

TEST(CopyPool, SwitchesAndWorkerNames) {
    for (const char* value : {"0", "-1", "none"}) {
        const auto result =
            ZyrnTest::RunTestInChild("CopyPoolChild.NoWorkers", {{"ZYRN_COPY_THREADS", value}});
        EXPECT_EQ(result.exit_code, 0) << value << "\n" << result.output;
    }
    const auto result =
        ZyrnTest::RunTestInChild("CopyPoolChild.NamedWorkers", {{"ZYRN_COPY_THREADS", "100"}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

// The suite runs with four workers (ZYRN_COPY_THREADS in the test's environment).
class CopyPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stops the test before its body: without workers, a job that spins on a flag its own
        // caller sets later would never return.
        ASSERT_TRUE(ZyrnCopy::Enabled());
    }
    void TearDown() override {
        ZyrnCopy::WaitAsync();
    }
};

TEST_F(CopyPoolTest, EngineMaskSwitchesThePoolOff) {
    const u64 bit17 = u64{1} << 17;
    // The workers are already running, so this shows that the calls look at the mask when made,
    // not only when the pool starts.
    __atomic_fetch_or(&runtime_disabled_optimizations, bit17, __ATOMIC_RELAXED);
    ExpectRunsOnCaller();
    __atomic_fetch_and(&runtime_disabled_optimizations, ~bit17, __ATOMIC_RELAXED);
    EXPECT_TRUE(ZyrnCopy::Enabled());
}

TEST_F(CopyPoolTest, AsyncRunsOnAWorker) {
    // The promise is used instead of WaitAsync, which can run queued work on the waiting thread
    // itself.
    std::promise<std::thread::id> ran_on;
    ZyrnCopy::Async([&ran_on] { ran_on.set_value(std::this_thread::get_id()); });
    EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
}

TEST_F(CopyPoolTest, AfterCopiesWithNothingPendingRunsAtOnce) {
    bool called = false;
    ZyrnCopy::AfterCopies([&called] { called = true; });
    EXPECT_TRUE(called);
}

// A callback waits for every job queued before it and for earlier callbacks,
// even when the jobs ahead of a later callback finish first.
TEST_F(CopyPoolTest, CallbacksRunInOrderAfterEarlierJobs) {
    std::atomic<bool> release{false};
    std::atomic<int> fast_done{0};
    std::mutex order_lock;
    std::vector<char> order;
    const auto note = [&](char c) {
        std::scoped_lock lock{order_lock};
        order.push_back(c);
    };
    // Holds one worker until `release`, so job 2 needs a second worker to overtake it.
    ZyrnCopy::Async([&] { WaitFor([&] { return release.load(); }); note('1'); });
    ZyrnCopy::AfterCopies([&] { note('A'); });
    // Noted before the flag is set, so whoever sees `fast_done` at 1 also finds '2' in `order`.
    ZyrnCopy::Async([&] { note('2'); fast_done = 1; });
    ZyrnCopy::AfterCopies([&] { note('B'); });
    WaitFor([&] { return fast_done.load() == 1; });
    {
        // The lock ends with this block: held into WaitAsync, it would keep job 1 from noting '1'
        // and the wait from ending.
        std::scoped_lock lock{order_lock};
        EXPECT_EQ(order, (std::vector<char>{'2'})); // B waits behind A
    }
    release = true;
    ZyrnCopy::WaitAsync();
    EXPECT_EQ(order, (std::vector<char>{'2', '1', 'A', 'B'}));
}

TEST_F(CopyPoolTest, CallbacksNeverOverlapAndKeepOrder) {
    constexpr int Rounds = 200;
    std::atomic<int> running{0};
    std::vector<int> seen;
    std::vector<std::thread> producers;
    std::mutex register_lock; // makes registration order observable
    std::vector<int> registered;
    for (int t = 0; t < 3; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < Rounds; ++i) {
                ZyrnCopy::Async([] {});
                const int id = t * Rounds + i;
                // Held over both the push and AfterCopies, so no other producer can register in
                // between and make `registered` differ from the real order. The callback does not
                // take this lock, so it may run inside the call.
                std::scoped_lock lock{register_lock};
                registered.push_back(id);
                ZyrnCopy::AfterCopies([&, id] {
                    // A callback that overlapped another would read 1 here. `seen` has no lock and
                    // relies on the same rule.
                    EXPECT_EQ(running.fetch_add(1), 0);
                    seen.push_back(id);
                    running.fetch_sub(1);
                });
            }
        });
    }
    for (auto& producer : producers) {
        // Joined before the wait, so that all 600 callbacks are registered when WaitAsync starts.
        producer.join();
    }
    ZyrnCopy::WaitAsync();
    EXPECT_EQ(seen, registered);
}

TEST_F(CopyPoolTest, BatchesGoAtCountOrBytes) {
    Counter counter;
    const auto sent = [&counter](int expected) {
        // Waits for at least the expected count, so that one run too many fails the next line
        // instead of hanging here.
        WaitFor([&] { return counter.runs.load() >= expected; });
        EXPECT_EQ(counter.runs.load(), expected);
    };
    // 255 items of 64 bytes are about 16 KiB, far from the byte limit, so only the count can send
    // this batch.
    for (int i = 0; i < 255; ++i) {
        ZyrnCopy::QueueCopy(MakeItem(counter));
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(counter.runs.load(), 0); // still in this thread's batch
    ZyrnCopy::QueueCopy(MakeItem(counter)); // the 256th sends it
    sent(256);
    EXPECT_NE(counter.last_thread, std::this_thread::get_id());

    // 300 + 200 = 500 KiB stays below the limit; the 12 KiB item brings it to exactly 512, so
    // reaching the limit is enough.
    ZyrnCopy::QueueCopy(MakeItem(counter, 300_KiB));
    ZyrnCopy::QueueCopy(MakeItem(counter, 200_KiB));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(counter.runs.load(), 256);
    ZyrnCopy::QueueCopy(MakeItem(counter, 12_KiB)); // reaches 512 KiB
    sent(259);
    ZyrnCopy::QueueCopy(MakeItem(counter, 1));
    ZyrnCopy::FlushBatch();
    sent(260);
    ZyrnCopy::FlushBatch(); // an empty batch sends nothing
}

TEST_F(CopyPoolTest, WaitAsyncRunsOwnBatchAndOthersJobs) {
    Counter counter;
    ZyrnCopy::QueueCopy(MakeItem(counter));
    std::atomic<bool> release{false};
    bool callback_ran = false;
    ZyrnCopy::Async([&] { WaitFor([&] { return release.load(); }); });
    // The release comes from a third thread because this one is blocked in WaitAsync while the job
    // still spins.
    std::thread other{[&] {
        std::this_thread::sleep_for(10ms);
        release = true;
    }};
    ZyrnCopy::WaitAsync(); // the batch is not flushed first: it runs here
    EXPECT_EQ(counter.runs.load(), 1);
    EXPECT_EQ(counter.last_thread, std::this_thread::get_id());
    // `release` is already true, since the first WaitAsync returned only after the job that spun
    // on it.
    ZyrnCopy::Async([&] { WaitFor([&] { return release.load(); }); });
    ZyrnCopy::AfterCopies([&callback_ran] { callback_ran = true; });
    ZyrnCopy::WaitAsync();
    EXPECT_TRUE(callback_ran);
    other.join();
}

TEST_F(CopyPoolTest, ParallelForCoversEveryIndexOnce) {
    int calls = 0;
    ZyrnCopy::ParallelFor(0, [&calls](std::size_t) { ++calls; });
    EXPECT_EQ(calls, 0);
    std::thread::id ran_on;
    ZyrnCopy::ParallelFor(1, [&ran_on](std::size_t i) {
        EXPECT_EQ(i, 0u);
        ran_on = std::this_thread::get_id();
    });
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    constexpr std::size_t Count = 10000;
    // Starts at zero, so a skipped index shows as 0 and a repeated one as 2.
    std::vector<std::atomic<int>> hits(Count);
    ZyrnCopy::ParallelFor(Count, [&hits](std::size_t i) { hits[i].fetch_add(1); });
    for (std::size_t i = 0; i < Count; ++i) {
        ASSERT_EQ(hits[i].load(), 1) << i;
    }
}

TEST_F(CopyPoolTest, NestedParallelForDoesNotDeadlock) {
    constexpr std::size_t Outer = 64;
    constexpr std::size_t Inner = 64;
    std::vector<std::atomic<int>> hits(Outer * Inner);
    // 64 outer indices exceed the four workers, so the inner loops must finish even when every
    // worker is busy with an outer one.
    ZyrnCopy::ParallelFor(Outer, [&hits](std::size_t i) {
        ZyrnCopy::ParallelFor(Inner, [&hits, i](std::size_t j) { hits[i * Inner + j]++; });
    });
    for (const auto& hit : hits) {
        ASSERT_EQ(hit.load(), 1);
    }
}

TEST_F(CopyPoolTest, ParallelForInsideAJobRunsSeriallyInOrder) {
    std::promise<std::pair<std::vector<std::size_t>, bool>> result;
    ZyrnCopy::Async([&result] {
        std::vector<std::size_t> order;
        bool same_thread = true;
        const auto self = std::this_thread::get_id();
        // `order` and `same_thread` have no lock, which is sound only because the loop stays on
        // the job's own thread.
        ZyrnCopy::ParallelFor(100, [&](std::size_t i) {
            order.push_back(i);
            same_thread = same_thread && std::this_thread::get_id() == self;
        });
        result.set_value({order, same_thread});
    });
    const auto [order, same_thread] = result.get_future().get();
    ASSERT_EQ(order.size(), 100u);
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i], i);
    }
    EXPECT_TRUE(same_thread);
}

TEST_F(CopyPoolTest, ConcurrentParallelForsFromSeveralThreads) {
    constexpr std::size_t Count = 2000;
    std::vector<std::atomic<int>> hits(4 * Count);
    std::vector<std::thread> callers;
    for (std::size_t t = 0; t < 4; ++t) {
        callers.emplace_back([&hits, t] {
            for (int round = 0; round < 20; ++round) {
                ZyrnCopy::ParallelFor(Count, [&hits, t](std::size_t i) {
                    // Each caller has its own slice, so t = 3, i = 5 counts at 6005, and 20 rounds
                    // must leave exactly 20 everywhere.
                    hits[t * Count + i]++;
                });
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    for (const auto& hit : hits) {
        ASSERT_EQ(hit.load(), 20);
    }
}

} // namespace

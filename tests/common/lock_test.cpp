/*
 * Tests the locks in three ways: real threads contend for single locks and for ranges of them,
 * logging locks record the exact order of calls the range functions make, and the recursive
 * counters are driven directly with no real lock behind them. The logging locks of one range share
 * a single log and the mutex that guards it, so the log gives one order over all threads. The
 * random range test checks its counters by replaying the same seeds once its threads have been
 * joined.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/adaptive_mutex.h"
#include "common/lock_range.h"
#include "common/recursive_lock.h"
#include "common/spin_lock.h"
#include "support/assertion.h"

namespace {

using Common::Detail::DecrementRecursiveLock;
using Common::Detail::g_recursive_locks;
using Common::Detail::IncrementRecursiveLock;
using Common::Detail::RecursiveLockType;

// Four threads count under the lock; the lock is not recursive.
template <typename Lock>
void ExpectExcludesOtherThreads() {
    Lock lock;
    // A plain integer: if two threads were ever inside the lock together, increments could be lost
    // and the total would fall short of 4 x 20000 = 80000.
    u64 counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::scoped_lock guard{lock};
                ++counter;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 80000u);
    // After the joins nobody holds the lock, so the first try succeeds. The second comes from the
    // thread that already holds it and must fail; the third shows that one unlock is enough to
    // free the lock after a failed try.
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

TEST(SpinLock, ExcludesOtherThreads) {
    ExpectExcludesOtherThreads<Common::SpinLock>();
}

TEST(AdaptiveMutex, ExcludesOtherThreads) {
    ExpectExcludesOtherThreads<Common::AdaptiveMutex>();
}

// A mutex that logs what is done to it, shared by the locks of one range.
class LoggedLock {
public:
    // std::array builds its elements without arguments, so a lock starts with null log pointers.
    // Attach must run before lock, try_lock or unlock, because Log dereferences both.
    LoggedLock() = default;
    void Attach(int id_, std::mutex* log_lock_, std::vector<std::string>* log_) {
        id = id_;
        log_lock = log_lock_;
        log = log_;
    }
    // Logs before it blocks, so a thread stuck in mutex.lock() has already left its entry. The
    // busy lock test waits for that entry.
    void lock() {
        Log("lock");
        mutex.lock();
    }
    // The entry depends on the outcome, so it is written after the attempt: "try 1" when lock 1
    // was taken, "busy 1" when it was held.
    bool try_lock() {
        const bool taken = mutex.try_lock();
        Log(taken ? "try" : "busy");
        return taken;
    }
    // Logged while the mutex is still held, so this entry comes before the "try" entry of a thread
    // that takes the lock next.
    void unlock() {
        Log("unlock");
        mutex.unlock();
    }
    // Public so that a test can take, probe or free the lock without adding an entry to the log.
    std::mutex mutex;

private:
    // log_lock is held for the append alone and not while waiting for mutex, so a blocked locker
    // does not keep other threads from logging.
    void Log(const char* what) {
        std::scoped_lock guard{*log_lock};
        log->push_back(std::string{what} + " " + std::to_string(id));
    }
    int id = 0;
    std::mutex* log_lock = nullptr;
    std::vector<std::string>* log = nullptr;
};

// The locks keep pointers to log_lock and log, so the object must stay where it was built; its
// std::mutex member already rules out copies and moves.
struct LoggedRange {
    LoggedRange() {
        for (int i = 0; i < 3; ++i) {
            locks[i].Attach(i, &log_lock, &log);
        }
    }
    // Returns a copy made under log_lock, so a test can search it while another thread goes on
    // appending.
    std::vector<std::string> Log() {
        std::scoped_lock guard{log_lock};
        return log;
    }
    std::mutex log_lock;
    std::vector<std::string> log;
    std::array<LoggedLock, 3> locks;
};

TEST(LockRange, UncontendedBlocksOnTheFirstAndTriesTheRestInOrder) {
    LoggedRange range;
    Common::LockRange(range.locks.begin(), range.locks.end());
    Common::UnlockRange(range.locks.begin(), range.locks.end());
    EXPECT_EQ(range.Log(), (std::vector<std::string>{"lock 0", "try 1", "try 2", "unlock 0",
                                                      "unlock 1", "unlock 2"}));
    // An empty range counts as a success: TryLockRange returns its end. With null pointers,
    // touching even one element would be an invalid access.
    LoggedLock* none = nullptr;
    EXPECT_EQ(Common::TryLockRange(none, none), none);
    Common::LockRange(none, none);
}

TEST(LockRange, TryLockRangeHoldsNoneOnFailure) {
    LoggedRange range;
    range.locks[2].mutex.lock();
    // A failed call returns the position of the busy lock, a successful one the end of the range.
    // Here locks 0 and 1 are free, so they must be free again afterwards.
    EXPECT_EQ(Common::TryLockRange(range.locks.begin(), range.locks.end()), &range.locks[2]);
    for (int i = 0; i < 2; ++i) {
        // ASSERT rather than EXPECT, because the next line may unlock the mutex only if this try
        // took it.
        ASSERT_TRUE(range.locks[i].mutex.try_lock()) << i;
        range.locks[i].mutex.unlock();
    }
    range.locks[2].mutex.unlock();
    EXPECT_EQ(Common::TryLockRange(range.locks.begin(), range.locks.end()), range.locks.end());
    Common::UnlockRange(range.locks.begin(), range.locks.end());
}

// With the last lock taken elsewhere, the locker waits for that one while
// holding none of the others, then takes the rest.
TEST(LockRange, WaitsForABusyLockHoldingNothingElse) {
    LoggedRange range;
    // Taken before the thread starts, so its first pass is sure to find lock 2 busy.
    range.locks[2].mutex.lock();
    std::thread locker{[&] {
        Common::LockRange(range.locks.begin(), range.locks.end());
        Common::UnlockRange(range.locks.begin(), range.locks.end());
    }};
    // Its blocking attempt on lock 2 is logged before it blocks.
    for (;;) {
        const auto log = range.Log();
        if (std::find(log.begin(), log.end(), "lock 2") != log.end()) {
            break;
        }
        std::this_thread::yield();
    }
    // The "lock 2" entry is written after the locker has released 1 and 0, so these probes cannot
    // come too early. The locker stays blocked on lock 2 meanwhile and cannot take them back.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(range.locks[i].mutex.try_lock()) << i;
        range.locks[i].mutex.unlock();
    }
    range.locks[2].mutex.unlock();
    locker.join();
    // The first pass gives back its locks in reverse order. The second starts with a blocking call
    // on the lock that was busy, then tries the others from the front, and the final release runs
    // front to back.
    EXPECT_EQ(range.Log(),
              (std::vector<std::string>{"lock 0", "try 1", "busy 2", "unlock 1", "unlock 0",
                                        "lock 2", "try 0", "try 1", "unlock 0", "unlock 1",
                                        "unlock 2"}));
}

// Threads lock random overlapping runs of one table of adaptive mutexes.
// Each counter is changed only under its lock; a watchdog ends the process
// if the threads stop making progress, as they would in a deadlock.
TEST(LockRange, OverlappingRangesNeitherDeadlockNorRace) {
    constexpr std::size_t LockCount = 48;
    constexpr int Threads = 6;
    constexpr int Rounds = 3000;
    // [first, last) of at least one lock, from a thread's random sequence.
    const auto pick_range = [](std::mt19937& random) {
        std::uniform_int_distribution<std::size_t> pick{0, LockCount - 1};
        std::size_t first = pick(random);
        std::size_t last = pick(random);
        // Both ends of the distribution are inclusive. Picks 40 and 7 become [7, 41), and equal
        // picks such as 5 and 5 become [5, 6).
        if (first > last) {
            std::swap(first, last);
        }
        return std::pair{first, last + 1};
    };
    std::array<Common::AdaptiveMutex, LockCount> locks;
    std::array<u64, LockCount> counters{};
    // Counts finished rounds of all the threads. The watchdog looks only at whether the value
    // changes.
    std::atomic<u64> progress{0};
    std::atomic<bool> done{false};
    std::thread watchdog{[&] {
        u64 last = 0;
        auto last_change = std::chrono::steady_clock::now();
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds{50});
            const u64 now = progress.load();
            if (now != last) {
                last = now;
                last_change = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - last_change > std::chrono::seconds{30}) {
                std::fprintf(stderr, "LockRange: no progress for 30 s, deadlocked\n");
                // Deadlocked threads could not be joined, so the test would hang instead of
                // failing; abort ends the process.
                std::abort();
            }
        }
    }};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            // The thread index is the seed, so the replay below draws the same ranges. Both loops
            // must call pick_range equally often and use the generator for nothing else.
            std::mt19937 random{static_cast<u32>(t)};
            for (int round = 0; round < Rounds; ++round) {
                const auto [first, last] = pick_range(random);
                Common::LockRange(locks.begin() + first, locks.begin() + last);
                for (std::size_t i = first; i < last; ++i) {
                    ++counters[i];
                }
                Common::UnlockRange(locks.begin() + first, locks.begin() + last);
                progress.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    done.store(true);
    watchdog.join();
    // Replay the same ranges to know how often each lock was taken.
    std::array<u64, LockCount> expected{};
    for (int t = 0; t < Threads; ++t) {
        std::mt19937 random{static_cast<u32>(t)};
        for (int round = 0; round < Rounds; ++round) {
            const auto [first, last] = pick_range(random);
            for (std::size_t i = first; i < last; ++i) {
                ++expected[i];
            }
        }
    }
    // The joins place the increments of every thread before this read, so no lock is needed here.
    EXPECT_EQ(counters, expected);
}

TEST(RecursiveLock, OnlyOuterTransitionsTakeTheRealLock) {
    int mutex = 0;
    // True marks the step between zero holds and one, where the caller has to act on the real
    // lock; the nested pair in the middle returns false.
    EXPECT_TRUE(IncrementRecursiveLock(&mutex, RecursiveLockType::Shared));
    EXPECT_FALSE(IncrementRecursiveLock(&mutex, RecursiveLockType::Shared));
    EXPECT_FALSE(DecrementRecursiveLock(&mutex, RecursiveLockType::Shared));
    EXPECT_TRUE(DecrementRecursiveLock(&mutex, RecursiveLockType::Shared));
    // The last release must also remove the entry, not just bring its count to zero.
    EXPECT_TRUE(g_recursive_locks.empty());
}

TEST(RecursiveLock, EachThreadKeepsItsOwnCount) {
    int mutex = 0;
    EXPECT_TRUE(IncrementRecursiveLock(&mutex, RecursiveLockType::Shared));
    // Runs while the main thread still holds its own count. With one count for both threads, this
    // increment would be a nested one and return false.
    std::thread{[&mutex] {
        EXPECT_TRUE(IncrementRecursiveLock(&mutex, RecursiveLockType::Shared));
        EXPECT_TRUE(DecrementRecursiveLock(&mutex, RecursiveLockType::Shared));
    }}.join();
    EXPECT_TRUE(DecrementRecursiveLock(&mutex, RecursiveLockType::Shared));
}

// GoogleTest runs suites whose names end in DeathTest before the others, so the suffix has an
// effect.
TEST(RecursiveLockDeathTest, MismatchesStop) {
    int mutex = 0;
    const auto other_kind = static_cast<RecursiveLockType>(2);
    // Three mismatches must stop: a release with nothing held, a nested acquire of another kind,
    // and a release of another kind than was acquired.
    EXPECT_ASSERTION_STOP(DecrementRecursiveLock(&mutex, RecursiveLockType::Shared),
                          "Assertion Failed!\n");
    EXPECT_ASSERTION_STOP(
        {
            IncrementRecursiveLock(&mutex, RecursiveLockType::Shared);
            IncrementRecursiveLock(&mutex, other_kind);
        },
        "Assertion Failed!\n");
    EXPECT_ASSERTION_STOP(
        {
            IncrementRecursiveLock(&mutex, RecursiveLockType::Shared);
            DecrementRecursiveLock(&mutex, other_kind);
        },
        "Assertion Failed!\n");
}

} // namespace

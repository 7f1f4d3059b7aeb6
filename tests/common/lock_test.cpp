#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/recursive_lock.h"
#include "common/spin_lock.h"
#include "support/assertion.h"

namespace {

using Common::Detail::DecrementRecursiveLock;
using Common::Detail::g_recursive_locks;
using Common::Detail::IncrementRecursiveLock;
using Common::Detail::RecursiveLockType;

TEST(SpinLock, ExcludesOtherThreads) {
    Common::SpinLock lock;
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
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

TEST(RecursiveLock, OnlyOuterTransitionsTakeTheRealLock) {
    int mutex = 0;
    EXPECT_TRUE(IncrementRecursiveLock(&mutex, RecursiveLockType::Shared));
    EXPECT_FALSE(IncrementRecursiveLock(&mutex, RecursiveLockType::Shared));
    EXPECT_FALSE(DecrementRecursiveLock(&mutex, RecursiveLockType::Shared));
    EXPECT_TRUE(DecrementRecursiveLock(&mutex, RecursiveLockType::Shared));
    EXPECT_TRUE(g_recursive_locks.empty());
}

TEST(RecursiveLock, EachThreadKeepsItsOwnCount) {
    int mutex = 0;
    EXPECT_TRUE(IncrementRecursiveLock(&mutex, RecursiveLockType::Shared));
    std::thread{[&mutex] {
        EXPECT_TRUE(IncrementRecursiveLock(&mutex, RecursiveLockType::Shared));
        EXPECT_TRUE(DecrementRecursiveLock(&mutex, RecursiveLockType::Shared));
    }}.join();
    EXPECT_TRUE(DecrementRecursiveLock(&mutex, RecursiveLockType::Shared));
}

TEST(RecursiveLockDeathTest, MismatchesStop) {
    int mutex = 0;
    const auto other_kind = static_cast<RecursiveLockType>(2);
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

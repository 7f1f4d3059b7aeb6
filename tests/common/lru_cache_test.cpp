/*
 * Checks the order kept by the least recently used cache, read through a helper that walks it from
 * least to most recent. Small tests fix single rules, and a long one applies random operations to
 * the cache and to a plain list and compares both after each step. Insert returns a slot, and
 * Touch and Free take that slot, not the key.
 */
#include <algorithm>
#include <list>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/lru_cache.h"

namespace {

using Cache = Common::LeastRecentlyUsedCache<u32>;

std::vector<std::pair<u32, u64>> Walk(const Cache& cache) {
    std::vector<std::pair<u32, u64>> items;
    cache.ForEachItemBelow([&](u32 key, u64 tick) {
        items.emplace_back(key, tick);
        return true;
    });
    return items;
}

TEST(LeastRecentlyUsedCache, TouchMovesOnlyOnAHigherTick) {
    Cache cache;
    const u64 a = cache.Insert(1, 5);
    cache.Insert(2, 5);
    cache.Insert(3, 6);
    cache.Touch(a, 5); // not newer: stays first
    EXPECT_EQ(Walk(cache), (std::vector<std::pair<u32, u64>>{{1, 5}, {2, 5}, {3, 6}}));
    cache.Touch(a, 7);
    EXPECT_EQ(Walk(cache), (std::vector<std::pair<u32, u64>>{{2, 5}, {3, 6}, {1, 7}}));
}

TEST(LeastRecentlyUsedCache, WalkStopsWhenAskedAndFreedSlotsAreReused) {
    Cache cache;
    const u64 a = cache.Insert(1, 1);
    cache.Insert(2, 2);
    cache.Free(a);
    EXPECT_EQ(cache.Insert(3, 3), a);
    int visited = 0;
    // The callback returns false at its first item, as 1 < 1 does not hold, so one visit is made.
    cache.ForEachItemBelow([&](u32, u64) { return ++visited < 1; });
    EXPECT_EQ(visited, 1);
    EXPECT_EQ(cache.Size(), 2u);
}

// Random inserts, touches and frees against a plain list kept in use order.
TEST(LeastRecentlyUsedCache, MatchesAListModel) {
    Cache cache;
    std::list<std::pair<u32, u64>> model; // (key, tick), least recent first
    std::vector<std::pair<u64, u32>> live; // (slot, key)
    std::mt19937 random{12};
    u64 tick = 0;
    for (u32 step = 0; step < 5000; ++step) {
        const u32 op = random() % 3;
        // With nothing live the step must insert, because the modulo by live.size() below would
        // divide by zero.
        if (op == 0 || live.empty()) {
            // The step number is unique, so a search of the model by key has one match at most.
            const u32 key = step;
            live.emplace_back(cache.Insert(key, tick), key);
            model.emplace_back(key, tick);
        } else {
            const std::size_t pick = random() % live.size();
            const auto [slot, key] = live[pick];
            auto it = std::find_if(model.begin(), model.end(),
                                   [&](const auto& item) { return item.first == key; });
            if (op == 1) {
                cache.Touch(slot, tick);
                // An equal tick leaves the item in place, as Touch does.
                if (it->second < tick) {
                    model.erase(it);
                    model.emplace_back(key, tick);
                }
            } else {
                cache.Free(slot);
                model.erase(it);
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(pick));
            }
        }
        // Advances by 0 or 1, so ties are frequent and ticks do not go backwards.
        tick += random() % 2;
        ASSERT_EQ(Walk(cache), (std::vector<std::pair<u32, u64>>{model.begin(), model.end()}))
            << "step " << step;
    }
}

} // namespace

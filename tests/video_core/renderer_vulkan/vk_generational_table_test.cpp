#include <random>
#include <unordered_map>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_generational_table.h"

namespace vk_generational_table_test {

using Vulkan::GenerationalKey;
using Vulkan::GenerationalTable;

struct KeyHash {
    std::size_t operator()(const GenerationalKey& key) const {
        std::size_t hash = 0;
        for (u64 word : key.wide) {
            hash = hash * 31 + std::hash<u64>{}(word);
        }
        for (u32 word : key.narrow) {
            hash = hash * 31 + word;
        }
        return hash;
    }
};

// Random find-or-insert and clears, from one slot up, against an unordered_map.
TEST(GenerationalTable, AgreesWithAnUnorderedMapThroughGrowthAndClears) {
    std::mt19937_64 random{101};
    GenerationalTable<u64> table{1};
    std::unordered_map<GenerationalKey, u64, KeyHash> model;
    for (int step = 0; step < 20000; ++step) {
        if (random() % 2500 == 0) {
            table.Clear();
            model.clear();
            continue;
        }
        GenerationalKey key;
        // Few distinct keys, so that lookups hit as well as miss.
        key.wide = {random() % 50, 7, random() % 3};
        key.narrow = {static_cast<u32>(random() % 4), 0, 1, 2};
        const auto [slot, inserted] = table.FindOrInsert(key);
        const auto [it, model_inserted] = model.try_emplace(key, 0);
        ASSERT_EQ(inserted, model_inserted) << "step " << step;
        ASSERT_EQ(slot->value, it->second) << "step " << step;
        const u64 value = random();
        slot->value = value;
        it->second = value;
        ASSERT_EQ(table.Count(), model.size());
        ASSERT_GE(table.Capacity(), 2 * table.Count());
    }
}

TEST(GenerationalTable, ClearForgetsEveryEntryAtOnce) {
    GenerationalTable<u32> table{8};
    GenerationalKey key;
    key.wide = {1, 2, 3};
    table.FindOrInsert(key).first->value = 9;
    EXPECT_FALSE(table.FindOrInsert(key).second);
    table.Clear();
    const auto [slot, inserted] = table.FindOrInsert(key);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(slot->value, 0u);
}

} // namespace vk_generational_table_test

#include <random>
#include <unordered_map>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_generational_table.h"

namespace vk_generational_table_test {

using Vulkan::Motion::GenerationTable;
using Vulkan::Motion::KeyFold;

struct TestKey {
    u64 wide;
    u32 narrow;

    bool operator==(const TestKey&) const = default;
    u64 Hash() const {
        return KeyFold{}(wide)(narrow).Finish();
    }
};

struct ModelHash {
    std::size_t operator()(const TestKey& key) const {
        return std::hash<u64>{}(key.wide) * 31 + key.narrow;
    }
};

// Random find-or-insert, finds and clears, from one entry up, against an
// unordered_map.
TEST(GenerationTable, AgreesWithAnUnorderedMapThroughGrowthAndClears) {
    std::mt19937_64 random{101};
    GenerationTable<TestKey, u64> table{1};
    std::unordered_map<TestKey, u64, ModelHash> model;
    for (int step = 0; step < 20000; ++step) {
        if (random() % 2500 == 0) {
            table.Clear();
            model.clear();
            continue;
        }
        // Few distinct keys, so that lookups hit as well as miss.
        const TestKey key{random() % 50, static_cast<u32>(random() % 4)};
        if (random() % 3 == 0) {
            const auto* found = table.Find(key);
            const auto it = model.find(key);
            ASSERT_EQ(found != nullptr, it != model.end()) << "step " << step;
            if (found != nullptr) {
                ASSERT_EQ(found->value, it->second) << "step " << step;
            }
            continue;
        }
        const auto [entry, inserted] = table.FindOrInsert(key);
        const auto [it, model_inserted] = model.try_emplace(key, 0);
        ASSERT_EQ(inserted, model_inserted) << "step " << step;
        ASSERT_EQ(entry->value, it->second) << "step " << step;
        const u64 value = random();
        entry->value = value;
        it->second = value;
        ASSERT_EQ(table.Count(), model.size());
        ASSERT_GE(table.Capacity(), 2 * table.Count());
    }
}

// Clearing past the last generation starts again at 1 without bringing back
// any entry written under an earlier one, the first generation's included.
TEST(GenerationTable, ClearPastTheLastGenerationForgetsEveryEntry) {
    GenerationTable<TestKey, u32> table{8, 0xFFFFFFFE};
    table.FindOrInsert({1, 0}).first->value = 7; // generation 0xFFFFFFFE
    table.Clear();
    table.FindOrInsert({2, 0}).first->value = 8; // generation 0xFFFFFFFF
    table.Clear();
    EXPECT_EQ(table.Generation(), 1u);
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.Find({1, 0}), nullptr);
    EXPECT_EQ(table.Find({2, 0}), nullptr);
    const auto [entry, inserted] = table.FindOrInsert({2, 0});
    EXPECT_TRUE(inserted);
    EXPECT_EQ(entry->value, 0u);
    // An entry of the new generation 1 lives; the next clear forgets it.
    EXPECT_FALSE(table.FindOrInsert({2, 0}).second);
    table.Clear();
    EXPECT_EQ(table.Find({2, 0}), nullptr);
    EXPECT_EQ(table.Generation(), 2u);
}

} // namespace vk_generational_table_test

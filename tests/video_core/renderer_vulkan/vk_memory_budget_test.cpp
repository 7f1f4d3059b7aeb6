/*
 * Runs a table of heap layouts through ComputeMemoryBudget and checks which heaps it counts and
 * the total it returns, with and without driver budgets.
 */
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_memory_budget.h"

namespace {

using Vulkan::MemoryHeapInfo;

struct BudgetCase {
    const char* name;
    std::vector<MemoryHeapInfo> heaps;
    bool integrated;
    bool has_budget;
    // Indices into heaps, in the order the result must list them.
    std::vector<u64> counted;
    u64 total;
};

constexpr u64 MiB = 1_MiB;

TEST(MemoryBudget, CountsHeapsAndKeepsReserve) {
    // Discrete totals keep back an eighth: 8 GiB gives 7. Integrated totals keep back 8 GiB of the
    // summed heaps, less the fourth value where a driver budget is given: (1.5 - 0.5) + (20 - 10)
    // - 8 = 3 GiB. With 1 + 3 = 4 GiB, under the reserve, the 2 GiB device-local size is expected.
    const std::vector<BudgetCase> cases{
        {"discrete, host heap skipped",
         {{8_GiB, true}, {16_GiB, false}}, false, false, {0}, 7_GiB},
        {"discrete, an eighth kept", {{4_GiB, true}}, false, false, {0}, 3584 * MiB},
        {"discrete with driver budget",
         {{8_GiB, true, 7680 * MiB, 0}, {16_GiB, false, 12_GiB, 1_GiB}}, false, true, {0},
         7680 * MiB - 960 * MiB},
        {"integrated counts every heap",
         {{2_GiB, true}, {30_GiB, false}}, true, false, {0, 1}, 24_GiB},
        {"integrated with driver budget",
         {{2_GiB, true, 1536 * MiB, 512 * MiB}, {30_GiB, false, 20_GiB, 10_GiB}}, true, true,
         {0, 1}, 3_GiB},
        {"integrated below reserve takes device-local size",
         {{2_GiB, true, 1_GiB, 0}, {6_GiB, false, 4_GiB, 1_GiB}}, true, true, {0, 1}, 2_GiB},
        {"no heaps", {}, false, false, {}, 0},
        {"integrated, no heaps", {}, true, false, {}, 0},
    };
    for (const BudgetCase& test : cases) {
        const auto budget = Vulkan::ComputeMemoryBudget(test.heaps, test.integrated, test.has_budget);
        // A mismatch does not stop the loop, so the name tells which row failed.
        EXPECT_EQ(budget.counted_heaps, test.counted) << test.name;
        EXPECT_EQ(budget.total, test.total) << test.name;
    }
}

} // namespace

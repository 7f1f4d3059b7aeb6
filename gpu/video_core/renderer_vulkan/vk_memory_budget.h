// Which memory heaps count as the GPU's memory, and the total budget the
// texture cache sizes its limits from.
#pragma once

#include <span>
#include <vector>

#include "common/types.h"

namespace Vulkan {

struct MemoryHeapInfo {
    u64 size = 0;            // bytes
    bool device_local = false;
    u64 budget = 0;          // the driver's current budget, bytes (memory-budget extension)
    u64 usage = 0;           // the driver's current usage, bytes (memory-budget extension)
};

struct MemoryBudget {
    std::vector<u64> counted_heaps; // heap indices in heap order
    u64 total = 0;                  // bytes
};

// Counts the device-local heaps, and on an integrated GPU every heap. With
// `has_budget` the driver's budget and usage are used, otherwise heap sizes.
// An integrated GPU keeps 8 GiB for the rest of the system but never less
// than its device-local memory; another GPU keeps an eighth, at most 1 GiB.
MemoryBudget ComputeMemoryBudget(std::span<const MemoryHeapInfo> heaps, bool integrated,
                                 bool has_budget);

} // namespace Vulkan

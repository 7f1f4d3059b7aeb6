/*
 * Adds up the heaps that count as GPU memory, records their indices, and holds back a reserve that
 * depends on whether the GPU is integrated.
 */
#include <algorithm>

#include "video_core/renderer_vulkan/vk_memory_budget.h"

namespace Vulkan {

namespace {
constexpr u64 IntegratedReserveBytes = 8_GiB;
constexpr u64 DiscreteReserveLimitBytes = 1_GiB;
} // namespace

MemoryBudget ComputeMemoryBudget(std::span<const MemoryHeapInfo> heaps, bool integrated,
                                 bool has_budget) {
    MemoryBudget result;
    u64 total = 0;
    u64 usage = 0;
    u64 device_local_size = 0;
    for (std::size_t i = 0; i < heaps.size(); ++i) {
        const MemoryHeapInfo& heap = heaps[i];
        if (heap.device_local) {
            device_local_size += heap.size;
        } else if (!integrated) {
            continue;
        }
        result.counted_heaps.push_back(i);
        if (has_budget) {
            total += heap.budget;
            usage += heap.usage;
        } else {
            total += heap.size;
        }
    }
    if (integrated) {
        // Signed, because usage plus the reserve can exceed the total. With 4 GiB device-local, 16
        // GiB unused leaves 8 GiB, while 10 GiB leaves 2 and is raised to 4.
        const s64 left = static_cast<s64>(total) - static_cast<s64>(usage) -
                         static_cast<s64>(IntegratedReserveBytes);
        result.total = left < static_cast<s64>(device_local_size) ? device_local_size
                                                                   : static_cast<u64>(left);
    } else {
        // 4 GiB gives up 512 MiB; from 8 GiB on the reserve stays at 1 GiB.
        result.total = total - std::min(total / 8, DiscreteReserveLimitBytes);
    }
    return result;
}

} // namespace Vulkan

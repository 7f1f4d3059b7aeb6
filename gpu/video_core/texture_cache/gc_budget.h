// The memory budget the texture cache collects images against: a setting or
// the driver's current budget, turned into the image thresholds. Written
// over any device type with the Instance's budget queries, so that devices
// with the memory-budget extension can be stood in for.
#pragma once

#include <atomic>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

// ZYRN_GC_BUDGET_MB in bytes, read once per process; 0 when unset, empty
// or not an unsigned decimal.
u64 GcBudgetSettingBytes();

// The image thresholds for a budget of `budget` bytes: 70, 85 and 95 %.
constexpr void SetBudgetThresholds(CacheThresholds& limits, u64 budget) {
    limits.trigger_gc_memory = 7 * (budget / 10);
    limits.pressure_gc_memory = 85 * (budget / 100);
    limits.critical_gc_memory = 95 * (budget / 100);
}

// With the memory-budget extension: the device's usage becomes the used
// memory, and the setting (or, on an integrated GPU, the driver's current
// budget) replaces the thresholds. Without it nothing changes.
template <typename Device>
void ApplyMemoryBudget(const Device& device, u64 setting_bytes, std::atomic<u64>& used,
                       CacheThresholds& limits) {
    if (!device.IsMemoryBudgetSupported()) {
        return;
    }
    used.store(device.GetDeviceMemoryUsage(), std::memory_order_relaxed);
    u64 budget = setting_bytes;
    if (budget == 0 &&
        device.GetProperties().deviceType == vk::PhysicalDeviceType::eIntegratedGpu) {
        budget = device.GetDeviceMemoryBudgetNow();
    }
    if (budget != 0) {
        SetBudgetThresholds(limits, budget);
    }
}

} // namespace VideoCore

// The memory budget the texture cache collects images against: a setting or
// the driver's current budget, turned into the image thresholds. Written
// over any device type with the Instance's budget queries, so that devices
// with the memory-budget extension can be stood in for.
#pragma once

#include <atomic>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {

// Collection limits of the cache, in bytes and in samplers.
struct CacheThresholds {
    u64 trigger_gc_memory;
    u64 pressure_gc_memory;
    u64 critical_gc_memory;
    u64 sampler_trigger;
    u64 sampler_pressure;
    u64 sampler_critical;
};

// ZYRN_GC_BUDGET_MB in bytes, read once per process; 0 when unset, empty
// or not an unsigned decimal.
u64 GcBudgetSettingBytes();

// The image thresholds for a budget of `budget` bytes: 70, 85 and 95 %.
constexpr void SetBudgetThresholds(CacheThresholds& limits, u64 budget) {
    limits.trigger_gc_memory = 7 * (budget / 10);
    limits.pressure_gc_memory = 85 * (budget / 100);
    limits.critical_gc_memory = 95 * (budget / 100);
}

// When a collection reads the device's usage. The read costs far more than
// a collection with nothing to do, so between reads the used count is the
// last usage read plus the images registered since (less those dropped),
// and a collection reads again only when that count reaches the trigger or
// `Interval` collections have passed: memory the cache does not count
// (buffers, the driver's own) and a changed budget are seen that late.
struct UsageQuerySchedule {
    static constexpr u64 Interval = 32;
    u64 next_tick = 0; // the first collection reads

    bool Due(u64 gc_tick, u64 used, u64 trigger) const {
        return used >= trigger || gc_tick >= next_tick;
    }
};

// With the memory-budget extension and a read due: the device's usage
// becomes the used memory, and the setting (or, on an integrated GPU, the
// driver's current budget) replaces the thresholds. Without it nothing
// changes.
template <typename Device>
void ApplyMemoryBudget(const Device& device, u64 setting_bytes, u64 gc_tick,
                       UsageQuerySchedule& schedule, std::atomic<u64>& used,
                       CacheThresholds& limits) {
    if (!device.IsMemoryBudgetSupported() ||
        !schedule.Due(gc_tick, used.load(std::memory_order_relaxed), limits.trigger_gc_memory)) {
        return;
    }
    schedule.next_tick = gc_tick + UsageQuerySchedule::Interval;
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

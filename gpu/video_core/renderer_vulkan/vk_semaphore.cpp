/*
 * Creates a timeline semaphore and tells whether the GPU has reached a tick, from a cached counter
 * where it can. WaitFor tests the cache, then reads the device, and blocks only if the tick is
 * still ahead. A wait that succeeds refreshes the cache, so later checks of that tick need no
 * device call.
 */
#include <limits>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_semaphore.h"

namespace Vulkan {

Semaphore::Semaphore(const Instance& instance_) : instance{instance_} {
    // The counter starts at 0 and the current tick at 1, so tick 0 is free at once and the first
    // submission's tick is not.
    const vk::StructureChain chain{
        vk::SemaphoreCreateInfo{},
        vk::SemaphoreTypeCreateInfo{vk::SemaphoreType::eTimeline, 0},
    };
    auto [result, handle] = instance.GetDevice().createSemaphoreUnique(chain.get());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create master semaphore: {}",
               vk::to_string(result));
    semaphore = std::move(handle);
}

Semaphore::~Semaphore() = default;

void Semaphore::Refresh() {
    while (true) {
        u64 noted = gpu_tick.load(std::memory_order_acquire);
        const auto [result, value] = instance.GetDevice().getSemaphoreCounterValue(*semaphore);
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to get master semaphore value: {}",
                   vk::to_string(result));
        // A value below the noted one means another thread has stored a newer reading, and storing
        // this one would move the GPU tick back. If the exchange fails, the tick changed in
        // between and both are read again.
        if (value < noted) {
            return;
        }
        if (gpu_tick.compare_exchange_strong(noted, value, std::memory_order_acq_rel)) {
            return;
        }
    }
}

void Semaphore::Wait(u64 tick) {
    // Nothing will ever signal a tick that was not submitted: waiting for it
    // without a limit would never end.
    ASSERT_MSG(tick < CurrentTick() || IsFree(tick), "Tick {} was never submitted", tick);
    WaitFor(tick, std::chrono::nanoseconds::max());
}

bool Semaphore::WaitFor(u64 tick, std::chrono::nanoseconds timeout) {
    if (IsFree(tick)) {
        return true;
    }
    Refresh();
    if (IsFree(tick)) {
        return true;
    }
    const vk::Semaphore handle = *semaphore;
    const vk::SemaphoreWaitInfo wait_info{{}, handle, tick};
    const u64 timeout_ns = timeout == std::chrono::nanoseconds::max()
                               ? std::numeric_limits<u64>::max()
                               : static_cast<u64>(timeout.count());
    vk::Result result;
    // Only the unlimited wait goes round again after a time-out; a limited one makes a single
    // call.
    do {
        result = instance.GetDevice().waitSemaphores(wait_info, timeout_ns);
        // Only a time-out is worth another try: after any error (a lost
        // device above all) the tick would never come.
        ASSERT_MSG(result == vk::Result::eSuccess || result == vk::Result::eTimeout,
                   "Failed to wait for master semaphore: {}", vk::to_string(result));
    } while (result == vk::Result::eTimeout && timeout_ns == std::numeric_limits<u64>::max());
    if (result == vk::Result::eTimeout) {
        return false;
    }
    Refresh();
    return true;
}

} // namespace Vulkan

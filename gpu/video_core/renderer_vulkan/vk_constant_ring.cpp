/*
 * Hands out space in a host-mapped ring and takes it back once the GPU has passed the ticks that
 * used it. Allocate calls Reclaim when a new block would run into data not yet released. NoteUse,
 * on the other thread, pushes position and tick pairs that Reclaim pops, with tail and head
 * publishing the entries between them.
 */
#include "video_core/renderer_vulkan/vk_constant_ring.h"

#include <algorithm>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {
namespace {

// Vulkan limits are powers of two here, so the larger one satisfies both and an offset can be
// bound as a uniform or a storage buffer.
u64 RingAlignment(const Instance& instance) {
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    return std::max(limits.minUniformBufferOffsetAlignment,
                    limits.minStorageBufferOffsetAlignment);
}

} // namespace

ConstantRing::ConstantRing(const Instance& instance, Scheduler& scheduler_)
    : scheduler{&scheduler_},
      buffer{instance, 0, RingBytes, VideoCore::MemoryType::Stream, "zyrn constant ring"},
      alignment{RingAlignment(instance)} {
    ASSERT_MSG(!buffer.MappedData().empty(), "The constant ring has no host mapping");
}

std::optional<u64> ConstantRing::Allocate(u64 size) {
    u64 start = (write_position + alignment - 1) / alignment * alignment;
    // A block that would cross the end starts the next lap: offset 33554368 with size 128 would
    // end 64 bytes too far, so it moves to offset 0.
    if (start % RingBytes + size > RingBytes) {
        start = (start / RingBytes + 1) * RingBytes;
    }
    const u64 end = start + size;
    if (end > RingBytes && free_limit < end - RingBytes) {
        Reclaim();
        if (free_limit < end - RingBytes) {
            return std::nullopt;
        }
    }
    write_position = end;
    return start % RingBytes;
}

void ConstantRing::Reclaim() {
    Semaphore& semaphore = *scheduler->GetMasterSemaphore();
    semaphore.Refresh();
    const u64 completed = semaphore.KnownGpuTick();
    const u64 appended = tail.load(std::memory_order_acquire);
    u64 retired = head.load(std::memory_order_relaxed);
    while (retired < appended && completed >= fences[retired % FenceEntries].tick) {
        free_limit = fences[retired % FenceEntries].position;
        ++retired;
    }
    head.store(retired, std::memory_order_release);
}

void ConstantRing::NoteUse(u64 position) {
    if (position == last_position) {
        return;
    }
    const u64 tick = scheduler->CurrentTick();
    // The producer's head is read only when there is a pair to push: its
    // line moves between the two threads.
    if (tick != last_tick && last_position != last_recorded) {
        const u64 appended = tail.load(std::memory_order_relaxed);
        // With a full table the pair is skipped; a later pair with a higher position and tick
        // covers it.
        if (appended - head.load(std::memory_order_acquire) != FenceEntries) {
            fences[appended % FenceEntries] = {last_position, last_tick};
            tail.store(appended + 1, std::memory_order_release);
            last_recorded = last_position;
        }
    }
    last_position = position;
    last_tick = tick;
}

} // namespace Vulkan

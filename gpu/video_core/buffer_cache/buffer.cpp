#include <algorithm>

#include "common/assert.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

namespace {

constexpr vk::BufferUsageFlags BufferUsage =
    vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst |
    vk::BufferUsageFlagBits::eUniformBuffer | vk::BufferUsageFlagBits::eStorageBuffer |
    vk::BufferUsageFlagBits::eIndexBuffer | vk::BufferUsageFlagBits::eVertexBuffer |
    vk::BufferUsageFlagBits::eIndirectBuffer;

Vulkan::AllocationCreateInfo AllocationFor(MemoryType memory) {
    Vulkan::AllocationCreateInfo create{};
    switch (memory) {
    case MemoryType::HostUncached:
        create.flags = Vulkan::AllocationCreateMapped |
                       Vulkan::AllocationCreateHostAccessSequentialWrite;
        create.usage = Vulkan::MemoryUsage::Auto;
        break;
    case MemoryType::HostCached:
    case MemoryType::Stream:
        create.flags = Vulkan::AllocationCreateMapped | Vulkan::AllocationCreateHostAccessRandom;
        create.usage = Vulkan::MemoryUsage::Auto;
        break;
    default:
        create.usage = Vulkan::MemoryUsage::AutoPreferDevice;
        break;
    }
    return create;
}

} // namespace

Buffer::Buffer(const Vulkan::Instance& instance_, u64 guest_address, u64 size, MemoryType memory,
               std::string_view name)
    : instance{instance_}, size_bytes{size}, memory_type{memory} {
    const VkBufferCreateInfo buffer_info{
        .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
        .size = size,
        .usage = static_cast<VkBufferUsageFlags>(BufferUsage),
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
    };
    VkBuffer raw = VK_NULL_HANDLE;
    Vulkan::AllocationInfo info{};
    const VkResult result = instance.GetAllocator()->CreateBuffer(
        buffer_info, AllocationFor(memory), &raw, &allocation, &info);
    ASSERT_MSG(result == VK_SUCCESS, "Failed to create buffer of {} bytes: {}", size,
               vk::to_string(vk::Result{result}));
    buffer = raw;
    if (info.mapped_data != nullptr) {
        mapping = {static_cast<u8*>(info.mapped_data), size};
    }
    if (name.empty()) {
        Vulkan::SetObjectName(instance.GetDevice(), buffer, "Buffer {:#x}:{:#x}", guest_address,
                              size);
    } else {
        Vulkan::SetObjectName(instance.GetDevice(), buffer, "{}", name);
    }
}

Buffer::~Buffer() {
    instance.GetAllocator()->DestroyBuffer(buffer, allocation);
}

void Buffer::Flush(u64 offset, u64 size) const {
    instance.GetAllocator()->FlushAllocation(allocation, offset, size);
}

void Buffer::Invalidate(u64 offset, u64 size) const {
    instance.GetAllocator()->InvalidateAllocation(allocation, offset, size);
}

StreamBuffer::StreamBuffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler_,
                           MemoryType memory, u64 size)
    : Buffer{instance, 0, size, memory,
             fmt::format("StreamBuffer({}):{:#x}", memory, size)},
      scheduler{scheduler_} {}

StreamBuffer::Reservation StreamBuffer::Reserve(u64 size, u64 alignment, bool wait) {
    if (size > SizeBytes()) {
        return {0, false};
    }
    u64 offset = alignment > 1 ? (cursor + alignment - 1) / alignment * alignment : cursor;
    if (offset + size > SizeBytes()) {
        offset = 0;
    }
    const u64 end = offset + size;
    const auto overlaps = [&](const Watch& watch) {
        return watch.begin < end && offset < watch.end;
    };
    for (const Watch& watch : watches) {
        if (!overlaps(watch) || scheduler.IsFree(watch.tick)) {
            continue;
        }
        scheduler.GetMasterSemaphore()->Refresh();
        if (scheduler.IsFree(watch.tick)) {
            continue;
        }
        if (!wait) {
            return {0, false};
        }
        scheduler.Wait(watch.tick);
    }
    std::erase_if(watches, overlaps);
    const u64 tick = scheduler.CurrentTick();
    if (!watches.empty() && watches.back().end == offset && watches.back().tick == tick) {
        watches.back().end = end;
    } else {
        watches.push_back({offset, end, tick});
    }
    cursor = end;
    latest_tick = tick;
    return {offset, true};
}

} // namespace VideoCore

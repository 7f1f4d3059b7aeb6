// The device calls behind sparse arena buffers: the memory-requirement query,
// creation of the sparse buffers, their page memory and the queue's sparse
// binding. One interface, so that the arena scheme can be driven against a
// recording stand-in on devices that have no sparse binding.
#pragma once

#include <memory>
#include <optional>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"

namespace Vulkan {
class Instance;
}

namespace VideoCore {

class SparseBinding {
public:
    virtual ~SparseBinding() = default;

    // The device's largest buffer, in bytes.
    virtual u64 MaxBufferSize() const = 0;
    // The memory requirements of a sparse buffer made from `info`.
    virtual vk::MemoryRequirements Requirements(const vk::BufferCreateInfo& info) = 0;
    // A sparse, sparse-resident buffer made from `info`, with its device
    // address; nothing when the device refuses it.
    virtual std::optional<UniqueBuffer> CreateBuffer(const vk::BufferCreateInfo& info) = 0;
    // `size` bytes of page memory of `memory_type`.
    virtual vk::Result AllocateMemory(u64 size, u32 memory_type, vk::DeviceMemory& memory) = 0;
    virtual void FreeMemory(vk::DeviceMemory memory) = 0;
    // One vkQueueBindSparse of `info` on the queue command buffers go to.
    virtual vk::Result BindSparse(const vk::BindSparseInfo& info) = 0;
};

// The calls made on `instance`'s device and queue.
std::unique_ptr<SparseBinding> MakeVulkanSparseBinding(const Vulkan::Instance& instance);

} // namespace VideoCore

/*
 * Carries out the sparse buffer interface with direct Vulkan calls on one instance's device and
 * graphics queue, keeping no record of what it hands out, so callers must free the memory they
 * allocate.
 */
#include "video_core/buffer_cache/sparse_binding.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace VideoCore {
namespace {

class VulkanSparseBinding final : public SparseBinding {
public:
    explicit VulkanSparseBinding(const Vulkan::Instance& instance_) : instance{instance_} {}

    u64 MaxBufferSize() const override {
        return instance.GetVulkan13Properties().maxBufferSize;
    }

    vk::MemoryRequirements Requirements(const vk::BufferCreateInfo& info) override {
        // Takes the create info alone, so the requirements are known before any buffer exists.
        const vk::DeviceBufferMemoryRequirements query{&info};
        return instance.GetDevice().getBufferMemoryRequirements(query).memoryRequirements;
    }

    std::optional<UniqueBuffer> CreateBuffer(const vk::BufferCreateInfo& info) override {
        const vk::Device device = instance.GetDevice();
        auto [result, buffer] = device.createBuffer(info);
        if (result != vk::Result::eSuccess) {
            return std::nullopt;
        }
        // Vulkan lets a sparse buffer's address be queried before memory is bound, but `info` must
        // include the shader device address usage.
        const u64 address = device.getBufferAddress(vk::BufferDeviceAddressInfo{buffer});
        return UniqueBuffer{device, buffer, address};
    }

    vk::Result AllocateMemory(u64 size, u32 memory_type, vk::DeviceMemory& memory) override {
        const vk::MemoryAllocateInfo info{size, memory_type};
        auto [result, allocated] = instance.GetDevice().allocateMemory(info);
        // Assigned on failure too, so the result decides whether `memory` may be used.
        memory = allocated;
        return result;
    }

    void FreeMemory(vk::DeviceMemory memory) override {
        instance.GetDevice().freeMemory(memory);
    }

    // Called under the scheduler's submit lock, which guards the queue.
    vk::Result BindSparse(const vk::BindSparseInfo& info) override {
        // No fence is passed; ordering against other work rests on the semaphores in `info`.
        return instance.GetGraphicsQueue().bindSparse(1, &info, {});
    }

private:
    // Held by reference, so the instance must outlive this object.
    const Vulkan::Instance& instance;
};

} // namespace

std::unique_ptr<SparseBinding> MakeVulkanSparseBinding(const Vulkan::Instance& instance) {
    return std::make_unique<VulkanSparseBinding>(instance);
}

} // namespace VideoCore

// Pools of GPU resources fenced by a scheduler's timeline semaphore: a slot
// or pool is handed out again only once the GPU has reached the tick of its
// last use. Command buffers come from CommandPool, descriptor sets from
// DescriptorHeap. Neither locks: the owning scheduler serialises its calls.
#pragma once

#include <array>
#include <concepts>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;
class Semaphore;

// Debug names for tools. A failure is only logged, at debug level.
void SetObjectNameRaw(vk::Device device, vk::ObjectType type, u64 handle, const std::string& name);

// Buffer names are taken as they are.
void SetObjectName(vk::Device device, vk::Buffer buffer, std::string_view name);

// Other names are format strings ("{{" and "}}" stand for braces).
template <typename Handle, typename... Args>
    requires(!std::same_as<Handle, vk::Buffer>)
void SetObjectName(vk::Device device, const Handle& handle, fmt::format_string<Args...> format,
                   Args&&... args) {
    SetObjectNameRaw(device, Handle::objectType,
                     reinterpret_cast<u64>(static_cast<typename Handle::CType>(handle)),
                     fmt::format(format, std::forward<Args>(args)...));
}

class ResourcePool {
public:
    ResourcePool(Semaphore* master_semaphore, u64 grow_step);
    virtual ~ResourcePool() = default;
    ResourcePool(const ResourcePool&) = delete;
    ResourcePool& operator=(const ResourcePool&) = delete;

protected:
    // The index of a slot the GPU is done with, now marked in use at the
    // current tick; grows the pool when none is free. Never blocks.
    u64 CommitResource();

    // Creates the resources of slots [begin, end).
    virtual void Allocate(u64 begin, u64 end) = 0;

private:
    u64 ManageOverflow();
    // The first slot in [begin, end) whose tick is at or below `gpu_tick`.
    std::optional<u64> FindFree(u64 begin, u64 end, u64 gpu_tick) const;

    Semaphore* master_semaphore;
    u64 grow_step;
    u64 hint_iterator = 0;
    std::vector<u64> ticks;
};

class CommandPool final : public ResourcePool {
public:
    CommandPool(const Instance& instance, Semaphore* master_semaphore);
    ~CommandPool() override;

    // A primary command buffer the GPU is done with; beginning it resets it.
    vk::CommandBuffer Commit();

private:
    void Allocate(u64 begin, u64 end) override;

    const Instance& instance;
    vk::UniqueCommandPool cmd_pool;
    std::vector<vk::CommandBuffer> cmd_buffers;
};

class DescriptorHeap {
public:
    // `pool_sizes` is not copied and must outlive the heap.
    DescriptorHeap(const Instance& instance, Semaphore* master_semaphore,
                   std::span<const vk::DescriptorPoolSize> pool_sizes, u32 sets_per_pool);
    ~DescriptorHeap();
    DescriptorHeap(const DescriptorHeap&) = delete;
    DescriptorHeap& operator=(const DescriptorHeap&) = delete;

    // A set of `layout` for the command buffer being recorded; valid until the
    // GPU reaches the tick at which its pool is retired.
    vk::DescriptorSet Commit(vk::DescriptorSetLayout layout);

private:
    static constexpr u32 BatchSize = 32;

    struct Batch {
        std::array<vk::DescriptorSet, BatchSize> sets;
        u32 count = 0;
    };

    void CreateDescriptorPool();
    vk::Result AllocateBatch(vk::DescriptorSetLayout layout,
                             std::array<vk::DescriptorSet, BatchSize>& sets) const;

    vk::Device device;
    Semaphore* master_semaphore;
    u32 sets_per_pool;
    std::span<const vk::DescriptorPoolSize> pool_sizes;
    vk::DescriptorPool curr_pool;
    std::deque<std::pair<vk::DescriptorPool, u64>> pending_pools;
    std::unordered_map<VkDescriptorSetLayout, Batch> descriptor_sets;
};

} // namespace Vulkan

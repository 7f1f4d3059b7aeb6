// Pools of GPU resources fenced by a scheduler's timeline semaphore: a slot
// or pool is handed out again only once the GPU has reached the tick of its
// last use. Command buffers come from CommandPool, descriptor sets from
// DescriptorHeap. Neither locks: the owning scheduler serialises its calls.
#pragma once

#include <array>
#include <concepts>
#include <deque>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;
class Semaphore;

// Debug names for tools. A failure is only logged, at debug level.
void SetObjectNameRaw(vk::Device device, vk::ObjectType type, u64 handle, const char* name);

// Whether names reach the driver; without debug utils they are not made.
bool ObjectNamesEnabled();

// Buffer names are taken as they are.
void SetObjectName(vk::Device device, vk::Buffer buffer, std::string_view name);

namespace Detail {
// Formats a name on the stack, not in an allocated string.
template <typename Handle, typename Format, typename... Args>
void FormatObjectName(vk::Device device, const Handle& handle, const Format& format,
                      Args&&... args) {
    if (!ObjectNamesEnabled()) {
        return;
    }
    fmt::memory_buffer name;
    fmt::format_to(std::back_inserter(name), format, std::forward<Args>(args)...);
    name.push_back('\0');
    SetObjectNameRaw(device, Handle::objectType,
                     reinterpret_cast<u64>(static_cast<typename Handle::CType>(handle)),
                     name.data());
}
} // namespace Detail

// Other names are format strings ("{{" and "}}" stand for braces).
template <typename Handle, typename... Args>
    requires(!std::same_as<Handle, vk::Buffer>)
void SetObjectName(vk::Device device, const Handle& handle, fmt::format_string<Args...> format,
                   Args&&... args) {
    Detail::FormatObjectName(device, handle, format, std::forward<Args>(args)...);
}

// The same with a pattern compiled ahead (FMT_COMPILE), for objects made
// often enough that parsing the pattern at each name shows.
template <typename Handle, typename Compiled, typename... Args>
    requires(!std::same_as<Handle, vk::Buffer> &&
             std::is_base_of_v<fmt::detail::compiled_string, Compiled>)
void SetObjectName(vk::Device device, const Handle& handle, const Compiled& format,
                   Args&&... args) {
    Detail::FormatObjectName(device, handle, format, std::forward<Args>(args)...);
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

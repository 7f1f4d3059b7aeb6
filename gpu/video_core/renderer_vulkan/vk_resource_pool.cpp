/*
 * Hands out command buffers and descriptor sets for reuse by comparing the tick of their last use
 * with the tick the GPU has reached. ResourcePool keeps one tick per slot and searches them in a
 * ring, calling the derived class's Allocate when it has to grow; CommandPool supplies the buffers
 * behind those slots. DescriptorHeap tracks whole descriptor pools instead: it allocates sets in
 * batches, retires a full pool with the current tick, and resets the oldest retired pool once that
 * tick has passed. The debug-name helpers label the objects made here.
 */
#include <algorithm>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_semaphore.h"

namespace Vulkan {

namespace {

// Command buffers are created in batches of this many.
constexpr u64 CommandBufferBatch = 4;

} // namespace

// The dispatcher's pointer is null when the debug-utils entry point was not loaded, which makes
// this the test for the whole naming path.
bool ObjectNamesEnabled() {
    return VULKAN_HPP_DEFAULT_DISPATCHER.vkSetDebugUtilsObjectNameEXT != nullptr;
}

void SetObjectNameRaw(vk::Device device, vk::ObjectType type, u64 handle, const char* name) {
    if (!ObjectNamesEnabled()) {
        return;
    }
    const vk::DebugUtilsObjectNameInfoEXT info{type, handle, name};
    const vk::Result result = device.setDebugUtilsObjectNameEXT(info);
    if (result != vk::Result::eSuccess) {
        LOG_DEBUG(Render_Vulkan, "Could not set object debug name: {}", vk::to_string(result));
    }
}

// The copy into a std::string supplies the terminating zero that a string_view need not have; it
// lives until the call returns.
void SetObjectName(vk::Device device, vk::Buffer buffer, std::string_view name) {
    SetObjectNameRaw(device, vk::Buffer::objectType,
                     reinterpret_cast<u64>(static_cast<VkBuffer>(buffer)),
                     std::string{name}.c_str());
}

ResourcePool::ResourcePool(Semaphore* master_semaphore_, u64 grow_step_)
    : master_semaphore{master_semaphore_}, grow_step{grow_step_} {}

// Tick 0 passes for any GPU tick, which is how new slots count as free. An empty range, such as
// begin 0 and end 0, gives nullopt.
std::optional<u64> ResourcePool::FindFree(u64 begin, u64 end, u64 gpu_tick) const {
    for (u64 i = begin; i < end; ++i) {
        if (ticks[i] <= gpu_tick) {
            return i;
        }
    }
    return std::nullopt;
}

// The first search uses the tick already known, from the hint to the end. Only if that fails is
// the semaphore refreshed, and then the whole ring is searched: hint to end, then start to hint.
// With 4 slots and the hint at 2 the order is 2, 3, 0, 1.
u64 ResourcePool::CommitResource() {
    const u64 size = ticks.size();
    std::optional<u64> found = FindFree(hint_iterator, size, master_semaphore->KnownGpuTick());
    if (!found) {
        master_semaphore->Refresh();
        const u64 gpu_tick = master_semaphore->KnownGpuTick();
        found = FindFree(hint_iterator, size, gpu_tick);
        if (!found) {
            found = FindFree(0, hint_iterator, gpu_tick);
        }
    }
    const u64 index = found ? *found : ManageOverflow();
    // Stamped with the tick now being recorded, so the slot stays taken until the GPU reaches it.
    ticks[index] = master_semaphore->CurrentTick();
    // Starts the next search after this slot, where the least recently used ones tend to be. The
    // size is read again because ManageOverflow may have grown the vector; it is at least one
    // here, so the modulo is defined.
    hint_iterator = (index + 1) % ticks.size();
    return index;
}

// Grows by a fixed step and returns the first new slot: from 4 slots with a step of 4, slots 4 to
// 7 are created and 4 is returned. The others keep tick 0 and are free for the next calls.
u64 ResourcePool::ManageOverflow() {
    const u64 old = ticks.size();
    ticks.resize(old + grow_step, 0);
    Allocate(old, old + grow_step);
    return old;
}

// No buffers are allocated here; the pool starts with no slots and the first Commit grows it. The
// base constructor could not do it, as a virtual call there does not reach this class's Allocate.
CommandPool::CommandPool(const Instance& instance_, Semaphore* master_semaphore)
    : ResourcePool{master_semaphore, CommandBufferBatch}, instance{instance_} {
    // The reset flag lets each buffer be reset on its own, which reuse by slot needs because
    // neighbours may still be executing.
    const vk::CommandPoolCreateInfo info{vk::CommandPoolCreateFlagBits::eTransient |
                                             vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                         instance.GetGraphicsQueueFamilyIndex()};
    auto [result, pool] = instance.GetDevice().createCommandPoolUnique(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create command pool: {}",
               vk::to_string(result));
    cmd_pool = std::move(pool);
    SetObjectName(instance.GetDevice(), *cmd_pool, "CommandPool");
}

CommandPool::~CommandPool() = default;

vk::CommandBuffer CommandPool::Commit() {
    // CommitResource may resize cmd_buffers through Allocate; the index is evaluated before the
    // element is looked up, so the lookup sees the grown vector.
    return cmd_buffers[CommitResource()];
}

void CommandPool::Allocate(u64 begin, u64 end) {
    // The allocation below asks for a fixed count, so the range has to match the grow step given
    // to ResourcePool.
    ASSERT(end - begin == CommandBufferBatch);
    cmd_buffers.resize(end);
    const vk::CommandBufferAllocateInfo info{*cmd_pool, vk::CommandBufferLevel::ePrimary,
                                             static_cast<u32>(CommandBufferBatch)};
    const vk::Result result =
        instance.GetDevice().allocateCommandBuffers(&info, cmd_buffers.data() + begin);
    ASSERT(result == vk::Result::eSuccess);
    for (u64 i = begin; i < end; ++i) {
        SetObjectName(instance.GetDevice(), cmd_buffers[i], "CommandPool: Command Buffer {}", i);
    }
}

DescriptorHeap::DescriptorHeap(const Instance& instance, Semaphore* master_semaphore_,
                               std::span<const vk::DescriptorPoolSize> pool_sizes_,
                               u32 sets_per_pool_)
    : device{instance.GetDevice()}, master_semaphore{master_semaphore_},
      sets_per_pool{sets_per_pool_}, pool_sizes{pool_sizes_} {
    CreateDescriptorPool();
}

DescriptorHeap::~DescriptorHeap() {
    device.destroyDescriptorPool(curr_pool);
    for (const auto& [pool, tick] : pending_pools) {
        // A pool retired at a tick that was never submitted is in no
        // submitted work, and waiting for that tick would never return.
        if (tick < master_semaphore->CurrentTick()) {
            master_semaphore->Wait(tick);
        }
        device.destroyDescriptorPool(pool);
    }
}

void DescriptorHeap::CreateDescriptorPool() {
    // Sets are not freed one by one, so the pool is created without the flag for that; its space
    // comes back when the whole pool is reset.
    const vk::DescriptorPoolCreateInfo info{vk::DescriptorPoolCreateFlagBits::eUpdateAfterBind,
                                            sets_per_pool, pool_sizes};
    const auto [result, pool] = device.createDescriptorPool(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create descriptor pool: {}",
               vk::to_string(result));
    curr_pool = pool;
}

vk::Result DescriptorHeap::AllocateBatch(vk::DescriptorSetLayout layout,
                                         std::array<vk::DescriptorSet, BatchSize>& sets) const {
    // Vulkan takes one layout per set, so the same handle is repeated for the batch.
    std::array<vk::DescriptorSetLayout, BatchSize> layouts;
    layouts.fill(layout);
    const vk::DescriptorSetAllocateInfo info{curr_pool, layouts};
    return device.allocateDescriptorSets(&info, sets.data());
}

// Serves sets from the layout's cached batch and allocates 32 more when it is empty. If the
// current pool is full, it is retired and replaced before a second try.
vk::DescriptorSet DescriptorHeap::Commit(vk::DescriptorSetLayout layout) {
    Batch* batch = &descriptor_sets[layout];
    if (batch->count > 0) {
        return batch->sets[--batch->count];
    }
    std::array<vk::DescriptorSet, BatchSize> sets;
    vk::Result result = AllocateBatch(layout, sets);
    if (result == vk::Result::eErrorOutOfPoolMemory || result == vk::Result::eErrorFragmentedPool) {
        // The current tick is the latest that can have used a set of this pool, since no more are
        // taken from it. Ticks are queued in order, so looking at the front, the oldest, is
        // enough.
        pending_pools.emplace_back(curr_pool, master_semaphore->CurrentTick());
        if (master_semaphore->KnownGpuTick() < pending_pools.front().second) {
            CreateDescriptorPool();
        } else {
            curr_pool = pending_pools.front().first;
            pending_pools.pop_front();
            // The reset takes back every set allocated from the pool, which is why its tick must
            // have passed first.
            const auto reset = static_cast<vk::Result>(
                VULKAN_HPP_DEFAULT_DISPATCHER.vkResetDescriptorPool(device, curr_pool, 0));
            ASSERT_MSG(reset == vk::Result::eSuccess,
                       "Unexpected error resetting descriptor pool: {}", vk::to_string(reset));
        }
        result = AllocateBatch(layout, sets);
        ASSERT_MSG(result == vk::Result::eSuccess,
                   "Unexpected error during descriptor set allocation {}", vk::to_string(result));
        // Cached sets of the other layouts come from the retired pool and would become invalid at
        // its reset, so they are dropped. This also destroys the entry `batch` points to, hence
        // the new lookup.
        descriptor_sets.clear();
        batch = &descriptor_sets[layout];
    } else {
        ASSERT_MSG(result == vk::Result::eSuccess,
                   "Unexpected error during descriptor set allocation: {}", vk::to_string(result));
    }
    // Sets 0 to 30 are cached and 31 is returned; later calls hand out 30 down to 0, so one
    // allocation serves 32 commits.
    std::copy_n(sets.begin(), BatchSize - 1, batch->sets.begin());
    batch->count = BatchSize - 1;
    return sets[BatchSize - 1];
}

} // namespace Vulkan

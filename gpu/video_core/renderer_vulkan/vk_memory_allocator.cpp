/*
 * Creates Vulkan buffers and images together with the device memory behind them. A create call
 * makes the resource, asks for its memory requirements and lets Allocate walk the ranked memory
 * types until one yields memory, which is then bound at offset 0 and, on request, mapped for good.
 * The Allocation record carries what later calls need: the type for coherence checks, the heap and
 * size for the per-heap counters, the map count for shared mappings. Memory properties are read
 * once at construction, map counting has a mutex per allocation, and the heap counters are atomic.
 */
#include <algorithm>
#include <bit>
#include <mutex>
#include <vector>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"

namespace Vulkan {

// Bookkeeping for one VkDeviceMemory that backs a single buffer or image. Allocate creates it with
// new and Free deletes it, so the pointer callers hold stays valid until they destroy the
// resource.
struct Allocation {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    u32 memory_type = 0;
    u32 heap = 0;
    // True once creation has mapped the memory itself; that mapping holds one map_count until
    // Free.
    bool persistent = false;
    std::mutex map_mutex;
    u32 map_count = 0;         // guarded by map_mutex
    void* mapped = nullptr;    // guarded by map_mutex
};

namespace {

const auto& Dispatch() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

// Without the driver's figure, a heap may be filled to this share of its size.
constexpr VkDeviceSize BudgetPercentOfHeap = 80;

struct TypeWishes {
    VkMemoryPropertyFlags required = 0;
    VkMemoryPropertyFlags preferred = 0;
    VkMemoryPropertyFlags not_preferred = 0;
};

// Turns flags and usage into property masks: a type lacking a required bit is dropped, while the
// other two masks only add cost.
TypeWishes WishesOf(const AllocationCreateInfo& create) {
    TypeWishes wishes{create.required_flags, create.preferred_flags, 0};
    const bool sequential = create.flags & AllocationCreateHostAccessSequentialWrite;
    const bool random = create.flags & AllocationCreateHostAccessRandom;
    // Each of these flags means the host will touch the memory through a pointer, and only
    // host-visible memory can be mapped.
    if (sequential || random || (create.flags & AllocationCreateMapped)) {
        wishes.required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    }
    switch (create.usage) {
    case MemoryUsage::Auto:
    case MemoryUsage::AutoPreferDevice:
        wishes.preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case MemoryUsage::AutoPreferHost:
        wishes.not_preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case MemoryUsage::Unknown:
        break;
    }
    // Random access wins when both access flags are set, since reads from uncached memory are
    // slow; purely sequential writes gain nothing from the cache.
    if (random) {
        wishes.preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    } else if (sequential) {
        wishes.not_preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    }
    return wishes;
}

// Works for any non-zero alignment, not just powers of two: 100 with alignment 64 gives 64.
VkDeviceSize AlignDown(VkDeviceSize value, VkDeviceSize alignment) {
    return value / alignment * alignment;
}

VkDeviceSize AlignUp(VkDeviceSize value, VkDeviceSize alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

MemoryAllocator::MemoryAllocator(const CreateInfo& info) : create_info{info} {
    Dispatch().vkGetPhysicalDeviceMemoryProperties(info.physical_device, &memory_properties);
    VkPhysicalDeviceProperties properties;
    Dispatch().vkGetPhysicalDeviceProperties(info.physical_device, &properties);
    // Kept at 1 or more because the alignment helpers divide by it.
    non_coherent_atom_size = std::max<VkDeviceSize>(properties.limits.nonCoherentAtomSize, 1);
}

// Live allocations are not tracked or released here. Callers must destroy their buffers and images
// first, as Free needs this object's device handle and counters.
MemoryAllocator::~MemoryAllocator() = default;

VkResult MemoryAllocator::Create(const CreateInfo& info, std::unique_ptr<MemoryAllocator>& out) {
    // A null vkAllocateMemory means the dispatcher has not been loaded, so later calls would jump
    // through null pointers.
    if (!info.instance || !info.physical_device || !info.device ||
        !Dispatch().vkAllocateMemory) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // The constructor is private, which rules out std::make_unique.
    out.reset(new MemoryAllocator(info));
    return VK_SUCCESS;
}

std::vector<u32> RankMemoryTypes(const VkPhysicalDeviceMemoryProperties& memory, u32 type_bits,
                                 const AllocationCreateInfo& create) {
    // Example: Auto with sequential writes requires host-visible, prefers device-local and would
    // rather not have cached. A device-local, host-visible type costs 0, a plain host-visible one
    // 1, and a host-visible cached one 2, so they are tried in that order.
    const TypeWishes wishes = WishesOf(create);
    struct Candidate {
        int cost;
        u32 type;
    };
    std::vector<Candidate> candidates;
    for (u32 type = 0; type < memory.memoryTypeCount; ++type) {
        const VkMemoryPropertyFlags flags = memory.memoryTypes[type].propertyFlags;
        // Bit n of type_bits stands for memory type n, as in VkMemoryRequirements::memoryTypeBits.
        if (!(type_bits & (1u << type)) || (flags & wishes.required) != wishes.required) {
            continue;
        }
        // One point for each preferred property that is missing and one for each unwanted property
        // that is present.
        const int cost = std::popcount(wishes.preferred & ~flags) +
                         std::popcount(wishes.not_preferred & flags);
        candidates.push_back({cost, type});
    }
    // The sort must be stable: Vulkan lists types so that, among otherwise equal ones, the earlier
    // is the better choice.
    std::ranges::stable_sort(candidates, {}, &Candidate::cost);
    std::vector<u32> types;
    for (const Candidate& candidate : candidates) {
        types.push_back(candidate.type);
    }
    return types;
}

MappedRange NonCoherentRange(VkDeviceSize offset, VkDeviceSize size, VkDeviceSize allocation_size,
                             VkDeviceSize atom_size) {
    if (size == 0 || offset >= allocation_size) {
        return {0, 0};
    }
    // Comparing with the space left instead of computing offset + size first keeps a huge size
    // from wrapping; the check above ensures the subtraction cannot underflow.
    const VkDeviceSize end = size == VK_WHOLE_SIZE || size > allocation_size - offset
                                 ? allocation_size
                                 : offset + size;
    // With atoms of 64 in an allocation of 1000, offset 100 and size 50 become [64, 192), so size
    // 128. Offset 960 and size 40 would round up to 1024 but stop at 1000, which Vulkan accepts
    // because the range ends where the memory does.
    const VkDeviceSize begin = AlignDown(offset, atom_size);
    return {begin, std::min(AlignUp(end, atom_size), allocation_size) - begin};
}

// Tries the ranked types in order and takes the first that succeeds. When all fail, the caller
// gets the error of the last type tried.
VkResult MemoryAllocator::Allocate(const VkMemoryRequirements& requirements,
                                   const AllocationCreateInfo& create, const void* dedicated_info,
                                   bool device_address, Allocation** allocation) {
    const std::vector<u32> types =
        RankMemoryTypes(memory_properties, requirements.memoryTypeBits, create);
    if (types.empty()) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }

    // Chains on to dedicated_info, so a device-address allocation passes both structures to the
    // driver; other allocations link dedicated_info directly and leave this one out.
    const VkMemoryAllocateFlagsInfo flags_info{
        .sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO,
        .pNext = dedicated_info,
        .flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT,
        .deviceMask = 0,
    };
    VkResult result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    for (const u32 type : types) {
        const u32 heap = memory_properties.memoryTypes[type].heapIndex;
        // Checked per candidate, since types may sit in different heaps: a full heap skips only
        // the types that live in it.
        if (create.flags & AllocationCreateWithinBudget) {
            const HeapBudget budget = GetHeapBudget(heap);
            if (budget.usage + requirements.size > budget.budget) {
                result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
                continue;
            }
        }
        const VkMemoryAllocateInfo allocate_info{
            .sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
            .pNext = device_address ? static_cast<const void*>(&flags_info) : dedicated_info,
            .allocationSize = requirements.size,
            .memoryTypeIndex = type,
        };
        VkDeviceMemory memory = VK_NULL_HANDLE;
        result = Dispatch().vkAllocateMemory(create_info.device, &allocate_info, nullptr, &memory);
        // Any driver error moves on to the next type, so a full device-local heap can fall back to
        // a host one if the requirements allow it.
        if (result != VK_SUCCESS) {
            continue;
        }
        auto* created = new Allocation;
        created->memory = memory;
        created->size = requirements.size;
        created->memory_type = type;
        created->heap = heap;
        // Counted only once the driver has delivered. Free subtracts the same size from the same
        // heap, so neither field may change in between.
        heap_allocated[heap] += requirements.size;
        *allocation = created;
        return VK_SUCCESS;
    }
    return result;
}

// Takes no map_mutex, so no other thread may still be using the allocation. A mapping still open,
// such as the persistent one, is ended here whatever its count.
void MemoryAllocator::Free(Allocation* allocation) {
    if (allocation->mapped) {
        Dispatch().vkUnmapMemory(create_info.device, allocation->memory);
    }
    Dispatch().vkFreeMemory(create_info.device, allocation->memory, nullptr);
    heap_allocated[allocation->heap] -= allocation->size;
    delete allocation;
}

VkResult MemoryAllocator::CreateBuffer(const VkBufferCreateInfo& buffer_info,
                                       const AllocationCreateInfo& create, VkBuffer* buffer,
                                       Allocation** allocation, AllocationInfo* info_out) {
    const VkDevice device = create_info.device;
    VkResult result = Dispatch().vkCreateBuffer(device, &buffer_info, nullptr, buffer);
    if (result != VK_SUCCESS) {
        return result;
    }
    VkMemoryRequirements requirements;
    Dispatch().vkGetBufferMemoryRequirements(device, *buffer, &requirements);
    const VkMemoryDedicatedAllocateInfo dedicated{
        .sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO,
        .pNext = nullptr,
        .image = VK_NULL_HANDLE,
        .buffer = *buffer,
    };
    // Both are needed: the allocator option says the device feature is in use, and the usage bit
    // says this buffer will be asked for its address.
    const bool device_address =
        (create_info.flags & AllocatorCreateBufferDeviceAddress) &&
        (buffer_info.usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
    result = Allocate(requirements, create, &dedicated, device_address, allocation);
    if (result == VK_SUCCESS) {
        // The memory belongs to this buffer alone, so offset 0 fits and meets any alignment
        // requirement.
        result = Dispatch().vkBindBufferMemory(device, *buffer, (*allocation)->memory, 0);
    }
    if (result == VK_SUCCESS && (create.flags & AllocationCreateMapped)) {
        void* data;
        // This map is never paired with an UnmapMemory, so the count stays at 1 or more and the
        // pointer remains valid until Free. It has to precede GetAllocationInfo, which reports the
        // pointer only for persistent allocations.
        result = MapMemory(*allocation, &data);
        (*allocation)->persistent = result == VK_SUCCESS;
    }
    if (result != VK_SUCCESS) {
        DestroyBuffer(*buffer, *allocation);
        *buffer = VK_NULL_HANDLE;
        *allocation = nullptr;
        return result;
    }
    if (info_out) {
        *info_out = GetAllocationInfo(*allocation);
    }
    return VK_SUCCESS;
}

// The buffer goes before the memory bound to it. Either argument may be null and is then skipped.
void MemoryAllocator::DestroyBuffer(VkBuffer buffer, Allocation* allocation) {
    if (buffer) {
        Dispatch().vkDestroyBuffer(create_info.device, buffer, nullptr);
    }
    if (allocation) {
        Free(allocation);
    }
}

// Follows the same steps as CreateBuffer, with the image named in the dedicated info.
VkResult MemoryAllocator::CreateImage(const VkImageCreateInfo& image_info,
                                      const AllocationCreateInfo& create, VkImage* image,
                                      Allocation** allocation, AllocationInfo* info_out) {
    const VkDevice device = create_info.device;
    VkResult result = Dispatch().vkCreateImage(device, &image_info, nullptr, image);
    if (result != VK_SUCCESS) {
        return result;
    }
    VkMemoryRequirements requirements;
    Dispatch().vkGetImageMemoryRequirements(device, *image, &requirements);
    const VkMemoryDedicatedAllocateInfo dedicated{
        .sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO,
        .pNext = nullptr,
        .image = *image,
        .buffer = VK_NULL_HANDLE,
    };
    // No device-address flag: shader device addresses are a feature of buffers.
    result = Allocate(requirements, create, &dedicated, false, allocation);
    if (result == VK_SUCCESS) {
        result = Dispatch().vkBindImageMemory(device, *image, (*allocation)->memory, 0);
    }
    if (result == VK_SUCCESS && (create.flags & AllocationCreateMapped)) {
        void* data;
        result = MapMemory(*allocation, &data);
        (*allocation)->persistent = result == VK_SUCCESS;
    }
    if (result != VK_SUCCESS) {
        DestroyImage(*image, *allocation);
        *image = VK_NULL_HANDLE;
        *allocation = nullptr;
        return result;
    }
    if (info_out) {
        *info_out = GetAllocationInfo(*allocation);
    }
    return VK_SUCCESS;
}

void MemoryAllocator::DestroyImage(VkImage image, Allocation* allocation) {
    if (image) {
        Dispatch().vkDestroyImage(create_info.device, image, nullptr);
    }
    if (allocation) {
        Free(allocation);
    }
}

// Vulkan forbids mapping a memory object that is already mapped, so the first caller maps the
// whole allocation and later ones share the pointer. It points to the start of the allocation.
VkResult MemoryAllocator::MapMemory(Allocation* allocation, void** data) {
    std::scoped_lock lock{allocation->map_mutex};
    if (allocation->map_count == 0) {
        const VkResult result = Dispatch().vkMapMemory(create_info.device, allocation->memory, 0,
                                                       VK_WHOLE_SIZE, 0, &allocation->mapped);
        if (result != VK_SUCCESS) {
            // Free takes a non-null pointer as a sign of a live mapping. With the count still 0,
            // the next call tries the driver again.
            allocation->mapped = nullptr;
            return result;
        }
    }
    ++allocation->map_count;
    *data = allocation->mapped;
    return VK_SUCCESS;
}

void MemoryAllocator::UnmapMemory(Allocation* allocation) {
    std::scoped_lock lock{allocation->map_mutex};
    // One count of a persistent allocation belongs to its creation: MapMemory raises it from 1 to
    // 2, and callers may only bring it back to 1.
    ASSERT_MSG(allocation->map_count > (allocation->persistent ? 1u : 0u),
               "Unmapping memory that is not mapped");
    if (--allocation->map_count == 0) {
        Dispatch().vkUnmapMemory(create_info.device, allocation->memory);
        allocation->mapped = nullptr;
    }
}

// The allocation must be mapped when this reaches the driver. Offsets count from the start of the
// allocation, which is also the start of the device memory.
VkResult MemoryAllocator::FlushOrInvalidate(Allocation* allocation, VkDeviceSize offset,
                                            VkDeviceSize size, bool flush) {
    const VkMemoryPropertyFlags flags = GetAllocationMemoryProperties(allocation);
    const MappedRange mapped =
        NonCoherentRange(offset, size, allocation->size, non_coherent_atom_size);
    if ((flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) || mapped.size == 0) {
        return VK_SUCCESS;
    }
    const VkMappedMemoryRange range{
        .sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE,
        .pNext = nullptr,
        .memory = allocation->memory,
        .offset = mapped.offset,
        .size = mapped.size,
    };
    return flush ? Dispatch().vkFlushMappedMemoryRanges(create_info.device, 1, &range)
                 : Dispatch().vkInvalidateMappedMemoryRanges(create_info.device, 1, &range);
}

VkResult MemoryAllocator::FlushAllocation(Allocation* allocation, VkDeviceSize offset,
                                          VkDeviceSize size) {
    return FlushOrInvalidate(allocation, offset, size, true);
}

VkResult MemoryAllocator::InvalidateAllocation(Allocation* allocation, VkDeviceSize offset,
                                               VkDeviceSize size) {
    return FlushOrInvalidate(allocation, offset, size, false);
}

// Reports a pointer only for persistent mappings, because a counted one can vanish with the last
// UnmapMemory. The persistent pointer does not change after creation, so it is read without
// map_mutex.
AllocationInfo MemoryAllocator::GetAllocationInfo(const Allocation* allocation) const {
    return AllocationInfo{
        .memory_type = allocation->memory_type,
        .device_memory = allocation->memory,
        .offset = 0,
        .size = allocation->size,
        .mapped_data = allocation->persistent ? allocation->mapped : nullptr,
    };
}

VkMemoryPropertyFlags MemoryAllocator::GetAllocationMemoryProperties(
    const Allocation* allocation) const {
    return memory_properties.memoryTypes[allocation->memory_type].propertyFlags;
}

// The span views this allocator's own array and must not outlive it.
std::span<const VkMemoryHeap> MemoryAllocator::Heaps() const {
    return {memory_properties.memoryHeaps, memory_properties.memoryHeapCount};
}

HeapBudget MemoryAllocator::GetHeapBudget(u32 heap_index) const {
    ASSERT(heap_index < memory_properties.memoryHeapCount);
    HeapBudget budget;
    budget.allocation_bytes = heap_allocated[heap_index].load();
    // The driver's figures are queried afresh on each call, since they shift with other users of
    // the heap. Chaining the budget structure needs the memory-budget extension.
    if (create_info.memory_budget) {
        VkPhysicalDeviceMemoryBudgetPropertiesEXT driver_budget{
            .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
        VkPhysicalDeviceMemoryProperties2 properties{
            .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2,
            .pNext = &driver_budget};
        Dispatch().vkGetPhysicalDeviceMemoryProperties2(create_info.physical_device, &properties);
        budget.usage = driver_budget.heapUsage[heap_index];
        budget.budget = driver_budget.heapBudget[heap_index];
    } else {
        // Sees only what this allocator has handed out. A 10 GiB heap gets a budget of 8 GiB;
        // multiplying before dividing keeps the precision.
        budget.usage = budget.allocation_bytes;
        budget.budget =
            memory_properties.memoryHeaps[heap_index].size * BudgetPercentOfHeap / 100;
    }
    return budget;
}

} // namespace Vulkan

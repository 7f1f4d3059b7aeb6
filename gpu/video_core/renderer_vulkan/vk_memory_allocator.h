// The device-memory allocator through which the library creates its buffers
// and images: one device-memory allocation per resource, memory types chosen
// by intended use, persistent mapping, flush and invalidate of non-coherent
// memory, device addresses, and per-heap budgets. Thread-safe.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "common/types.h"

namespace Vulkan {

// Allocator-wide options.
enum AllocatorCreateFlagBits : u32 {
    // Memory of buffers created with the shader-device-address usage gets the
    // device-address allocation flag.
    AllocatorCreateBufferDeviceAddress = 0x20,
};

// Options of one allocation.
enum AllocationCreateFlagBits : u32 {
    AllocationCreateDedicatedMemory = 0x1,
    // Mapped at creation and for its whole life; AllocationInfo::mapped_data.
    AllocationCreateMapped = 0x4,
    // Fail rather than exceed the heap's budget.
    AllocationCreateWithinBudget = 0x100,
    // The host writes the memory in order (host-visible, preferably uncached).
    AllocationCreateHostAccessSequentialWrite = 0x400,
    // The host reads and writes at random (host-visible, preferably cached).
    AllocationCreateHostAccessRandom = 0x800,
};

// Where the memory should live.
enum class MemoryUsage : u32 {
    Unknown = 0, // only the required and preferred property flags decide
    Auto = 7,
    AutoPreferDevice = 8,
    AutoPreferHost = 9,
};

struct AllocationCreateInfo {
    u32 flags = 0; // AllocationCreateFlagBits
    MemoryUsage usage = MemoryUsage::Unknown;
    VkMemoryPropertyFlags required_flags = 0;
    VkMemoryPropertyFlags preferred_flags = 0;
};

struct AllocationInfo {
    u32 memory_type = 0;
    VkDeviceMemory device_memory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0; // of the resource in device_memory
    VkDeviceSize size = 0;   // bytes
    void* mapped_data = nullptr;
};

// Per-heap figures, in bytes.
struct HeapBudget {
    VkDeviceSize allocation_bytes = 0; // allocated through this allocator
    VkDeviceSize usage = 0;            // the driver's figure, or allocation_bytes without one
    VkDeviceSize budget = 0;           // the driver's figure, or 80 % of the heap size
};

struct Allocation;

// The memory types fit for an allocation, best first: every required
// property present, then fewest preferred properties missing and fewest
// unwanted ones present; ties keep type order.
std::vector<u32> RankMemoryTypes(const VkPhysicalDeviceMemoryProperties& memory, u32 type_bits,
                                 const AllocationCreateInfo& create);

// The byte range to flush or invalidate for [offset, offset + size) of an
// allocation of `allocation_size` bytes (VK_WHOLE_SIZE: to the end), widened
// to whole non-coherent atoms and kept inside the allocation. Size 0 when
// there is nothing to do.
struct MappedRange {
    VkDeviceSize offset;
    VkDeviceSize size;
};
MappedRange NonCoherentRange(VkDeviceSize offset, VkDeviceSize size, VkDeviceSize allocation_size,
                             VkDeviceSize atom_size);

class MemoryAllocator {
public:
    struct CreateInfo {
        u32 flags = 0; // AllocatorCreateFlagBits
        VkInstance instance = VK_NULL_HANDLE;
        VkPhysicalDevice physical_device = VK_NULL_HANDLE;
        VkDevice device = VK_NULL_HANDLE;
        // Ask the driver for heap budgets (VK_EXT_memory_budget enabled).
        bool memory_budget = false;
    };

    // The device's entry points must already be in the process-wide dispatcher.
    static VkResult Create(const CreateInfo& info, std::unique_ptr<MemoryAllocator>& out);
    ~MemoryAllocator();
    MemoryAllocator(const MemoryAllocator&) = delete;
    MemoryAllocator& operator=(const MemoryAllocator&) = delete;

    // Creates the buffer, allocates and binds its memory. On failure nothing
    // is left behind. `info_out` may be null.
    VkResult CreateBuffer(const VkBufferCreateInfo& buffer_info, const AllocationCreateInfo& create,
                          VkBuffer* buffer, Allocation** allocation, AllocationInfo* info_out);
    void DestroyBuffer(VkBuffer buffer, Allocation* allocation);

    VkResult CreateImage(const VkImageCreateInfo& image_info, const AllocationCreateInfo& create,
                         VkImage* image, Allocation** allocation, AllocationInfo* info_out);
    void DestroyImage(VkImage image, Allocation* allocation);

    // Counted mapping; a persistently mapped allocation returns its pointer.
    VkResult MapMemory(Allocation* allocation, void** data);
    void UnmapMemory(Allocation* allocation);

    // Make host writes visible to the device, or device writes to the host,
    // for [offset, offset + size) of the allocation (VK_WHOLE_SIZE: to the
    // end). No-ops on coherent memory.
    VkResult FlushAllocation(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size);
    VkResult InvalidateAllocation(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size);

    AllocationInfo GetAllocationInfo(const Allocation* allocation) const;
    VkMemoryPropertyFlags GetAllocationMemoryProperties(const Allocation* allocation) const;

    // One entry per memory heap of the device.
    std::span<const VkMemoryHeap> Heaps() const;
    HeapBudget GetHeapBudget(u32 heap_index) const;

private:
    explicit MemoryAllocator(const CreateInfo& info);

    VkResult Allocate(const VkMemoryRequirements& requirements, const AllocationCreateInfo& create,
                      const void* dedicated_info, bool device_address, Allocation** allocation);
    void Free(Allocation* allocation);
    VkResult FlushOrInvalidate(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size,
                               bool flush);

    CreateInfo create_info;
    VkPhysicalDeviceMemoryProperties memory_properties{};
    VkDeviceSize non_coherent_atom_size = 1;
    std::array<std::atomic<VkDeviceSize>, VK_MAX_MEMORY_HEAPS> heap_allocated{};
};

} // namespace Vulkan

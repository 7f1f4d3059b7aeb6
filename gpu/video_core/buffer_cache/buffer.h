// The GPU buffers the renderer shares: the memory kinds and what each asks of
// the allocator, the owner of one Vulkan buffer and its memory, the general
// buffer (which may mirror a guest range), and the stream buffer, a ring
// whose space is reused only once the GPU has passed the work that used it.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

enum class MemoryType : u8 {
    DeviceLocal = 0,
    HostUncached = 1, // mapped, written in order: uploads
    HostCached = 2,   // mapped, random access: readbacks
    Stream = 3,       // mapped, device-local where possible
    Sparse = 4,       // no memory: bound page by page by its owner
};

// "DeviceLocal" ... "Sparse", "Invalid" for any other value.
std::string_view BufferTypeName(MemoryType type);
// What an allocation of `type` asks of the allocator.
Vulkan::MemoryUsage MemoryUsageVma(MemoryType type);
u32 MemoryUsageVmaFlags(MemoryType type); // Vulkan::AllocationCreateFlagBits
VkMemoryPropertyFlags MemoryUsagePreferredVmaFlags(MemoryType type);

// A buffer of `size_bytes` that may serve every use, its device address included.
vk::BufferCreateInfo BufferCreateInfo(u64 size_bytes);

// Owns one Vulkan buffer and, unless it is sparse, its memory.
class UniqueBuffer {
public:
    UniqueBuffer(vk::Device device, Vulkan::MemoryAllocator* allocator);
    // Takes over a bare buffer made elsewhere (a sparse one), with its device
    // address (0: none).
    UniqueBuffer(vk::Device device, vk::Buffer adopted, u64 device_address);
    ~UniqueBuffer();
    UniqueBuffer(UniqueBuffer&& other) noexcept;
    UniqueBuffer& operator=(UniqueBuffer&& other) noexcept;
    UniqueBuffer(const UniqueBuffer&) = delete;
    UniqueBuffer& operator=(const UniqueBuffer&) = delete;

    // Creates the buffer: a sparse one bare, any other with dedicated memory
    // of `type`, described in `allocation_info`. A buffer with the
    // device-address usage gets its address. Every failure stops the process.
    void Create(const vk::BufferCreateInfo& info, MemoryType type,
                Vulkan::AllocationInfo* allocation_info);
    // As Create, but a failed creation or allocation is returned and leaves
    // the wrapper empty.
    vk::Result TryCreate(const vk::BufferCreateInfo& info, MemoryType type,
                         Vulkan::AllocationInfo* allocation_info);
    // As TryCreate, with dedicated memory as `memory` asks (within the heap's
    // budget). A buffer with the device-address usage whose address reads 0
    // is still made: the caller checks DeviceAddress.
    vk::Result TryCreate(const vk::BufferCreateInfo& info,
                         const Vulkan::AllocationCreateInfo& memory,
                         Vulkan::AllocationInfo* allocation_info);
    // Releases the buffer and its memory; nothing for an empty wrapper.
    void Destroy();

    vk::Device GetDevice() const {
        return device;
    }
    vk::Buffer Handle() const {
        return buffer;
    }
    // 0 when the buffer has no device address.
    u64 DeviceAddress() const {
        return bda_addr;
    }
    Vulkan::MemoryAllocator* GetAllocator() const {
        return allocator;
    }
    Vulkan::Allocation* GetAllocation() const {
        return allocation;
    }

private:
    vk::Device device;
    vk::Buffer buffer;
    u64 bda_addr = 0;
    Vulkan::MemoryAllocator* allocator;
    Vulkan::Allocation* allocation = nullptr;
};

// One GPU buffer with a device address. Its address is its identity in the
// runtime's barrier tracking.
class Buffer {
public:
    // An empty `name` names it "Buffer {cpu_addr:#x}:{size_bytes:#x}".
    Buffer(const Vulkan::Instance& instance, u64 cpu_addr, u64 size_bytes, MemoryType type,
           std::string_view name);
    // Wraps a buffer made elsewhere (a sparse arena), which it then owns.
    Buffer(const Vulkan::Instance& instance, UniqueBuffer&& adopted, u64 cpu_addr, u64 size_bytes,
           MemoryType type, std::string_view name);
    // As the constructor, but a buffer whose memory cannot be had is nothing
    // instead of the end of the process.
    static std::optional<Buffer> TryCreate(const Vulkan::Instance& instance, u64 cpu_addr,
                                           u64 size_bytes, MemoryType type, std::string_view name);
    Buffer(Buffer&&) noexcept = default;
    Buffer& operator=(Buffer&&) noexcept = default;

    vk::Buffer Handle() const {
        return buffer.Handle();
    }
    u64 CpuAddr() const {
        return cpu_addr;
    }
    u64 SizeBytes() const {
        return size_bytes;
    }
    MemoryType Type() const {
        return type;
    }
    // The whole buffer, persistently mapped; empty when the host cannot see it.
    std::span<u8> MappedData() const {
        return mapped_data;
    }
    bool IsCoherent() const {
        return is_coherent;
    }
    // Stops the process for a buffer without a device address.
    u64 BufferDeviceAddress() const;

    // Makes host writes to [offset, offset + size) visible to the device.
    void Flush(u64 offset, u64 size) const;
    // Makes device writes to [offset, offset + size) visible to the host.
    void Invalidate(u64 offset, u64 size) const;

private:
    Buffer(UniqueBuffer&& created, u64 cpu_addr, u64 size_bytes, MemoryType type);
    // Names the buffer and takes its mapping from `allocation_info`.
    void Describe(const Vulkan::Instance& instance, std::string_view name,
                  const Vulkan::AllocationInfo& allocation_info);

    u64 cpu_addr;
    u64 size_bytes;
    std::span<u8> mapped_data;
    bool is_coherent = false;
    MemoryType type;
    UniqueBuffer buffer;
};

// A ring of spans. Each pass hands out spans upwards from offset 0; a span
// that does not fit ends the pass. Space of the previous pass is reused only
// once the scheduler ticks that used it have completed; before the first wrap
// nothing waits. Used by one thread at a time.
class StreamBuffer : public Buffer {
public:
    struct Watch {
        u64 tick;      // completing it frees the space
        u64 upper_end; // end (exclusive) of the space written under `tick`
    };
    struct SpanShape {
        u64 size;
        u64 alignment;
    };

    StreamBuffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, MemoryType type,
                 u64 size);

    // Prepares a span of `size` bytes at a multiple of `alignment` (0: any)
    // and returns its host pointer (null without a mapping) and offset;
    // {null, 0} when the span is larger than the buffer or, without
    // `allow_wait`, still in use by the GPU. Commit follows the caller's writes.
    // Without a mapping a span at offset 0 reads as a failure: use Reserve.
    std::pair<u8*, u64> Map(u64 size, u64 alignment, bool allow_wait);
    // Makes the mapped span visible (to the host for HostCached, else to the
    // device) and moves past it.
    void Commit();
    // As Map, but moves past the span at once without a flush: for spans the
    // GPU alone writes, or that the caller flushes itself.
    std::optional<u64> Reserve(u64 size, u64 alignment, bool allow_wait);

    // The tick of the latest span handed out.
    u64 RecordedTick() const {
        return recorded_tick;
    }
    // The watches of the current pass, oldest first.
    std::span<const Watch> Watches() const {
        return {watches.data(), watch_count};
    }

    // A span on non-coherent memory covers whole atoms: its size rounds up to
    // one and its alignment becomes a multiple of one.
    static SpanShape AtomSpan(u64 size, u64 alignment, u64 atom);

private:
    bool PrepareMap(u64 size, u64 alignment, bool allow_wait);
    bool WaitPendingOperations(u64 upper_bound, bool allow_wait);
    void AdvanceAndWatch();
    static void ReserveWatches(std::vector<Watch>& list, u64 grow);

    Vulkan::Scheduler& scheduler;
    u64 atom;
    u64 write_offset = 0;
    u64 map_length = 0;
    u64 recorded_tick = 0;
    std::vector<Watch> watches;
    u64 watch_count = 0;
    std::optional<u64> wrap_mark; // valid entries of old_watches, once wrapped
    std::vector<Watch> old_watches;
    u64 old_watch_index = 0;
    u64 waited_up_to = 0;
};

} // namespace VideoCore

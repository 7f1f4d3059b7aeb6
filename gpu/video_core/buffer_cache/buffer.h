// Vulkan buffers with their memory, and the stream buffer: a buffer used as
// a ring whose space is reused once the GPU has passed the work that used it.
// Minimal forms: the buffer cache grows them.
#pragma once

#include <deque>
#include <span>
#include <string>
#include <string_view>

#include "common/enum_names.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
class Scheduler;
struct Allocation;
} // namespace Vulkan

namespace VideoCore {

enum class MemoryType : u8 {
    DeviceLocal = 0,
    HostUncached = 1, // host-visible and mapped, written in order: uploads
    HostCached = 2,   // host-visible and mapped, random access: readbacks
    Stream = 3,
    Sparse = 4,
};

// A Vulkan buffer with its memory. Its address identifies it in the
// runtime's barrier tracking, so it neither moves nor copies.
class Buffer {
public:
    // An empty `name` names it "Buffer {guest address:#x}:{size:#x}".
    Buffer(const Vulkan::Instance& instance, u64 guest_address, u64 size, MemoryType memory,
           std::string_view name);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    vk::Buffer Handle() const {
        return buffer;
    }
    u64 SizeBytes() const {
        return size_bytes;
    }
    MemoryType Memory() const {
        return memory_type;
    }
    // The host mapping: empty when the memory is not mapped.
    std::span<u8> Mapping() const {
        return mapping;
    }
    // Makes host writes to [offset, offset + size) visible to the device.
    void Flush(u64 offset, u64 size) const;
    // Makes device writes to [offset, offset + size) visible to the host.
    void Invalidate(u64 offset, u64 size) const;

private:
    const Vulkan::Instance& instance;
    u64 size_bytes;
    MemoryType memory_type;
    vk::Buffer buffer;
    Vulkan::Allocation* allocation = nullptr;
    std::span<u8> mapping;
};

// A buffer handed out in pieces from a cursor that wraps; each piece carries
// the scheduler tick current when it was reserved.
class StreamBuffer : public Buffer {
public:
    StreamBuffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, MemoryType memory,
                 u64 size);

    struct Reservation {
        u64 offset;
        bool ok;
    };
    // `size` bytes at a multiple of `alignment` (0: none). Space still in use
    // by the GPU is waited for when `wait`, else the reservation fails.
    Reservation Reserve(u64 size, u64 alignment, bool wait);

    // The tick of the latest successful reservation.
    u64 LatestTick() const {
        return latest_tick;
    }

private:
    struct Watch {
        u64 begin; // bytes [begin, end)
        u64 end;
        u64 tick;
    };

    Vulkan::Scheduler& scheduler;
    u64 cursor = 0;
    u64 latest_tick = 0;
    std::deque<Watch> watches; // disjoint, in reservation order
};

} // namespace VideoCore

template <>
struct Common::EnumNameTable<VideoCore::MemoryType> {
    static constexpr std::pair<VideoCore::MemoryType, std::string_view> entries[] = {
        {VideoCore::MemoryType::DeviceLocal, "DeviceLocal"},
        {VideoCore::MemoryType::HostUncached, "HostUncached"},
        {VideoCore::MemoryType::HostCached, "HostCached"},
        {VideoCore::MemoryType::Stream, "Stream"},
        {VideoCore::MemoryType::Sparse, "Sparse"},
    };
};

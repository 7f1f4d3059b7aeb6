// Vulkan::ConstantRing: a 32 MiB host-mapped ring that a pipelined draw
// copies its small read-only constant buffers into when it is posted, so
// that it executes later with the contents they had when it was issued.
//
// Positions only grow; a position's byte offset is the position modulo the
// ring size. The producer (the command-processor thread) allocates and
// reclaims; the consumer (the draw thread) notes which positions the GPU
// work of each scheduler tick uses, in a fence table the producer retires.
#pragma once

#include <array>
#include <atomic>
#include <optional>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"

namespace Vulkan {

class Instance;
class Scheduler;

class alignas(64) ConstantRing {
public:
    static constexpr u64 RingBytes = 32_MiB;
    static constexpr u32 FenceEntries = 1024;

    struct Fence {
        u64 position; // ring data below it is used by GPU work of `tick` or earlier
        u64 tick;
    };

    // Stops the process when the buffer gets no host mapping.
    ConstantRing(const Instance& instance, Scheduler& scheduler);
    ConstantRing(const ConstantRing&) = delete;
    ConstantRing& operator=(const ConstantRing&) = delete;

    // Producer. The byte offset of `size` fresh bytes that never straddle the
    // end of the buffer, or nothing (no change) when the GPU still uses them.
    // The caller writes through Mapped() and flushes the range.
    std::optional<u64> Allocate(u64 size);
    // Producer. Frees what the GPU has finished with.
    void Reclaim();
    // Consumer, after each executed packet with the ring position it carries.
    void NoteUse(u64 position);

    VideoCore::Buffer& GetBuffer() {
        return buffer;
    }
    u8* Mapped() const {
        return buffer.MappedData().data();
    }
    u64 WritePosition() const {
        return write_position;
    }
    u64 FreeLimit() const {
        return free_limit;
    }
    // Fence entries appended, respectively retired, so far.
    u64 Tail() const {
        return tail.load(std::memory_order_acquire);
    }
    u64 Head() const {
        return head.load(std::memory_order_acquire);
    }

private:
    Scheduler* scheduler;
    VideoCore::Buffer buffer;
    const u64 alignment;
    u64 write_position = 0; // producer
    u64 free_limit = 0;     // producer
    u64 last_position = 0;  // consumer
    u64 last_tick = 0;      // consumer
    u64 last_recorded = 0;  // consumer
    std::array<Fence, FenceEntries> fences{};
    alignas(64) std::atomic<u64> tail{0}; // written by the consumer
    alignas(64) std::atomic<u64> head{0}; // written by the producer
};

} // namespace Vulkan

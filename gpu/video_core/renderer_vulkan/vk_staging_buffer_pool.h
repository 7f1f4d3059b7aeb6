// Temporary buffer space for GPU transfers. Requests of up to 16 MiB come
// from rings of 16 MiB stream buffers, one ring per memory type; larger or
// held requests get a dedicated buffer, reused later for requests of a
// similar size. Nothing waits for the GPU: a full ring grows, and buffers
// idle for long are released by the trim in TickFrame.
//
// Threads: no lock; callers serialise every call (the runtime's recording thread).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"

namespace Vulkan {

class Instance;
class Scheduler;

struct StagingBufferRef {
    VideoCore::Buffer* buffer; // owned by the pool
    u64 offset;
    u64 size;
    u8* mapped; // null when the buffer has no host mapping
    VideoCore::MemoryType memory;
};

class StagingBufferPool {
public:
    static constexpr u64 RingBufferBytes = 16_MiB; // also the largest ring request
    static constexpr u64 InitialUploadBuffers = 8;
    static constexpr u64 MinGranuleBytes = 64_KiB;
    static constexpr u64 IdleFrames = 3000;
    static constexpr u64 DefaultKeepCount = 32;

    // Reads ZYRN_STAGING_KEEP_MB: the ring size in MiB below which trims stop.
    StagingBufferPool(const Instance& instance, Scheduler& scheduler);
    ~StagingBufferPool();
    StagingBufferPool(const StagingBufferPool&) = delete;
    StagingBufferPool& operator=(const StagingBufferPool&) = delete;

    // `size` bytes of `memory` (DeviceLocal, HostUncached or HostCached) at a
    // multiple of `alignment` (0: any), for work recorded in the current
    // submission. Held space stays the caller's until FreeDeferred.
    StagingBufferRef Request(u64 size, VideoCore::MemoryType memory, u64 alignment = 0,
                             bool hold = false);
    // Ends the hold on space requested with `hold`; the space is reused once
    // the GPU has passed the work recorded so far.
    void FreeDeferred(const StagingBufferRef& ref);
    // Advances the frame count and releases buffers idle for IdleFrames.
    void TickFrame();

    // Observers for tests and statistics.
    u64 KeepCount() const {
        return keep_count;
    }
    u64 RingSize(VideoCore::MemoryType memory) const {
        return rings[Index(memory)].buffers.size();
    }
    // Sizes of the dedicated buffers of `memory`, in creation order.
    std::vector<u64> DedicatedSizes(VideoCore::MemoryType memory) const;

private:
    static constexpr std::size_t NumMemoryTypes = 3;

    struct RingEntry {
        std::unique_ptr<VideoCore::StreamBuffer> buffer;
        u64 last_frame;
    };
    struct Ring {
        std::vector<RingEntry> buffers;
        u64 cursor = 0;
    };
    struct LargeBuffer {
        std::unique_ptr<VideoCore::Buffer> buffer;
        u64 tick;
        u64 last_frame;
        bool held;
    };

    static std::size_t Index(VideoCore::MemoryType memory);

    StagingBufferRef RequestFromRing(Ring& ring, u64 size, u64 alignment,
                                     VideoCore::MemoryType memory);
    StagingBufferRef RequestLarge(u64 size, VideoCore::MemoryType memory, bool hold);
    void TrimRing(Ring& ring);
    void TrimLarge(std::vector<LargeBuffer>& array);
    void PublishStats() const {}
    // True when the GPU has reached `tick`, refreshing the semaphore once if needed.
    bool Reached(u64 tick) const;

    const Instance& instance;
    Scheduler& scheduler;
    std::array<Ring, NumMemoryTypes> rings;
    u64 keep_count = DefaultKeepCount;
    std::array<std::vector<LargeBuffer>, NumMemoryTypes> large;
    u64 frame = 0;
};

} // namespace Vulkan

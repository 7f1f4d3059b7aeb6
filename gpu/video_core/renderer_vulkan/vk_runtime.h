// Vulkan::Runtime: the layer through which the caches, the rasterizer and the
// presenter record transfers together with the synchronisation they need.
// Barriers are batched: buffer accesses accumulate in a range tracker and
// widen one pending global memory barrier, image transitions accumulate as
// pending image barriers, and everything pending is recorded as one
// vkCmdPipelineBarrier2 when an operation finds a conflict or a caller flushes.
//
// Every operation: end the rendering scope, declare the accesses, flush once
// when any declaration reports a hazard, record the command, then record the
// buffer accesses.
//
// Threads: no lock; used only from the thread recording into `scheduler`.
#pragma once

#include <array>
#include <span>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "video_core/buffer_cache/barrier_tracker.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"

namespace Vulkan {

class Instance;
class Scheduler;

// Bytes of a buffer that `region` covers, from its buffer offset to the end
// of the last byte it touches, for an image of `format`. 0 for a format
// without a block size.
u32 RegionBufferSize(const vk::BufferImageCopy& region, vk::Format format);

class Runtime {
public:
    // Accesses that write (SHADER_WRITE, COLOR/DEPTH_STENCIL_ATTACHMENT_WRITE,
    // TRANSFER_WRITE, MEMORY_WRITE, TRANSFORM_FEEDBACK_WRITE).
    static constexpr u64 WriteAccessMask = 0x2011540;
    // Accesses that read and are tracked, tested on the low 32 bits.
    static constexpr u32 ReadAccessMask = 0x8aae;
    static constexpr u64 PageBytes = 4_KiB;
    static constexpr std::size_t AccessCacheSlots = 512;

    Runtime(const Instance& instance, Scheduler& scheduler);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Trims the staging pool; called once per submission.
    void TickFrame();

    // True when an access of `size` bytes at `offset` conflicts with an
    // access recorded since the last flush.
    bool IsBufferAccessed(const VideoCore::Buffer* buffer, u64 offset, u64 size, bool write) const;
    // Records that the command just recorded accesses the range.
    void AccessBuffer(const VideoCore::Buffer* buffer, u64 offset, u64 size,
                      vk::PipelineStageFlags2 stage, vk::AccessFlags2 access);
    // Queues an image barrier, recorded by the next flush.
    void QueueImageBarrier(const vk::ImageMemoryBarrier2& barrier) {
        image_barriers.push_back(barrier);
    }
    // Records all pending barriers and starts a new batch.
    void FlushBarriers();

    void CopyBuffer(const VideoCore::Buffer* src, const VideoCore::Buffer* dst,
                    std::span<const vk::BufferCopy> regions);
    // Offset and size are multiples of 4.
    void FillBuffer(const VideoCore::Buffer* buffer, u64 offset, u64 size, u32 value);
    // Writes one 32-bit word at `offset`, a multiple of 4.
    void InlineData(VideoCore::Buffer* buffer, u64 offset, u32 value);

    // Called first by FlushBarriers (and image transitions) to keep another
    // thread away from image state; null when unset.
    void (*pre_access_hook)(void*) = nullptr;
    void* pre_access_context = nullptr;
    StagingBufferPool staging;

private:
    struct AccessCacheEntry {
        const VideoCore::Buffer* buffer;
        u64 first;
        u64 last;
        u32 epoch;
        u32 kind;
    };

    void InsertThroughCache(const AddressRange& range, Access kind);
    // True when the next command is deferred, so arrays it points at must be
    // copied into the record chunk.
    bool IsDeferred() const;
    // Records `record(pointer, count)` over `items`, in as many commands as
    // deferred recording needs, copying each piece into the record chunk.
    template <typename T, typename F>
    void RecordArray(std::span<const T> items, F&& record);

    const Instance& instance;
    Scheduler& scheduler;
    BarrierTracker barrier_tracker;
    boost::container::small_vector<vk::ImageMemoryBarrier2, 32> image_barriers;
    vk::MemoryBarrier2 memory_barrier;
    std::array<AccessCacheEntry, AccessCacheSlots> access_cache{};
    u32 access_epoch = 1;
};

} // namespace Vulkan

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
#include <memory>
#include <optional>
#include <span>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_barrier_tracker.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {
class BlitHelper;
}

namespace Vulkan {

class GpuProfiler;
class Instance;
class SceneTargets;
class Scheduler;

// Bytes of a buffer that `region` covers, from its buffer offset to the end
// of the last byte it touches, for an image of `format`. 0 for a format
// without a block size.
u32 RegionBufferSize(const vk::BufferImageCopy& region, vk::Format format);

// The Vulkan type of a 1D, 2D or 3D guest image type (array and 2D
// multisample types included); any other type is a broken invariant.
vk::ImageType ConvertImageType(AmdGpu::ImageType type);

struct CopyLayers {
    u32 src;
    u32 dst;
};
// Layer counts that a copy between the two images can use, coerced with a
// warning where they do not fit; `depth` is the depth of the 3D side at the
// level being copied.
CopyLayers SanitizeCopyLayers(const VideoCore::ImageInfo& src, const VideoCore::ImageInfo& dst,
                              u32 depth);

class Runtime {
public:
    // Accesses that write (SHADER_WRITE, COLOR/DEPTH_STENCIL_ATTACHMENT_WRITE,
    // TRANSFER_WRITE, MEMORY_WRITE, TRANSFORM_FEEDBACK_WRITE).
    static constexpr u64 WriteAccessMask = 0x2011540;
    // Accesses that read and are tracked, tested on the low 32 bits.
    static constexpr u32 ReadAccessMask = 0x8aae;
    static constexpr u64 PageBytes = 4_KiB;
    static constexpr std::size_t AccessCacheSlots = 512;

    // While the GPU profiler runs on this runtime's scheduler, attributes the
    // GPU time of one transfer to a label naming the transfer and the image,
    // and hands the time back to the label current before it when it ends.
    // Opened before the transfer's hazard checks, ended after its command.
    class TransferMark {
    public:
        // `name` is a string literal: its address identifies the label.
        TransferMark(Runtime& runtime, const char* name, const VideoCore::Image& image);
        ~TransferMark();
        TransferMark(const TransferMark&) = delete;
        TransferMark& operator=(const TransferMark&) = delete;

    private:
        GpuProfiler* profiler;  // null when the mark does nothing
        u64 previous_label = 0; // 0 when no label was current
    };

    Runtime(const Instance& instance, Scheduler& scheduler);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    const Instance& GetInstance() const {
        return instance;
    }

    // Trims the staging pool; called once per submission.
    void TickFrame();

    // True when an access of `size` bytes at `offset` conflicts with an
    // access recorded since the last flush.
    bool IsBufferAccessed(const VideoCore::Buffer* buffer, u64 offset, u64 size, bool write) const;
    // Records that the command just recorded accesses the range.
    void AccessBuffer(const VideoCore::Buffer* buffer, u64 offset, u64 size,
                      vk::PipelineStageFlags2 stage, vk::AccessFlags2 access);
    // Queues what moves the image (or `range` of it) to `layout` for `access`
    // in `stage`; true when a barrier was queued. Never records.
    bool Transit(VideoCore::Image* image, vk::ImageLayout layout, vk::PipelineStageFlags2 stage,
                 vk::AccessFlags2 access, const std::optional<VideoCore::SubresourceRange>& range = {});
    // Records all pending barriers and starts a new batch.
    void FlushBarriers();

    void CopyBuffer(const VideoCore::Buffer* src, const VideoCore::Buffer* dst,
                    std::span<const vk::BufferCopy> regions);
    // Offset and size are multiples of 4.
    void FillBuffer(const VideoCore::Buffer* buffer, u64 offset, u64 size, u32 value);
    // Writes one 32-bit word at `offset`, a multiple of 4.
    void InlineData(VideoCore::Buffer* buffer, u64 offset, u32 value);

    // Clears `range` of a colour image with the colour of `value`.
    void ClearImage(VideoCore::Image* image, const VideoCore::SubresourceRange& range,
                    const vk::ClearValue& value);
    // Copies level 0 of the range's layers, depth and stencil as both images have them.
    void CopyDepthStencil(VideoCore::Image* src, VideoCore::Image* dst,
                          const VideoCore::SubresourceRange& range);
    // Makes the image's backing for `samples` current, creating it when
    // needed; `copy` asks for the current content to be carried over (level
    // 0 of every layer: a multisampled side has no other levels). Integer
    // contents are not carried; a backing that cannot be allocated leaves the
    // current one in place.
    void SetBackingSamples(VideoCore::Image* image, u32 samples, bool copy);

    // Copies every common mip level with all its layers or slices; the
    // destination is at least as large as the source.
    void CopyImage(VideoCore::Image* src, VideoCore::Image* dst);
    // Copies all of single-level `src` into level `mip` of `dst` from layer `slice`.
    void CopyMip(VideoCore::Image* src, VideoCore::Image* dst, u32 mip, u32 slice);
    // Copies `extent` of level 0, colour only, over the layers both have.
    void CopyAliasImage(VideoCore::Image* src, VideoCore::Image* dst, const vk::Extent3D& extent);
    // Carries level 0 through `buffer` at `offset`, so the bytes arrive
    // unchanged between formats that cannot be copied image to image.
    void CopyImageWithBuffer(VideoCore::Image* src, VideoCore::Image* dst,
                             const VideoCore::Buffer* buffer, u64 offset);
    // Carries a colour image into a depth image or back; into a
    // multisampled depth image, sample i takes channel i of the colour.
    void CopyColorAndDepth(VideoCore::Image* src, VideoCore::Image* dst);

    void UploadImage(VideoCore::Image* image, const VideoCore::Buffer* buffer,
                     std::span<const vk::BufferImageCopy> regions);
    void DownloadImage(VideoCore::Image* image, const VideoCore::Buffer* buffer,
                       std::span<const vk::BufferImageCopy> regions);
    // Resolves (or copies, from a single-sampled backing) level 0 of a colour
    // image, at the ranges' base layers.
    void ResolveImage(VideoCore::Image* src, VideoCore::Image* dst,
                      const VideoCore::SubresourceRange& src_range,
                      const VideoCore::SubresourceRange& dst_range);

    // Set while scene targets exist: Transit tells them of every image access
    // first, so that a native image receives its proxy's newer contents.
    SceneTargets* scene_targets = nullptr;
    // Called first by Transit, FlushBarriers and SetBackingSamples to keep another
    // thread away from image state; null when unset.
    void (*pre_access_hook)(void*) = nullptr;
    void* pre_access_context = nullptr;
    StagingBufferPool staging;

private:
    struct AccessCacheEntry {
        u64 buffer;
        u64 first;
        u64 last;
        u32 epoch;
        u32 kind;
    };

    void InsertThroughCache(const AddressRange& range, Access kind);
    // Writes sample i of the multisampled depth image `dst` from channel i
    // of the single-sampled colour image `src`.
    void ReinterpretColorAsMsDepth(VideoCore::Image* src, VideoCore::Image* dst);
    // Both images to the transfer layouts; flushes when either needs it.
    void CopyTransitions(VideoCore::Image* src, VideoCore::Image* dst);
    // Records a vkCmdCopyImage of `regions` between the current backings.
    template <typename Regions>
    void RecordImageCopy(VideoCore::Image* src, VideoCore::Image* dst, Regions&& regions);
    // True when the next command is deferred, so arrays it points at must be
    // copied into the record chunk.
    bool IsDeferred() const;
    // Records `record(pointer, count)` over `items`, in as many commands as
    // deferred recording needs, copying each piece into the record chunk.
    template <typename T, typename F>
    void RecordArray(std::span<const T> items, F&& record);

    const Instance& instance;
    Scheduler& scheduler;
    std::unique_ptr<VideoCore::BlitHelper> blit_helper;
    BarrierTracker barrier_tracker;
    VideoCore::BarrierList image_barriers;
    vk::MemoryBarrier2 memory_barrier;
    std::array<AccessCacheEntry, AccessCacheSlots> access_cache{};
    u32 access_epoch = 1;
};

} // namespace Vulkan

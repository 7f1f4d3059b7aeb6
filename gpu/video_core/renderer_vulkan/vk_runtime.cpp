/*
 * Records the transfers between buffers and images (copies, fills, clears, uploads, downloads,
 * resolves) and the barriers they need. A typical operation ends rendering, asks Transit and
 * IsBufferAccessed whether earlier work conflicts, calls FlushBarriers if so, records its command
 * through the scheduler, and for buffers then notes its own access with AccessBuffer. Pending
 * state is shared by these methods: the source half of one global memory barrier, a list of image
 * barriers and a tracker of buffer ranges touched since the last flush. Barriers are thus batched
 * and go out when a conflict calls for them. SetBackingSamples has to come before the transitions
 * and before handles are read, since it may swap the Vulkan image behind an image.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <vulkan/vulkan_format_traits.hpp>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/runtime.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/blit_helper.h"

namespace Vulkan {

namespace {

// Bytes that Scheduler::ReserveRecordData keeps free in a chunk beside the data.
constexpr u64 RecordHeadroomBytes = 1032;
// Optimisation-mask bits that switch off the access cache and read-page widening.
constexpr u32 AccessCacheBit = 9;
constexpr u32 ReadPageWideningBit = 11;
// Regions up to which a buffer copy checks and records each region on its own.
constexpr std::size_t BufferCopyBoundingThreshold = 4;

// Buffer fills and updates are clear commands, but the validation layer (and
// so possibly drivers) files them under copies: the source scope names both.
constexpr vk::PipelineStageFlags2 BufferClearStages =
    vk::PipelineStageFlagBits2::eClear | vk::PipelineStageFlagBits2::eCopy;

// The destination half of the global barrier is fixed when the barrier is built. At flush time it
// is not known what will run next, so the barrier makes earlier writes visible to reads and writes
// of whatever kind.
constexpr vk::AccessFlags2 FlushDstAccess =
    vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite;

// A set bit means the optimisation is off. The load is atomic but relaxed: the mask may change
// while this runs, and no other data is ordered by it.
bool IsBitDisabled(u32 bit) {
    const u64 mask = __atomic_load_n(&runtime_disabled_optimizations, __ATOMIC_RELAXED);
    return ((mask >> bit) & 1) != 0;
}

// The range includes its last byte: offset 256 and size 64 give 256 to 319. The size must be at
// least 1, because size 0 would put the end before the start. The buffer object's address, not its
// Vulkan handle, identifies the buffer.
AddressRange RangeOf(const VideoCore::Buffer* buffer, u64 offset, u64 size) {
    return {reinterpret_cast<u64>(buffer), offset, offset + size - 1};
}

constexpr vk::ImageLayout TransferSrc = vk::ImageLayout::eTransferSrcOptimal;
constexpr vk::ImageLayout TransferDst = vk::ImageLayout::eTransferDstOptimal;

// What a copy moves of an image: never the stencil aspect.
vk::ImageAspectFlags CopyAspect(const VideoCore::Image& image) {
    return image.aspect_mask & ~vk::ImageAspectFlags{vk::ImageAspectFlagBits::eStencil};
}

// Marks the destination as written by the GPU, as the source was.
void MarkCopyDestination(const VideoCore::Image& src, VideoCore::Image& dst) {
    dst.flags = (dst.flags & ~VideoCore::ImageDirtyBits) |
                (src.flags & VideoCore::GpuModified);
}

// Marks the destination as written by the GPU whatever its source.
void MarkGpuWritten(VideoCore::Image& image) {
    image.flags = (image.flags & ~VideoCore::ImageDirtyBits) |
                  VideoCore::GpuModified;
}

// Rounds up: CeilDiv(10, 4) is 13 / 4 = 3. The sum must fit in 32 bits.
u32 CeilDiv(u32 value, u32 divisor) {
    return (value + divisor - 1) / divisor;
}

} // namespace

// Bytes from the region's first byte to the last one the copy touches, so padding after the final
// row is not counted. For a 10x10 region with 4x4 blocks of 8 bytes, a row length of 16 and one
// layer, the pitch is 32, the last row 24 and there are 3 block rows: 24 + 32 * 2 = 88. Height,
// depth and layer count must be at least 1, or the unsigned subtractions wrap. The arithmetic is
// 32-bit.
u32 RegionBufferSize(const vk::BufferImageCopy& region, vk::Format format) {
    // The traits assert on a format they do not list.
    if (format == vk::Format::eUndefined) {
        return 0;
    }
    const u32 block_size = vk::blockSize(format);
    const auto block = vk::blockExtent(format);
    const u32 bw = block[0];
    const u32 bh = block[1];
    const u32 w = region.imageExtent.width;
    const u32 h = region.imageExtent.height;
    const u32 d = region.imageExtent.depth;
    const u32 layers = region.imageSubresource.layerCount;
    // Vulkan takes a row length or image height of zero to mean tightly packed, that is, equal to
    // the image extent.
    const u32 row_length = region.bufferRowLength != 0 ? region.bufferRowLength : w;
    const u32 image_height = region.bufferImageHeight != 0 ? region.bufferImageHeight : h;
    const u32 row_pitch = CeilDiv(row_length, bw) * block_size;
    const u32 last_row = CeilDiv(w, bw) * block_size;
    const u32 rows_per_image = CeilDiv(image_height, bh);
    const u32 block_rows = CeilDiv(h, bh);
    // The full images before the last one count with rows_per_image, the last one with its real
    // block rows. With two layers in the example of 3 block rows, pitch 32 and last row 24, this
    // is 24 + 32 * (3 * 1 + 2) = 184.
    return last_row + row_pitch * (rows_per_image * (d * layers - 1) + block_rows - 1);
}

// Labels the GPU work recorded during the mark's lifetime. The constructor writes a timestamp
// under a label made from the name, size and format, and the destructor writes one under the label
// that was current before, so marks can sit inside a longer labelled stretch.
Runtime::TransferMark::TransferMark(Runtime& runtime, const char* name,
                                    const VideoCore::Image& image)
    : profiler{GpuProfiler::instance_ptr} {
    // The profiler is a global instance tied to one scheduler. A runtime that records through
    // another scheduler must not write into it, so the pointer is cleared, which also turns the
    // destructor into a no-op.
    if (profiler == nullptr || &profiler->scheduler != &runtime.scheduler) {
        profiler = nullptr;
        return;
    }
    // Has to be read before the mark writes its own timestamp, as it is what the destructor goes
    // back to.
    previous_label = profiler->last_label;
    const VideoCore::ImageInfo& info = image.info;
    // Names are string literals, so the text's address stands for the name.
    const u64 format = static_cast<u64>(static_cast<s64>(static_cast<s32>(info.pixel_format)));
    const u64 label = (reinterpret_cast<std::uintptr_t>(name) << 20) ^
                      (u64{info.size.width} << 16) ^ info.size.height ^ (format << 40) ^ 0x7a5f;
    // The text is formatted only the first time a label turns up; later marks with the same name,
    // format and size cost a lookup.
    if (!profiler->names.contains(label)) {
        profiler->names.emplace(label, fmt::format("{} {} {}x{}", name,
                                                   vk::to_string(info.pixel_format),
                                                   info.size.width, info.size.height));
    }
    profiler->WriteTimestamp(label);
}

Runtime::TransferMark::~TransferMark() {
    // A previous label of zero means there was nothing to go back to.
    if (profiler != nullptr && previous_label != 0) {
        profiler->WriteTimestamp(previous_label);
    }
}

// The pending barrier starts with an empty source, which FlushBarriers reads as nothing to wait
// for. Afterwards only the source stage and access change; the destination half set here stays as
// it is.
Runtime::Runtime(const Instance& instance_, Scheduler& scheduler_)
    : staging{instance_, scheduler_}, instance{instance_}, scheduler{scheduler_},
      memory_barrier{vk::PipelineStageFlags2{}, vk::AccessFlags2{},
                     vk::PipelineStageFlagBits2::eAllCommands, FlushDstAccess} {
    blit_helper = std::make_unique<VideoCore::BlitHelper>(instance, scheduler);
}

Runtime::~Runtime() = default;

void Runtime::TickFrame() {
    staging.TickFrame();
}

// Tells whether an access would conflict with one noted since the last flush. A read conflicts
// with pending writes, a write with pending writes and reads; two reads never conflict. Call it
// before recording the command, and call FlushBarriers if it returns true.
bool Runtime::IsBufferAccessed(const VideoCore::Buffer* buffer, u64 offset, u64 size,
                               bool write) const {
    const AddressRange range = RangeOf(buffer, offset, size);
    if (barrier_tracker.FindRange(range, Access::Write)) {
        return true;
    }
    return write && barrier_tracker.FindRange(range, Access::Read);
}

// Notes an access after its command is recorded. Doing so before the check would make a command
// conflict with itself, and doing so before a flush would lose the entry, because FlushBarriers
// clears the tracker.
void Runtime::AccessBuffer(const VideoCore::Buffer* buffer, u64 offset, u64 size,
                           vk::PipelineStageFlags2 stage, vk::AccessFlags2 access) {
    const u64 access_bits = static_cast<u64>(access);
    const u64 writes = access_bits & WriteAccessMask;
    const bool reads = (static_cast<u32>(access_bits) & ReadAccessMask) != 0;
    AddressRange range = RangeOf(buffer, offset, size);
    if (writes != 0) {
        InsertThroughCache(range, Access::Write);
        if (reads) {
            InsertThroughCache(range, Access::Read);
        }
    } else {
        // Neighbouring reads merge into few tracker entries.
        if (!IsBitDisabled(ReadPageWideningBit)) {
            // A read of a few bytes is tracked as the whole pages it touches, which needs
            // PageBytes to be a power of two. The cost is that a later write elsewhere in those
            // pages may cause a barrier it did not need; no conflict is missed. Writes keep their
            // exact range, since reads and writes alike are checked against them.
            range.first &= ~(PageBytes - 1);
            range.last |= PageBytes - 1;
        }
        if (reads) {
            InsertThroughCache(range, Access::Read);
        }
    }
    // The stage is added for reads too, as a write after a read must wait for that read to finish.
    // Only write bits go into the access mask: a read leaves nothing to make available, so an
    // execution dependency is enough for it.
    memory_barrier.srcStageMask |= stage;
    memory_barrier.srcAccessMask |= vk::AccessFlags2{writes};
}

// Puts a small direct-mapped cache before the tracker, so that repeating the same access between
// two flushes skips the insertion. The hash picks just one slot and a newcomer overwrites it. As
// the full key is compared, a hash collision costs an extra insertion and cannot drop an access.
void Runtime::InsertThroughCache(const AddressRange& range, Access kind) {
    if (IsBitDisabled(AccessCacheBit)) {
        barrier_tracker.InsertRange(range, kind);
        return;
    }
    u64 h = range.first * 0x9e3779b97f4a7c15ULL;
    h ^= range.last << 13;
    h ^= range.buffer;
    h ^= kind == Access::Write ? u64{1} << 62 : u64{1} << 61;
    h ^= h >> 31;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 29;
    // Masking instead of a modulo needs AccessCacheSlots to be a power of two.
    AccessCacheEntry& slot = access_cache[h & (AccessCacheSlots - 1)];
    const u32 kind_value = static_cast<u32>(kind);
    // A hit means that the tracker already holds this very range and kind. The epoch keeps that
    // true: it moves on whenever FlushBarriers clears the tracker, so slots filled before the
    // flush stop matching.
    if (slot.epoch == access_epoch && slot.buffer == range.buffer && slot.first == range.first &&
        slot.last == range.last && slot.kind == kind_value) {
        return;
    }
    barrier_tracker.InsertRange(range, kind);
    slot = {range.buffer, range.first, range.last, access_epoch, kind_value};
}

// Decides whether RecordArray must copy its array: yes, unless the scheduler records directly or
// the deferred recording optimisation is switched off.
bool Runtime::IsDeferred() const {
    return !scheduler.IsRecordingDirect() &&
           !Core::IsOptimizationDisabled(Core::DisabledOptimization::DeferredRecording);
}

// Hands an array to a recording callback in a form that stays valid until the command runs. The
// callback may be called several times, each time with a part of the items in order, so it must
// not assume that it sees the whole array at once. An empty array gives no call. Items are copied
// bytewise, so T has to be trivially copyable.
template <typename T, typename F>
void Runtime::RecordArray(std::span<const T> items, F&& record) {
    if (items.empty()) {
        return;
    }
    if (!IsDeferred()) {
        // The callback gets the caller's own array here, uncopied, so the command has to be done
        // with it before the caller changes or frees it. FlushBarriers, for one, clears its list
        // right after this returns.
        record(items.data(), u64{items.size()});
        return;
    }
    // A deferred command carries its array in the record chunk, so an array
    // larger than one chunk holds goes out as several commands.
    constexpr u64 max_per_command = (RecordChunk::PayloadSize - RecordHeadroomBytes) / sizeof(T);
    // If a chunk had room for 100 items, 250 items would go out as 100, 100 and 50.
    for (std::size_t first = 0; first < items.size(); first += max_per_command) {
        const u64 count = std::min<u64>(max_per_command, items.size() - first);
        void* const copy = scheduler.ReserveRecordData(count * sizeof(T));
        std::memcpy(copy, items.data() + first, count * sizeof(T));
        record(static_cast<const T*>(copy), count);
    }
}

// Sends the pending image barriers and the global memory barrier as one dependency where they fit
// in one command, then resets the pending state. With nothing pending it returns without ending
// rendering. Code that has found a conflict must call it before recording the conflicting command.
void Runtime::FlushBarriers() {
    // The hook runs before the test for pending work, so anything it adds to the pending barriers
    // still goes out with this flush.
    if (pre_access_hook != nullptr) {
        pre_access_hook(pre_access_context);
    }
    const bool has_memory_barrier = memory_barrier.srcStageMask != vk::PipelineStageFlags2{};
    if (!has_memory_barrier && image_barriers.empty()) {
        return;
    }
    // Barriers of this kind are not allowed inside a dynamic rendering scope, so the scope is
    // closed first.
    scheduler.EndRendering();
    // The command takes a copy, because the member is reset below and a deferred command may run
    // after that.
    const vk::MemoryBarrier2 barrier = memory_barrier;
    const auto record = [&](const vk::ImageMemoryBarrier2* images, u64 count,
                            bool with_memory_barrier) {
        scheduler.Record([barrier, with_memory_barrier, images, count](vk::CommandBuffer cmdbuf) {
            const vk::DependencyInfo dependency{
                {}, with_memory_barrier ? 1u : 0u, &barrier, 0, nullptr, static_cast<u32>(count),
                images};
            cmdbuf.pipelineBarrier2(dependency);
        });
    };
    if (image_barriers.empty()) {
        record(nullptr, 0, true);
    } else {
        // Only the first command of a split batch carries the memory barrier.
        bool first = true;
        RecordArray(std::span<const vk::ImageMemoryBarrier2>{image_barriers.data(), image_barriers.size()},
                    [&](const vk::ImageMemoryBarrier2* images, u64 count) {
                        record(images, count, first && has_memory_barrier);
                        first = false;
                    });
    }
    image_barriers.clear();
    memory_barrier.srcStageMask = {};
    memory_barrier.srcAccessMask = {};
    // With the barriers recorded, earlier accesses no longer conflict with later ones. The tracker
    // and the access cache must be forgotten together: if the epoch below did not move on, a
    // cached slot would claim a range the tracker has just dropped, and a later conflict would go
    // unseen.
    barrier_tracker.Clear();
    // On wrap-around the slots of 2^32 flushes ago would match again: forget them.
    if (++access_epoch == 0) {
        access_cache.fill({});
        access_epoch = 1;
    }
}

// Copies regions between buffers with at most one flush before the copy. Up to four regions are
// checked and noted one by one. With more, a single range that spans them is used: five 256-byte
// regions at 0, 4096, 8192, 12288 and 16384 count as 0 to 16639. This saves tracker work and can
// cause an unneeded barrier through the gaps, but not miss a needed one.
void Runtime::CopyBuffer(const VideoCore::Buffer* src, const VideoCore::Buffer* dst,
                         std::span<const vk::BufferCopy> regions) {
    // Vulkan has no copy without regions.
    if (regions.empty()) {
        return;
    }
    // Vulkan does not allow copies inside a rendering scope.
    scheduler.EndRendering();
    const bool bounded = regions.size() > BufferCopyBoundingThreshold;
    u64 src_start = std::numeric_limits<u64>::max();
    u64 src_end = 0;
    u64 dst_start = std::numeric_limits<u64>::max();
    u64 dst_end = 0;
    bool conflict = false;
    if (bounded) {
        for (const vk::BufferCopy& region : regions) {
            src_start = std::min(src_start, region.srcOffset);
            src_end = std::max(src_end, region.srcOffset + region.size);
            dst_start = std::min(dst_start, region.dstOffset);
            dst_end = std::max(dst_end, region.dstOffset + region.size);
        }
        conflict = IsBufferAccessed(src, src_start, src_end - src_start, false) ||
                   IsBufferAccessed(dst, dst_start, dst_end - dst_start, true);
    } else {
        // The checks for the whole list finish before any region is noted, so regions of this call
        // are not compared with each other.
        for (const vk::BufferCopy& region : regions) {
            conflict |= IsBufferAccessed(src, region.srcOffset, region.size, false);
            conflict |= IsBufferAccessed(dst, region.dstOffset, region.size, true);
        }
    }
    if (conflict) {
        FlushBarriers();
    }
    // The handles are read now, so that the command does not depend on the buffer objects still
    // being there when it runs.
    const vk::Buffer src_buffer = src->Handle();
    const vk::Buffer dst_buffer = dst->Handle();
    RecordArray(regions, [&](const vk::BufferCopy* data, u64 count) {
        scheduler.Record([src_buffer, dst_buffer, data, count](vk::CommandBuffer cmdbuf) {
            cmdbuf.copyBuffer(src_buffer, dst_buffer, static_cast<u32>(count), data);
        });
    });
    constexpr auto stage = vk::PipelineStageFlagBits2::eCopy;
    // Must take the same branch as the check above: src_start and its companions hold real bounds
    // only when the regions were bounded.
    if (bounded) {
        AccessBuffer(src, src_start, src_end - src_start, stage,
                     vk::AccessFlagBits2::eTransferRead);
        AccessBuffer(dst, dst_start, dst_end - dst_start, stage,
                     vk::AccessFlagBits2::eTransferWrite);
        return;
    }
    for (const vk::BufferCopy& region : regions) {
        AccessBuffer(src, region.srcOffset, region.size, stage,
                     vk::AccessFlagBits2::eTransferRead);
        AccessBuffer(dst, region.dstOffset, region.size, stage,
                     vk::AccessFlagBits2::eTransferWrite);
    }
}

// Vulkan wants the offset and size to be multiples of 4. The size must also be a real byte count:
// VK_WHOLE_SIZE would overflow in the range arithmetic, where offset 256 would give a last byte of
// 254.
void Runtime::FillBuffer(const VideoCore::Buffer* buffer, u64 offset, u64 size, u32 value) {
    scheduler.EndRendering();
    if (IsBufferAccessed(buffer, offset, size, true)) {
        FlushBarriers();
    }
    const vk::Buffer handle = buffer->Handle();
    scheduler.Record([handle, offset, size, value](vk::CommandBuffer cmdbuf) {
        cmdbuf.fillBuffer(handle, offset, size, value);
    });
    AccessBuffer(buffer, offset, size, BufferClearStages,
                 vk::AccessFlagBits2::eTransferWrite);
}

// Writes one 32-bit word in command order. Vulkan needs the offset to be a multiple of 4.
void Runtime::InlineData(VideoCore::Buffer* buffer, u64 offset, u32 value) {
    constexpr u64 WordBytes = sizeof(u32);
    scheduler.EndRendering();
    if (IsBufferAccessed(buffer, offset, WordBytes, true)) {
        FlushBarriers();
    }
    const vk::Buffer handle = buffer->Handle();
    scheduler.Record([handle, offset, value](vk::CommandBuffer cmdbuf) {
        // The pointer leads to the copy of the value held by the command itself. It has to last
        // only for this call, since vkCmdUpdateBuffer copies the data into the command buffer.
        cmdbuf.updateBuffer(handle, offset, WordBytes, &value);
    });
    AccessBuffer(buffer, offset, WordBytes, BufferClearStages,
                 vk::AccessFlagBits2::eTransferWrite);
}

// Arrays and multisampled images map to their plain dimension, because Vulkan expresses layers and
// samples outside the image type. Other types stop at the assertion.
vk::ImageType ConvertImageType(AmdGpu::ImageType type) {
    switch (type) {
    case AmdGpu::ImageType::Color1D:
    case AmdGpu::ImageType::Color1DArray:
        return vk::ImageType::e1D;
    case AmdGpu::ImageType::Color2D:
    case AmdGpu::ImageType::Color2DArray:
    case AmdGpu::ImageType::Color2DMsaa:
        return vk::ImageType::e2D;
    case AmdGpu::ImageType::Color3D:
        return vk::ImageType::e3D;
    default:
        UNREACHABLE_MSG("Unexpected image type {}", static_cast<u64>(type));
    }
}

// Gives the source and destination layer counts for a copy, where slices of a 3D image pair up
// with layers of a 2D one. A 2D source of 6 layers and a 3D destination of depth 4 give 4 and 1;
// two 2D images of 6 and 4 layers give 4 and 4. The depth passed in is that of the 3D side.
CopyLayers SanitizeCopyLayers(const VideoCore::ImageInfo& src, const VideoCore::ImageInfo& dst,
                              u32 depth) {
    const vk::ImageType st = ConvertImageType(src.type);
    const vk::ImageType dt = ConvertImageType(dst.type);
    u32 sl = src.layers;
    u32 dl = dst.layers;
    constexpr auto Is3D = vk::ImageType::e3D;
    if (st == Is3D && sl != 1) {
        LOG_WARNING(Render_Vulkan, "Coercing copy 3D source layers {} to 1.", sl);
        sl = 1;
    }
    if (dt == Is3D && dl != 1) {
        LOG_WARNING(Render_Vulkan, "Coercing copy 3D destination layers {} to 1.", dl);
        dl = 1;
    }
    if (st == vk::ImageType::e2D && dt == Is3D) {
        if (sl != depth) {
            LOG_WARNING(Render_Vulkan, "Coercing copy 2D source layers {} to 3D destination depth {}",
                        sl, depth);
            // This can raise the count as well as lower it: 3 source layers against a depth of 8
            // become 8. CopyImage therefore clamps the result to the layers that exist.
            sl = depth;
        }
    } else if (st == Is3D && dt == vk::ImageType::e2D) {
        if (dl != depth) {
            LOG_WARNING(Render_Vulkan,
                        "Coercing copy 2D destination layers {} to 3D source depth {}", dl, depth);
            dl = depth;
        }
    } else if (st == dt && st != Is3D && sl != dl) {
        LOG_WARNING(Render_Vulkan,
                    "Coercing copy source layers {} and destination layers {} to minimum.", sl, dl);
        sl = dl = std::min(sl, dl);
    }
    return {sl, dl};
}

// Queues the barriers that bring an image, or the given part of it, to a layout and access, and
// returns whether there were any. It does not flush. Callers queue the transitions of all images
// involved first and then flush once.
bool Runtime::Transit(VideoCore::Image* image, vk::ImageLayout layout,
                      vk::PipelineStageFlags2 stage, vk::AccessFlags2 access,
                      const std::optional<VideoCore::SubresourceRange>& range) {
    if (pre_access_hook != nullptr) {
        pre_access_hook(pre_access_context);
    }
    if (scene_targets != nullptr) {
        scene_targets->NativeAccess(*image, access);
    }
    // Taken after the two calls above, so the result counts just what GetBarriers adds for this
    // image.
    const std::size_t before = image_barriers.size();
    image->GetBarriers(image_barriers, layout, access, stage, range);
    return image_barriers.size() > before;
}

// Prepares both sides of an image copy with a single flush. Both results are stored before they
// are combined; calling Transit inside the || would skip the destination whenever the source
// needed a barrier.
void Runtime::CopyTransitions(VideoCore::Image* src, VideoCore::Image* dst) {
    const bool src_barrier = Transit(src, TransferSrc, vk::PipelineStageFlagBits2::eCopy,
                                     vk::AccessFlagBits2::eTransferRead);
    const bool dst_barrier = Transit(dst, TransferDst, vk::PipelineStageFlagBits2::eCopy,
                                     vk::AccessFlagBits2::eTransferWrite);
    if (src_barrier || dst_barrier) {
        FlushBarriers();
    }
}

// Records a copy between images that are already in the transfer layouts, as after
// CopyTransitions. The regions are stored inside the command, so pass a container that owns its
// elements, such as std::array or small_vector, and not a span.
template <typename Regions>
void Runtime::RecordImageCopy(VideoCore::Image* src, VideoCore::Image* dst, Regions&& regions) {
    // The handles are fixed at this point: SetBackingSamples may give the image another backing
    // before a deferred command runs.
    scheduler.Record([src_image = src->backing->image.Handle(),
                      dst_image = dst->backing->image.Handle(),
                      regions = std::forward<Regions>(regions)](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImage(src_image, TransferSrc, dst_image, TransferDst,
                         static_cast<u32>(std::size(regions)), std::data(regions));
    });
}

// Clears the colour aspect of the given levels and layers. Just that part is transitioned, so the
// rest of the image keeps its layout.
void Runtime::ClearImage(VideoCore::Image* image, const VideoCore::SubresourceRange& range,
                         const vk::ClearValue& value) {
    scheduler.EndRendering();
    if (Transit(image, TransferDst, vk::PipelineStageFlagBits2::eClear,
                vk::AccessFlagBits2::eTransferWrite, range)) {
        FlushBarriers();
    }
    const vk::ImageSubresourceRange subresources{vk::ImageAspectFlagBits::eColor,
                                                 range.base.level, range.extent.levels,
                                                 range.base.layer, range.extent.layers};
    scheduler.Record([handle = image->backing->image.Handle(), color = value.color,
                      subresources](vk::CommandBuffer cmdbuf) {
        cmdbuf.clearColorImage(handle, TransferDst, color, subresources);
    });
    MarkGpuWritten(*image);
}

// Copies level 0 of the given layers, with the extent of the destination. Unlike copies that use
// CopyAspect, this one includes stencil, but only aspects both images have: from depth with
// stencil to depth alone, just depth moves.
void Runtime::CopyDepthStencil(VideoCore::Image* src, VideoCore::Image* dst,
                               const VideoCore::SubresourceRange& range) {
    scheduler.EndRendering();
    CopyTransitions(src, dst);
    const vk::ImageSubresourceLayers layers{src->aspect_mask & dst->aspect_mask, 0,
                                            range.base.layer, range.extent.layers};
    const vk::ImageCopy region{layers, {}, layers, {},
                               vk::Extent3D{dst->info.size.width, dst->info.size.height, 1}};
    RecordImageCopy(src, dst, std::array{region});
    MarkGpuWritten(*dst);
}

// Makes the image use a Vulkan image with the wanted sample count, taking one from backing_images
// or creating it there. With copy set, level 0 of a non-integer image is carried over by draws;
// otherwise the contents are left behind. It changes backing->image, so call it before transitions
// and before reading handles.
void Runtime::SetBackingSamples(VideoCore::Image* image, u32 samples, bool copy) {
    if (pre_access_hook != nullptr) {
        pre_access_hook(pre_access_context);
    }
    // Nothing to do for an image without a backing or one that already has the count. The
    // comparison uses the requested count, not the one the Vulkan image got.
    if (image->backing == nullptr || image->backing->num_samples == samples) {
        return;
    }
    const VideoCore::ImageInfo& info = image->info;
    ASSERT_MSG(!info.properties.depth, "Swapping samples is only valid for color images");
    const auto found = std::ranges::find_if(image->backing_images, [samples](const auto& backing) {
        return backing.num_samples == samples;
    });
    VideoCore::Image::BackingImage* target = nullptr;
    if (found != image->backing_images.end()) {
        target = &*found;
    } else {
        // Starting from the current backing's parameters keeps format, extent and layers the same,
        // so that the two can stand in for each other.
        vk::ImageCreateInfo create = image->backing->image.CreateInfo();
        create.samples = LiverpoolToVK::NumSamples(samples, image->supported_samples);
        // Vulkan has no multisampled image of several levels.
        if (create.samples != vk::SampleCountFlagBits::e1) {
            create.mipLevels = 1;
        }
        // Both image->backing and target can point into this container, so it has to keep its
        // elements in place while it grows.
        target = &image->backing_images.emplace_back(instance.GetDevice(), instance.GetAllocator());
        // Stores the count asked for, even if the device supports fewer. The search above compares
        // with this value, so the next request for the same count finds this backing instead of
        // creating another.
        target->num_samples = samples;
        target->image.Create(create);
        if (!target->image.Handle()) {
            // Logged by Create; the image stays on the backing it has.
            image->backing_images.pop_back();
            return;
        }
        SetObjectName(instance.GetDevice(), target->image.Handle(),
                      "Image {}x{}x{} {} {} {:#x}:{:#x} L:{} M:{} S:{} (backing)", info.size.width,
                      info.size.height, info.size.depth, AmdGpu::NameOf(info.tile_mode),
                      vk::to_string(info.pixel_format), info.guest_address, info.guest_size,
                      info.layers, info.levels, samples);
    }
    const vk::Format format = image->backing->image.CreateInfo().format;
    const std::string_view numeric = vk::componentNumericFormat(format, 0);
    const bool integer = numeric == "UINT" || numeric == "SINT";
    if (copy && integer) {
        // The blit reads and writes floats, which would change integer texels.
        LOG_WARNING(
            Render_Vulkan,
            "Sample count of an integer {} image changes from {} to {} without its contents",
            vk::to_string(format), image->backing->num_samples, samples);
    }
    if (!copy || integer) {
        // A target just made stays UNDEFINED: its first use discards it.
        image->backing = target;
        return;
    }
    scheduler.EndRendering();
    const VideoCore::UniqueImage& source = image->backing->image;
    // The result can be ignored, because the barrier added next makes the flush below certain to
    // have work. The old backing stays current until the end of the function, so it is the one
    // transitioned here.
    Transit(image, vk::ImageLayout::eShaderReadOnlyOptimal,
            vk::PipelineStageFlagBits2::eFragmentShader, vk::AccessFlagBits2::eShaderRead);
    // All levels move, so that the whole-image state recorded below holds;
    // only level 0 has content to carry, as a multisampled side has no other.
    constexpr vk::AccessFlags2 attachment_access =
        vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite;
    // The old layout is UNDEFINED because the draws replace the contents. The source scope spans
    // all commands, since a reused backing may still be in use by earlier work of unknown kind.
    image_barriers.push_back(vk::ImageMemoryBarrier2{
        vk::PipelineStageFlagBits2::eAllCommands, FlushDstAccess,
        vk::PipelineStageFlagBits2::eColorAttachmentOutput, attachment_access,
        vk::ImageLayout::eUndefined, vk::ImageLayout::eColorAttachmentOptimal,
        VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, target->image.Handle(),
        vk::ImageSubresourceRange{image->aspect_mask, 0, VK_REMAINING_MIP_LEVELS, 0,
                                  VK_REMAINING_ARRAY_LAYERS}});
    FlushBarriers();
    // The Vulkan images' own counts: a backing asked for a count the device
    // lacks has fewer samples, and the draw must match what it renders into.
    const auto src_samples = static_cast<u32>(source.CreateInfo().samples);
    const auto dst_samples = static_cast<u32>(target->image.CreateInfo().samples);
    // One draw per layer, as a draw renders into a single layer.
    for (u32 layer = 0; layer < info.layers; ++layer) {
        blit_helper->CopyBetweenMsImages(info.size.width, info.size.height, dst_samples,
                                         info.pixel_format, src_samples > 1, source.Handle(),
                                         target->image.Handle(), layer);
    }
    // The target's barrier was built by hand and not through Transit, so its tracked state has to
    // be set here too. Otherwise the next transition would start from a layout the image is no
    // longer in, and old per-subresource states could override the new one.
    target->state = {vk::PipelineStageFlagBits2::eColorAttachmentOutput, attachment_access,
                     vk::ImageLayout::eColorAttachmentOptimal};
    target->subresource_states.clear();
    // The former backing stays in the list with contents that soon go out of date. Switching back
    // to it without a copy shows those old texels, so that suits callers about to overwrite them.
    image->backing = target;
}

// Copies the levels both images have, pairing layers with depth slices when one side is 3D, and
// passes the source's GPU-modified flag on. Differing formats are logged and copied anyway.
// Stencil is left out.
void Runtime::CopyImage(VideoCore::Image* src, VideoCore::Image* dst) {
    const VideoCore::ImageInfo& si = src->info;
    const VideoCore::ImageInfo& di = dst->info;
    if (si.pixel_format != di.pixel_format) {
        LOG_DEBUG(Render_Vulkan,
                  "Copy between different formats: src={}, dst={}. Result may be undefined.",
                  vk::to_string(si.pixel_format), vk::to_string(di.pixel_format));
    }
    const u32 levels = std::min(si.levels, di.levels);
    const bool dst_3d = di.type == AmdGpu::ImageType::Color3D;
    // Depth of the 3D side: the destination's if it is 3D, else the source's.
    const u32 depth = dst_3d ? di.size.depth : si.size.depth;
    // The destination's switch leaves its contents behind, while the source has to bring its own
    // along, since they are what gets copied. Both come before the transitions, which must act on
    // the final backings.
    SetBackingSamples(dst, di.samples, false);
    SetBackingSamples(src, si.samples, true);
    const vk::ImageType st = ConvertImageType(si.type);
    const vk::ImageType dt = ConvertImageType(di.type);
    constexpr auto Is3D = vk::ImageType::e3D;

    boost::container::small_vector<vk::ImageCopy, 8> regions;
    for (u32 m = 0; m < levels; ++m) {
        // Each level halves the size but stays at least 1: a 100x60 image is 12x7 at level 3 and
        // 1x1 at level 7. Depth shrinks the same way, so the number of slices to pair with layers
        // is worked out per level.
        const u32 w = std::max(1u, si.size.width >> m);
        const u32 h = std::max(1u, si.size.height >> m);
        const u32 d = std::max(1u, depth >> m);
        const auto [sl, dl] = SanitizeCopyLayers(si, di, d);
        u32 src_count = 0;
        u32 dst_count = 0;
        u32 extent_depth = 1;
        // Slices and layers never beyond what the source has (nor, writing
        // layers, beyond what the destination has).
        if (st == vk::ImageType::e2D && dt == Is3D) {
            // For 3 source layers and a depth of 8, SanitizeCopyLayers gives 8 and this clamp
            // brings it back to 3. The region then reads 3 layers and writes them as an extent 3
            // slices deep.
            src_count = std::min(sl, si.layers);
            dst_count = 1;
            extent_depth = src_count;
        } else if (st == Is3D && dt == vk::ImageType::e2D) {
            src_count = 1;
            dst_count = std::min(dl, di.layers);
            extent_depth = dst_count;
        } else if (st == Is3D) {
            src_count = dst_count = 1;
            // Here d comes from the destination, so the source's own depth has to limit it: depths
            // of 4 and 8 are 2 and 4 at level 1, and 2 slices are copied.
            extent_depth = std::min(d, std::max(1u, si.size.depth >> m));
        } else {
            src_count = dst_count = std::min(sl, dl);
        }
        regions.push_back(vk::ImageCopy{
            vk::ImageSubresourceLayers{CopyAspect(*src), m, 0, src_count}, {},
            vk::ImageSubresourceLayers{CopyAspect(*dst), m, 0, dst_count}, {},
            vk::Extent3D{w, h, extent_depth}});
    }
    scheduler.EndRendering();
    CopyTransitions(src, dst);
    RecordImageCopy(src, dst, std::move(regions));
    MarkCopyDestination(*src, *dst);
}

// Copies level 0 of the source into one level of the destination, starting at the given layer. One
// side may be block compressed and the other not, as long as they match when counted in blocks.
void Runtime::CopyMip(VideoCore::Image* src, VideoCore::Image* dst, u32 mip, u32 slice) {
    const VideoCore::ImageInfo& si = src->info;
    const VideoCore::ImageInfo& di = dst->info;
    const auto blocks = [](const VideoCore::ImageInfo& info, u32 texels) {
        // A compressed block is 4 texels wide and high. A compressed level of 256 texels thus
        // matches an uncompressed one of 64, and a level of 2 texels still counts as one block.
        return std::max(1u, info.properties.block_compressed ? texels >> 2 : texels);
    };
    ASSERT(mip < di.levels);
    ASSERT_MSG(blocks(si, si.size.width) == blocks(di, di.size.width >> mip) &&
                   blocks(si, si.size.height) == blocks(di, di.size.height >> mip) &&
                   blocks(si, si.pitch) == blocks(di, di.mip_layout[mip].pitch),
               "Mip copy between images of mismatched sizes");
    const auto [sl, dl] = SanitizeCopyLayers(si, di, si.size.depth);
    // The destination's contents are carried over here, unlike in CopyImage, because just one of
    // its levels is replaced and the others must survive.
    SetBackingSamples(dst, di.samples, true);
    SetBackingSamples(src, si.samples, true);
    scheduler.EndRendering();
    CopyTransitions(src, dst);
    const vk::ImageCopy region{vk::ImageSubresourceLayers{CopyAspect(*src), 0, 0, sl}, {},
                               vk::ImageSubresourceLayers{CopyAspect(*src), mip, slice, dl}, {},
                               vk::Extent3D{si.size.width, si.size.height, si.size.depth}};
    RecordImageCopy(src, dst, std::array{region});
    MarkCopyDestination(*src, *dst);
}

// Copies level 0 of the colour aspect over the layers both images have. Neither image's flags
// change here, unlike in CopyImage. The extent is the caller's and may cover part of the image, so
// both sides keep their contents when the sample count is switched.
void Runtime::CopyAliasImage(VideoCore::Image* src, VideoCore::Image* dst,
                             const vk::Extent3D& extent) {
    SetBackingSamples(src, src->info.samples, true);
    SetBackingSamples(dst, dst->info.samples, true);
    scheduler.EndRendering();
    // Created after the sample switches, whose draws would otherwise fall under this label. It
    // lives until the function returns, so the copy is recorded between its two timestamps.
    const TransferMark mark{*this, "image alias copy", *dst};
    CopyTransitions(src, dst);
    const u32 layers = std::min(src->info.layers, dst->info.layers);
    const vk::ImageSubresourceLayers subresource{vk::ImageAspectFlagBits::eColor, 0, 0, layers};
    const vk::ImageCopy region{subresource, {}, subresource, {}, extent};
    RecordImageCopy(src, dst, std::array{region});
}

namespace {

// Level 0 of `image`, `layers` layers, tightly packed at `offset`.
vk::BufferImageCopy LevelZeroRegion(const VideoCore::Image& image, const VideoCore::Image& extent_of,
                                    u32 layers, u64 offset) {
    const VideoCore::ImageInfo& info = extent_of.info;
    // The two zeros are the row length and image height, which Vulkan reads as tightly packed.
    return vk::BufferImageCopy{offset, 0, 0,
                               vk::ImageSubresourceLayers{CopyAspect(image), 0, 0, layers}, {},
                               vk::Extent3D{info.size.width, info.size.height, info.size.depth}};
}

} // namespace

// Moves level 0 through a buffer, for formats that cannot be copied image to image. The buffer
// needs room for the whole level at the offset, as CopyColorAndDepth works it out.
void Runtime::CopyImageWithBuffer(VideoCore::Image* src, VideoCore::Image* dst,
                                  const VideoCore::Buffer* buffer, u64 offset) {
    SetBackingSamples(dst, dst->info.samples, false);
    SetBackingSamples(src, src->info.samples, true);
    const u32 layers = std::min(src->info.layers, dst->info.layers);
    const vk::BufferImageCopy download = LevelZeroRegion(*src, *src, layers, offset);
    // Uses the source's extent as well, so that the upload reads the bytes in just the arrangement
    // the download wrote them. Only the aspect is the destination's, which lets colour data land
    // in a depth plane.
    const vk::BufferImageCopy upload = LevelZeroRegion(*dst, *src, layers, offset);
    const u32 size = RegionBufferSize(upload, src->info.pixel_format);
    scheduler.EndRendering();
    const bool src_barrier = Transit(src, TransferSrc, vk::PipelineStageFlagBits2::eCopy,
                                     vk::AccessFlagBits2::eTransferRead);
    const bool dst_barrier = Transit(dst, TransferDst, vk::PipelineStageFlagBits2::eCopy,
                                     vk::AccessFlagBits2::eTransferWrite);
    // The command writes the scratch space, so a pending read of it conflicts too.
    const bool buffer_busy = IsBufferAccessed(buffer, offset, size, true);
    if (src_barrier || dst_barrier || buffer_busy) {
        FlushBarriers();
    }
    scheduler.Record([src_image = src->backing->image.Handle(),
                      dst_image = dst->backing->image.Handle(), handle = buffer->Handle(),
                      download, upload](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImageToBuffer(src_image, TransferSrc, handle, download);
        // The upload reads what the download has just written. Both are in the same command, where
        // the range tracker cannot see the dependency, so the barrier between them is written out
        // here.
        const vk::MemoryBarrier2 between{
            vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
            vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead};
        cmdbuf.pipelineBarrier2(
            vk::DependencyInfo{vk::DependencyFlagBits::eByRegion, 1, &between});
        cmdbuf.copyBufferToImage(handle, dst_image, TransferDst, upload);
    });
    MarkCopyDestination(*src, *dst);
}

// Picks a way to move contents between images that share memory but may differ in being colour or
// depth. A single-sampled source and a multisampled depth destination go through a shader,
// directly copyable pairs through CopyImage, and the rest through a scratch buffer.
void Runtime::CopyColorAndDepth(VideoCore::Image* src, VideoCore::Image* dst) {
    const u32 src_samples = src->info.samples;
    const u32 dst_samples = dst->info.samples;
    // Lets through single-sampled sources whose destination is single-sampled or is multisampled
    // depth. From 1 sample to 4 passes for a depth image but not for a colour one.
    if (src_samples != 1 || dst_samples == 0 || (dst_samples > 1 && !dst->info.properties.depth)) {
        LOG_WARNING(Render_Vulkan, "Unimplemented depth overlap copy");
        return;
    }
    if (dst_samples > 1) {
        ReinterpretColorAsMsDepth(src, dst);
        return;
    }
    // Depth images copy image to image only into the same format: one with
    // a stencil plane and one without go through the buffer, depth only.
    const bool depth = src->info.properties.depth;
    const bool direct = depth == dst->info.properties.depth &&
                        (!depth || src->info.pixel_format == dst->info.pixel_format);
    // Maintenance8 lets Vulkan copy between colour and depth aspects, which makes the way through
    // the buffer unnecessary.
    if (instance.IsMaintenance8Supported() || direct) {
        CopyImage(src, dst);
        return;
    }
    // Scratch space for all of level 0 of the source, however large.
    const u32 layers = std::min(src->info.layers, dst->info.layers);
    const u32 size =
        RegionBufferSize(LevelZeroRegion(*dst, *src, layers, 0), src->info.pixel_format);
    // Device-local memory suits this, as the data is written and read by the GPU alone.
    const StagingBufferRef scratch = staging.Request(size, VideoCore::MemoryType::DeviceLocal);
    CopyImageWithBuffer(src, dst, scratch.buffer, scratch.offset);
}

// Draws into the destination as a depth attachment while a fragment shader reads the source's
// colour. A multisampled image cannot be filled from a buffer, and a plain image copy needs equal
// sample counts, so a draw takes their place.
void Runtime::ReinterpretColorAsMsDepth(VideoCore::Image* src, VideoCore::Image* dst) {
    // The shader reads the source as a single-sampled image.
    SetBackingSamples(src, 1, true);
    const bool src_barrier =
        Transit(src, vk::ImageLayout::eShaderReadOnlyOptimal,
                vk::PipelineStageFlagBits2::eFragmentShader, vk::AccessFlagBits2::eShaderRead);
    // Depth can be written in the early or the late fragment tests, depending on the shader, so
    // both stages are named.
    const bool dst_barrier = Transit(dst, vk::ImageLayout::eDepthStencilAttachmentOptimal,
                                     vk::PipelineStageFlagBits2::eEarlyFragmentTests |
                                         vk::PipelineStageFlagBits2::eLateFragmentTests,
                                     vk::AccessFlagBits2::eDepthStencilAttachmentWrite);
    if (src_barrier || dst_barrier) {
        FlushBarriers();
    }
    // As many samples as the Vulkan image has, which is fewer than asked
    // for when the device lacks the count.
    const VideoCore::UniqueImage& target = dst->backing->image;
    blit_helper->ReinterpretColorAsMsDepth(dst->info.size.width, dst->info.size.height,
                                           static_cast<u32>(target.CreateInfo().samples),
                                           src->info.pixel_format, dst->info.pixel_format,
                                           src->backing->image.Handle(), target.Handle());
    // No marks: the callers set the destination's flags themselves.
}

// Copies regions of a buffer into the image and clears its dirty bits, since it now holds the
// uploaded data. It does not set GpuModified, unlike operations whose result exists only on the
// GPU.
void Runtime::UploadImage(VideoCore::Image* image, const VideoCore::Buffer* buffer,
                          std::span<const vk::BufferImageCopy> regions) {
    if (regions.empty()) {
        return;
    }
    SetBackingSamples(image, image->info.samples, false);
    scheduler.EndRendering();
    const TransferMark mark{*this, "image upload", *image};
    bool conflict = Transit(image, TransferDst, vk::PipelineStageFlagBits2::eCopy,
                            vk::AccessFlagBits2::eTransferWrite);
    for (const vk::BufferImageCopy& region : regions) {
        // The buffer is only read, so uploads in a row from the same buffer need no barrier
        // between them on its account; just a pending write to these ranges does.
        conflict |= IsBufferAccessed(buffer, region.bufferOffset,
                                     RegionBufferSize(region, image->info.pixel_format), false);
    }
    if (conflict) {
        FlushBarriers();
    }
    const vk::Buffer handle = buffer->Handle();
    const vk::Image target = image->backing->image.Handle();
    // A long list may become several copy commands. They need no barriers between them on account
    // of the buffer, as they only read it.
    RecordArray(regions, [&](const vk::BufferImageCopy* data, u64 count) {
        scheduler.Record([handle, target, data, count](vk::CommandBuffer cmdbuf) {
            cmdbuf.copyBufferToImage(handle, target, TransferDst, static_cast<u32>(count), data);
        });
    });
    // Noted after the flush and the recording, so that a later write to these ranges waits for the
    // upload to finish reading.
    for (const vk::BufferImageCopy& region : regions) {
        AccessBuffer(buffer, region.bufferOffset,
                     RegionBufferSize(region, image->info.pixel_format),
                     vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead);
    }
    image->flags &= ~VideoCore::ImageDirtyBits;
}

// The reverse of UploadImage: the buffer is written, so pending reads of its ranges conflict as
// well as writes. The image's contents are needed, so they are kept across a sample switch, and
// its flags stay as they are.
void Runtime::DownloadImage(VideoCore::Image* image, const VideoCore::Buffer* buffer,
                            std::span<const vk::BufferImageCopy> regions) {
    if (regions.empty()) {
        return;
    }
    SetBackingSamples(image, image->info.samples, true);
    scheduler.EndRendering();
    const TransferMark mark{*this, "image download", *image};
    bool conflict = Transit(image, TransferSrc, vk::PipelineStageFlagBits2::eCopy,
                            vk::AccessFlagBits2::eTransferRead);
    for (const vk::BufferImageCopy& region : regions) {
        conflict |= IsBufferAccessed(buffer, region.bufferOffset,
                                     RegionBufferSize(region, image->info.pixel_format), true);
    }
    if (conflict) {
        FlushBarriers();
    }
    const vk::Buffer handle = buffer->Handle();
    const vk::Image source = image->backing->image.Handle();
    RecordArray(regions, [&](const vk::BufferImageCopy* data, u64 count) {
        scheduler.Record([handle, source, data, count](vk::CommandBuffer cmdbuf) {
            cmdbuf.copyImageToBuffer(source, TransferSrc, handle, static_cast<u32>(count), data);
        });
    });
    // Tracks the written ranges, so that a later use of the buffer through this class finds the
    // conflict and flushes first.
    for (const vk::BufferImageCopy& region : regions) {
        AccessBuffer(buffer, region.bufferOffset,
                     RegionBufferSize(region, image->info.pixel_format),
                     vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite);
    }
}

// Brings level 0 of the source into a single-sampled destination, by a resolve if the source's
// Vulkan image is multisampled and by a plain copy if not, since Vulkan does not allow a resolve
// from a single-sampled image. The ranges supply the first layers; the layer counts come from the
// images.
void Runtime::ResolveImage(VideoCore::Image* src, VideoCore::Image* dst,
                           const VideoCore::SubresourceRange& src_range,
                           const VideoCore::SubresourceRange& dst_range) {
    SetBackingSamples(dst, 1, false);
    scheduler.EndRendering();
    // The Vulkan image's own count decides: a backing asked for a count the
    // device lacks may hold a single sample.
    const bool multisampled =
        src->backing->image.CreateInfo().samples != vk::SampleCountFlagBits::e1;
    // The stage in the barriers has to match the command recorded below, or the transition would
    // not be ordered before it.
    const vk::PipelineStageFlags2 stage =
        multisampled ? vk::PipelineStageFlagBits2::eResolve : vk::PipelineStageFlagBits2::eCopy;
    const bool src_barrier = Transit(src, TransferSrc, stage, vk::AccessFlagBits2::eTransferRead);
    const bool dst_barrier = Transit(dst, TransferDst, stage, vk::AccessFlagBits2::eTransferWrite);
    if (src_barrier || dst_barrier) {
        FlushBarriers();
    }
    const auto [sl, dl] = SanitizeCopyLayers(src->info, dst->info, 1);
    const vk::ImageSubresourceLayers src_layers{vk::ImageAspectFlagBits::eColor, 0,
                                                src_range.base.layer, sl};
    const vk::ImageSubresourceLayers dst_layers{vk::ImageAspectFlagBits::eColor, 0,
                                                dst_range.base.layer, dl};
    const vk::Extent3D extent{src->info.size.width, src->info.size.height, 1};
    if (multisampled) {
        const vk::ImageResolve region{src_layers, {}, dst_layers, {}, extent};
        scheduler.Record([src_image = src->backing->image.Handle(),
                          dst_image = dst->backing->image.Handle(),
                          region](vk::CommandBuffer cmdbuf) {
            cmdbuf.resolveImage(src_image, TransferSrc, dst_image, TransferDst, region);
        });
    } else {
        RecordImageCopy(src, dst, std::array{vk::ImageCopy{src_layers, {}, dst_layers, {}, extent}});
    }
    MarkGpuWritten(*dst);
}

} // namespace Vulkan

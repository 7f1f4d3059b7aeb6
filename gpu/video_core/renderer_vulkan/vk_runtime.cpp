#include <algorithm>
#include <cstring>
#include <limits>

#include <vulkan/vulkan_format_traits.hpp>

#include "common/assert.h"
#include "core/runtime.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

// Bytes that Scheduler::ReserveRecordData keeps free in a chunk beside the data.
constexpr u64 RecordHeadroomBytes = 1032;
// Optimisation-mask bits that switch off the access cache and read-page widening.
constexpr u32 AccessCacheBit = 9;
constexpr u32 ReadPageWideningBit = 11;
// Regions up to which a buffer copy checks and records each region on its own.
constexpr std::size_t BufferCopyBoundingThreshold = 4;

constexpr vk::AccessFlags2 FlushDstAccess =
    vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite;

bool IsBitDisabled(u32 bit) {
    const u64 mask = __atomic_load_n(&runtime_disabled_optimizations, __ATOMIC_RELAXED);
    return ((mask >> bit) & 1) != 0;
}

AddressRange RangeOf(const VideoCore::Buffer* buffer, u64 offset, u64 size) {
    return {buffer, offset, offset + size - 1};
}

u32 CeilDiv(u32 value, u32 divisor) {
    return (value + divisor - 1) / divisor;
}

} // namespace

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
    const u32 row_length = region.bufferRowLength != 0 ? region.bufferRowLength : w;
    const u32 image_height = region.bufferImageHeight != 0 ? region.bufferImageHeight : h;
    const u32 row_pitch = CeilDiv(row_length, bw) * block_size;
    const u32 last_row = CeilDiv(w, bw) * block_size;
    const u32 rows_per_image = CeilDiv(image_height, bh);
    const u32 block_rows = CeilDiv(h, bh);
    return last_row + row_pitch * (rows_per_image * (d * layers - 1) + block_rows - 1);
}

Runtime::Runtime(const Instance& instance_, Scheduler& scheduler_)
    : staging{instance_, scheduler_}, instance{instance_}, scheduler{scheduler_},
      memory_barrier{vk::PipelineStageFlags2{}, vk::AccessFlags2{},
                     vk::PipelineStageFlagBits2::eAllCommands, FlushDstAccess} {}

Runtime::~Runtime() = default;

void Runtime::TickFrame() {
    staging.TickFrame();
}

bool Runtime::IsBufferAccessed(const VideoCore::Buffer* buffer, u64 offset, u64 size,
                               bool write) const {
    const AddressRange range = RangeOf(buffer, offset, size);
    if (barrier_tracker.FindRange(range, Access::Write)) {
        return true;
    }
    return write && barrier_tracker.FindRange(range, Access::Read);
}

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
            range.first &= ~(PageBytes - 1);
            range.last |= PageBytes - 1;
        }
        if (reads) {
            InsertThroughCache(range, Access::Read);
        }
    }
    memory_barrier.srcStageMask |= stage;
    memory_barrier.srcAccessMask |= vk::AccessFlags2{writes};
}

void Runtime::InsertThroughCache(const AddressRange& range, Access kind) {
    if (IsBitDisabled(AccessCacheBit)) {
        barrier_tracker.InsertRange(range, kind);
        return;
    }
    u64 h = range.first * 0x9e3779b97f4a7c15ULL;
    h ^= range.last << 13;
    h ^= reinterpret_cast<u64>(range.buffer);
    h ^= kind == Access::Write ? u64{1} << 62 : u64{1} << 61;
    h ^= h >> 31;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 29;
    AccessCacheEntry& slot = access_cache[h & (AccessCacheSlots - 1)];
    const u32 kind_value = static_cast<u32>(kind);
    if (slot.epoch == access_epoch && slot.buffer == range.buffer && slot.first == range.first &&
        slot.last == range.last && slot.kind == kind_value) {
        return;
    }
    barrier_tracker.InsertRange(range, kind);
    slot = {range.buffer, range.first, range.last, access_epoch, kind_value};
}

bool Runtime::IsDeferred() const {
    return !scheduler.IsRecordingDirect() &&
           !Core::IsOptimizationDisabled(Core::DisabledOptimization::DeferredRecording);
}

template <typename T, typename F>
void Runtime::RecordArray(std::span<const T> items, F&& record) {
    if (items.empty()) {
        return;
    }
    if (!IsDeferred()) {
        record(items.data(), u64{items.size()});
        return;
    }
    // A deferred command carries its array in the record chunk, so an array
    // larger than one chunk holds goes out as several commands.
    constexpr u64 max_per_command = (RecordChunk::PayloadSize - RecordHeadroomBytes) / sizeof(T);
    for (std::size_t first = 0; first < items.size(); first += max_per_command) {
        const u64 count = std::min<u64>(max_per_command, items.size() - first);
        void* const copy = scheduler.ReserveRecordData(count * sizeof(T));
        std::memcpy(copy, items.data() + first, count * sizeof(T));
        record(static_cast<const T*>(copy), count);
    }
}

void Runtime::FlushBarriers() {
    if (pre_access_hook != nullptr) {
        pre_access_hook(pre_access_context);
    }
    const bool has_memory_barrier = memory_barrier.srcStageMask != vk::PipelineStageFlags2{};
    if (!has_memory_barrier && image_barriers.empty()) {
        return;
    }
    scheduler.EndRendering();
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
    barrier_tracker.Clear();
    // On wrap-around the slots of 2^32 flushes ago would match again: forget them.
    if (++access_epoch == 0) {
        access_cache.fill({});
        access_epoch = 1;
    }
}

void Runtime::CopyBuffer(const VideoCore::Buffer* src, const VideoCore::Buffer* dst,
                         std::span<const vk::BufferCopy> regions) {
    // Vulkan has no copy without regions.
    if (regions.empty()) {
        return;
    }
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
        for (const vk::BufferCopy& region : regions) {
            conflict |= IsBufferAccessed(src, region.srcOffset, region.size, false);
            conflict |= IsBufferAccessed(dst, region.dstOffset, region.size, true);
        }
    }
    if (conflict) {
        FlushBarriers();
    }
    const vk::Buffer src_buffer = src->Handle();
    const vk::Buffer dst_buffer = dst->Handle();
    RecordArray(regions, [&](const vk::BufferCopy* data, u64 count) {
        scheduler.Record([src_buffer, dst_buffer, data, count](vk::CommandBuffer cmdbuf) {
            cmdbuf.copyBuffer(src_buffer, dst_buffer, static_cast<u32>(count), data);
        });
    });
    constexpr auto stage = vk::PipelineStageFlagBits2::eCopy;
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

void Runtime::FillBuffer(const VideoCore::Buffer* buffer, u64 offset, u64 size, u32 value) {
    scheduler.EndRendering();
    if (IsBufferAccessed(buffer, offset, size, true)) {
        FlushBarriers();
    }
    const vk::Buffer handle = buffer->Handle();
    scheduler.Record([handle, offset, size, value](vk::CommandBuffer cmdbuf) {
        cmdbuf.fillBuffer(handle, offset, size, value);
    });
    AccessBuffer(buffer, offset, size, vk::PipelineStageFlagBits2::eClear,
                 vk::AccessFlagBits2::eTransferWrite);
}

void Runtime::InlineData(VideoCore::Buffer* buffer, u64 offset, u32 value) {
    constexpr u64 WordBytes = sizeof(u32);
    scheduler.EndRendering();
    if (IsBufferAccessed(buffer, offset, WordBytes, true)) {
        FlushBarriers();
    }
    const vk::Buffer handle = buffer->Handle();
    scheduler.Record([handle, offset, value](vk::CommandBuffer cmdbuf) {
        cmdbuf.updateBuffer(handle, offset, WordBytes, &value);
    });
    AccessBuffer(buffer, offset, WordBytes, vk::PipelineStageFlagBits2::eClear,
                 vk::AccessFlagBits2::eTransferWrite);
}

} // namespace Vulkan

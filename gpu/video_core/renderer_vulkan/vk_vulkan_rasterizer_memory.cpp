// The rasterizer's guest-memory hooks and its per-submission work.
#include <algorithm>
#include <cstring>
#include <memory>

#include "common/cpu_features.h"
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_draw_preparation.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {
namespace {

// A write fault reports only an address, so OnWriteFault treats this many bytes from it as
// written.
constexpr u64 FaultBytes = 8;
// Fills store whole u32 words, and the word count comes from dividing the byte size by four, which
// would silently drop a remainder.
constexpr u64 FillAlignment = 4;
constexpr u64 FillSeedWords = 16;
constexpr u64 FillChunkWords = 4096;

// Stores `value` into `count` words: a few words by hand, then copies of the
// words already written, which run at memcpy speed where a word loop would not.
void FillWordsNarrow(u32* destination, u64 count, u32 value) {
    // The smaller of the two keeps a fill of under 16 words within its destination; a count of
    // zero writes nothing and skips the loop.
    const u64 seed = std::min(count, FillSeedWords);
    std::fill_n(destination, seed, value);
    for (u64 done = seed; done < count;) {
        // A chunk never exceeds what is already written, so source and destination cannot overlap,
        // as memcpy requires. The cap keeps the source to the same first 4096 words in long fills.
        // For a count of 100, the 16 seed words are followed by copies of 16, 32 and 36.
        const u64 chunk = std::min({done, count - done, FillChunkWords});
        std::memcpy(destination + done, destination, chunk * sizeof(u32));
        done += chunk;
    }
}

// Where the processor has 64-byte vectors, stores of the value spread over
// one: they only write, where the copies above also read.
[[gnu::target("avx512f")]] void FillWordsWide(u32* destination, u64 count, u32 value) {
    using Line = u32 __attribute__((vector_size(64), aligned(4)));
    constexpr u64 LineWords = sizeof(Line) / sizeof(u32);
    // Arithmetic between a scalar and a vector spreads the scalar over every lane, so subtracting
    // a zero vector leaves `value` in all 16 words.
    const Line line = value - Line{};
    u64 done = 0;
    // Only whole lines are stored here, and memcpy lets them start at any word boundary. With a
    // count of 40, two lines cover 32 words and the fill after the loop writes the last 8.
    for (; done + LineWords <= count; done += LineWords) {
        std::memcpy(destination + done, &line, sizeof(line));
    }
    std::fill_n(destination + done, count - done, value);
}

// Chosen once, when the library loads.
const auto fill_words = Common::ForAvx512(&FillWordsWide, &FillWordsNarrow);

} // namespace

// Only the page manager is told here; the set that IsMapped consults is filled by MapMemory.
void VulkanRasterizer::RegisterMemory(u64 address, u64 size) {
    page_manager.OnGpuMap(address, size);
}

void VulkanRasterizer::MapMemory(u64 address, u64 size) {
    mapped_ranges.Map(address, size);
}

void VulkanRasterizer::UnmapMemory(u64 address, u64 size) {
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "UnmapMemory");
    buffer_cache.InvalidateMemory(address, size, false);
    texture_cache.UnmapMemory(address, size);
    // The caches are told first: a read of the set under its write side
    // would wait for itself.
    mapped_ranges.Unmap(address, size);
}

bool VulkanRasterizer::IsMapped(u64 address, u64 size) {
    return mapped_ranges.Contains(address, size);
}

// Returns false, with neither cache touched, when the range is not mapped; OnWriteFault passes
// that answer on to its caller.
bool VulkanRasterizer::InvalidateMemory(u64 address, u64 size, bool gpu_side) {
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "InvalidateMemory");
    if (!IsMapped(address, size)) {
        return false;
    }
    // Readbacks are resolved before either cache invalidates the range, while the state they
    // depend on is still in place.
    texture_cache.ResolveReadbacks(address, size, gpu_side, VideoCore::ReadbackSource::CpuWrite);
    buffer_cache.InvalidateMemory(address, size, gpu_side);
    texture_cache.InvalidateMemory(address, size);
    return true;
}

bool VulkanRasterizer::OnWriteFault(u64 address, bool gpu_side) {
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "OnWriteFault");
    const bool handled = InvalidateMemory(address, FaultBytes, gpu_side);
    // The buffer cache may widen the fault only once the address is known to be mapped and its
    // range has been invalidated.
    if (handled) {
        buffer_cache.ExtendWriteFault(address);
    }
    return handled;
}

// False means only that the range is unmapped. Otherwise the result is true, whether the image
// readbacks sufficed or the buffer cache had to read as well.
bool VulkanRasterizer::ReadMemory(u64 address, u64 size, bool gpu_side) {
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "ReadMemory");
    if (!IsMapped(address, size)) {
        return false;
    }
    const bool resolved = texture_cache.ResolveReadbacks(address, size, gpu_side,
                                                         VideoCore::ReadbackSource::CpuRead);
    // Pending image readbacks may already have brought the data.
    if (resolved && !buffer_cache.IsRegionGpuModified(address, size)) {
        return true;
    }
    buffer_cache.ReadMemory(address, size, false, gpu_side);
    return true;
}

bool VulkanRasterizer::CheckGdsRange(u64 offset, u64 size, const char* what) const {
    const u64 gds_bytes = buffer_cache.GdsBuffer().SizeBytes();
    // Comparing the size with the room left avoids computing offset + size, which could wrap
    // around and pass. In a GDS of 0x10000 bytes, offset 0xFFFE leaves 2 bytes, so a 4-byte access
    // is refused.
    if (offset <= gds_bytes && size <= gds_bytes - offset) {
        return true;
    }
    LOG_ERROR(Render_Vulkan, "{} of GDS {:#x} + {:#x} lies outside the {:#x}-byte GDS; refused",
              what, offset, size, gds_bytes);
    return false;
}

// With `is_gds` set, `address` is an offset into the GDS; otherwise it is a guest address. Guest
// memory is filled by the CPU unless the GPU has modified the range, in which case the fill is
// recorded on the cached buffer.
void VulkanRasterizer::FillBuffer(u64 address, u32 size, u32 value, bool is_gds) {
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "FillBuffer");
    // Tested ahead of the GDS branch, so it binds both kinds of fill: a size of 10 leaves a
    // remainder of 2 and is refused.
    if (address % FillAlignment != 0 || size % FillAlignment != 0) {
        LOG_ERROR(Render_Vulkan, "Fill of {:#x} + {:#x} is not in whole words; refused", address,
                  size);
        return;
    }
    if (is_gds) {
        if (CheckGdsRange(address, size, "Fill")) {
            runtime.FillBuffer(&buffer_cache.GdsBuffer(), address, size, value);
        }
        return;
    }
    // A fill of a colour metadata surface marks every slice fast-cleared.
    texture_cache.MarkSurfaceMetaCleared(address);
    if (!buffer_cache.IsRegionGpuModified(address, size)) {
        // Watched pages fault on these stores and are invalidated then.
        if (!IsMapped(address, size)) {
            LOG_ERROR(Render_Vulkan, "Fill of {:#x} + {:#x} reaches unmapped memory; skipped",
                      address, size);
            return;
        }
        // The guest address is used directly as a host pointer, which is why the mapping test must
        // come first.
        fill_words(reinterpret_cast<u32*>(address), size / sizeof(u32), value);
        return;
    }
    const auto [buffer, offset] = buffer_cache.ObtainBuffer(address, size, true, false);
    if (buffer == nullptr) {
        LOG_ERROR(Render_Vulkan, "Fill of {:#x} + {:#x} got no buffer; skipped", address, size);
        return;
    }
    runtime.FillBuffer(buffer, offset, size, value);
}

// Each flag decides whether its address is a GDS offset or a guest address. Both GDS ranges are
// checked before anything is changed.
void VulkanRasterizer::CopyBuffer(u64 dst, u64 src, u32 size, bool dst_gds, bool src_gds) {
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "CopyBuffer");
    if ((dst_gds && !CheckGdsRange(dst, size, "Copy into")) ||
        (src_gds && !CheckGdsRange(src, size, "Copy from"))) {
        return;
    }
    // The CPU may copy only when guest memory is current on both sides: no GDS, no GPU-modified
    // buffer data, and no image found over the source, since that could hold newer contents.
    if (!dst_gds && !src_gds && !buffer_cache.IsRegionGpuModified(src, size) &&
        !buffer_cache.IsRegionGpuModified(dst, size) &&
        !texture_cache.FindImageFromRange(src, size, true)) {
        if (!IsMapped(src, size) || !IsMapped(dst, size)) {
            LOG_ERROR(Render_Vulkan, "Copy of {:#x} bytes from {:#x} to {:#x} reaches unmapped "
                      "memory; skipped", size, src, dst);
            return;
        }
        // The two guest ranges may overlap, which memmove allows and memcpy does not.
        std::memmove(reinterpret_cast<void*>(dst), reinterpret_cast<const void*>(src), size);
        return;
    }
    if (!dst_gds) {
        texture_cache.InvalidateMemoryFromGPU(dst, size);
    }
    const VideoCore::Buffer& gds = buffer_cache.GdsBuffer();
    // A GDS side carries its offset with a null buffer, so both arms of the choice share one type;
    // the real GDS buffer is substituted below.
    const auto [src_buffer, src_offset] =
        src_gds ? VideoCore::BufferCache::Obtained{nullptr, src}
                : buffer_cache.ObtainBuffer(src, size, false, true);
    const auto [dst_buffer, dst_offset] =
        dst_gds ? VideoCore::BufferCache::Obtained{nullptr, dst}
                : buffer_cache.ObtainBuffer(dst, size, true, true);
    const VideoCore::Buffer* const from = src_gds ? &gds : src_buffer;
    const VideoCore::Buffer* const to = dst_gds ? &gds : dst_buffer;
    // GDS sides are never null by now, so this catches only a guest range for which the cache gave
    // no buffer.
    if (from == nullptr || to == nullptr) {
        LOG_ERROR(Render_Vulkan, "Copy of {:#x} bytes from {:#x} to {:#x} got no buffer; skipped",
                  size, src, dst);
        return;
    }
    const vk::BufferCopy region{src_offset, dst_offset, size};
    runtime.CopyBuffer(from, to, {&region, 1});
}

// An out-of-range offset yields 0, which a caller cannot tell from a stored zero except by the
// log.
u32 VulkanRasterizer::ReadDataFromGds(u32 offset) {
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "ReadDataFromGds");
    if (!CheckGdsRange(offset, sizeof(u32), "Read")) {
        return 0;
    }
    const VideoCore::Buffer& gds = buffer_cache.GdsBuffer();
    // Makes device writes visible to the host before the mapped bytes are read, as memory that is
    // not host-coherent requires.
    gds.Invalidate(offset, sizeof(u32));
    u32 value = 0;
    // Copied bytewise because the offset is checked for range but not for alignment.
    std::memcpy(&value, gds.MappedData().data() + offset, sizeof(value));
    return value;
}

u64 VulkanRasterizer::Flush() {
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "Flush");
    // Taken before the flush, so the caller gets the tick the submitted work was recorded under,
    // not a later one.
    const u64 tick = scheduler.CurrentTick();
    SubmitInfo info{};
    scheduler.Flush(info);
    return tick;
}

void VulkanRasterizer::Finish() {
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "Finish");
    scheduler.Finish();
}

void VulkanRasterizer::OnSubmit() {
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "OnSubmit");
    if (fault_buffer_pending) {
        // Cleared before processing, so a request raised meanwhile is kept for the next
        // submission.
        fault_buffer_pending = false;
        buffer_cache.ProcessFaultBuffer();
    }
    texture_cache.ProcessDownloadImages();
    texture_cache.RunGarbageCollector();
    runtime.TickFrame();
}

void VulkanRasterizer::ProcessDownloadImages() {
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "ProcessDownloadImages");
    texture_cache.ProcessDownloadImages();
}

void VulkanRasterizer::RetireSubmission() {
    const DrawPipe* const pipe = GetDrawPipe();
    if (pipe == nullptr || !OnStageA()) {
        return;
    }
    // Batches the draw thread has already passed are let go before the current one is considered.
    retention.Release(pipe->CompletedPosition());
    // Queued draw packets point into this submission's prepared draws, which
    // its end would free: keep them until the draw thread has passed them.
    if (pipe->HasPendingRecords()) {
        if (std::shared_ptr<const DrawPreparation::Submission> batch =
                draw_preparation->CurrentSubmission()) {
            // The write position lies past every record queued so far, so a batch kept at 120 must
            // stay while the completed position is still 90.
            retention.Retain(pipe->WritePosition(), std::move(batch));
        }
    }
}

// Tags the range with the pipe's write position so that PendingWriteOverlaps can later weigh it
// against progress. Without a pipe nothing is noted.
void VulkanRasterizer::NotePendingGpuWrite(u64 address, u64 size) {
    const DrawPipe* const pipe = GetDrawPipe();
    if (pipe != nullptr) {
        pending_writes.Note(address, size, pipe->WritePosition());
    }
}

// Answers from the noted ranges and the completed position without draining the pipe; with no pipe
// the answer is false.
bool VulkanRasterizer::PendingWriteOverlaps(u64 address, u64 size) {
    const DrawPipe* const pipe = GetDrawPipe();
    return pipe != nullptr && pending_writes.Overlaps(address, size, pipe->CompletedPosition());
}

} // namespace Vulkan

// The texture cache's readbacks: GPU-written images copied into guest
// memory, at each submission or lazily through a queue whose guest pages are
// watched, so that the game's CPU reads see what the GPU wrote.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include <boost/container/small_vector.hpp>

#include "common/logging/log.h"
#include "common/singleton.h"
#include "common/zyrn_stats.h"
#include "core/memory.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/page_manager.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_wait_diagnostics.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

using Common::SlotId;

// Vulkan requires the buffer offset of an image copy to be a multiple of the texel block size; 16
// bytes satisfies this for power-of-two blocks up to 128 bits.
constexpr u64 StagingAlignment = 16;

// Indexed by the value of ReadbackSource, so the order must follow the enum. An entry left out at
// the end would be a null pointer handed to printf.
constexpr const char* SourceNames[TextureCache::NumReadbackSources] = {
    "unknown",       "buffer-obtain",     "buffer-for-image", "buffer-upload",
    "cpu-write",     "cpu-read",          "image-download",   "gpu-partial-write",
    "image-refresh", "cache-cleanup",     "image-free",
};

constexpr double MiB(u64 bytes) {
    return static_cast<double>(bytes) / static_cast<double>(1_MiB);
}

// True when the GPU has reached `tick`, reading the device's counter once
// when the cached value is behind.
bool GpuReached(Vulkan::Scheduler& scheduler, u64 tick) {
    // The cached value is tried first, so the device is asked only when that value is not yet far
    // enough. Neither step blocks.
    if (scheduler.IsFree(tick)) {
        return true;
    }
    scheduler.GetMasterSemaphore()->Refresh();
    return scheduler.IsFree(tick);
}

// A failed exchange reloads current, so the loop ends as soon as the stored value is at least the
// candidate: with 5 stored and 9 offered, another thread's 12 ends it without a write.
void AtomicMax(std::atomic<u64>& value, u64 candidate) {
    u64 current = value.load(std::memory_order_relaxed);
    while (current < candidate &&
           !value.compare_exchange_weak(current, candidate, std::memory_order_relaxed)) {
    }
}

} // namespace

// The steady clock never runs backwards, so the difference of two readings cannot wrap below zero.
// Its epoch is arbitrary, and only differences mean anything.
u64 TextureCache::SteadyNow() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// A value outside the table is counted under index 0, "unknown", instead of indexing past the
// arrays.
std::size_t TextureCache::SourceIndex(ReadbackSource source) {
    const auto index = static_cast<std::size_t>(source);
    return index < NumReadbackSources ? index : 0;
}

// Size of the staging block for one image. For a linear image it spans full rows of the pitch but
// only one level, matching the copy region: pitch 1920, height 1080, one layer at 32 bits gives
// 8294400 bytes.
u64 TextureCache::DownloadSize(const ImageInfo& info) {
    // A tiled image goes back in its guest layout, which spans its guest size.
    if (info.properties.tiled) {
        return info.guest_size;
    }
    // In 64 bits: a product wrapped to 32 would size the staging buffer
    // below what the copy writes.
    return u64{info.pitch} * info.size.height * info.size.depth * info.layers *
           (info.bits_per_block / 8);
}

// Only notes the id under download_mutex. Whether the image really has GPU writes to bring back is
// checked when the set is drained.
void TextureCache::QueueImageDownload(SlotId image_id) {
    std::scoped_lock lock{download_mutex};
    download_images.insert(image_id);
}

// Records the copy without waiting for it. False means that nothing usable will arrive in staging,
// and the caller still owns the block and must free it.
bool TextureCache::RecordDownloadInto(Image& image, const Vulkan::StagingBufferRef& staging) {
    const ImageInfo& info = image.info;
    // Only the depth aspect of a depth image is copied; stencil is not part of the region.
    const vk::ImageAspectFlags aspect =
        info.properties.depth ? vk::ImageAspectFlags{vk::ImageAspectFlagBits::eDepth}
                              : vk::ImageAspectFlags{vk::ImageAspectFlagBits::eColor};
    // The row length is the pitch, so rows land at their guest spacing: with pitch 2048 and width
    // 1920, the last 128 texels of each row are not written by the copy. All layers of level 0 are
    // taken.
    vk::BufferImageCopy region{staging.offset,
                               info.pitch,
                               info.size.height,
                               {aspect, 0, 0, info.layers},
                               {0, 0, 0},
                               {info.size.width, info.size.height, info.size.depth}};
    if (info.properties.tiled) {
        // TileImage receives the staging offset as its own argument, so the region itself starts
        // at zero.
        region.bufferOffset = 0;
        if (!tile_manager.TileImage(&image, {&region, 1}, staging.buffer, staging.offset)) {
            return false;
        }
        MakeVisibleToHost();
        return true;
    }
    runtime.DownloadImage(&image, staging.buffer, {&region, 1});
    MakeVisibleToHost();
    return true;
}

void TextureCache::MakeVisibleToHost() {
    // The host reads the staging bytes once the submission has completed;
    // the copy's writes must reach the host domain as well.
    runtime.FlushBarriers();
    scheduler.Record([](vk::CommandBuffer cmdbuf) {
        // The wide source scope covers the staging write whichever way it was made, by the plain
        // image copy or by TileImage.
        const vk::MemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eAllCommands,
                                         vk::AccessFlagBits2::eMemoryWrite,
                                         vk::PipelineStageFlagBits2::eHost,
                                         vk::AccessFlagBits2::eHostRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &to_host});
    });
}

// Records the copy of one image and describes where its bytes will appear. They may be read only
// after the submission holding the copy has completed. On success the caller owns the staging
// block and must release it; a result that is not valid owns nothing.
TextureCache::PendingDownload TextureCache::RecordImageDownload(SlotId image_id) {
    Image& image = slot_images[image_id];
    const ImageInfo& info = image.info;
    // Without GPU writes there is nothing newer than guest memory to bring back, and without a
    // Vulkan image there is nothing to copy from.
    if ((image.flags & GpuModified) == 0 || !image.HasVulkanImage()) {
        return {};
    }
    // Samples cannot be copied to a buffer, and the guest layout holds every
    // one of them: a multisampled image stays unread. A target is offered at
    // every submission, so this is said once.
    if (image.backing->image.CreateInfo().samples != vk::SampleCountFlagBits::e1) {
        // The exchange lets exactly one caller see false, so the warning appears once per run even
        // with several threads.
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) {
            LOG_WARNING(Render_Vulkan, "Multisampled image at {:#x} is not read back",
                        info.guest_address);
        }
        return {};
    }
    const u64 size = DownloadSize(info);
    // Nothing may be written past the image's own guest range.
    if (size == 0 || size > info.guest_size) {
        LOG_ERROR(Render_Vulkan,
                  "Image at {:#x} would read back {:#x} bytes over its {:#x} guest bytes; "
                  "not read back",
                  info.guest_address, size, info.guest_size);
        return {};
    }
    const Vulkan::StagingBufferRef staging =
        runtime.staging.Request(size, MemoryType::HostCached, StagingAlignment, true);
    // The block is released here on failure because the empty result gives the caller no way to
    // reach it.
    if (!RecordDownloadInto(image, staging)) {
        runtime.staging.FreeDeferred(staging);
        return {};
    }
    return {info.guest_address, static_cast<u32>(size), staging, true};
}

// The GPU must have finished the copy before this is called. The invalidate comes first because
// host-cached memory may not be coherent, and the CPU could otherwise read old cache lines.
void TextureCache::WriteBack(u64 address, const Vulkan::StagingBufferRef& staging, u64 size) {
    staging.buffer->Invalidate(staging.offset, size);
    const auto* memory = Common::Singleton<Core::MemoryManager>::Instance();
    if (!memory->TryWriteBacking(reinterpret_cast<void*>(address), staging.mapped, size)) {
        // The game would read stale bytes without any other sign.
        LOG_ERROR(Render_Vulkan, "Image readback of {:#x} bytes to {:#x} was not written",
                  size, address);
    }
}

void TextureCache::DownloadImageMemory(SlotId image_id, bool wait) {
    const Image& image = slot_images[image_id];
    // Queued readbacks of this range are settled first; an older copy retired later would
    // overwrite the newer bytes written here. The step runs directly on this thread because
    // from_gpu_thread is passed as true.
    ResolveReadbacks(image.info.guest_address, image.info.guest_size, true,
                     ReadbackSource::ImageDownload);
    const PendingDownload download = RecordImageDownload(image_id);
    if (!download.valid) {
        return;
    }
    // With wait set, guest memory is up to date on return. Otherwise the write happens later, as a
    // pending operation of the scheduler.
    if (wait) {
        scheduler.Finish();
        WriteBack(download.address, download.staging, download.size);
        runtime.staging.FreeDeferred(download.staging);
        return;
    }
    // The download is captured by value because the local is gone when the operation runs; the
    // captured cache pointer must still be valid then.
    scheduler.PushPendingOperation([this, download] {
        WriteBack(download.address, download.staging, download.size);
        runtime.staging.FreeDeferred(download.staging);
    });
}

void TextureCache::ProcessDownloadImages() {
    if (deferred_readback) {
        ProcessDownloadsDeferred();
    } else {
        ProcessDownloadsImmediately();
    }
}

// All copies are recorded first, so a single Finish serves the whole batch instead of one wait per
// image. The lock is held to the end, so QueueImageDownload blocks until the writes are done.
void TextureCache::ProcessDownloadsImmediately() {
    std::scoped_lock lock{download_mutex};
    boost::container::small_vector<PendingDownload, 16> downloads;
    for (const SlotId id : download_images) {
        const PendingDownload download = RecordImageDownload(id);
        if (download.valid) {
            downloads.push_back(download);
        }
    }
    // Ids whose copy could not be recorded are dropped too; they are tried again only if queued
    // again.
    download_images.clear();
    if (downloads.empty()) {
        return;
    }
    scheduler.Finish();
    for (const PendingDownload& download : downloads) {
        WriteBack(download.address, download.staging, download.size);
        runtime.staging.FreeDeferred(download.staging);
    }
}

void TextureCache::ProcessDownloadsDeferred() {
    scheduler.WaitHostCopies();
    // readback_mutex is taken before download_mutex. Code that needs both has to keep this order,
    // or two threads could deadlock.
    std::scoped_lock readback_lock{readback_mutex};
    // Entries the GPU has already completed are written out first, which makes room in the queue
    // before new ones are added.
    RetireReadbacks();
    std::scoped_lock download_lock{download_mutex};
    const bool diagnostics = Vulkan::WaitDiagnostics::Enabled();
    for (const SlotId id : download_images) {
        const Image& image = slot_images[id];
        if ((image.flags & GpuModified) == 0) {
            continue;
        }
        // When the next image would not fit, Finish completes all recorded work, so the retire
        // that follows can empty the queue.
        if (readback_queue.IsFullFor(DownloadSize(image.info))) {
            ++readback_counters.demand_waits;
            scheduler.Finish();
            RetireReadbacks();
        }
        const PendingDownload download = RecordImageDownload(id);
        if (!download.valid) {
            continue;
        }
        if (readback_queue.IsFullFor(download.size)) {
            // Larger than the whole queue: written at once, never watched.
            scheduler.Finish();
            WriteBack(download.address, download.staging, download.size);
            runtime.staging.FreeDeferred(download.staging);
            continue;
        }
        // Stamped with the current tick because the copy was recorded into the work now being
        // built; the entry may be retired once the GPU reaches that tick.
        const StagingQueue::Entry entry{download.address, download.size,
                                        scheduler.CurrentTick(), download.staging, true, true};
        UpdateReadbackWatch<true>(entry);
        if (diagnostics) {
            NoteImageCopy(image.info);
        }
        readback_queue.Push(entry);
        // Pairs with the acquire load in ResolveReadbacks, which skips the mutex altogether while
        // this is false.
        has_pending.store(true, std::memory_order_release);
        ++readback_counters.queued;
        readback_counters.peak_bytes =
            std::max(readback_counters.peak_bytes, readback_queue.PendingBytes());
    }
    download_images.clear();
    const u64 now = clock();
    // Reports are at least ReportIntervalNs apart and are printed only from here, with
    // readback_mutex held.
    if (diagnostics && now - last_readback_report >= ReportIntervalNs) {
        PrintReadbackReport(now);
    }
}

// track adds the watch when true and removes it when false. Each watched entry needs one removal
// to match its addition, whether it is retired, canceled or released.
template <bool track>
void TextureCache::UpdateReadbackWatch(const StagingQueue::Entry& entry) {
    // Stale mode lets CPU reads through and only stops writes.
    if (stale_readback) {
        // The second argument has to be the same when the watch is removed as when it was added,
        // so stale_readback must not change while watched entries are queued.
        page_manager.UpdatePageWatchers<track, false>(entry.address, entry.size);
    } else {
        page_manager.UpdatePageWatchers<track, true>(entry.address, entry.size);
    }
}

void TextureCache::NoteImageCopy(const ImageInfo& info) {
    // The table has a fixed number of slots, and address 0 marks a free one. The whole table is
    // searched for the address before a free slot is taken, so an image keeps one slot. When the
    // table is full, further images go uncounted until the report clears it.
    ReadbackImageStats* slot = nullptr;
    for (ReadbackImageStats& candidate : image_stats) {
        if (candidate.address == info.guest_address) {
            slot = &candidate;
            break;
        }
    }
    if (slot == nullptr) {
        for (ReadbackImageStats& candidate : image_stats) {
            if (candidate.address == 0) {
                slot = &candidate;
                break;
            }
        }
    }
    if (slot == nullptr) {
        return;
    }
    slot->address = info.guest_address;
    slot->width = info.size.width;
    slot->height = info.size.height;
    slot->bits = info.bits_per_block;
    slot->format = static_cast<u32>(info.pixel_format);
    ++slot->copies;
}

// The caller must hold readback_mutex. This never waits: GpuReached only polls, and entries not
// reached yet stay queued.
void TextureCache::RetireReadbacks() {
    readback_queue.RetireReached(
        [this](u64 tick) { return GpuReached(scheduler, tick); },
        [this](const StagingQueue::Entry& entry) {
            // An entry no longer valid writes nothing to guest memory, but its staging block must
            // still be given back.
            if (entry.valid) {
                WriteBack(entry.address, entry.staging, entry.size);
                // The watch is lifted only after the write. The other way round, the CPU could
                // read the page before the new bytes were there.
                if (entry.watched) {
                    UpdateReadbackWatch<false>(entry);
                }
                ++readback_counters.completed;
            }
            runtime.staging.FreeDeferred(entry.staging);
        });
    // Recomputed under the mutex, so the lock-free check in ResolveReadbacks closes again once the
    // queue is empty.
    has_pending.store(readback_queue.PendingBytes() != 0, std::memory_order_release);
}

// Makes queued readbacks of a range reach guest memory before the caller goes on. Returns true
// when a watched entry overlapped the range at the time of the check, and false when there was
// nothing to wait for.
bool TextureCache::ResolveReadbacks(u64 address, u64 size, bool from_gpu_thread,
                                    ReadbackSource source) {
    if (!deferred_readback || !has_pending.load(std::memory_order_acquire)) {
        return false;
    }
    {
        // The lock ends with this block because ResolveStep takes the same mutex. Holding it
        // further would deadlock, either on this thread or with the command processor running the
        // step.
        std::scoped_lock lock{readback_mutex};
        // In stale mode a CPU write may first release watches through ReleaseNeighbours. If no
        // watched entry overlaps the range afterwards, the write goes on without waiting.
        if (stale_readback && source == ReadbackSource::CpuWrite) {
            readback_counters.byte_rule_releases += readback_queue.ReleaseNeighbours(
                address, size,
                [this](const StagingQueue::Entry& entry) { UpdateReadbackWatch<false>(entry); });
        }
        u64 tick;
        // Only the presence of an entry matters here; ResolveStep looks the tick up again under
        // its own lock.
        if (!readback_queue.FindLastWatched(address, size, tick)) {
            return false;
        }
    }
    if (from_gpu_thread || liverpool == nullptr) {
        ResolveStep(address, size, source);
    } else {
        // The command processor serves queued commands even while it waits
        // on guest memory, so a blocked CPU fault cannot stall it for good.
        liverpool->SendCommand<true>([this, address, size, source] {
            ResolveStep(address, size, source);
        });
    }
    return true;
}

// Waits for the newest watched readback overlapping the range and writes out what has completed.
// The queue may have changed since ResolveReadbacks checked it, so finding nothing is a normal
// outcome.
void TextureCache::ResolveStep(u64 address, u64 size, ReadbackSource source) {
    std::scoped_lock lock{readback_mutex};
    const bool diagnostics = Vulkan::WaitDiagnostics::Enabled();
    ReadbackSourceStats& stats = source_stats[SourceIndex(source)];
    if (diagnostics && (source == ReadbackSource::CpuWrite || source == ReadbackSource::CpuRead)) {
        for (ReadbackImageStats& slot : image_stats) {
            // The end is estimated from the extent alone: 1920 x 1080 at 32 bits spans 8294400
            // bytes. The overlap test is half-open, so an access starting exactly at the end does
            // not count.
            const u64 end = slot.address + u64{slot.width} * slot.height * slot.bits / 8;
            if (slot.copies != 0 && address < end && slot.address < address + size) {
                ++slot.cpu_accesses;
            }
        }
    }
    const u64 start = ZyrnStats::enabled ? SteadyNow() : 0;
    u64 tick;
    if (readback_queue.FindLastWatched(address, size, tick)) {
        ++readback_counters.demand_waits;
        // Sampled before the wait, so a tick already reached is recorded as a hit but not as a
        // wait, and does not affect the wait times.
        const bool not_done = !GpuReached(scheduler, tick);
        const u64 wait_start = SteadyNow();
        // Ticks only rise, so waiting for the last overlapping one covers the earlier entries of
        // the range as well.
        scheduler.Wait(tick);
        const u64 waited = SteadyNow() - wait_start;
        RetireReadbacks();
        if (diagnostics) {
            stats.hits.fetch_add(1, std::memory_order_relaxed);
            stats.bytes.fetch_add(size, std::memory_order_relaxed);
            if (not_done) {
                stats.waits.fetch_add(1, std::memory_order_relaxed);
                stats.wait_ns.fetch_add(waited, std::memory_order_relaxed);
                AtomicMax(stats.max_wait_ns, waited);
            }
        }
    } else if (diagnostics) {
        // The entry was settled between the check and this step, so the request counts as a hit
        // with no wait.
        stats.hits.fetch_add(1, std::memory_order_relaxed);
        stats.bytes.fetch_add(size, std::memory_order_relaxed);
    }
    if (ZyrnStats::enabled) {
        ZyrnStats::t_readback_wait.fetch_add(SteadyNow() - start, std::memory_order_relaxed);
    }
}

// Gives up queued readbacks of a range without waiting for the GPU, and lifts their watches so
// that the pages are not left guarded for a write that will not come.
void TextureCache::CancelReadbacks(u64 address, u64 size) {
    if (!deferred_readback) {
        return;
    }
    std::scoped_lock lock{readback_mutex};
    readback_counters.canceled += readback_queue.Cancel(
        address, size,
        [this](const StagingQueue::Entry& entry) { UpdateReadbackWatch<false>(entry); });
}

void TextureCache::PrintReadbackReport(u64 now) {
    ReadbackCounters& c = readback_counters;
    const u64 pending = readback_queue.PendingBytes();
    std::printf("Readback profile: queued %llu, completed %llu, demand/budget waits %llu, "
                "canceled %llu, pending %.2f MiB, peak %.2f MiB\n",
                static_cast<unsigned long long>(c.queued),
                static_cast<unsigned long long>(c.completed),
                static_cast<unsigned long long>(c.demand_waits),
                static_cast<unsigned long long>(c.canceled), MiB(pending), MiB(c.peak_bytes));
    // The counters cover one reporting interval and start again from zero here.
    c.queued = c.completed = c.demand_waits = c.canceled = 0;
    // The peak restarts at what is still queued rather than at zero, because those bytes carry
    // over into the next interval.
    c.peak_bytes = pending;

    for (std::size_t i = 0; i < NumReadbackSources; ++i) {
        ReadbackSourceStats& stats = source_stats[i];
        const u64 hits = stats.hits.load(std::memory_order_relaxed);
        if (hits == 0) {
            continue;
        }
        std::printf("Readback source %s: hits %llu, waits %llu, wait %.3f ms, max %.3f ms, "
                    "%.2f MiB\n",
                    SourceNames[i], static_cast<unsigned long long>(hits),
                    static_cast<unsigned long long>(stats.waits.load(std::memory_order_relaxed)),
                    static_cast<double>(stats.wait_ns.load(std::memory_order_relaxed)) / 1e6,
                    static_cast<double>(stats.max_wait_ns.load(std::memory_order_relaxed)) / 1e6,
                    MiB(stats.bytes.load(std::memory_order_relaxed)));
    }
    // ResolveStep adds to these under readback_mutex, which ProcessDownloadsDeferred holds during
    // the report, so its counts cannot fall between the print and the reset.
    for (ReadbackSourceStats& stats : source_stats) {
        stats.hits = 0;
        stats.waits = 0;
        stats.wait_ns = 0;
        stats.max_wait_ns = 0;
        stats.bytes = 0;
    }

    if (stale_readback) {
        std::printf("Readback byte rule: %llu CPU writes went on without waiting\n",
                    static_cast<unsigned long long>(c.byte_rule_releases));
        c.byte_rule_releases = 0;
    }

    // A copy is sorted, and the stable sort leaves images with equal copy counts in table order.
    std::array<ReadbackImageStats, NumReadbackImageSlots> sorted = image_stats;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.copies > b.copies; });
    // The order is descending, so the first slot with no copies ends the list; at most four images
    // are printed.
    for (std::size_t i = 0; i < 4 && sorted[i].copies != 0; ++i) {
        const ReadbackImageStats& slot = sorted[i];
        std::printf("Readback image %#llx: %ux%u, %u bits, %s, %u copies, %u CPU accesses "
                    "while pending\n",
                    static_cast<unsigned long long>(slot.address), slot.width, slot.height,
                    slot.bits, vk::to_string(static_cast<vk::Format>(slot.format)).c_str(),
                    slot.copies, slot.cpu_accesses);
    }
    // Flushed so that the report appears at once even when stdout is buffered, as it is when sent
    // to a file.
    std::fflush(stdout);
    // Zeroing the table sets each address back to 0, which frees the slots for NoteImageCopy.
    image_stats = {};
    last_readback_report = now;
}

// Returns a snapshot. The pending bytes and entry count are filled in from the queue under the
// same lock, so they agree with the counters beside them.
TextureCache::ReadbackCounters TextureCache::GetReadbackCounters() {
    std::scoped_lock lock{readback_mutex};
    ReadbackCounters counters = readback_counters;
    counters.pending_bytes = readback_queue.PendingBytes();
    counters.entries = readback_queue.Size();
    return counters;
}

void TextureCache::FinishReadbacks() {
    if (!deferred_readback) {
        return;
    }
    // No queued readback is lost when the cache goes.
    scheduler.Finish();
    // Finish has completed the recorded work by now, so each queued entry counts as reached and
    // this one retire can write them all.
    std::scoped_lock lock{readback_mutex};
    RetireReadbacks();
}

} // namespace VideoCore

// VideoCore::TextureCache: one host image for each guest surface the game
// renders to, samples from or presents. A page table maps guest memory to
// the images over it; FindImage turns a surface description into an image
// id, answering repeated descriptions from a memo. Each image's guest pages
// are watched for CPU writes, and RefreshImage uploads guest data again into
// an image whose memory may have changed.
//
// Threads: `mutex` guards the images, the page table, the tracking state
// and the memo. TouchImage may run on other threads without it. Deleted
// images are destroyed once the GPU is done with them: the scheduler's
// pending operation only lists their ids, and the next image creation under
// `mutex` destroys them and frees their slots.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/container/flat_set.hpp>
#include <tsl/robin_map.h>

#include "common/lru_cache.h"
#include "common/slot_vector.h"
#include "common/spin_lock.h"
#include "common/types.h"
#include "video_core/buffer_cache/texture_cache_services.h"
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"
#include "video_core/texture_cache/gc_budget.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_page_table.h"
#include "video_core/texture_cache/image_view.h"
#include "video_core/texture_cache/readback_queue.h"
#include "video_core/texture_cache/sampler.h"
#include "video_core/texture_cache/sampler_hit_table.h"
#include "video_core/texture_cache/tile_manager.h"

namespace AmdGpu {
class Liverpool;
}

namespace Vulkan {
class Instance;
class Runtime;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

class BufferCache;
class PageManager;

// The limits for a device: `driver_id` is its VkDriverId, `usable_memory`
// its usable device-local bytes (read only with `memory_budget`, the
// memory-budget extension).
CacheThresholds ComputeCacheThresholds(u32 driver_id, u32 max_sampler_allocations,
                                       bool memory_budget, u64 usable_memory);

class TextureCache final : public TextureCacheServices {
public:
    static constexpr u32 InitialSlots = 2048;
    static constexpr u32 MemoEntries = 1024;
    // Used memory is counted in steps of this many bytes per image.
    static constexpr u64 MemoryGranule = 1_KiB;
    static constexpr u32 SampleHashTexels = 8; // per side
    // The Vulkan driver whose sampler limit is not to be trusted.
    static constexpr u32 FixedSamplerLimitDriver = 28;

    enum class BindingType : u32 {
        Texture = 0,
        Storage = 1,
        RenderTarget = 2,
        DepthTarget = 3,
        VideoOut = 4,
    };

    struct ImageDesc {
        ImageInfo info;
        ImageViewInfo view_info;
        BindingType type = BindingType::Texture;
    };

    TextureCache(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                 Vulkan::Runtime& runtime, AmdGpu::Liverpool* liverpool,
                 BufferCache& buffer_cache, PageManager& page_manager);
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // The image for the description, created and registered when no cached
    // one matches; the view info's base level and layer may be rewritten.
    // A refused description, a zero address or a range past 2^40 gives the
    // invalid id (logged), as does an image whose memory cannot be had.
    Common::SlotId FindImage(ImageDesc& desc, bool exact_fmt);
    // Replaces `image_id` by a new image of the larger `info`, carrying its
    // contents over; the old image is freed. Caller holds `mutex`.
    Common::SlotId ExpandImage(const ImageInfo& info, Common::SlotId image_id);

    // Caller holds `mutex` for these four.
    void RegisterImage(Common::SlotId image_id);
    void UnregisterImage(Common::SlotId image_id);
    // Queues the image's destruction for when the GPU is done with it.
    void DeleteImage(Common::SlotId image_id);
    // Readbacks resolved, untracked, unregistered, deleted.
    void FreeImage(Common::SlotId image_id);

    // Marks the image used in the current collection tick. Any thread.
    void TouchImage(Image& image) override;

    // Watch changes over an image's guest pages. Caller holds `mutex`.
    void TrackImage(Common::SlotId image_id);
    void TrackImageHead(Common::SlotId image_id);
    void TrackImageTail(Common::SlotId image_id);
    void UntrackImage(Common::SlotId image_id);
    void UntrackImageHead(Common::SlotId image_id);
    void UntrackImageTail(Common::SlotId image_id);
    // The image may be stale: confirm by hash before its next upload.
    void MarkAsMaybeDirty(Common::SlotId image_id, Image& image);

    // The CPU wrote the range. Takes `mutex`.
    void InvalidateMemory(u64 address, u64 size);
    // The GPU wrote the range through a buffer. Takes `mutex`.
    void InvalidateMemoryFromGPU(u64 address, u64 size);
    // The range is no longer guest memory: frees every image over it.
    void UnmapMemory(u64 address, u64 size);
    // Uploads guest data into an image with dirty bits; caller holds `mutex`.
    // When guest memory cannot be had as a buffer the image stays dirty.
    void RefreshImage(Image& image);

    // Completes (waits for and writes back) every pending readback sharing a
    // 4 KiB page with the range; true when there was one. Without
    // `from_gpu_thread` the work runs on the command-processor thread while
    // the caller waits. Always false with deferred readback off.
    bool ResolveReadbacks(u64 address, u64 size, bool from_gpu_thread,
                          ReadbackSource source) override;

    Image& GetImage(Common::SlotId id) override {
        return slot_images[id];
    }
    bool IsImageAllocated(Common::SlotId id) const {
        return slot_images.is_allocated(id);
    }
    std::mutex& GetMutex() {
        return mutex;
    }
    // Bumped by every registration and unregistration.
    u64 Generation() const override {
        return generation.load(std::memory_order_acquire);
    }
    u64 TotalUsedMemory() const {
        return total_used_memory.load(std::memory_order_relaxed);
    }
    const CacheThresholds& Thresholds() const {
        return thresholds;
    }
    const ImagePageTable& PageTable() const {
        return page_table;
    }
    // Images in use order, least recently used first.
    const Common::LeastRecentlyUsedCache<Common::SlotId>& ImagesByUse() const {
        return lru_cache;
    }

private:
    struct LookupMemoEntry {
        u64 guest_address = 0;
        u64 guest_size = 0;
        u32 width = 0;
        u32 height = 0;
        u32 depth = 0;
        vk::Format pixel_format{};
        AmdGpu::ImageType type{};
        bool exact_fmt = false;
        BindingType binding{};
        u32 levels = 0;
        u32 layers = 0;
        u64 generation = ~u64{0};
        Common::SlotId image_id{};
        s32 view_mip = -1;
        s32 view_layer = -1;
    };

    // Ids of deleted images whose GPU work is done, filled by the scheduler's
    // pending operations under its own small lock. Shared with those
    // operations so that one running after the cache is gone stays harmless.
    struct ReleasedImages {
        std::mutex lock;
        std::vector<Common::SlotId> ids;
    };

    using CandidateList = boost::container::small_vector<Common::SlotId, 16>;

    static u32 MemoIndex(const ImageInfo& info, BindingType binding, bool exact_fmt);
    bool IsMemoUsable(const LookupMemoEntry& entry, const ImageDesc& desc, bool exact_fmt);
    // Logs and returns false for a description no image may stand for.
    static bool AcceptsDescription(const ImageInfo& info);
    // Every image whose guest range overlaps [begin, end), once each, in
    // page and registration order. The range lies inside the page table.
    CandidateList CollectImages(u64 begin, u64 end);
    // Inserts and registers an image of `info`; the invalid id when its
    // memory cannot be had.
    Common::SlotId CreateImage(const ImageInfo& info);
    // Destroys the deleted images the GPU is done with. Caller holds `mutex`.
    void DestroyReleasedImages();
    // One write watch more (track) or less on every page of the range.
    template <bool track>
    void UpdateWatches(u64 address, u64 size);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    AmdGpu::Liverpool* liverpool;
    BufferCache& buffer_cache;
    PageManager& page_manager;
    TileManager tile_manager;
    Common::SlotVector<Image> slot_images;
    Common::SlotVector<ImageView> slot_image_views;
    std::atomic<u64> total_used_memory{0};
    CacheThresholds thresholds; // written by collections only
    UsageQuerySchedule usage_queries; // collections only
    std::atomic<u64> gc_tick{0};
    Common::SpinLock lru_lock; // guards lru_cache, every image's lru_id and tick_accessed_last
    Common::LeastRecentlyUsedCache<Common::SlotId> lru_cache;
    bool deferred_readback = false;
    bool stale_readback = false;
    ImagePageTable page_table;
    std::mutex mutex;
    std::array<LookupMemoEntry, MemoEntries> lookup_memo{};
    std::atomic<u64> generation{0};
    std::shared_ptr<ReleasedImages> released_images = std::make_shared<ReleasedImages>();

    // ---- Overlap resolution, alias synchronisation, image preparation and
    // target lookups (texture_cache_overlap.cpp, texture_cache_alias.cpp,
    // texture_cache_targets.cpp).
public:
    // The view a binding slot found last, answered again without a search
    // while the image and its backing stay the same.
    struct ViewMemo {
        Common::SlotId image_id{};
        const Image::BackingImage* backing = nullptr;
        Common::SlotId view_id{};
    };

    // Which of the aliases at one guest address holds the newest contents.
    struct AliasState {
        u64 owner_uid = 0;
        u64 writer_uid = 0;
        Common::SlotId owner_id{};
        Common::SlotId writer_id{};
        u32 alias_count = 0;
    };

    // The image standing for a request, with the mip level and layer of it
    // that the request covers (-1 when it is not a subresource).
    struct OverlapResult {
        Common::SlotId image_id{};
        s32 view_mip = -1;
        s32 view_slice = -1;
    };

    // Cached images older than this many scheduler ticks may be freed when
    // they overlap a request they cannot serve.
    static constexpr u64 ReleaseAge = 32;

    // One step of FindImage's overlap loop: what `cache_image_id` becomes for
    // a request `info`, given the image earlier steps produced. May create,
    // free and copy images. Caller holds `mutex`.
    OverlapResult ResolveOverlap(const ImageInfo& info, BindingType binding_type,
                                 Common::SlotId cache_image_id, Common::SlotId merged_image_id);
    // The image standing for a pair with a depth side (the cached image or
    // a copy of it across the colour/depth boundary); invalid when neither
    // side is depth. Caller holds `mutex`.
    Common::SlotId ResolveDepthOverlap(const ImageInfo& info, BindingType binding_type,
                                       Common::SlotId cache_image_id);

    // Brings the image up to date for a read (track, touch, refresh and
    // synchronise its aliases) unless it is current. Takes `mutex` only when
    // the image needs work.
    void PrepareImage(Common::SlotId image_id);
    // The view to bind for a texture or storage image; with `refresh` the
    // image is first prepared for use. `memo` (may be null) is the binding
    // slot's own. Takes `mutex` only when the image needs work.
    ImageView& FindTexture(Common::SlotId image_id, const ImageDesc& desc, ViewMemo* memo,
                           bool refresh);
    // The colour attachment view, the image prepared and its write published.
    ImageView& FindRenderTarget(Common::SlotId image_id, const ImageDesc& desc);
    // The depth attachment view; a stencil surface gets an image of its own
    // that stands for its guest memory.
    ImageView& FindDepthTarget(Common::SlotId image_id, const ImageDesc& desc);
    // The image that starts at `address` (of `size` bytes when several do);
    // with `gpu_modified_only` only a GPU-written, CPU-clean one. Takes `mutex`.
    Common::SlotId FindImageFromRange(u64 address, u64 size, bool gpu_modified_only) override;
    // The tile manager's TileImage.
    bool TileImage(Image& image, std::span<const vk::BufferImageCopy> regions,
                   const Buffer* output, u64 output_offset) override;

    // The GPU is about to write the image through the cache. Caller does not
    // hold `mutex`.
    void PublishAliasWrite(Common::SlotId image_id);
    // Brings the image to the newest contents of its aliases. Caller holds `mutex`.
    void SynchronizeAlias(Common::SlotId image_id);
    // Guest memory under the image was written outside the cache. Caller
    // holds `mutex`.
    void InvalidateAlias(Image& image);

    // The alias record of `address`, or null. Caller holds `mutex`.
    const AliasState* FindAliasState(u64 address) const;
    // The metadata surface recorded at `address`, if any. Takes `mutex`.
    std::optional<MetaDataInfo> FindSurfaceMeta(u64 address) override;
    // A fill of the metadata surface recorded at `address` cleared every
    // slice: its clear value becomes all ones. Takes `mutex`.
    void MarkSurfaceMetaCleared(u64 address);
    // Takes the pending fast clear of slices [first, last] of the metadata
    // surface at `address`: false, changing nothing, when there is no such
    // surface or slice `first` has none; else the slices' bits (slice modulo
    // 32) are cleared. Takes `mutex`.
    bool TakeSurfaceMetaClear(u64 address, u32 first, u32 last);
    // Whether the image waits to be read back to guest memory.
    bool IsQueuedForDownload(Common::SlotId image_id);

private:
    using AliasStates = tsl::robin_map<u64, AliasState>;

    // Whether (id, uid) still names the image that was recorded.
    bool IsAliasReference(Common::SlotId id, u64 uid) const;
    // Merges the pending writer into the owner; false when the record has
    // to be reset.
    bool CommitAliasWriter(AliasState& state);
    void CopyAlias(Common::SlotId src, Common::SlotId dst, const ImageInfo::Extent& extent);
    // Alias bookkeeping of RegisterImage and DeleteImage.
    void RegisterAliases(Common::SlotId image_id);
    void UnregisterAliases(Common::SlotId image_id);
    // FindImage's overlap loop over the images overlapping the request.
    OverlapResult ResolveCandidates(const ImageDesc& desc, const CandidateList& candidates);
    // Queues a GPU-written image for readback when the linear-readback
    // switch asks for it.
    void QueueLinearReadback(Common::SlotId image_id, const Image& image);
    // Records a metadata surface of a target. Caller holds `mutex`.
    void RecordSurfaceMeta(u64 address, MetaType type, u32 clear_value);
    // The image standing for a depth target's stencil surface.
    void AttachStencilImage(Common::SlotId depth_id, const ImageInfo& info);

    AliasStates alias_states;                 // guarded by `mutex`
    std::atomic<u64> alias_sequence{0};
    tsl::robin_map<u64, MetaDataInfo> surface_metas; // guarded by `mutex`
    bool readback_linear = false;

    // ---- Readbacks, garbage collection and the sampler cache ----
public:
    static constexpr std::size_t NumReadbackSources = 11; // record 0 counts unknown sources
    static constexpr std::size_t NumReadbackImageSlots = 16;
    static constexpr u64 ReportIntervalNs = 5'000'000'000;

    // A recorded image copy; its bytes are in `staging` once the scheduler's
    // tick at recording time has passed. Not `valid`: nothing was recorded.
    struct PendingDownload {
        u64 address;
        u32 size;
        Vulkan::StagingBufferRef staging;
        bool valid;
    };
    // Readback counters since the last report, and the queue's state.
    struct ReadbackCounters {
        u64 queued;
        u64 completed;
        u64 demand_waits; // resolves that found a pending readback, and forced finishes
        u64 canceled;
        u64 byte_rule_releases;
        u64 peak_bytes;
        u64 pending_bytes;
        u64 entries;
    };
    struct ReadbackSourceStats {
        std::atomic<u64> hits{0};
        std::atomic<u64> waits{0};
        std::atomic<u64> wait_ns{0};
        std::atomic<u64> max_wait_ns{0};
        std::atomic<u64> bytes{0};
    };
    struct ReadbackImageStats {
        u64 address; // 0: free slot
        u32 width;
        u32 height;
        u32 bits;
        u32 copies;
        u32 cpu_accesses;
        u32 format; // VkFormat
    };
    // Steady-clock nanoseconds; replaceable so that report intervals can be tested.
    using Clock = u64 (*)();

    // Pending readbacks sharing a page with the range are never written back.
    void CancelReadbacks(u64 address, u64 size);
    // Records the copy of level 0 of a GPU-modified image into a new
    // dedicated host-cached staging buffer.
    PendingDownload RecordImageDownload(Common::SlotId image_id);
    // Brings one GPU-modified image's bytes into guest memory, at once
    // (`wait`) or when the GPU has passed the current tick.
    void DownloadImageMemory(Common::SlotId image_id, bool wait);
    // Once per submission: reads back every image of the download set,
    // at once or through the readback queue.
    void ProcessDownloadImages();
    // Adds a GPU-written image to the next submission's readbacks.
    void QueueImageDownload(Common::SlotId image_id);

    // Once per submission: image collection, sampler collection, next tick.
    void RunGarbageCollector();
    void GarbageCollectImages();
    void GarbageCollectSamplers();
    // The cached Vulkan sampler for the guest sampler, made on first use.
    vk::Sampler GetSampler(const AmdGpu::Sampler& sampler,
                           AmdGpu::BorderColorBuffer border_color_base, bool compare,
                           float extra_lod_bias);

    ReadbackCounters GetReadbackCounters();
    const ReadbackSourceStats& SourceStats(ReadbackSource source) const {
        return source_stats[SourceIndex(source)];
    }
    u64 GcTick() const {
        return gc_tick.load(std::memory_order_relaxed);
    }
    std::size_t CachedSamplers();
    // Replaces the clock; report periods start again from its present time.
    void SetClock(Clock clock_) {
        clock = clock_;
        last_readback_report = last_pressure_report = clock();
    }

private:
    using StagingQueue = ReadbackQueue<Vulkan::StagingBufferRef>;

    static u64 SteadyNow();

    static std::size_t SourceIndex(ReadbackSource source);
    static u64 DownloadSize(const ImageInfo& info);
    // Records the copy of `image` into `staging`; false when nothing was recorded.
    bool RecordDownloadInto(Image& image, const Vulkan::StagingBufferRef& staging);
    // Records what makes the copies recorded so far readable by the host.
    void MakeVisibleToHost();
    // Writes downloaded bytes into guest memory once the GPU has written them.
    void WriteBack(u64 address, const Vulkan::StagingBufferRef& staging, u64 size);
    // Writes back and pops every entry whose tick has passed. Caller holds `readback_mutex`.
    void RetireReadbacks();
    // Waits for the pending readbacks over the range and retires them.
    void ResolveStep(u64 address, u64 size, ReadbackSource source);
    void ProcessDownloadsImmediately();
    void ProcessDownloadsDeferred();
    void NoteImageCopy(const ImageInfo& info);
    void PrintReadbackReport(u64 now);
    template <bool track>
    void UpdateReadbackWatch(const StagingQueue::Entry& entry);
    // One pass over the least recently used images: at most `candidates`
    // idle for at least `idle_ticks`; clears `pressure` once usage drops
    // below the pressure threshold. Caller holds `mutex`.
    void CollectImagePass(u32 candidates, u64 idle_ticks, bool critical, bool& pressure);
    // Evicts up to `count` samplers idle for at least `idle_ticks`. Caller holds `sampler_mutex`.
    void CollectSamplerPass(u64 count, u64 idle_ticks);
    // Destroys collected samplers the GPU is done with. Caller holds `sampler_mutex`.
    void DestroyRetiredSamplers();
    // Room for one more Vulkan sampler, collecting when needed. Caller holds `sampler_mutex`.
    bool HasRoomForSampler();
    void FinishReadbacks();

    std::mutex readback_mutex;
    StagingQueue readback_queue;          // readback_mutex
    std::atomic<bool> has_pending{false}; // pending bytes != 0
    ReadbackCounters readback_counters{}; // readback_mutex (pending_bytes, entries unused)
    u64 last_readback_report = SteadyNow(); // readback_mutex
    std::array<ReadbackSourceStats, NumReadbackSources> source_stats;
    std::array<ReadbackImageStats, NumReadbackImageSlots> image_stats{}; // readback_mutex
    std::mutex download_mutex;
    boost::container::flat_set<Common::SlotId> download_images; // download_mutex
    Clock clock = &SteadyNow;

    u64 evicted_since_report = 0;             // mutex
    u64 written_back_since_report = 0;        // mutex
    u64 last_pressure_report = SteadyNow();   // mutex

    std::mutex sampler_mutex; // never held together with `mutex`
    tsl::robin_map<u64, Sampler> samplers;                // sampler_mutex
    SamplerHitTable sampler_hits;                          // written under sampler_mutex
    Common::LeastRecentlyUsedCache<u64> sampler_lru_cache; // sampler_mutex
    std::atomic<u64> sampler_count{0};                     // written under sampler_mutex
    // Collected samplers kept until the GPU passes the tick of their last use.
    std::deque<std::pair<u64, vk::UniqueSampler>> retired_samplers; // sampler_mutex
    std::atomic<u64> retired_count{0};   // written under sampler_mutex
    vk::UniqueSampler fallback_sampler;  // sampler_mutex; handed out at the device's limit
    bool sampler_limit_reached = false;  // sampler_mutex
};

using Extent3D = ImageInfo::Extent;

// The region at offset zero of level 0 that a copy from an image described
// by `src` into one described by `dst` covers, when such a copy keeps the
// guest layout of both.
std::optional<Extent3D> GetAliasCopyExtent(const ImageInfo& src, const ImageInfo& dst);

} // namespace VideoCore

// VideoCore::BufferCache: GPU copies of the guest memory that draws and
// dispatches touch. The 2^40-byte guest space is cut into equal arenas, each
// mirrored by one arena buffer made when first touched; a request is served
// in place from its arena, whose pages first get memory (residency) and then
// the bytes the CPU wrote since their last upload. Small read-only requests
// are copied into a stream buffer instead. A page table, the "BDA Page Table
// Buffer", holds the device address of every resident page for shaders.
//
// Arena buffers are sparse, with page memory bound at residency, on devices
// with sparse binding; elsewhere each arena is one dense device-local buffer
// and residency only publishes its pages.
//
// Threads: everything runs on the thread that records GPU work, except
// SubmitPendingArenaBinds (the submitting thread, under the submit lock) and
// the guest copies queued on the copy pool or the recorder thread.
#pragma once

#include <array>
#include <bitset>
#include <deque>
#include <memory>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shim/zyrn_copy.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/region_tracker.h"
#include "video_core/buffer_cache/sparse_binding.h"
#include "video_core/renderer_vulkan/vk_semaphore.h"

namespace AmdGpu {
class Liverpool;
}
namespace Core {
class MemoryManager;
}
namespace Vulkan {
class Instance;
class Runtime;
class Scheduler;
class StagingBufferPool;
struct SubmitInfo;
} // namespace Vulkan

namespace VideoCore {

class FaultManager;
class PageManager;
struct RangeSet;
class TextureCacheServices;

// The lowest memory type allowed by `type_bits` that has every `wanted` flag.
std::optional<u32> FindMemoryType(const vk::PhysicalDeviceMemoryProperties& properties,
                                  vk::MemoryPropertyFlags wanted, u32 type_bits);

// Half-open page ranges, sorted, disjoint and never touching.
struct PageRange {
    u64 begin;
    u64 end;
    bool operator==(const PageRange&) const = default;
};
using PageRangeList = boost::container::small_vector<PageRange, 4>;
// Adds [begin, end) to `list`, joining what it overlaps or touches.
void AddPageRange(PageRangeList& list, u64 begin, u64 end);

// log2 of the arena size for a device whose largest buffer is
// `max_buffer_size` bytes: 4 GiB arenas while two fit, down to 1 GiB.
u32 SparseArenaBits(u64 max_buffer_size);
// The sparse page size for a reported sparse-buffer alignment.
u64 SparsePageSizeFor(u64 alignment);
// log2 of the arena size without sparse binding: the largest power of two up
// to a quarter of `budget` of which two still fit one buffer and one allocation.
u32 DenseArenaBits(u64 budget, u64 max_buffer_size, u64 max_allocation_size);

// How UploadCopies brings guest bytes into staging memory.
enum class UploadRoad {
    Recorded,       // small host copies in command order
    CopyPoolJobs,   // batches on the copy pool
    CallingThread,  // at once
    ParallelLoop,   // at once, spread over the copy pool
};
// The road for `copy_count` copies of `total` bytes; `async_disabled` is
// bit 8 of the engine's disabled optimisations.
UploadRoad ChooseUploadRoad(u64 total, std::size_t copy_count, bool async_disabled);
// Where the copy-pool jobs of CopyPoolJobs end (exclusive copy indices):
// copies are never split, and a job closes once it holds over 1 MiB - 1.
std::vector<std::size_t> CopyJobEnds(std::span<const vk::BufferCopy> copies);

class BufferCache {
public:
    static constexpr u32 GuestAddressBits = 40;
    static constexpr u64 GuestAddressEnd = u64{1} << GuestAddressBits;
    static constexpr u32 InitialArenaBits = 32;
    static constexpr u32 LowestArenaBits = 30;
    static constexpr u64 MinSparsePageBytes = 16_KiB;
    static constexpr u32 DensePageBits = 16;
    static constexpr u64 StreamBufferBytes = 128_MiB;
    static constexpr u64 GdsBufferBytes = 64_KiB;
    static constexpr u64 StreamRoadMaxBytes = 16_KiB;
    static constexpr u64 SmallUploadMaxBytes = 1_MiB - 1;
    static constexpr u64 CopyJobBytes = 1_MiB;
    static constexpr u64 SerialUploadMaxBytes = 2_MiB - 1;
    static constexpr u64 ReadbackWindowBytes = 512_KiB;
    static constexpr std::size_t ImageSyncMemoSlots = 256;
    // Filled into HTile surfaces viewed as texel buffers.
    static constexpr u32 HTileFillValue = 15;

    // {buffer, offset of the range's first byte}; a null buffer when the
    // request is refused and the draw must be skipped.
    using Obtained = std::pair<Buffer*, u64>;

    struct PendingArenaBind {
        const Buffer* buffer;
        boost::container::small_vector<vk::SparseMemoryBind, 32> binds;
    };
    struct ResidentRange {
        u64 first_page;
        u64 end_page;
        vk::DeviceMemory memory; // null for a dense arena
        u64 memory_offset;       // of first_page's memory in `memory`
    };

    // Picks sparse arenas when the device binds sparse buffers and dense
    // ones otherwise (logged); `sparse`, when given, forces sparse arenas
    // through those calls.
    BufferCache(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                Vulkan::Runtime& runtime, AmdGpu::Liverpool* liverpool,
                TextureCacheServices& texture_cache, PageManager& page_manager,
                std::unique_ptr<SparseBinding> sparse = nullptr);
    // The GPU must be done with the cache's buffers.
    ~BufferCache();
    BufferCache(const BufferCache&) = delete;
    BufferCache& operator=(const BufferCache&) = delete;

    // The arena buffer covering sparse pages first_page to last_page
    // (inclusive), made or merged when needed; null when the pages lie more
    // than one arena apart or a buffer cannot be had (logged once per cause).
    Buffer* GetArena(u64 first_page, u64 last_page);
    // Sends the queued sparse bindings as one batch and makes `info` wait
    // for it. Called by the scheduler's pre-submit hook.
    void SubmitPendingArenaBinds(Vulkan::SubmitInfo& info);

    // A buffer holding the current bytes of [address, address + size).
    // `is_written`: the GPU will write the range. `is_texel_buffer`: images
    // over the range are to be copied in as well.
    Obtained ObtainBuffer(u64 address, u32 size, bool is_written, bool is_texel_buffer);
    // The bytes of [address, address + size) for an image upload.
    Obtained ObtainBufferForImage(u64 address, u32 size);
    // Gives sparse pages first_page to last_page of `arena` memory and
    // publishes them in the page table; false when memory cannot be had.
    bool EnsureResident(const Buffer* arena, u64 first_page, u64 last_page);

    // Uploads the CPU-modified pages of the range into the arena buffer and,
    // for a written range, marks it GPU-modified. True only when images
    // changed the buffer.
    bool SynchronizeMemory(const Buffer* buffer, u64 address, u32 size, bool is_written,
                           bool is_texel_buffer);
    // The image pass of a texel buffer the GPU only reads: records the
    // writing of the image the texture cache holds at the range, re-tiled
    // into guest layout, into `buffer`, or the fill of an HTile surface
    // there. True when it recorded either. Ranges found without an image
    // are not searched again while the texture cache's images stay the same.
    bool SynchronizeMemoryFromImage(const Buffer* buffer, u64 address, u32 size);
    // Fills staging memory with the guest bytes of `copies` (gathered as
    // {staging offset, guest address, size}) and rewrites them as copies from
    // the returned staging buffer into `buffer`; null without copies.
    const Buffer* UploadCopies(const Buffer* buffer, std::span<vk::BufferCopy> copies, u64 total);
    // Copies item.size guest bytes to item.host_pointer and flushes them.
    static void RunGuestCopy(const ZyrnCopy::Item& item);
    // Runs a small guest copy in command order, or on the copy pool.
    void SmallGuestCopy(const ZyrnCopy::Item& item);

    // The CPU wrote [address, address + size): its pages become CPU-modified
    // and lose their write watches. Bytes the GPU wrote there are downloaded
    // first, unless readbacks are off. Any thread; `on_gpu_thread` tells
    // whether the caller is the thread that records GPU work.
    void InvalidateMemory(u64 address, u64 size, bool on_gpu_thread);
    // The CPU reads [address, address + size), or is about to overwrite it
    // when `mark_modified`: downloads the GPU-written bytes of a window of at
    // least ReadbackWindowBytes around it. Off the recording thread the work
    // runs on the command processor's thread, and this waits for it.
    void ReadMemory(u64 address, u64 size, bool mark_modified, bool on_gpu_thread);
    // Copies the GPU-written bytes of [address, address + size), which lies
    // in `arena`, back to guest memory; waits for the GPU when there are any.
    void DownloadMemory(const Buffer* arena, u64 address, u64 size);

    // Widens a CPU write fault at `address`, already invalidated: the clean,
    // watched pages of the aligned window around it (ZYRN_FAULT_WINDOW, in
    // KiB, rounded up to a power of two; 256 KiB unset) become CPU-modified
    // and unwatched at once. Any thread.
    void ExtendWriteFault(u64 address);

    // Records a pass that makes resident the pages shaders found without a
    // page-table entry, once the GPU has run it.
    void ProcessFaultBuffer();
    // One bit per sparse page, set by shaders.
    const Buffer& FaultBuffer() const;

    // Whether a 4 KiB page of the range is CPU-, respectively GPU-modified.
    bool IsRegionCpuModified(u64 address, u64 size);
    bool IsRegionGpuModified(u64 address, u64 size) const;
    // Synchronises every resident range.
    void SynchronizeDmaBuffers();

    // Observers.
    bool IsDense() const {
        return dense;
    }
    u32 ArenaBits() const {
        return arena_bits;
    }
    u64 ArenaSize() const {
        return arena_size;
    }
    u64 ArenaCount() const {
        return arena_count;
    }
    u32 SparsePageBits() const {
        return sparse_page_bits;
    }
    u64 SparsePageSize() const {
        return sparse_page_size;
    }
    u32 SparseMemoryType() const {
        return sparse_memory_type;
    }
    const Buffer* ArenaAt(u64 index) const {
        return arena_table[index];
    }
    const std::deque<Buffer>& ArenaBuffers() const {
        return arena_buffers;
    }
    std::span<const PendingArenaBind> PendingBinds() const {
        return pending_binds;
    }
    std::span<const ResidentRange> ResidentRanges() const {
        return resident_ranges;
    }
    const RangeSet& GpuWrittenRanges() const {
        return *gpu_written_ranges;
    }
    const Buffer& PageTableBuffer() const {
        return *page_table_buffer;
    }
    const StreamBuffer& GetStreamBuffer() const {
        return stream_buffer;
    }
    StreamBuffer& GetStreamBuffer() {
        return stream_buffer;
    }
    const Buffer& GdsBuffer() const {
        return gds_buffer;
    }

private:
    // A texel-buffer range that had no image, answered for one generation
    // of the texture cache's images; a key of all ones marks it empty.
    struct ImageSyncMemoEntry {
        u64 address = 0;
        u32 size = 0;
        u64 key = ~u64{0};
    };

    enum class Refusal : u32 {
        OutsideGuestSpace,
        ThreeArenas,
        MaxBufferSize,
        MaxAllocationSize,
        MemoryBudget,
        BufferAllocation,
        PageAllocation,
        Count,
    };

    // Logs the refusal once per cause.
    void Refuse(Refusal cause, u64 address, u64 size);
    // The cause that keeps a buffer of `size` bytes from being made, if any.
    std::optional<Refusal> ArenaSizeRefusal(u64 size) const;
    // A new arena buffer at the back of arena_buffers; null when refused.
    Buffer* CreateArena(u64 cpu_addr, u64 size);
    // Moves the resident pages of the buffers covering the range into the
    // new buffer `merged` at `start`.
    void MigrateResident(Buffer& merged, u64 start, u64 size);
    PendingArenaBind& PendingEntry(const Buffer* buffer);
    // Index of the first resident range ending above `page`.
    std::size_t FirstResidentAbove(u64 page) const;
    // Records the copies of the page-table entries of [first, end) pages of
    // `arena`, whose first page lies at `arena_offset` bytes.
    void WritePageTable(const Buffer& arena, std::span<const PageRange> ranges);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    Vulkan::StagingBufferPool& staging_pool;
    AmdGpu::Liverpool* liverpool; // for readbacks
    Core::MemoryManager* memory;
    TextureCacheServices& texture_cache;
    RegionTracker region_tracker;
    StreamBuffer stream_buffer;
    Buffer gds_buffer;
    std::unique_ptr<RangeSet> gpu_written_ranges;
    std::unique_ptr<SparseBinding> sparse; // null with dense arenas
    bool dense;
    // Bounds of one arena buffer, in bytes; the last two bind dense arenas only.
    u64 max_buffer_size = 0;
    u64 max_allocation_size = 0;
    u64 memory_budget = 0;
    std::unique_ptr<Buffer> page_table_buffer;
    std::unique_ptr<FaultManager> fault_manager;
    std::vector<Buffer*> arena_table; // one entry per arena
    u32 arena_bits = InitialArenaBits;
    u64 arena_size = u64{1} << InitialArenaBits;
    u64 arena_count = u64{1} << (GuestAddressBits - InitialArenaBits);
    std::deque<Buffer> arena_buffers; // never shrinks: pointers stay valid
    std::vector<PendingArenaBind> pending_binds;
    Vulkan::Semaphore bind_semaphore;
    std::vector<ResidentRange> resident_ranges; // sorted by first_page, disjoint
    u32 sparse_memory_type = 0;
    u64 sparse_page_size = 0;
    u32 sparse_page_bits = 0;
    u64 pages_per_arena = 0;
    u32 arena_page_bits = 0;
    std::bitset<static_cast<std::size_t>(Refusal::Count)> refusals_logged;
    std::array<ImageSyncMemoEntry, ImageSyncMemoSlots> image_sync_memo{}; // recording thread
    // {range, image} address pairs whose aliasing was logged; recording thread.
    std::set<std::pair<u64, u64>> logged_aliases;
};

} // namespace VideoCore

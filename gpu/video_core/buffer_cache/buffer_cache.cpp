/*
 * Serves guest memory ranges to the GPU as a buffer and an offset. Written, large or GPU-modified
 * ranges come from arenas, big buffers that each mirror a stretch of guest address space; other
 * reads are copied into the stream ring. An arena request finds or merges its arena, makes the
 * missing pages resident and enters them in the page table, then uploads the pages the CPU has
 * modified, in that order. Sparse mode queues page binds that SubmitPendingArenaBinds must hand
 * over with the next submission; dense mode gives each arena its own memory. Small or asynchronous
 * guest copies may finish after the call returns.
 */
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

#include "common/assert.h"
#include "common/emulator_settings.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "common/zyrn_stats.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/fault_manager.h"
#include "video_core/buffer_cache/obtain_statistics.h"
#include "video_core/buffer_cache/range_set.h"
#include "video_core/buffer_cache/sparse_binding.h"
#include "video_core/buffer_cache/texture_cache_services.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {
namespace {

using Core::DisabledOptimization;
using Core::IsOptimizationDisabled;

constexpr u64 PageTableEntryBytes = 8;
// Dense arenas take at most this share of the memory budget.
constexpr u64 DenseArenaBudgetShare = 4;

// Refuse indexes this with the numeric value of Refusal, so the texts must stay in the
// enumerators' order, and a new cause needs its text at the same place.
constexpr std::array<std::string_view, 7> RefusalTexts{
    "the range reaches past the guest address space",
    "the range spans more than two arenas",
    "the merged arena would pass the device's largest buffer",
    "the merged arena would pass the device's largest allocation",
    "the merged arena would pass the memory budget",
    "the arena buffer's memory cannot be allocated",
    "page memory cannot be allocated",
};

// Residency lets the buffer be used while only some of its pages have memory. The constructor
// queries the requirements with this same description, so the page size and memory type found
// there fit the arenas made later.
vk::BufferCreateInfo SparseArenaInfo(u64 size) {
    vk::BufferCreateInfo info = BufferCreateInfo(size);
    info.flags = vk::BufferCreateFlagBits::eSparseBinding | vk::BufferCreateFlagBits::eSparseResidency;
    return info;
}

u64 ElapsedNs(std::chrono::steady_clock::time_point start) {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
}

// One asynchronous upload job: guest copies into one staging allocation,
// which it flushes once all are in place.
struct CopyBatch {
    struct Entry {
        u64 address;
        u8* host;
        u64 size;
    };
    // Held by value: the caller's copy list is rewritten to buffer offsets while the job may still
    // be waiting to run.
    boost::container::small_vector<Entry, 8> entries;
    const Core::MemoryManager* memory;
    const Buffer* staging;
    u64 staging_offset;
    u64 staging_size;
};

} // namespace

// Returns the lowest index whose bit is set in `type_bits` and whose flags include all of
// `wanted`; extra flags do not matter. With bits 0b0110, types 0 and 3 are never considered.
std::optional<u32> FindMemoryType(const vk::PhysicalDeviceMemoryProperties& properties,
                                  vk::MemoryPropertyFlags wanted, u32 type_bits) {
    for (u32 i = 0; i < properties.memoryTypeCount; ++i) {
        if (((type_bits >> i) & 1) != 0 &&
            (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
            return i;
        }
    }
    return std::nullopt;
}

// Keeps the list sorted, disjoint and without touching neighbours, whatever order ranges arrive
// in. Adding [4, 6) to {[2, 4), [6, 8)} leaves the single range [2, 8). An empty or reversed range
// changes nothing.
void AddPageRange(PageRangeList& list, u64 begin, u64 end) {
    if (begin >= end) {
        return;
    }
    // Finds the first range that ends after `begin`. One ending exactly at `begin` is skipped by
    // this search, so the step below takes it back in for joining.
    auto first = std::ranges::upper_bound(list, begin, {}, &PageRange::end);
    if (first != list.begin() && std::prev(first)->end == begin) {
        --first; // touches from below
    }
    auto last = first;
    // The comparison includes equality so that a range starting exactly at `end` is joined as
    // well.
    while (last != list.end() && last->begin <= end) {
        ++last;
    }
    if (first == last) {
        list.insert(first, {begin, end});
        return;
    }
    const PageRange joined{std::min(begin, first->begin), std::max(end, std::prev(last)->end)};
    const auto at = list.erase(first, last);
    list.insert(at, joined);
}

// Picks the largest arena of which two fit in one buffer, because a request across a boundary
// needs both merged. Where the bounds allow it, a limit of 4 GiB gives 31 bits and one byte less
// gives 30. The lowest size is returned even if two of them do not fit; ArenaSizeRefusal then
// catches the merge.
u32 SparseArenaBits(u64 max_buffer_size) {
    u32 bits = BufferCache::InitialArenaBits;
    while (bits > BufferCache::LowestArenaBits && max_buffer_size < (u64{2} << bits)) {
        --bits;
    }
    return bits;
}

// An alignment above the minimum becomes the page size itself; a smaller one rounds the minimum up
// to its multiple, and 0 counts as 1. The result must be a power of two because addresses become
// page numbers by shifting.
u64 SparsePageSizeFor(u64 alignment) {
    alignment = std::max<u64>(alignment, 1);
    const u64 size = std::max(BufferCache::MinSparsePageBytes, alignment);
    const u64 page = (size + alignment - 1) / alignment * alignment;
    ASSERT_MSG(std::has_single_bit(page), "Sparse block size {} is not a power of 2", page);
    return page;
}

// Rounds the tightest limit down to a power of two. The buffer and allocation limits are halved so
// that two arenas can still merge. A budget of 6 GiB allows 1.5 GiB, hence 30 bits (1 GiB) if
// nothing else is tighter. The result is at least one dense page.
u32 DenseArenaBits(u64 budget, u64 max_buffer_size, u64 max_allocation_size) {
    const u64 limit = std::min({budget / DenseArenaBudgetShare, max_buffer_size / 2,
                                max_allocation_size / 2, u64{1} << BufferCache::InitialArenaBits});
    return std::max<u32>(std::bit_width(limit) - 1, BufferCache::DensePageBits);
}

// A lone copy stays on the calling thread whatever its size, since the parallel loop hands out
// whole copies and would have nothing to share.
UploadRoad ChooseUploadRoad(u64 total, std::size_t copy_count, bool async_disabled) {
    if (!async_disabled) {
        return total <= BufferCache::SmallUploadMaxBytes ? UploadRoad::Recorded
                                                         : UploadRoad::CopyPoolJobs;
    }
    return total <= BufferCache::SerialUploadMaxBytes || copy_count == 1
               ? UploadRoad::CallingThread
               : UploadRoad::ParallelLoop;
}

// Returns the exclusive end index of each job. A job closes with the copy that takes it past the
// limit, and a copy is never split: sizes of 0.6, 0.6 and 0.1 of the limit give ends {2, 3}.
// Reaching the limit exactly does not close a job, and an empty list gives none.
std::vector<std::size_t> CopyJobEnds(std::span<const vk::BufferCopy> copies) {
    std::vector<std::size_t> ends;
    u64 bytes = 0;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        bytes += copies[i].size;
        if (bytes > BufferCache::SmallUploadMaxBytes) {
            ends.push_back(i + 1);
            bytes = 0;
        }
    }
    if (ends.empty() ? !copies.empty() : ends.back() != copies.size()) {
        ends.push_back(copies.size());
    }
    return ends;
}

BufferCache::BufferCache(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                         Vulkan::Runtime& runtime_, AmdGpu::Liverpool* liverpool_,
                         TextureCacheServices& texture_cache_, PageManager& page_manager,
                         std::unique_ptr<SparseBinding> sparse_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_},
      staging_pool{runtime_.staging}, liverpool{liverpool_},
      memory{Common::Singleton<Core::MemoryManager>::Instance()}, texture_cache{texture_cache_},
      region_tracker{&page_manager},
      stream_buffer{instance, scheduler, MemoryType::Stream, StreamBufferBytes},
      gds_buffer{instance, 0, GdsBufferBytes, MemoryType::Stream, "GDS Buffer"},
      gpu_written_ranges{std::make_unique<RangeSet>()}, sparse{std::move(sparse_)},
      dense{false}, bind_semaphore{instance} {
    // A binding passed in by the caller wins over the device's features. Dense mode is chosen only
    // when none was passed and the device lacks either feature, so `sparse` is null exactly when
    // `dense` is set.
    if (!sparse) {
        const vk::PhysicalDeviceFeatures& features = instance.GetFeatures();
        if (features.sparseBinding && features.sparseResidencyBuffer) {
            sparse = MakeVulkanSparseBinding(instance);
        } else {
            dense = true;
        }
    }
    if (dense) {
        max_buffer_size = instance.GetVulkan13Properties().maxBufferSize;
        max_allocation_size = instance.GetVulkan11Properties().maxMemoryAllocationSize;
        memory_budget = instance.GetTotalMemoryBudget();
        arena_bits = DenseArenaBits(memory_budget, max_buffer_size, max_allocation_size);
        sparse_page_size = u64{1} << DensePageBits;
        LOG_INFO(Render_Vulkan,
                 "No sparse buffer binding: buffer arenas of {} MiB in dense memory (budget {} MiB)",
                 (u64{1} << arena_bits) >> 20, memory_budget >> 20);
    } else {
        max_buffer_size = sparse->MaxBufferSize();
        arena_bits = SparseArenaBits(max_buffer_size);
        if (arena_bits != InitialArenaBits) {
            LOG_INFO(Render_Vulkan, "Buffer arenas of {} MiB (driver buffer limit {} MiB)",
                     (u64{1} << arena_bits) >> 20, max_buffer_size >> 20);
        }
        // The requirements of a single arena stand for merged ones too: their pages use the same
        // size and memory type.
        const vk::MemoryRequirements requirements =
            sparse->Requirements(SparseArenaInfo(u64{1} << arena_bits));
        sparse_page_size = SparsePageSizeFor(requirements.alignment);
        sparse_memory_type = FindMemoryType(instance.GetMemoryProperties(),
                                            vk::MemoryPropertyFlagBits::eDeviceLocal,
                                            requirements.memoryTypeBits)
                                 .value();
    }
    // The sizes are kept as powers of two so that a guest address shifts into a page number, and a
    // page number into an arena slot. All the later shifts and masks rest on this.
    arena_size = u64{1} << arena_bits;
    arena_count = u64{1} << (GuestAddressBits - arena_bits);
    sparse_page_bits = static_cast<u32>(std::countr_zero(sparse_page_size));
    pages_per_arena = arena_size / sparse_page_size;
    arena_page_bits = arena_bits - sparse_page_bits;
    arena_table.assign(arena_count, nullptr);

    // One entry for each page of the whole guest address space, indexed by guest page number and
    // not by arena, so merging arenas never moves an entry.
    const u64 table_bytes = PageTableEntryBytes * pages_per_arena * arena_count;
    page_table_buffer = std::make_unique<Buffer>(instance, 0, table_bytes, MemoryType::DeviceLocal,
                                                 "BDA Page Table Buffer");
    // Zero marks a page that was never made resident. The table must be cleared before
    // WritePageTable records its first entries, or the fill would wipe them.
    runtime.FillBuffer(page_table_buffer.get(), 0, table_bytes, 0);
    fault_manager = std::make_unique<FaultManager>(instance, scheduler, *this, sparse_page_bits,
                                                   pages_per_arena * arena_count);
}

BufferCache::~BufferCache() {
    // Its last callbacks obtain buffers from this cache.
    fault_manager.reset();
    // Page memory outlives the buffers bound to it.
    arena_buffers.clear();
    if (sparse) {
        // Each allocation starts exactly one resident range.
        for (const ResidentRange& range : resident_ranges) {
            // Gaps filled by one request share one allocation: a gap of 2 pages is stored at
            // offset 0 and the next at offset 2 pages, with the same handle. Freeing only at
            // offset 0 frees the handle once, which holds as long as resident ranges are neither
            // split nor joined.
            if (range.memory_offset == 0) {
                sparse->FreeMemory(range.memory);
            }
        }
    }
}

// Logs the first refusal of each cause only; later ones, even for other addresses, return
// silently.
void BufferCache::Refuse(Refusal cause, u64 address, u64 size) {
    const auto index = static_cast<std::size_t>(cause);
    if (refusals_logged.test(index)) {
        return;
    }
    refusals_logged.set(index);
    LOG_ERROR(Render, "Buffer request {:#x} + {:#x} refused: {}; its draws are skipped", address,
              size, RefusalTexts[index]);
}

// The allocation and budget limits apply to dense arenas alone, because a sparse arena takes no
// memory when it is created. Their members are also set only in dense mode.
std::optional<BufferCache::Refusal> BufferCache::ArenaSizeRefusal(u64 size) const {
    if (size > max_buffer_size) {
        return Refusal::MaxBufferSize;
    }
    if (dense && size > max_allocation_size) {
        return Refusal::MaxAllocationSize;
    }
    if (dense && size > memory_budget) {
        return Refusal::MemoryBudget;
    }
    return std::nullopt;
}

// Returns null after logging the cause. The pointer is kept in arena_table and pending_binds, so
// arena_buffers must not move its elements as it grows. An arena replaced by a merge stays in the
// container until the destructor, which keeps recorded copies and older page table entries usable.
Buffer* BufferCache::CreateArena(u64 cpu_addr, u64 size) {
    if (const auto refusal = ArenaSizeRefusal(size)) {
        Refuse(*refusal, cpu_addr, size);
        return nullptr;
    }
    if (dense) {
        std::optional<Buffer> created =
            Buffer::TryCreate(instance, cpu_addr, size, MemoryType::DeviceLocal, {});
        if (!created) {
            Refuse(Refusal::BufferAllocation, cpu_addr, size);
            return nullptr;
        }
        return &arena_buffers.emplace_back(std::move(*created));
    }
    std::optional<UniqueBuffer> created = sparse->CreateBuffer(SparseArenaInfo(size));
    if (!created) {
        Refuse(Refusal::BufferAllocation, cpu_addr, size);
        return nullptr;
    }
    return &arena_buffers.emplace_back(instance, std::move(*created), cpu_addr, size,
                                       MemoryType::Sparse, std::string_view{});
}

// Returns one buffer that covers both pages, creating or merging arenas as needed. Callers must
// take offsets from its CpuAddr, since the arena may begin slots below `first_page`. Any failure
// returns null and leaves arena_table as it was.
Buffer* BufferCache::GetArena(u64 first_page, u64 last_page) {
    const u64 a = first_page >> arena_page_bits;
    const u64 b = last_page >> arena_page_bits;
    if (b - a > 1 || b >= arena_count) {
        Refuse(Refusal::ThreeArenas, first_page << sparse_page_bits,
               (last_page - first_page + 1) << sparse_page_bits);
        return nullptr;
    }
    Buffer* const x = arena_table[a];
    Buffer* const y = arena_table[b];
    if (x == y && x != nullptr) {
        return x;
    }
    if (x == nullptr && y == nullptr) {
        // Neither slot has an arena, so one buffer of one or two slots is made from the outset,
        // starting at the slot boundary below `first_page`.
        const u64 base = (first_page & ~(pages_per_arena - 1)) << sparse_page_bits;
        Buffer* const created = CreateArena(base, (b - a + 1) * arena_size);
        if (created != nullptr) {
            arena_table[a] = arena_table[b] = created;
        }
        return created;
    }
    LOG_WARNING(Render, "Migrating arena");
    // Here the slots are neighbours and at least one has an arena. An arena in slot a ends where b
    // begins, and one in slot b starts there, so the two sizes simply add up. If x covers slots 3
    // and 4 and the request reaches into empty slot 5, the merged arena covers 3 to 5.
    const u64 start = x != nullptr ? x->CpuAddr() : a << arena_bits;
    const u64 size1 = x != nullptr ? x->SizeBytes() : arena_size;
    const u64 size2 = y != nullptr ? y->SizeBytes() : arena_size;
    Buffer* const merged = CreateArena(start, size1 + size2);
    if (merged == nullptr) {
        return nullptr;
    }
    // Must come before the slots are overwritten: the dense path looks up the source arenas in
    // arena_table.
    MigrateResident(*merged, start, size1 + size2);
    std::fill_n(arena_table.begin() + static_cast<s64>(start >> arena_bits), size1 >> arena_bits,
                merged);
    std::fill_n(arena_table.begin() + static_cast<s64>(b), size2 >> arena_bits, merged);
    return merged;
}

// Carries the resident pages of [start, start + size) into the merged arena. In sparse mode the
// same memory is bound again at its new offset, no byte is copied and the page table keeps its
// entries. In dense mode the bytes are copied on the GPU and the entries redirected.
void BufferCache::MigrateResident(Buffer& merged, u64 start, u64 size) {
    const u64 p0 = start >> sparse_page_bits;
    const u64 p1 = (start + size) >> sparse_page_bits;
    PendingArenaBind* const entry = dense ? nullptr : &PendingEntry(&merged);
    PageRangeList moved;
    for (std::size_t i = FirstResidentAbove(p0);
         i < resident_ranges.size() && resident_ranges[i].first_page < p1; ++i) {
        const ResidentRange& range = resident_ranges[i];
        const u64 s = std::max(range.first_page, p0);
        const u64 e = std::min(range.end_page, p1);
        if (entry != nullptr) {
            // The offset in the buffer counts from the merged arena's first page, the offset in
            // memory from the range's own allocation. With p0 = 100, a range [104, 108) stored 2
            // pages into its memory binds 4 pages at buffer page 4 from memory page 2.
            entry->binds.push_back(vk::SparseMemoryBind{
                (s - p0) << sparse_page_bits, (e - s) << sparse_page_bits, range.memory,
                range.memory_offset + ((s - range.first_page) << sparse_page_bits), {}});
            continue;
        }
        // A dense arena holds its own bytes: carry them into the merged one.
        const Buffer* const source = arena_table[s >> arena_page_bits];
        // A resident range was made inside one arena and arenas only grow, so the arena of its
        // first page holds all of it.
        const vk::BufferCopy copy{(s << sparse_page_bits) - source->CpuAddr(),
                                  (s - p0) << sparse_page_bits, (e - s) << sparse_page_bits};
        runtime.CopyBuffer(source, &merged, {&copy, 1});
        AddPageRange(moved, s, e);
    }
    // Without this, shaders that go through the table would keep using the old arena's copy of the
    // bytes.
    if (dense && !moved.empty()) {
        WritePageTable(merged, {moved.data(), moved.size()});
    }
}

// Keeps one entry for each buffer, so all its binds go out in a single bind info. Use the
// reference before adding another entry, as that may move it.
BufferCache::PendingArenaBind& BufferCache::PendingEntry(const Buffer* buffer) {
    const auto it = std::ranges::find(pending_binds, buffer, &PendingArenaBind::buffer);
    if (it != pending_binds.end()) {
        return *it;
    }
    return pending_binds.emplace_back(PendingArenaBind{buffer, {}});
}

// Gives the index of the range that contains `page` or, failing that, the next one above it; the
// list size if there is none. With [2, 4) and [6, 8), page 3 gives 0 and page 4 gives 1, since
// ends are exclusive. The search relies on the list being sorted and disjoint.
std::size_t BufferCache::FirstResidentAbove(u64 page) const {
    return static_cast<std::size_t>(
        std::ranges::upper_bound(resident_ranges, page, {}, &ResidentRange::end_page) -
        resident_ranges.begin());
}

// Sends the queued binds to the device and makes the submission in `info` wait for them, so it has
// to run before that submission is made. `info` must have a free wait slot.
void BufferCache::SubmitPendingArenaBinds(Vulkan::SubmitInfo& info) {
    // A migration over no resident page leaves an entry without binds, which
    // the device must not see.
    std::erase_if(pending_binds, [](const PendingArenaBind& entry) { return entry.binds.empty(); });
    if (pending_binds.empty()) {
        return;
    }
    std::vector<vk::SparseBufferMemoryBindInfo> buffer_binds;
    buffer_binds.reserve(pending_binds.size());
    // The bind infos point into the entries' own arrays, so pending_binds must stay untouched
    // until BindSparse has returned.
    for (const PendingArenaBind& entry : pending_binds) {
        buffer_binds.push_back({entry.buffer->Handle(), static_cast<u32>(entry.binds.size()),
                                entry.binds.data()});
    }
    const u64 value = bind_semaphore.NextTick();
    const vk::Semaphore semaphore = bind_semaphore.Handle();
    const vk::TimelineSemaphoreSubmitInfo timeline{0, nullptr, 1, &value};
    // The bind waits for nothing and signals one timeline value, which the submission then waits
    // for; this is what orders the binds before the work that uses the pages.
    const vk::BindSparseInfo bind{0,       nullptr, static_cast<u32>(buffer_binds.size()),
                                  buffer_binds.data(), 0,       nullptr,
                                  0,       nullptr, 1,
                                  &semaphore, &timeline};
    const vk::Result result = sparse->BindSparse(bind);
    ASSERT_MSG(result != vk::Result::eErrorDeviceLost, "Device lost during submit");
    if (result == vk::Result::eSuccess) {
        info.wait_semas[info.num_wait_semas] = semaphore;
        info.wait_ticks[info.num_wait_semas] = value;
        ++info.num_wait_semas;
    } else {
        // Nothing will signal the value: the submission must not wait for it.
        bind_semaphore.Unsubmit(value);
        LOG_ERROR(Render_Vulkan, "Sparse binding failed with {}; the bindings are dropped",
                  vk::to_string(result));
    }
    pending_binds.clear();
}

// Stores the device address of each page in `ranges`, all of which must lie in `arena`. The
// entries are packed into one staging allocation, and one recorded copy scatters them to their
// places in the table.
void BufferCache::WritePageTable(const Buffer& arena, std::span<const PageRange> ranges) {
    u64 pages = 0;
    for (const PageRange& range : ranges) {
        pages += range.end - range.begin;
    }
    const Vulkan::StagingBufferRef staging =
        staging_pool.Request(pages * PageTableEntryBytes, MemoryType::HostUncached, 0, false);
    const u64 base = arena.BufferDeviceAddress();
    boost::container::small_vector<vk::BufferCopy, 4> copies;
    u64 written = 0;
    for (const PageRange& range : ranges) {
        // With 64 KiB pages, an arena starting at guest page 16 and a range [18, 20), the offset
        // is 0x20000. The entries are base + 0x20000 and base + 0x30000, stored at table bytes 144
        // and 152.
        const u64 offset = (range.begin << sparse_page_bits) - arena.CpuAddr();
        for (u64 page = range.begin; page < range.end; ++page) {
            const u64 entry = base + offset + (page - range.begin) * sparse_page_size;
            std::memcpy(staging.mapped + (written + page - range.begin) * PageTableEntryBytes,
                        &entry, sizeof(entry));
        }
        copies.push_back({staging.offset + written * PageTableEntryBytes,
                          range.begin * PageTableEntryBytes,
                          (range.end - range.begin) * PageTableEntryBytes});
        written += range.end - range.begin;
    }
    staging.buffer->Flush(staging.offset, pages * PageTableEntryBytes);
    runtime.CopyBuffer(staging.buffer, page_table_buffer.get(), {copies.data(), copies.size()});
}

// Gives memory to the pages of [first_page, last_page] that have none. Already resident pages are
// left alone. This brings no guest data: SynchronizeMemory has to follow. False means the page
// memory could not be allocated.
bool BufferCache::EnsureResident(const Buffer* arena, u64 first_page, u64 last_page) {
    const u64 end = last_page + 1;
    if (first_page >= end) {
        return true;
    }
    PageRangeList missing;
    u64 missing_pages = 0;
    u64 cursor = first_page;
    for (std::size_t i = FirstResidentAbove(first_page);
         i < resident_ranges.size() && resident_ranges[i].first_page < end; ++i) {
        // `cursor` is the first page not yet known to be resident. For pages 0 to 9 with [2, 4)
        // and [6, 7) resident, the gaps found are [0, 2), [4, 6) and, after the loop, [7, 10): 7
        // pages.
        if (cursor < resident_ranges[i].first_page) {
            AddPageRange(missing, cursor, resident_ranges[i].first_page);
            missing_pages += resident_ranges[i].first_page - cursor;
        }
        cursor = std::max(cursor, resident_ranges[i].end_page);
    }
    if (cursor < end) {
        AddPageRange(missing, cursor, end);
        missing_pages += end - cursor;
    }
    if (missing.empty()) {
        return true;
    }
    const bool timed = ZyrnStats::enabled;
    const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};

    vk::DeviceMemory page_memory{};
    PendingArenaBind* entry = nullptr;
    if (!dense) {
        // One allocation backs all the gaps. It comes before any state changes, so after a failure
        // the pages still count as missing and a later request tries again.
        if (sparse->AllocateMemory(missing_pages << sparse_page_bits, sparse_memory_type,
                                   page_memory) != vk::Result::eSuccess) {
            Refuse(Refusal::PageAllocation, first_page << sparse_page_bits,
                   (end - first_page) << sparse_page_bits);
            return false;
        }
        entry = &PendingEntry(arena);
    }
    u64 memory_offset = 0;
    for (const PageRange& range : missing) {
        const ResidentRange resident{range.begin, range.end, page_memory, dense ? 0 : memory_offset};
        // Inserted in page order, as FirstResidentAbove needs, but not joined with neighbours:
        // each range has its own memory handle and offset.
        resident_ranges.insert(std::ranges::upper_bound(resident_ranges, range.begin, {},
                                                        &ResidentRange::first_page),
                               resident);
        LOG_INFO(Render, "Making range start={}, end={} resident", range.begin, range.end);
        const u64 bytes = (range.end - range.begin) << sparse_page_bits;
        // The bind is only queued here. A dense arena has its memory already, so residency there
        // just records which pages have been entered in the table.
        if (entry != nullptr) {
            entry->binds.push_back(vk::SparseMemoryBind{
                (range.begin << sparse_page_bits) - arena->CpuAddr(), bytes, page_memory,
                memory_offset, {}});
        }
        memory_offset += bytes;
    }
    WritePageTable(*arena, {missing.data(), missing.size()});
    if (timed) {
        ZyrnStats::t_resident.fetch_add(ElapsedNs(start), std::memory_order_relaxed);
    }
    return true;
}

// Uploads the CPU-modified pages of the range into `buffer` and, for a write, marks the range as
// modified by the GPU. For a write the region locks are held from the first check until the marks
// are set, so the two steps appear as one to other holders of the lock. True can come only from
// SynchronizeMemoryFromImage.
bool BufferCache::SynchronizeMemory(const Buffer* buffer, u64 address, u32 size, bool is_written,
                                   bool is_texel_buffer) {
    boost::container::small_vector<vk::BufferCopy, 4> copies;
    u64 total = 0;
    boost::container::small_vector<RegionManager*, 4> held;
    // A read may skip a clean region without taking its lock. A write may not: the region must be
    // locked and marked even when nothing needs uploading.
    const bool lock_first =
        is_written || IsOptimizationDisabled(DisabledOptimization::LockFreeRegionCheck);
    const bool keep_clean = IsOptimizationDisabled(DisabledOptimization::CleanRegionSkip);
    RegionTracker::ForEachPiece(address, size, [&](u64 region_addr, u32 first, u32 end) {
        RegionManager* const region = region_tracker.GetOrCreateRegion(region_addr);
        if (!lock_first && !region->cpu_modified.AnyInRange(first, end)) {
            return;
        }
        region->lock.lock();
        // The marks are taken and cleared before any byte is copied. A guest write that comes
        // later can then mark its page again, and the next call uploads it.
        const Common::BitArray modified = region->cpu_modified.ExtractRange(first, end);
        region->cpu_modified.ClearRange(first, end);
        if (!modified.None() || keep_clean) {
            region->RefreshHotPages(first, end);
            region->SynchronizeWriteWatches();
            modified.ForEachRun([&](u32 s, u32 e) {
                const u64 bytes = u64{e - s} << TrackedPageBits;
                // dstOffset holds a guest address for now; UploadCopies turns it into a buffer
                // offset. srcOffset is the running total: runs of 2 pages and 1 page are placed at
                // 0 and 2 pages in the staging space.
                copies.push_back({total, region->cpu_addr + (u64{s} << TrackedPageBits), bytes});
                total += bytes;
            });
        }
        if (is_written) {
            // The regions are stored in visiting order. The two later passes walk the same pieces
            // and match them by index, so this must stay one push for each piece.
            held.push_back(region);
        } else {
            region->lock.unlock();
        }
    });
    const Buffer* const staging = UploadCopies(buffer, {copies.data(), copies.size()}, total);
    if (is_written) {
        const bool read_watches = EmulatorSettingsImpl::GetReadbacksMode() == 2;
        bool watches_added = false;
        if (read_watches) {
            std::size_t index = 0;
            RegionTracker::ForEachPiece(address, size, [&](u64, u32 first, u32 end) {
                const RegionManager* const region = held[index++];
                // Looks for a page that is not GPU-modified yet, since only such a page can gain a
                // new read watch below. This must be asked before SetRange makes the answer false.
                watches_added = watches_added || (~region->gpu_modified).AnyInRange(first, end);
            });
        }
        if (watches_added) {
            // Queued host copies, this request's among them, read guest
            // memory: one meeting a page that is read-watched by then would
            // fault on a thread that the readback it starts waits for.
            scheduler.WaitHostCopies();
        }
        std::size_t index = 0;
        // Marks each region, applies its read watches, and only then releases its lock.
        RegionTracker::ForEachPiece(address, size, [&](u64, u32 first, u32 end) {
            RegionManager* const region = held[index++];
            region->gpu_modified.SetRange(first, end);
            if (read_watches) {
                region->SynchronizeReadWatches();
            }
            region->lock.unlock();
        });
    }
    if (staging != nullptr) {
        // `copies` was rewritten in place by UploadCopies and now holds staging and buffer
        // offsets.
        runtime.CopyBuffer(staging, buffer, {copies.data(), copies.size()});
    }
    if (!is_written && is_texel_buffer) {
        return SynchronizeMemoryFromImage(buffer, address, size);
    }
    return false;
}

// Brings the listed guest bytes into one staging allocation and returns its buffer, or null for an
// empty list. On the two asynchronous roads the bytes may still be on their way when this returns,
// so the GPU copy recorded from them must not run before the host copies are done.
const Buffer* BufferCache::UploadCopies(const Buffer* buffer, std::span<vk::BufferCopy> copies,
                                        u64 total) {
    if (copies.empty()) {
        return nullptr;
    }
    // Has to precede the copies below, which read the same guest ranges.
    for (const vk::BufferCopy& copy : copies) {
        texture_cache.ResolveReadbacks(copy.dstOffset, copy.size, true,
                                       ReadbackSource::BufferUpload);
    }
    ZyrnStats::buffer_upload_bytes.fetch_add(total, std::memory_order_relaxed);
    const Vulkan::StagingBufferRef staging =
        staging_pool.Request(total, MemoryType::HostUncached, 0, false);
    const auto rewrite = [&](vk::BufferCopy& copy) {
        copy = vk::BufferCopy{copy.srcOffset + staging.offset, copy.dstOffset - buffer->CpuAddr(),
                              copy.size};
    };
    const auto copy_now = [&](const vk::BufferCopy& copy) {
        memory->CopySparseMemory(copy.dstOffset, staging.mapped + copy.srcOffset, copy.size);
    };
    switch (ChooseUploadRoad(total, copies.size(),
                             IsOptimizationDisabled(DisabledOptimization::AsyncUploads))) {
    case UploadRoad::Recorded:
        for (vk::BufferCopy& copy : copies) {
            SmallGuestCopy({RunGuestCopy, this, copy.dstOffset, staging.mapped + copy.srcOffset,
                            copy.size, staging.buffer});
        }
        break;
    case UploadRoad::CopyPoolJobs: {
        std::size_t begin = 0;
        for (const std::size_t end : CopyJobEnds(copies)) {
            // Each job flushes after its own copies, over the whole allocation, so no job depends
            // on the others having finished.
            auto job = std::make_shared<CopyBatch>();
            job->memory = memory;
            job->staging = staging.buffer;
            job->staging_offset = staging.offset;
            job->staging_size = staging.size;
            for (std::size_t i = begin; i < end; ++i) {
                job->entries.push_back(
                    {copies[i].dstOffset, staging.mapped + copies[i].srcOffset, copies[i].size});
            }
            ZyrnCopy::Async([job] {
                for (const CopyBatch::Entry& entry : job->entries) {
                    job->memory->CopySparseMemory(entry.address, entry.host, entry.size);
                }
                job->staging->Flush(job->staging_offset, job->staging_size);
            });
            begin = end;
        }
        break;
    }
    case UploadRoad::CallingThread:
        std::ranges::for_each(copies, copy_now);
        staging.buffer->Flush(staging.offset, staging.size);
        break;
    case UploadRoad::ParallelLoop:
        // The loop body borrows locals of this call and the flush follows directly, so all copies
        // must be done when ParallelFor returns.
        ZyrnCopy::ParallelFor(copies.size(), [&](std::size_t i) { copy_now(copies[i]); });
        staging.buffer->Flush(staging.offset, staging.size);
        break;
    }
    // Comes last because the copies above still read dstOffset as a guest address. Recorded and
    // pooled work holds its own values and is not affected.
    std::ranges::for_each(copies, rewrite);
    return staging.buffer;
}

// Copies and then flushes just the bytes of the item. The flush offset is the distance from the
// start of the mapping, so host_pointer must lie inside the mapping of item.buffer.
void BufferCache::RunGuestCopy(const ZyrnCopy::Item& item) {
    const auto* const cache = static_cast<const BufferCache*>(item.cache);
    const auto* const buffer = static_cast<const Buffer*>(item.buffer);
    cache->memory->CopySparseMemory(item.guest_address, item.host_pointer, item.size);
    buffer->Flush(static_cast<u64>(item.host_pointer - buffer->MappedData().data()), item.size);
}

// Chooses between queueing the copy at once and recording it with the scheduler for later. The
// item is captured by value, so the caller's may go out of scope, but the cache and the buffer it
// points to must outlive the copy.
void BufferCache::SmallGuestCopy(const ZyrnCopy::Item& item) {
    if (scheduler.IsRecordingDirect() ||
        IsOptimizationDisabled(DisabledOptimization::DeferredRecording) ||
        IsOptimizationDisabled(DisabledOptimization::RecordedHostCopies)) {
        ZyrnCopy::QueueCopy(item);
        return;
    }
    scheduler.RecordHostCopy([item] { item.run(item); });
}

void BufferCache::ProcessFaultBuffer() {
    fault_manager->ProcessFaultBuffer();
}

const Buffer& BufferCache::FaultBuffer() const {
    return fault_manager->GetFaultBuffer();
}

// Creates a region that does not exist yet, so the answer for untouched memory is whatever a new
// region starts with. No region lock is taken here.
bool BufferCache::IsRegionCpuModified(u64 address, u64 size) {
    bool modified = false;
    RegionTracker::ForEachPiece(address, size, [&](u64 region_addr, u32 first, u32 end) {
        const RegionManager* const region = region_tracker.GetOrCreateRegion(region_addr);
        modified = modified || region->cpu_modified.AnyInRange(first, end);
    });
    return modified;
}

// Unlike the CPU check this creates nothing: a region that does not exist counts as not modified.
bool BufferCache::IsRegionGpuModified(u64 address, u64 size) const {
    bool modified = false;
    RegionTracker::ForEachPiece(address, size, [&](u64 region_addr, u32 first, u32 end) {
        const RegionManager* const region = region_tracker.FindRegion(region_addr);
        modified = modified || (region != nullptr && region->gpu_modified.AnyInRange(first, end));
    });
    return modified;
}

void BufferCache::SynchronizeDmaBuffers() {
    for (std::size_t i = 0; i < resident_ranges.size(); ++i) {
        // Walking by index with a copy of the range keeps the loop valid if the list changes
        // during the call. The arena is looked up by slot, so after a merge the data goes to the
        // merged one.
        const ResidentRange range = resident_ranges[i];
        SynchronizeMemory(arena_table[range.first_page >> arena_page_bits],
                          range.first_page << sparse_page_bits,
                          static_cast<u32>((range.end_page - range.first_page) << sparse_page_bits),
                          false, false);
    }
}

// Returns an empty result when the request is refused. A stream result is a snapshot for this use,
// while an arena result is the lasting copy that GPU writes go to.
BufferCache::Obtained BufferCache::ObtainBuffer(u64 address, u32 size, bool is_written,
                                                bool is_texel_buffer) {
    // Subtracting keeps the test exact where address + size could overflow. A range ending right
    // at GuestAddressEnd passes.
    if (address >= GuestAddressEnd || size > GuestAddressEnd - address) {
        Refuse(Refusal::OutsideGuestSpace, address, size);
        return {};
    }
    texture_cache.ResolveReadbacks(address, size, true, ReadbackSource::BufferObtain);
    ObtainStatistics* const stats =
        ObtainStatistics::Enabled() ? &ObtainStatistics::Get() : nullptr;
    if (stats != nullptr) {
        stats->CountCall();
        stats->NoteBlocks(address, size, ZyrnStats::gpu_frames.load(std::memory_order_relaxed));
    }
    const bool arena_road = is_written || size > StreamRoadMaxBytes;
    // A small read also needs the arena once the GPU has written the range, because the newest
    // bytes may then be there and not in guest memory.
    if (arena_road || IsRegionGpuModified(address, size)) {
        // Size 0 still names the arena of its one page, but needs nothing of it.
        const u64 first = address >> sparse_page_bits;
        // The last page is that of the last byte, not of the end. With 64 KiB pages, address
        // 0xFFFF and size 2 span pages 0 and 1, while size 1 stays in page 0.
        const u64 last = (address + std::max<u64>(size, 1) - 1) >> sparse_page_bits;
        Buffer* const arena = GetArena(first, last);
        if (arena == nullptr) {
            return {};
        }
        // Must precede SynchronizeMemory, whose uploads need pages that have memory behind them.
        if (size > 0 && !EnsureResident(arena, first, last)) {
            return {};
        }
        const u64 uploaded_before = ZyrnStats::buffer_upload_bytes.load(std::memory_order_relaxed);
        SynchronizeMemory(arena, address, size, is_written, is_texel_buffer);
        if (stats != nullptr) {
            RegionStats& region = stats->Region(address);
            ++region.arena_uses;
            region.arena_bytes += size;
            region.reupload_bytes +=
                ZyrnStats::buffer_upload_bytes.load(std::memory_order_relaxed) - uploaded_before;
        }
        if (is_written && size > 0) {
            gpu_written_ranges->set.add(RangeSet::Interval::right_open(address, address + size));
        }
        return {arena, address - arena->CpuAddr()};
    }
    if (stats != nullptr) {
        RegionStats& region = stats->Region(address);
        ++region.copies;
        region.copy_bytes += size;
    }
    const u64 alignment = instance.GetProperties().limits.minUniformBufferOffsetAlignment;
    if (!stream_buffer.MappedData().empty() &&
        !IsOptimizationDisabled(DisabledOptimization::QueuedStreamCopies)) {
        // Reserve moves past the span at once without a flush, which suits a copy that runs later:
        // RunGuestCopy flushes the bytes itself.
        if (const std::optional<u64> offset = stream_buffer.Reserve(size, alignment, true)) {
            SmallGuestCopy({RunGuestCopy, this, address, stream_buffer.MappedData().data() + *offset,
                            size, &stream_buffer});
            return {&stream_buffer, *offset};
        }
    }
    const auto [pointer, offset] = stream_buffer.Map(size, alignment, true);
    memory->CopySparseMemory(address, pointer, size);
    // Flushes the span and moves past it, so it must follow the copy into `pointer`.
    stream_buffer.Commit();
    return {&stream_buffer, offset};
}

// Gives image uploads a source for the range: the arena if the GPU has modified it, otherwise a
// fresh staging allocation filled from guest memory. Unless asynchronous uploads are disabled,
// that filling may still be under way on return.
BufferCache::Obtained BufferCache::ObtainBufferForImage(u64 address, u32 size) {
    if (address >= GuestAddressEnd || size > GuestAddressEnd - address) {
        Refuse(Refusal::OutsideGuestSpace, address, size);
        return {};
    }
    texture_cache.ResolveReadbacks(address, size, true, ReadbackSource::BufferForImage);
    // The staging path reads guest memory and would miss what the GPU wrote. ObtainBuffer makes
    // the same check and takes the arena.
    if (IsRegionGpuModified(address, size)) {
        return ObtainBuffer(address, size, false, false);
    }
    const Vulkan::StagingBufferRef staging = staging_pool.Request(
        size, MemoryType::HostUncached,
        instance.GetProperties().limits.minStorageBufferOffsetAlignment, false);
    if (IsOptimizationDisabled(DisabledOptimization::AsyncUploads)) {
        memory->CopySparseMemory(address, staging.mapped, size);
        staging.buffer->Flush(staging.offset, size);
        return {staging.buffer, staging.offset};
    }
    if (size == 0) {
        return {staging.buffer, staging.offset};
    }
    if (size <= SmallUploadMaxBytes) {
        SmallGuestCopy({RunGuestCopy, this, address, staging.mapped, size, staging.buffer});
        return {staging.buffer, staging.offset};
    }
    // Splits the range so that several workers can share it: 2.5 times CopyJobBytes makes three
    // jobs, the last of half size. Each flushes only its own piece. `done` is 64 bits wide, so
    // adding a step cannot wrap for sizes near 4 GiB.
    for (u64 done = 0; done < size; done += CopyJobBytes) {
        const ZyrnCopy::Item piece{RunGuestCopy,          this,
                                   address + done,        staging.mapped + done,
                                   std::min<u64>(CopyJobBytes, size - done), staging.buffer};
        ZyrnCopy::Async([piece] { RunGuestCopy(piece); });
    }
    return {staging.buffer, staging.offset};
}

} // namespace VideoCore

// The buffer cache on lavapipe, which has no sparse binding, so arenas are
// dense: which road a request takes, the bytes each returned range holds
// (copied out after the GPU ran, against the guest bytes), the page table
// against the arenas' device addresses, migration, refusals, the upload roads
// and the statistics switch. The arena-sizing and range helpers are checked
// as tables first.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/zyrn_stats.h"
#include "support/child_process.h"
#include "video_core/buffer_cache/buffer_cache_fixture.h"

namespace {

using namespace ZyrnTest;
using VideoCore::BufferCache;
using VideoCore::PageRange;
using VideoCore::PageRangeList;
using VideoCore::ReadbackSource;
using VideoCore::UploadRoad;

// Masks for DisabledOptimizations, in which a set bit turns an optimisation off: with
// AsyncUploadsBit uploads stay away from the copy pool, and with QueuedStreamCopiesBit a stream
// copy is done before the call returns.
constexpr u64 AsyncUploadsBit = u64{1} << 8;
constexpr u64 QueuedStreamCopiesBit = u64{1} << 14;
constexpr u64 CleanRegionSkipBit = u64{1} << 2;
constexpr u64 LockFreeCheckBit = u64{1} << 6;
// The unit in which uploads and write watching are counted. The arenas' page table works in 64 KiB
// pages, hence the shifts by 16 elsewhere and by 12 for these.
constexpr u64 Page = 4_KiB;

// Ranges are half-open and the list stays sorted with a gap between neighbours: [5, 10) touches
// both [0, 5) and [10, 30), leaving one [0, 30). An empty range such as [7, 7) adds nothing.
TEST(PageRangeUnion, JoinsOverlappingAndTouchingRanges) {
    struct Case {
        std::vector<PageRange> before;
        PageRange added;
        std::vector<PageRange> after;
    };
    const std::vector<Case> cases{
        {{{0, 5}, {20, 30}}, {10, 20}, {{0, 5}, {10, 30}}},
        {{{0, 5}, {10, 30}}, {3, 12}, {{0, 30}}},
        {{{0, 5}, {10, 30}}, {5, 10}, {{0, 30}}},
        {{{10, 20}}, {0, 5}, {{0, 5}, {10, 20}}},
        {{{10, 20}}, {25, 30}, {{10, 20}, {25, 30}}},
        {{{10, 20}}, {12, 15}, {{10, 20}}},
        {{{10, 20}, {30, 40}, {50, 60}}, {15, 55}, {{10, 60}}},
        {{{10, 20}}, {7, 7}, {{10, 20}}},
        {{}, {3, 4}, {{3, 4}}},
    };
    for (const Case& c : cases) {
        PageRangeList list(c.before.begin(), c.before.end());
        VideoCore::AddPageRange(list, c.added.begin, c.added.end);
        EXPECT_EQ(std::vector<PageRange>(list.begin(), list.end()), c.after)
            << "[" << c.added.begin << ", " << c.added.end << ")";
    }
}

TEST(ArenaSizing, FollowsTheDeviceLimits) {
    // {largest buffer, arena bits}
    const std::vector<std::pair<u64, u32>> sparse{
        {16_GiB, 32}, {8_GiB, 32}, {8_GiB - 1, 31}, {6_GiB, 31}, {4_GiB, 31},
        {4_GiB - 1, 30}, {1536_MiB, 30}, {0, 30}};
    // The rows fit the largest power of two that goes twice into the largest buffer, held between
    // 1 GiB and 4 GiB: half of 6 GiB is 3 GiB, so 2 GiB or 31 bits. One byte below 8 GiB already
    // halves the arena.
    for (const auto& [limit, bits] : sparse) {
        EXPECT_EQ(VideoCore::SparseArenaBits(limit), bits) << limit;
    }
    // {alignment, page size}
    const std::vector<std::pair<u64, u64>> pages{
        {4_KiB, 16_KiB}, {16_KiB, 16_KiB}, {64_KiB, 64_KiB}, {1, 16_KiB}, {0, 16_KiB}};
    // The page is the device's alignment but at least 16 KiB, so 0 and 1 give 16 KiB too.
    for (const auto& [alignment, page] : pages) {
        EXPECT_EQ(VideoCore::SparsePageSizeFor(alignment), page) << alignment;
    }
    // {budget, largest buffer, largest allocation, arena bits}
    const std::vector<std::tuple<u64, u64, u64, u32>> dense{
        {1792_MiB, 4_GiB - 1, 2_GiB, 28}, // lavapipe
        {2_GiB, 4_GiB - 1, 2_GiB, 29},
        {525_MiB, 4_GiB - 1, 2_GiB, 27},
        {64_GiB, 64_GiB, 64_GiB, 32},
        {16_GiB, 4_GiB - 1, 1_GiB, 29},
        {64_KiB, 4_GiB, 4_GiB, 16},
    };
    // The rows fit the largest power of two within a quarter of the budget and half of each of the
    // other limits, held between 64 KiB and 4 GiB. 525 MiB / 4 is about 131 MiB, so 128 MiB or 27
    // bits; with 1 GiB allocations a 16 GiB budget still gives only 512 MiB, 29 bits.
    for (const auto& [budget, buffer, allocation, bits] : dense) {
        EXPECT_EQ(VideoCore::DenseArenaBits(budget, buffer, allocation), bits) << budget;
    }
}

TEST(UploadRoads, ChosenBySizeCountAndSwitch) {
    // {total bytes, copies, bit 8, road}
    const std::vector<std::tuple<u64, std::size_t, bool, UploadRoad>> cases{
        {4_KiB, 1, false, UploadRoad::Recorded},
        {1_MiB - 1, 3, false, UploadRoad::Recorded},
        {1_MiB, 1, false, UploadRoad::CopyPoolJobs},
        {1536_KiB, 3, true, UploadRoad::CallingThread},
        {2_MiB - 1, 9, true, UploadRoad::CallingThread},
        {3_MiB, 1, true, UploadRoad::CallingThread},
        {3_MiB, 2, true, UploadRoad::ParallelLoop},
    };
    // With bit 8 clear, 1 MiB is the first total to go to the copy pool. With it set, a large
    // total is not enough for the parallel loop: 3 MiB in one copy stays on the calling thread, in
    // two copies it does not.
    for (const auto& [total, count, bit8, road] : cases) {
        EXPECT_EQ(VideoCore::ChooseUploadRoad(total, count, bit8), road) << total << " " << count;
    }
}

TEST(UploadRoads, CopyPoolJobsNeverSplitACopy) {
    const auto ends = [](std::vector<u64> sizes) {
        std::vector<vk::BufferCopy> copies;
        for (const u64 size : sizes) {
            copies.push_back({0, 0, size});
        }
        return VideoCore::CopyJobEnds(copies);
    };
    // Each result is the index past a job's last copy. A job closes once it holds at least 1 MiB:
    // 256 copies of 4 KiB reach it, leaving 44 for the second job, and 1 MiB - 1 needs the
    // one-byte copy after it. A single 3 MiB copy stays one job.
    EXPECT_EQ(ends(std::vector<u64>(300, Page)), (std::vector<std::size_t>{256, 300}));
    EXPECT_EQ(ends({3_MiB}), (std::vector<std::size_t>{1}));
    EXPECT_EQ(ends({1_MiB - 1, 1, 5}), (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(ends({1_MiB - 1}), (std::vector<std::size_t>{1}));
    EXPECT_TRUE(ends({}).empty());
}

TEST_F(BufferCacheTest, DenseArenasWithoutSparseBinding) {
    MakeCache();
    EXPECT_TRUE(cache->IsDense());
    EXPECT_EQ(cache->ArenaSize(), 256_MiB);
    // 4096 arenas of 256 MiB cover 2^40 bytes, the guest address space whose end the refusal test
    // probes.
    EXPECT_EQ(cache->ArenaCount(), 4096u);
    EXPECT_EQ(cache->SparsePageSize(), 64_KiB);
    // 2^40 bytes in 64 KiB pages are 2^24 entries, at 8 bytes each 128 MiB.
    EXPECT_EQ(cache->PageTableBuffer().SizeBytes(), 128_MiB);
    EXPECT_NE(Log().find("No sparse buffer binding: buffer arenas of 256 MiB in dense memory"),
              std::string::npos);
    // Zero marks a page that is not resident, so the table must start cleared before a shader or a
    // test reads it.
    EXPECT_EQ(PageTable(GuestStart >> 16, 4), std::vector<u64>(4, 0));
}

TEST_F(BufferCacheTest, SmallReadsUseTheStreamBufferLargerOnesTheArena) {
    MakeCache();
    const u64 small = GuestStart + 0x1234;
    // 16384 bytes is the largest read that still goes through the stream buffer; the request of
    // 16385 below is the first to need an arena.
    const auto [stream, stream_offset] = cache->ObtainBuffer(small, 16384, false, false);
    ASSERT_EQ(stream, &cache->GetStreamBuffer());
    EXPECT_EQ(stream_offset % GetInstance().GetProperties().limits.minUniformBufferOffsetAlignment,
              0u);
    // The stream copy leaves the arenas alone, so no page becomes resident.
    EXPECT_TRUE(cache->ResidentRanges().empty());

    const u64 large = GuestStart + 0x20'0010;
    const auto [arena, arena_offset] = cache->ObtainBuffer(large, 16385, false, false);
    ASSERT_NE(arena, nullptr);
    EXPECT_EQ(arena->Type(), MemoryType::DeviceLocal);
    EXPECT_EQ(arena->CpuAddr(), GuestStart);
    EXPECT_EQ(arena->SizeBytes(), 256_MiB);
    // An arena keeps the guest's layout: the offset is the distance from its first guest address,
    // here 0x200010, with no extra alignment.
    EXPECT_EQ(arena_offset, large - GuestStart);
    EXPECT_EQ(cache->ArenaAt(GuestStart >> 28), arena);

    EXPECT_EQ(Read(*stream, stream_offset, 16384), GuestBytes(small, 16384));
    EXPECT_EQ(Read(*arena, arena_offset, 16385), GuestBytes(large, 16385));
    // A lower bound, because only the first call is pinned down: even a read served by the stream
    // buffer first asks the texture cache to resolve readbacks.
    ASSERT_GE(textures.calls.size(), 2u);
    EXPECT_EQ(textures.calls[0].source, ReadbackSource::BufferObtain);
    EXPECT_EQ(textures.calls[0].address, small);
}

TEST_F(BufferCacheTest, WrittenRangesAreRecordedAndLaterReadFromTheArena) {
    MakeCache();
    const u64 address = GuestStart + 0x5000;
    // Four bytes would fit the stream buffer, but a range the GPU writes must lie in the arena,
    // where later requests can find the result.
    const auto [written, offset] = cache->ObtainBuffer(address, 4, true, false);
    ASSERT_NE(written, nullptr);
    EXPECT_NE(written, &cache->GetStreamBuffer());
    EXPECT_EQ(offset, address - written->CpuAddr());
    EXPECT_TRUE(cache->IsRegionGpuModified(address, 1));
    EXPECT_FALSE(cache->IsRegionGpuModified(address + Page, 1));
    // Touching ranges join.
    cache->ObtainBuffer(address + 4, 60, true, false);
    cache->ObtainBuffer(address + 0x1000, 8, true, false);
    const auto& set = cache->GpuWrittenRanges().set;
    // The set works in bytes, not pages: [0, 4) and [4, 64) join into one, while the 8 bytes at
    // 0x1000 stay apart, which makes two.
    ASSERT_EQ(set.iterative_size(), 2u);
    EXPECT_EQ(set.begin()->lower(), address);
    EXPECT_EQ(set.begin()->upper(), address + 64);

    // The GPU "writes" the range; a small read must now see the arena's bytes.
    runtime->FillBuffer(written, offset, 64, 0xdeadbeef);
    // A 16-byte read would normally be copied from guest memory to the stream buffer, and that
    // memory does not hold what the GPU wrote. The written range therefore has to send it to the
    // arena.
    const auto [read, read_offset] = cache->ObtainBuffer(address, 16, false, false);
    EXPECT_EQ(read, written);
    EXPECT_EQ(read_offset, offset);
    const std::vector<u8> bytes = Read(*read, read_offset, 16);
    for (u64 i = 0; i < 16; i += 4) {
        // 0xdeadbeef is stored with its low byte first, so each word starts with 0xef.
        EXPECT_EQ(bytes[i], 0xef);
    }
    // A read never marks: the set is unchanged.
    EXPECT_EQ(cache->GpuWrittenRanges().set.iterative_size(), 2u);
}

TEST_F(BufferCacheTest, SizeZeroUsesItsPagesArenaAndMarksNothing) {
    MakeCache();
    const u64 address = GuestStart + 3 * 64_KiB;
    // An empty write still gets a usable buffer and offset, but it must make no page resident and
    // mark nothing as written.
    const auto [buffer, offset] = cache->ObtainBuffer(address, 0, true, false);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(offset, address - buffer->CpuAddr());
    EXPECT_TRUE(cache->ResidentRanges().empty());
    EXPECT_TRUE(cache->GpuWrittenRanges().set.empty());
    EXPECT_FALSE(cache->IsRegionGpuModified(address, 1));
    // With no bytes to bring over, the call reports that it did nothing.
    EXPECT_FALSE(cache->SynchronizeMemory(buffer, address, 0, false, true));
    const auto [stream, stream_offset] = cache->ObtainBuffer(address, 0, false, false);
    EXPECT_EQ(stream, &cache->GetStreamBuffer());
}

TEST_F(BufferCacheTest, PageTableHoldsTheArenaAddressOfEveryResidentPage) {
    MakeCache();
    const u64 address = GuestStart + 10 * 64_KiB + 100;
    const auto [arena, offset] = cache->ObtainBuffer(address, 200_KiB, false, false);
    ASSERT_NE(arena, nullptr);
    // Pages 10 to 13 of the arena; 9 and 14 stay empty.
    const u64 first = (GuestStart >> 16) + 9;
    // Read from one page before the range to one page after it, so a run that is too long shows as
    // a nonzero end. The request covers 640 KiB + 100 to 840 KiB + 100, pages 10 to 13, and an
    // entry holds the page's start: the 100 bytes do not appear in it.
    const std::vector<u64> entries = PageTable(first, 6);
    const u64 base = arena->BufferDeviceAddress();
    EXPECT_EQ(entries, (std::vector<u64>{0, base + 10 * 64_KiB, base + 11 * 64_KiB,
                                         base + 12 * 64_KiB, base + 13 * 64_KiB, 0}));
    ASSERT_EQ(cache->ResidentRanges().size(), 1u);
    EXPECT_EQ(cache->ResidentRanges()[0].first_page, first + 1);
    // The end is exclusive: first + 5 is page 14, the first one left empty.
    EXPECT_EQ(cache->ResidentRanges()[0].end_page, first + 5);
    EXPECT_NE(Log().find(fmt::format("Making range start={}, end={} resident", first + 1,
                                     first + 5)),
              std::string::npos);
}

TEST_F(BufferCacheTest, SynchronisationUploadsEachPageOnceAndWatchesIt) {
    // {disabled optimisations}
    for (const u64 bits : {u64{0}, CleanRegionSkipBit, LockFreeCheckBit,
                           CleanRegionSkipBit | LockFreeCheckBit}) {
        SCOPED_TRACE(bits);
        DisabledOptimizations disabled{bits};
        // The switches are set before the cache is made, so it runs under one setting from its
        // first request on.
        MakeCache();
        // 20 KiB from 8 bytes into a page, across a region boundary: six pages.
        const u64 address = GuestStart + 4_MiB - 2 * Page + 8;
        const u64 first = address & ~(Page - 1);
        constexpr u64 Pages = 6;
        const u64 before = ZyrnStats::buffer_upload_bytes.load();
        const auto [arena, offset] = cache->ObtainBuffer(address, 20_KiB, false, false);
        ASSERT_NE(arena, nullptr);
        // The counter is shared by the whole process, so only its growth since `before` says
        // anything.
        EXPECT_EQ(ZyrnStats::buffer_upload_bytes.load() - before, Pages * Page);
        // Whole pages are uploaded.
        EXPECT_EQ(Read(*arena, first - arena->CpuAddr(), Pages * Page),
                  GuestBytes(first, Pages * Page));
        for (u64 page = first >> 12; page < (first >> 12) + Pages; ++page) {
            EXPECT_EQ(pages->recorder->State(page).write_watchers, 1u) << page;
        }
        EXPECT_EQ(pages->recorder->State((first >> 12) + Pages).write_watchers, 0u);
        // The pages are clean and watched now, so the same request returns the same arena without
        // uploading a byte.
        EXPECT_EQ(cache->ObtainBuffer(address, 20_KiB, false, false).first, arena);
        EXPECT_EQ(ZyrnStats::buffer_upload_bytes.load() - before, Pages * Page);
        EXPECT_FALSE(cache->IsRegionCpuModified(first, Pages * Page));
        EXPECT_TRUE(cache->IsRegionCpuModified(first + Pages * Page, 1));
        // No request has touched this address: it counts as modified by the CPU, so that a first
        // use would upload it, and not by the GPU.
        EXPECT_TRUE(cache->IsRegionCpuModified(GuestStart + 1_GiB, 1));
        EXPECT_FALSE(cache->IsRegionGpuModified(GuestStart + 1_GiB, 1));
        // The order matters: the GPU finishes first, then the hook goes, as it calls into the
        // cache, then the cache, which holds a reference to the page manager. The new manager
        // starts without watchers, so the next pass can expect exactly one for each page.
        scheduler->Finish();
        scheduler->SetSubmitHook({});
        cache.reset();
        pages = std::make_unique<RecordingPageManager>(GuestStart, GuestWindow);
    }
}

TEST_F(BufferCacheTest, UploadRoadsDeliverTheGuestBytes) {
    struct Case {
        u64 bits;
        u64 dirty_pages;
        bool scattered; // every other page dirty, else one run
    };
    // The counts pick the road: 100 pages are 400 KiB, below the 1 MiB limit, 300 are 1200 KiB and
    // 768 are 3 MiB.
    const std::vector<Case> cases{
        {0, 100, true},              // recorded host copies
        {0, 300, true},              // copy-pool jobs of 256 and 44 copies
        {0, 768, false},             // one 3 MiB job
        {AsyncUploadsBit, 300, true}, // calling thread
        {AsyncUploadsBit, 768, true}, // parallel loop
        {AsyncUploadsBit, 768, false},
    };
    MakeCache();
    u64 address = GuestStart;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dirty_pages);
        DisabledOptimizations disabled{c.bits};
        const u64 span = (c.scattered ? 2 : 1) * c.dirty_pages * Page;
        const u64 first = address >> 16;
        const u64 last = (address + span - 1) >> 16;
        // Page numbers here are global 64 KiB ones and `last` is included. Arena and residency
        // have to be in place before SynchronizeMemory can upload into them below.
        VideoCore::Buffer* const arena = cache->GetArena(first, last);
        ASSERT_NE(arena, nullptr);
        ASSERT_TRUE(cache->EnsureResident(arena, first, last));
        if (c.scattered) {
            // Uploading the odd pages first leaves only the even ones dirty, so no two dirty pages
            // touch and 300 of them need 300 separate copies.
            for (u64 page = 1; page < 2 * c.dirty_pages; page += 2) {
                cache->SynchronizeMemory(arena, address + page * Page, Page, false, false);
            }
        }
        // Taken after the preparing uploads, so that only the request under test is counted.
        const u64 before = ZyrnStats::buffer_upload_bytes.load();
        const auto [buffer, offset] = cache->ObtainBuffer(address, static_cast<u32>(span), false, false);
        EXPECT_EQ(buffer, arena);
        EXPECT_EQ(ZyrnStats::buffer_upload_bytes.load() - before, c.dirty_pages * Page);
        EXPECT_EQ(Read(*buffer, offset, span), GuestBytes(address, span));
        // The next case moves on to pages not uploaded yet; on the same ones nothing would be
        // dirty.
        address += span;
    }
}

TEST_F(BufferCacheTest, StreamCopiesAreImmediateWithBit14) {
    MakeCache();
    for (const bool immediate : {true, false}) {
        DisabledOptimizations disabled{immediate ? QueuedStreamCopiesBit : 0};
        const u64 address = GuestStart + (immediate ? 0x10000 : 0x20000);
        const auto [stream, offset] = cache->ObtainBuffer(address, 1000, false, false);
        ASSERT_EQ(stream, &cache->GetStreamBuffer());
        // Nothing has been submitted at this point, so the bytes are in the mapped memory only if
        // the copy was done during the call. In the queued case they are checked only after the
        // GPU has run.
        if (immediate) {
            const auto mapped = stream->MappedData().subspan(offset, 1000);
            EXPECT_EQ(std::vector<u8>(mapped.begin(), mapped.end()), GuestBytes(address, 1000));
        }
        EXPECT_EQ(Read(*stream, offset, 1000), GuestBytes(address, 1000));
    }
}

TEST_F(BufferCacheTest, ImageRequestsGetStagingOrTheArena) {
    MakeCache();
    u64 address = GuestStart + 0x3000;
    for (const u64 bits : {u64{0}, AsyncUploadsBit}) {
        for (const u64 size : {3_MiB + 5, 1_MiB - 1, u64{0}}) {
            SCOPED_TRACE(size);
            DisabledOptimizations disabled{bits};
            const auto [staging, offset] = cache->ObtainBufferForImage(address, static_cast<u32>(size));
            ASSERT_NE(staging, nullptr);
            EXPECT_EQ(staging->Type(), MemoryType::HostUncached);
            EXPECT_EQ(offset % GetInstance().GetProperties().limits.minStorageBufferOffsetAlignment, 0u);
            EXPECT_EQ(textures.calls.back().source, ReadbackSource::BufferForImage);
            // Size 0 still yields a staging buffer with an aligned offset, but there are no bytes
            // to compare.
            if (size > 0) {
                EXPECT_EQ(Read(*staging, offset, size), GuestBytes(address, size));
            }
            address += 4_MiB;
        }
    }
    // These 64 bytes lie before the ranges used by the loop. Once the GPU has written them,
    // staging filled from guest memory would be stale, so the image request must return the very
    // same buffer and offset.
    const auto [written, written_offset] = cache->ObtainBuffer(GuestStart, 64, true, false);
    EXPECT_EQ(cache->ObtainBufferForImage(GuestStart, 64), std::make_pair(written, written_offset));
}

TEST_F(BufferCacheTest, RandomRangesHoldTheGuestBytes) {
    MakeCache();
    // A fixed seed repeats the same requests in each run, so a failing address can be reproduced.
    std::mt19937_64 random{7};
    struct Request {
        u64 address;
        u32 size;
        BufferCache::Obtained obtained;
    };
    std::vector<Request> requests;
    u64 total = 0;
    for (int i = 0; i < 300; ++i) {
        // A third of the sizes go up to 256 KiB and the rest up to 20 KiB, which puts requests on
        // both sides of the 16 KiB stream limit. The + 1 rules out size 0, and the address is
        // drawn so that the range ends inside the window.
        const u32 size = static_cast<u32>(random() % (i % 3 == 0 ? 256_KiB : 20_KiB)) + 1;
        const u64 address = GuestStart + random() % (GuestWindow - size);
        requests.push_back({address, size, cache->ObtainBuffer(address, size, false, false)});
        ASSERT_NE(requests.back().obtained.first, nullptr);
        total += size;
    }
    auto* const readback = MakeBuffer(total, MemoryType::HostCached);
    u64 cursor = 0;
    // Copied out only after all 300 requests were made, so a later request that overwrote or moved
    // an earlier range would show up as wrong bytes.
    for (const Request& request : requests) {
        const vk::BufferCopy copy{request.obtained.second, cursor, request.size};
        runtime->CopyBuffer(request.obtained.first, readback, {&copy, 1});
        cursor += request.size;
    }
    const std::vector<u8> bytes = FinishAndRead(*readback);
    cursor = 0;
    for (const Request& request : requests) {
        const auto got = std::vector<u8>(bytes.begin() + static_cast<s64>(cursor),
                                         bytes.begin() + static_cast<s64>(cursor + request.size));
        ASSERT_EQ(got, GuestBytes(request.address, request.size))
            << std::hex << request.address << " + " << request.size;
        cursor += request.size;
    }
}

TEST_F(BufferCacheTest, DenseMigrationCarriesResidentBytes) {
    MakeCache();
    const u64 early = GuestStart + 1_MiB;
    const auto [old_arena, old_offset] = cache->ObtainBuffer(early, 64_KiB, false, false);
    ASSERT_NE(old_arena, nullptr);
    const u64 before = ZyrnStats::buffer_upload_bytes.load();
    // Across the first arena's end into the empty second arena.
    const u64 boundary = GuestStart + 256_MiB;
    // 8 KiB lie in the first arena and 12 KiB in the second. One buffer has to cover the whole
    // range, so both are merged into a 512 MiB arena that takes over both slots.
    const auto [merged, offset] = cache->ObtainBuffer(boundary - 8_KiB, 20_KiB, false, false);
    ASSERT_NE(merged, nullptr);
    EXPECT_NE(merged, old_arena);
    EXPECT_EQ(merged->CpuAddr(), GuestStart);
    EXPECT_EQ(merged->SizeBytes(), 512_MiB);
    EXPECT_EQ(offset, 256_MiB - 8_KiB);
    EXPECT_EQ(cache->ArenaAt(GuestStart >> 28), merged);
    EXPECT_EQ(cache->ArenaAt((GuestStart >> 28) + 1), merged);
    EXPECT_EQ(cache->ArenaBuffers().size(), 2u);
    EXPECT_NE(Log().find("Migrating arena"), std::string::npos);
    // Only the new range was uploaded: the early bytes came over on the GPU.
    EXPECT_EQ(ZyrnStats::buffer_upload_bytes.load() - before, 20_KiB);
    // The old offset still applies, because the merged arena starts at the same guest address as
    // the first.
    EXPECT_EQ(Read(*merged, old_offset, 64_KiB), GuestBytes(early, 64_KiB));
    const u64 base = merged->BufferDeviceAddress();
    // The entries must now point into the merged arena, for the carried-over page as well as for
    // the two on either side of the boundary; one still holding the old arena's address would send
    // shaders to the wrong buffer.
    EXPECT_EQ(PageTable(early >> 16, 1), std::vector<u64>{base + 1_MiB});
    EXPECT_EQ(PageTable((boundary >> 16) - 1, 2),
              (std::vector<u64>{base + 256_MiB - 64_KiB, base + 256_MiB}));
}

TEST_F(BufferCacheTest, BadRangesAreRefusedAndLoggedOncePerCause) {
    MakeCache();
    struct Case {
        u64 address;
        u32 size;
        const char* text;
    };
    // The first range ends 4 bytes past 2^40. The second wraps around 64 bits to a small end
    // address, which a plain comparison of the end would accept. The third is about 572 MiB, more
    // than two arenas of 256 MiB.
    const std::vector<Case> cases{
        {(u64{1} << 40) - 4, 8, "reaches past the guest address space"},
        {~u64{0} - 2, 16, "reaches past the guest address space"},
        {GuestStart + 100, 600'000'000, "spans more than two arenas"},
    };
    for (const Case& c : cases) {
        for (int repeat = 0; repeat < 2; ++repeat) {
            // The first round asks for writing, the second for reading; both are refused with a
            // null buffer.
            EXPECT_EQ(cache->ObtainBuffer(c.address, c.size, repeat == 0, false).first, nullptr);
        }
        EXPECT_NE(Log().find(c.text), std::string::npos) << c.text;
    }
    EXPECT_EQ(cache->ObtainBufferForImage((u64{1} << 40) - 4, 8).first, nullptr);
    const std::string log = Log();
    for (const char* text : {"reaches past the guest address space", "spans more than two arenas"}) {
        // First and last match coincide only if the text occurs once, although the address-space
        // cause was met five times: twice in each of two cases and once by the image request.
        EXPECT_EQ(log.find(text), log.rfind(text)) << text;
    }
    // A refusal comes before any arena is created.
    EXPECT_TRUE(cache->ArenaBuffers().empty());
}

// The empty subclass gives the test a suite name of its own, by which the parent test below starts
// it alone in a child process.
class BufferCacheSyncChild : public BufferCacheTest {};

// Uploads, GPU writes and reads of them, page-table writes, a migration and
// image requests in one submission, for the synchronisation validation.
TEST_F(BufferCacheSyncChild, MixedWorkload) {
    ZYRN_CHILD_ONLY();
    MakeCache();
    std::mt19937_64 random{11};
    auto* const readback = MakeBuffer(64_KiB, MemoryType::HostCached);
    for (int i = 0; i < 60; ++i) {
        const u32 size = static_cast<u32>(random() % 40_KiB) + 4;
        // Rounded down to 4 bytes, because a Vulkan buffer fill needs an offset and size that are
        // multiples of 4.
        const u64 address = GuestStart + (random() % (GuestWindow - size) & ~u64{3});
        const bool written = i % 4 == 0;
        const auto [buffer, offset] = cache->ObtainBuffer(address, size, written, false);
        ASSERT_NE(buffer, nullptr);
        if (written) {
            runtime->FillBuffer(buffer, offset & ~u64{3}, 4, 0x12345678);
        }
        // Each copy lands at offset 0 of the same readback buffer, so each overwrites the one
        // before and needs a barrier against it, a hazard the validation would report if it were
        // missing.
        const vk::BufferCopy copy{offset, 0, std::min<u64>(size, 64_KiB)};
        runtime->CopyBuffer(buffer, readback, {&copy, 1});
        if (i % 10 == 0) {
            // At i = 0, 20 and 40 the range was just written, so the image request is served from
            // the arena.
            cache->ObtainBufferForImage(address, size);
        }
    }
    // Crosses the first arena's end, which forces a merge while the earlier work is still recorded
    // and not yet finished.
    cache->ObtainBuffer(GuestStart + 256_MiB - 8_KiB, 20_KiB, true, false);
    cache->SynchronizeDmaBuffers();
    FinishAndRead(*readback);
}

TEST(BufferCacheSyncValidation, MixedWorkloadHasNoHazard) {
    // The layer setting comes from the environment, so it is given to a new process and leaves the
    // other tests as they are.
    const ChildResult result = RunTestInChild(
        "BufferCacheSyncChild.MixedWorkload",
        {{"VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // The exit code alone is not enough: GoogleTest also exits with 0 when no test matched or the
    // test was skipped. This line shows that one test really ran.
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

// Arenas of 128 MiB under a 525 MiB budget: merges chain up to 512 MiB.
class BufferCacheBudgetChild : public BufferCacheTest {};

TEST_F(BufferCacheBudgetChild, MergesStopAtTheBudget) {
    ZYRN_CHILD_ONLY();
    MakeCache();
    ASSERT_EQ(cache->ArenaSize(), 128_MiB);
    // Each request straddles the end of what is merged so far and adds one arena: 256, 384 and 512
    // MiB fit the 525 MiB budget, while the fourth merge would need 640 MiB.
    for (u64 arena = 1; arena <= 4; ++arena) {
        const u64 boundary = GuestStart + arena * 128_MiB;
        const auto [buffer, offset] = cache->ObtainBuffer(boundary - 4_KiB, 8_KiB, true, false);
        if (arena < 4) {
            ASSERT_NE(buffer, nullptr) << arena;
            EXPECT_EQ(buffer->SizeBytes(), (arena + 1) * 128_MiB);
        } else {
            // Running out of budget gives the caller a null buffer and a log line, not an abort.
            EXPECT_EQ(buffer, nullptr);
        }
    }
    EXPECT_NE(Log().find("the merged arena would pass the memory budget"), std::string::npos);
}

TEST(BufferCacheBudget, MergesStopAtTheBudget) {
    // The layer announces 600 MiB, and the cache's budget of 525 MiB is seven eighths of it.
    const ChildResult result = RunTestInChild(
        "BufferCacheBudgetChild.MergesStopAtTheBudget",
        WithTestLayer({{"ZYRN_TEST_LAYER_MEMORY_BUDGET", std::to_string(600_MiB) + ",0"}}));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

class BufferCacheStatsChild : public BufferCacheTest {};

// The report goes to standard output, which the validation check captures.
TEST_F(BufferCacheStatsChild, ReportsAfterFiveSeconds) {
    ZYRN_CHILD_ONLY();
    // The parent sets the variable to "1" or "0" for both runs, so there is a first character to
    // read.
    const bool on = std::getenv("ZYRN_BUFFER_STATS")[0] == '1';
    MakeCache();
    const auto requests = [&](int count) {
        for (int i = 0; i < count; ++i) {
            // The addresses repeat every 64 requests and stay within 4 KiB; at 64 bytes each
            // request takes the stream road.
            cache->ObtainBuffer(GuestStart + 64 * (i % 64), 64, false, false);
        }
    };
    requests(4095);
    cache->ObtainBuffer(GuestStart, 64_KiB, false, false);
    std::this_thread::sleep_for(std::chrono::milliseconds{5100});
    requests(4095);
    // More than five seconds have passed, but these are only 8191 requests. The next one is number
    // 8192, twice 4096, and brings the report: time alone does not trigger it.
    EXPECT_EQ(Log().find("Buffer stats ("), std::string::npos);
    requests(1);
    const std::string log = Log();
    // Comparing with `on` checks both runs: the text must be there when switched on and missing
    // when switched off.
    EXPECT_EQ(log.find("Buffer stats (") != std::string::npos, on) << log;
    // 8191 stream copies of 64 bytes and one arena request of 64 KiB.
    // The guest base moves under AddressSanitizer.
    EXPECT_EQ(log.find(fmt::format("  {:#012x}: ", GuestStart)) != std::string::npos, on) << log;
    EXPECT_EQ(log.find("hot window reuse distance in frames (1,2,3,4,5-8,9-16,17+): 0 0 0 0 0 0 0") !=
                  std::string::npos,
              on);
}

TEST(BufferCacheStats, ReportIsPrintedWhenSwitchedOn) {
    // The child makes the same requests for both values, so the switch alone decides whether a
    // report appears.
    for (const char* value : {"1", "0"}) {
        const ChildResult result = RunTestInChild("BufferCacheStatsChild.ReportsAfterFiveSeconds",
                                                  {{"ZYRN_BUFFER_STATS", value}});
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
    }
}

} // namespace

// CPU-side coherence of the buffer cache on lavapipe: CPU writes invalidate
// the pages they touch, CPU reads download what the GPU wrote around them.
// The GPU's writes are fills of the arena at ranges obtained as written; the
// guest bytes afterwards are checked against a copy of guest memory updated
// the way the download must update it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/zyrn_stats.h"
#include "support/child_process.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer_cache_fixture.h"

namespace memory_coherence_test {

using namespace ZyrnTest;

constexpr u64 Page = 4_KiB;
constexpr u32 Fill = 0x5eed1e55;

class MemoryCoherenceTest : public BufferCacheTest {
protected:
    void SetUp() override {
        BufferCacheTest::SetUp();
        cpu_model = GuestBytes(GuestStart, GuestWindow);
        gpu_model = cpu_model;
    }

    // The GPU writes `size` bytes at `address` (a multiple of 4): the range is
    // obtained as written and filled in the arena. The model takes the bytes
    // the download must bring back.
    void GpuWrite(u64 address, u32 size) {
        const auto [arena, offset] = cache->ObtainBuffer(address, size, true, false);
        ASSERT_NE(arena, nullptr);
        ASSERT_NE(arena, &cache->GetStreamBuffer());
        runtime->FillBuffer(arena, offset, size, Fill);
        for (u64 i = 0; i < size; i += 4) {
            std::memcpy(gpu_model.data() + (address - GuestStart) + i, &Fill, 4);
        }
    }
    // The guest bytes of [address, address + size) equal the GPU's where
    // `downloaded`, else the CPU's.
    void ExpectGuest(u64 address, u64 size, bool downloaded) {
        const auto& model = downloaded ? gpu_model : cpu_model;
        const u64 at = address - GuestStart;
        EXPECT_EQ(GuestBytes(address, size),
                  std::vector<u8>(model.begin() + at, model.begin() + at + size))
            << std::hex << address;
    }
    u32 WriteWatchers(u64 address) {
        return pages->recorder->State(address >> 12).write_watchers;
    }
    u32 ReadWatchers(u64 address) {
        return pages->recorder->State(address >> 12).read_watchers;
    }

    // Guest memory before any download, and as downloads must leave it.
    std::vector<u8> cpu_model;
    std::vector<u8> gpu_model;
};

TEST_F(MemoryCoherenceTest, InvalidationUnwatchesOnlyWatchedPagesAndReuploadsThem) {
    MakeCache();
    const auto page = [](u64 index) { return GuestStart + index * Page; };
    // Pages 8 to 13 are uploaded and watched (large enough for the arena).
    ASSERT_NE(cache->ObtainBuffer(page(8), 6 * Page, false, false).first, nullptr);
    const s64 faults = ZyrnStats::tracker_faults.load();
    const u64 uploaded = ZyrnStats::buffer_upload_bytes.load();
    // Pages 12 to 15: two were watched, two never were.
    cache->InvalidateMemory(page(12) + 100, 3 * Page, false);
    EXPECT_EQ(ZyrnStats::tracker_faults.load() - faults, 2);
    for (u64 index = 8; index < 14; ++index) {
        EXPECT_EQ(WriteWatchers(page(index)), index < 12 ? 1u : 0u) << index;
    }
    EXPECT_TRUE(cache->IsRegionCpuModified(page(12), 2 * Page));
    EXPECT_FALSE(cache->IsRegionCpuModified(page(8), 4 * Page));
    // The next use uploads exactly the two invalidated pages.
    ASSERT_NE(cache->ObtainBuffer(page(8), 6 * Page, false, false).first, nullptr);
    EXPECT_EQ(ZyrnStats::buffer_upload_bytes.load() - uploaded, 2 * Page);
    // Writes to a page that is no longer watched are no faults.
    cache->InvalidateMemory(page(15), 8, false);
    cache->InvalidateMemory(page(15), 8, false);
    EXPECT_EQ(ZyrnStats::tracker_faults.load() - faults, 2);
    // Size 0 and never-used regions change nothing.
    cache->InvalidateMemory(page(8), 0, false);
    cache->InvalidateMemory(GuestStart + 40_MiB, 2 * Page, false);
    EXPECT_EQ(ZyrnStats::tracker_faults.load() - faults, 2);
    EXPECT_FALSE(cache->IsRegionCpuModified(page(8), 4 * Page));
}

TEST_F(MemoryCoherenceTest, ReadsDownloadTheWindowAroundThem) {
    MakeCache();
    // Written ranges before, inside and after the window of a read at 1 MiB +
    // 200 KiB, which is [1 MiB, 1.5 MiB).
    const u64 base = GuestStart + 4_MiB;
    GpuWrite(base + 1_MiB - 8_KiB, 16_KiB);
    GpuWrite(base + 1_MiB + 64_KiB, 100);
    GpuWrite(base + 1_MiB + 300_KiB, 20_KiB);
    GpuWrite(base + 1_MiB + 512_KiB + 4_KiB, 64);
    scheduler->Finish();
    cache->ReadMemory(base + 1_MiB + 200_KiB, 8, false, true);
    // The interval straddling the window's start comes back only inside it.
    ExpectGuest(base + 1_MiB - 8_KiB, 8_KiB, false);
    ExpectGuest(base + 1_MiB, 512_KiB, true);
    ExpectGuest(base + 1_MiB + 512_KiB, 8_KiB, false);
    EXPECT_TRUE(cache->IsRegionGpuModified(base + 1_MiB - 4_KiB, 1));
    EXPECT_FALSE(cache->IsRegionGpuModified(base + 1_MiB, 512_KiB));
    EXPECT_TRUE(cache->IsRegionGpuModified(base + 1_MiB + 516_KiB, 1));
    const auto& written = cache->GpuWrittenRanges().set;
    ASSERT_EQ(written.iterative_size(), 2u);
    EXPECT_EQ(written.begin()->lower(), base + 1_MiB - 8_KiB);
    EXPECT_EQ(written.begin()->upper(), base + 1_MiB);
    // A read larger than the window downloads all of it.
    GpuWrite(base + 2_MiB + 700_KiB, 32);
    cache->ReadMemory(base + 2_MiB + 100_KiB, 700_KiB, false, true);
    ExpectGuest(base + 2_MiB + 700_KiB, 32, true);
}

TEST_F(MemoryCoherenceTest, AReadNearTheArenasEndDownloadsItsLast512KiB) {
    MakeCache();
    const VideoCore::Buffer* const arena = cache->GetArena(GuestStart >> cache->SparsePageBits(),
                                                           GuestStart >> cache->SparsePageBits());
    ASSERT_NE(arena, nullptr);
    // Past the guest window: the GPU's writes are tracked, not backed.
    const u64 end = arena->CpuAddr() + arena->SizeBytes();
    for (const u64 address : {end - 512_KiB - 4_KiB, end - 512_KiB, end - 4_KiB}) {
        ASSERT_EQ(cache->ObtainBuffer(address, 4_KiB, true, false).first, arena);
    }
    cache->ReadMemory(end - 100_KiB, 8, false, true);
    EXPECT_TRUE(cache->IsRegionGpuModified(end - 512_KiB - 4_KiB, 4_KiB));
    EXPECT_FALSE(cache->IsRegionGpuModified(end - 512_KiB, 512_KiB));
    ASSERT_EQ(cache->GpuWrittenRanges().set.iterative_size(), 1u);
    EXPECT_EQ(cache->GpuWrittenRanges().set.begin()->upper(), end - 512_KiB);
}

TEST_F(MemoryCoherenceTest, DownloadsCopyOnlyWrittenBytesOfGpuModifiedPages) {
    MakeCache();
    const u64 address = GuestStart + 2_MiB;
    const u64 page = address >> cache->SparsePageBits();
    const VideoCore::Buffer* const arena = cache->GetArena(page, page);
    ASSERT_NE(arena, nullptr);
    ASSERT_TRUE(cache->EnsureResident(arena, page, page));
    // GPU-modified, but no written bytes: nothing to copy or wait for, the
    // bits stay.
    cache->SynchronizeMemory(arena, address, 64, true, false);
    scheduler->Finish();
    const u64 tick = scheduler->CurrentTick();
    cache->DownloadMemory(arena, address, Page);
    EXPECT_EQ(scheduler->CurrentTick(), tick);
    EXPECT_TRUE(cache->IsRegionGpuModified(address, 1));
    // Two intervals of one run, of 12 and 100 bytes, both come back whole and
    // nothing else of the page changes.
    GpuWrite(address + 256, 12);
    GpuWrite(address + 1024, 100);
    scheduler->Finish();
    cache->DownloadMemory(arena, address, Page);
    ExpectGuest(address, Page, true);
    EXPECT_FALSE(cache->IsRegionGpuModified(address, 1));
    EXPECT_TRUE(cache->GpuWrittenRanges().set.empty());
}

TEST_F(MemoryCoherenceTest, ReadsOffTheGpuThreadRunOnTheCommandProcessor) {
    auto liverpool = std::make_unique<AmdGpu::Liverpool>();
    MakeCache(nullptr, liverpool.get());
    const u64 address = GuestStart + 6_MiB;
    GpuWrite(address, 4_KiB);
    scheduler->Finish();
    cache->ReadMemory(address + 16, 8, true, false);
    // The download ran before the call returned.
    ExpectGuest(address, 4_KiB, true);
    EXPECT_FALSE(cache->IsRegionGpuModified(address, 1));
    EXPECT_TRUE(cache->IsRegionCpuModified(address, 1));
    scheduler->Finish();
    liverpool.reset();
}

class MemoryCoherenceChild : public MemoryCoherenceTest {};

// With readbacks on, a CPU write into GPU-written memory brings the GPU's
// bytes back before the pages become the CPU's; off, it only marks them.
TEST_F(MemoryCoherenceChild, CpuWriteIntoGpuWrittenPages) {
    ZYRN_CHILD_ONLY();
    const int mode = std::atoi(std::getenv("EXPECTED_MODE"));
    MakeCache();
    const u64 address = GuestStart + 12_MiB;
    GpuWrite(address, 2 * Page);
    scheduler->Finish();
    if (mode == 2) {
        EXPECT_EQ(ReadWatchers(address), 1u);
    }
    cache->InvalidateMemory(address + 100, 8, true);
    ExpectGuest(address, 2 * Page, mode != 0);
    EXPECT_TRUE(cache->IsRegionCpuModified(address, 1));
    EXPECT_EQ(cache->IsRegionGpuModified(address, 2 * Page), mode == 0);
    EXPECT_EQ(WriteWatchers(address), 0u);
    if (mode == 2) {
        // Read watches go with the GPU-modified state.
        EXPECT_EQ(ReadWatchers(address), 0u);
    }
}

TEST(MemoryCoherence, ReadbacksModeDecidesWhetherCpuWritesDownload) {
    // {ZYRN_READBACKS, mode it gives}
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "1"}, {"0", "0"}, {"abc", "0"}, {"1", "1"}, {"2", "2"}};
    for (const auto& [value, mode] : cases) {
        SCOPED_TRACE(value.value_or("unset"));
        const ChildResult child =
            RunTestInChild("MemoryCoherenceChild.CpuWriteIntoGpuWrittenPages",
                           {{"ZYRN_READBACKS", value}, {"EXPECTED_MODE", mode}});
        EXPECT_EQ(child.exit_code, 0) << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    }
}

// A write fault at 0x52345 past an arena's start, in 2 MiB of uploaded and
// watched pages with one GPU-modified page in them: the clean watched pages
// of the window lose their watches, every other page keeps its own.
TEST_F(MemoryCoherenceChild, WriteFaultWindow) {
    ZYRN_CHILD_ONLY();
    const u64 window = std::strtoull(std::getenv("EXPECTED_WINDOW"), nullptr, 10);
    MakeCache();
    ASSERT_NE(cache->ObtainBuffer(GuestStart, 2_MiB, false, false).first, nullptr);
    const u64 gpu_page = GuestStart + 0x44000;
    GpuWrite(gpu_page, 4);
    scheduler->Finish();
    const u64 fault = GuestStart + 0x52345;
    cache->ExtendWriteFault(fault);
    const u64 base = fault & ~(std::max<u64>(window, 1) - 1);
    for (u64 page = GuestStart; page < GuestStart + 2_MiB; page += Page) {
        const bool widened = window > 0 && page >= base && page < base + window &&
                             page != gpu_page;
        ASSERT_EQ(WriteWatchers(page), widened ? 0u : 1u) << std::hex << page;
        ASSERT_EQ(cache->IsRegionCpuModified(page, 1), widened) << std::hex << page;
    }
    // Widening again finds nothing left to do; a never-used region is left
    // alone. Neither touches a watch.
    const std::size_t protections = pages->recorder->calls.size();
    cache->ExtendWriteFault(fault);
    cache->ExtendWriteFault(GuestStart + 40_MiB);
    EXPECT_EQ(pages->recorder->calls.size(), protections);
}

TEST(MemoryCoherence, WriteFaultsWidenToTheConfiguredWindow) {
    // {ZYRN_FAULT_WINDOW, window in bytes (0: no widening)}
    const std::vector<std::pair<std::optional<std::string>, u64>> cases = {
        {std::nullopt, 256_KiB}, {"300", 512_KiB}, {"2000", 1_MiB},
        {"5", 8_KiB},            {"4", 0},         {"abc", 0}};
    for (const auto& [value, window] : cases) {
        SCOPED_TRACE(value.value_or("unset"));
        const ChildResult child =
            RunTestInChild("MemoryCoherenceChild.WriteFaultWindow",
                           {{"ZYRN_FAULT_WINDOW", value}, {"EXPECTED_WINDOW", std::to_string(window)}});
        EXPECT_EQ(child.exit_code, 0) << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    }
}

} // namespace memory_coherence_test

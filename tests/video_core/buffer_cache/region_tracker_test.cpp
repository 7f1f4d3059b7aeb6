#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/zyrn_stats.h"
#include "core/runtime.h"
#include "engine_state.h"
#include "guest_memory.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"
#include "video_core/buffer_cache/region_tracker.h"
#include "video_core/recording_page_protection.h"

namespace region_tracker_test {

using Common::BitArray;
using VideoCore::RegionManager;
using VideoCore::RegionTracker;

constexpr u64 Page = VideoCore::TrackedPageBytes;
constexpr u64 Region = VideoCore::TrackedBlockBytes;
constexpr u64 Base = StandinEngine::GuestBase + 0x4000'0000;
constexpr s64 Second = 1'000'000'000;
constexpr u64 HotPagesBit = u64{1} << 15;

s64 g_now = 0;
s64 FakeClock() {
    return g_now;
}

// A region tracker whose page manager records instead of protecting, so that
// its watch counts can be compared with the region state.
class RegionTrackerTest : public ::testing::Test {
protected:

    // Every page is watched for writes exactly when its write_unwatched bit
    // is clear, for reads when its read_unwatched bit is clear; and the
    // write watches follow cpu_modified.
    void ExpectWatchesFollowState(const RegionManager& region) {
        EXPECT_TRUE(region.write_unwatched == region.cpu_modified);
        for (u32 page = 0; page < VideoCore::PagesPerBlock; ++page) {
            const VideoCore::PageState& state = recorder->State((region.cpu_addr >> 12) + page);
            ASSERT_EQ(state.write_watchers, region.write_unwatched.Test(page) ? 0u : 1u) << page;
            ASSERT_EQ(state.read_watchers, region.read_unwatched.Test(page) ? 0u : 1u) << page;
        }
    }

    // As synchronisation does for the pages [first, end) of a request.
    void Upload(RegionManager& region, u32 first, u32 end) {
        std::scoped_lock lock{region.lock};
        region.cpu_modified.ClearRange(first, end);
        region.RefreshHotPages(first, end);
        region.SynchronizeWriteWatches();
    }
    // As CPU-write invalidation does for a write fault on one page.
    void WriteFault(RegionManager& region, u32 page) {
        std::scoped_lock lock{region.lock};
        region.CountWriteFaults(page, page + 1);
        region.cpu_modified.SetRange(page, page + 1);
        region.SynchronizeWriteWatches();
    }

    ZyrnTest::RecordingPageManager recording{Base, 8 * Region};
    ZyrnTest::RecordingProtection* recorder = recording.recorder;
    std::unique_ptr<RegionTracker> tracker =
        std::make_unique<RegionTracker>(recording.manager, FakeClock);
};

TEST_F(RegionTrackerTest, RegionsStartCpuModifiedAndUnwatched) {
    EXPECT_EQ(tracker->FindRegion(Base + Region + 5), nullptr);
    RegionManager* region = tracker->GetOrCreateRegion(Base + Region + 5);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(tracker->FindRegion(Base + 2 * Region - 1), region);
    EXPECT_EQ(tracker->GetOrCreateRegion(Base + Region), region);
    EXPECT_EQ(region->cpu_addr, Base + Region);
    EXPECT_TRUE(region->cpu_modified == BitArray::AllSet());
    EXPECT_TRUE(region->gpu_modified.None());
    EXPECT_TRUE(region->write_unwatched == BitArray::AllSet());
    EXPECT_TRUE(region->read_unwatched == BitArray::AllSet());
    EXPECT_EQ(region->hot_count, 0u);
    EXPECT_TRUE(region->hot_pages.None());
    EXPECT_EQ(region->fault_counts, (std::array<u8, VideoCore::PagesPerBlock>{}));
    // Synchronising a fresh region changes no watch.
    {
        std::scoped_lock lock{region->lock};
        region->SynchronizeWriteWatches();
    }
    EXPECT_TRUE(recorder->calls.empty());

    // Records come 32 at a time; every one starts the same way.
    std::vector<RegionManager*> seen{region};
    for (u64 i = 2; i < 40; ++i) {
        RegionManager* other = tracker->GetOrCreateRegion(Base + i * Region);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), other), 0);
        EXPECT_EQ(other->cpu_addr, Base + i * Region);
        EXPECT_TRUE(other->cpu_modified == BitArray::AllSet());
        EXPECT_TRUE(other->write_unwatched == BitArray::AllSet());
        seen.push_back(other);
    }
}

TEST_F(RegionTrackerTest, AddressesBeyondTheTrackedSpaceHaveNoRegion) {
    constexpr u64 Limit = VideoCore::GuestAddressLimit;
    ZyrnTest::StderrCapture capture;
    EXPECT_EQ(tracker->GetOrCreateRegion(Limit), nullptr);
    EXPECT_EQ(tracker->FindRegion(Limit + Region), nullptr);
    EXPECT_NE(capture.Text().find("Refusing memory region 0x10000000000 + 0x1 beyond the tracked "
                                  "address space"),
              std::string::npos)
        << capture.Text();
    EXPECT_NE(tracker->GetOrCreateRegion(Limit - 1), nullptr);
}

TEST(RegionTrackerPieces, RequestsAreCutAtRegionBoundaries) {
    using Piece = std::tuple<u64, u32, u32>;
    struct Case {
        u64 address;
        u64 size;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        // Ending exactly on a region boundary touches that region only.
        {Base + Region - 2 * Page, 2 * Page, {{Base, 1022, 1024}}},
        // One byte at the last byte of a region: page 1023 only.
        {Base + Region - 1, 1, {{Base, 1023, 1024}}},
        {Base + Region - 8, 16, {{Base, 1023, 1024}, {Base + Region, 0, 1}}},
        {Base + 100, 5000, {{Base, 0, 2}}},
        {Base + Region, 2 * Region + Page,
         {{Base + Region, 0, 1024}, {Base + 2 * Region, 0, 1024}, {Base + 3 * Region, 0, 1}}},
        {Base, 0, {}},
        {VideoCore::GuestAddressLimit - Page, 2 * Page, {}},
    };
    for (const Case& c : cases) {
        std::vector<Piece> pieces;
        RegionTracker::ForEachPiece(c.address, c.size, [&](u64 region, u32 first, u32 end) {
            pieces.emplace_back(region, first, end);
        });
        EXPECT_EQ(pieces, c.pieces) << std::hex << c.address << " + " << c.size;
    }
}

// Uploads, CPU writes and both at once: after every step the write watches
// are exactly the clean pages.
TEST_F(RegionTrackerTest, WriteWatchesFollowCpuModified) {
    RegionManager& region = *tracker->GetOrCreateRegion(Base);
    Upload(region, 10, 20);
    ExpectWatchesFollowState(region);
    EXPECT_EQ(recorder->calls, (std::vector<ZyrnTest::ProtectCall>{
                                   {Base + 10 * Page, 10 * Page, Core::MemoryPermission::Read}}));

    const u64 faults = ZyrnStats::tracker_faults;
    {
        // Pages 8 and 9 were never watched: only 10 and 11 count.
        std::scoped_lock lock{region.lock};
        region.CountWriteFaults(8, 12);
        region.cpu_modified.SetRange(8, 12);
        region.SynchronizeWriteWatches();
    }
    EXPECT_EQ(ZyrnStats::tracker_faults - faults, 2u);
    ExpectWatchesFollowState(region);

    {
        // One synchronisation that both watches and unwatches.
        std::scoped_lock lock{region.lock};
        region.cpu_modified.ClearRange(0, 5);
        region.cpu_modified.SetRange(15, 17);
        region.cpu_modified.ClearRange(600, 700);
        region.SynchronizeWriteWatches();
    }
    ExpectWatchesFollowState(region);
    Upload(region, 0, 1024);
    ExpectWatchesFollowState(region);
    for (u32 page : {0u, 511u, 1023u}) {
        WriteFault(region, page);
        ExpectWatchesFollowState(region);
    }
}

// Read-watch mode: GPU-modified pages are read-watched, and stop being so
// once they are no longer GPU-modified.
TEST_F(RegionTrackerTest, ReadWatchesFollowGpuModified) {
    RegionManager& region = *tracker->GetOrCreateRegion(Base + Region);
    Upload(region, 0, 1024);
    std::scoped_lock lock{region.lock};
    region.gpu_modified.SetRange(100, 104);
    region.gpu_modified.SetRange(900, 901);
    recorder->calls.clear();
    region.SynchronizeReadWatches();
    EXPECT_TRUE(region.read_unwatched == ~region.gpu_modified);
    ExpectWatchesFollowState(region);
    EXPECT_EQ(recorder->calls.back().perms, Core::MemoryPermission::None);

    region.gpu_modified.ClearRange(100, 102);
    region.SynchronizeReadWatches();
    EXPECT_TRUE(region.read_unwatched == ~region.gpu_modified);
    ExpectWatchesFollowState(region);
    // Pages 100 and 101 are back to write watching only.
    EXPECT_EQ(recorder->calls.back(),
              (ZyrnTest::ProtectCall{Base + Region + 100 * Page, 2 * Page,
                                     Core::MemoryPermission::Read}));
}

// Bodies that depend on ZYRN_HOT_PAGES, read once: run in child processes.
class HotPagesChild : public RegionTrackerTest {};

TEST_F(HotPagesChild, ThirdFaultPromotesForTwentySeconds) {
    ZYRN_CHILD_ONLY();
    RegionManager& region = *tracker->GetOrCreateRegion(Base);
    constexpr u32 Hot = 7;
    const s64 hot_gauge = ZyrnStats::hot_pages;
    g_now = 1000;
    for (int fault = 1; fault <= 2; ++fault) {
        Upload(region, 0, 16);
        WriteFault(region, Hot);
        EXPECT_EQ(region.fault_counts[Hot], fault);
        EXPECT_EQ(region.hot_count, 0u);
    }
    Upload(region, 0, 16);
    {
        // Faults counted before the page is marked: promoted once.
        std::scoped_lock lock{region.lock};
        region.CountWriteFaults(Hot, Hot + 1);
        region.CountWriteFaults(Hot, Hot + 1);
    }
    EXPECT_TRUE(region.hot_pages.Test(Hot));
    EXPECT_EQ(region.hot_count, 1u);
    EXPECT_EQ(region.hot_since, 1000);
    EXPECT_EQ(ZyrnStats::hot_pages - hot_gauge, 1);
    WriteFault(region, Hot);

    // Exactly 20 s later the page is still hot: it stays CPU-modified and
    // unwatched through uploads, while its neighbours are watched again.
    g_now = 1000 + 20 * Second;
    Upload(region, 0, 16);
    EXPECT_TRUE(region.cpu_modified.Test(Hot));
    EXPECT_FALSE(region.cpu_modified.Test(Hot + 1));
    ExpectWatchesFollowState(region);
    // A second page promoted later keeps the set's start time.
    for (int fault = 0; fault < 3; ++fault) {
        WriteFault(region, 9);
        Upload(region, 9, 10);
    }
    EXPECT_EQ(region.hot_count, 2u);
    EXPECT_EQ(region.hot_since, 1000);

    // Past 20 s the next upload forgets the hot set and watches the pages.
    g_now = 1000 + 20 * Second + 1;
    Upload(region, 0, 16);
    EXPECT_EQ(region.hot_count, 0u);
    EXPECT_TRUE(region.hot_pages.None());
    EXPECT_EQ(region.fault_counts, (std::array<u8, VideoCore::PagesPerBlock>{}));
    EXPECT_EQ(ZyrnStats::hot_pages, hot_gauge);
    EXPECT_FALSE(region.cpu_modified.Test(Hot));
    ExpectWatchesFollowState(region);
}

TEST_F(HotPagesChild, OffOrBit15LeavesFaultCountsAlone) {
    ZYRN_CHILD_ONLY();
    const bool switched_on = RegionManager::HotPagesEnabled();
    RegionManager& region = *tracker->GetOrCreateRegion(Base);
    if (switched_on) {
        __atomic_fetch_or(&runtime_disabled_optimizations, HotPagesBit, __ATOMIC_RELAXED);
    }
    const u64 faults = ZyrnStats::tracker_faults;
    for (int fault = 0; fault < 4; ++fault) {
        Upload(region, 0, 16);
        WriteFault(region, 3);
    }
    EXPECT_EQ(ZyrnStats::tracker_faults - faults, 4u);
    EXPECT_EQ(region.fault_counts[3], 0u);
    EXPECT_EQ(region.hot_count, 0u);
    if (!switched_on) {
        return;
    }
    // Bit 15 set later expires a hot set at the next upload.
    __atomic_fetch_and(&runtime_disabled_optimizations, ~HotPagesBit, __ATOMIC_RELAXED);
    for (int fault = 0; fault < 3; ++fault) {
        Upload(region, 0, 16);
        WriteFault(region, 3);
    }
    ASSERT_EQ(region.hot_count, 1u);
    __atomic_fetch_or(&runtime_disabled_optimizations, HotPagesBit, __ATOMIC_RELAXED);
    Upload(region, 0, 16);
    EXPECT_EQ(region.hot_count, 0u);
    EXPECT_EQ(ZyrnStats::hot_pages, 0);
    ExpectWatchesFollowState(region);
}

TEST(HotPages, PromotionWithTheSwitchOn) {
    const auto result = ZyrnTest::RunTestInChild("HotPagesChild.ThirdFaultPromotesForTwentySeconds",
                                                 {{"ZYRN_HOT_PAGES", "1"}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

TEST(HotPages, OnlyALeadingOneSwitchesThemOn) {
    const std::optional<std::string> values[] = {std::nullopt, "", "0", "y", "1", "10"};
    for (const auto& value : values) {
        const auto result = ZyrnTest::RunTestInChild("HotPagesChild.OffOrBit15LeavesFaultCountsAlone",
                                                     {{"ZYRN_HOT_PAGES", value}});
        EXPECT_EQ(result.exit_code, 0) << value.value_or("unset") << "\n" << result.output;
    }
}

} // namespace region_tracker_test

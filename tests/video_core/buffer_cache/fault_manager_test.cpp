// The fault buffer on lavapipe: bits set by a transfer stand in for shaders
// that found pages without page-table entries; after the parser pass and its
// callback, exactly those pages are resident and logged once each.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/buffer_cache/buffer_cache_fixture.h"

namespace {

using namespace ZyrnTest;

class FaultManagerTest : public BufferCacheTest {
protected:
    // Sets the fault bits of the sparse pages `first + offset` for each offset,
    // as shaders would, before any later pass.
    void SetFaultBits(u64 first, const std::vector<u64>& offsets) {
        const u64 page0 = first >> cache->SparsePageBits();
        const u64 low = (page0 + *std::ranges::min_element(offsets)) / 32;
        const u64 high = (page0 + *std::ranges::max_element(offsets)) / 32;
        std::vector<u32> words(high - low + 1);
        for (const u64 offset : offsets) {
            const u64 page = page0 + offset;
            words[page / 32 - low] |= u32{1} << (page % 32);
        }
        const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
        const vk::Buffer fault_buffer = cache->FaultBuffer().Handle();
        cmdbuf.updateBuffer(fault_buffer, low * 4, words.size() * 4, words.data());
        const vk::BufferMemoryBarrier2 barrier{
            vk::PipelineStageFlagBits2::eTransfer,     vk::AccessFlagBits2::eTransferWrite,
            vk::PipelineStageFlagBits2::eAllCommands,
            vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite,
            VK_QUEUE_FAMILY_IGNORED,                   VK_QUEUE_FAMILY_IGNORED,
            fault_buffer,                              0,
            VK_WHOLE_SIZE};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, barrier, {}});
    }
    // Runs everything recorded, then the callbacks it completed.
    void FinishAndCallBack() {
        scheduler->Finish();
        scheduler->PopPendingOperations();
    }
    u64 ResidentPages() const {
        u64 pages = 0;
        for (const auto& range : cache->ResidentRanges()) {
            pages += range.end_page - range.first_page;
        }
        return pages;
    }
    std::size_t FaultLines() const {
        const std::string log = Log();
        std::size_t lines = 0;
        for (std::size_t at = log.find("Accessed non-GPU cached memory at ");
             at != std::string::npos;
             at = log.find("Accessed non-GPU cached memory at ", at + 1)) {
            ++lines;
        }
        return lines;
    }
};

TEST_F(FaultManagerTest, FaultedPagesBecomeResidentOnceTheGpuRanThePass) {
    MakeCache();
    // No bits: nothing is obtained.
    cache->ProcessFaultBuffer();
    FinishAndCallBack();
    EXPECT_TRUE(cache->ResidentRanges().empty());
    EXPECT_EQ(FaultLines(), 0u);

    // Pages 5, 6 and 9: two ranges, three lines.
    SetFaultBits(GuestStart, {5, 6, 9});
    cache->ProcessFaultBuffer();
    FinishAndCallBack();
    const u64 page0 = GuestStart >> cache->SparsePageBits();
    ASSERT_EQ(cache->ResidentRanges().size(), 2u);
    EXPECT_EQ(cache->ResidentRanges()[0].first_page, page0 + 5);
    EXPECT_EQ(cache->ResidentRanges()[0].end_page, page0 + 7);
    EXPECT_EQ(cache->ResidentRanges()[1].first_page, page0 + 9);
    EXPECT_EQ(cache->ResidentRanges()[1].end_page, page0 + 10);
    EXPECT_EQ(FaultLines(), 3u);
    EXPECT_NE(Log().find(fmt::format("Accessed non-GPU cached memory at {:#x}",
                                     GuestStart + 9 * cache->SparsePageSize())),
              std::string::npos);
    // The pass cleared the bits: another finds nothing.
    cache->ProcessFaultBuffer();
    FinishAndCallBack();
    EXPECT_EQ(FaultLines(), 3u);
}

TEST_F(FaultManagerTest, ANinthPassWaitsForTheFirstAndRunsItsCallback) {
    MakeCache();
    SetFaultBits(GuestStart, {3});
    for (int pass = 0; pass < 8; ++pass) {
        cache->ProcessFaultBuffer();
    }
    EXPECT_TRUE(cache->ResidentRanges().empty());
    cache->ProcessFaultBuffer();
    ASSERT_EQ(cache->ResidentRanges().size(), 1u);
    EXPECT_EQ(FaultLines(), 1u);
    FinishAndCallBack();
}

TEST_F(FaultManagerTest, ASlotHoldsAtMost1023Pages) {
    // 1500 faulted pages need 94 MiB of guest memory.
    constexpr u64 Window = 128_MiB;
    ASSERT_TRUE(StandinEngine::MapGuest(GuestStart + GuestWindow, Window - GuestWindow, true));
    pages = std::make_unique<RecordingPageManager>(GuestStart, Window);
    MakeCache();
    std::vector<u64> offsets(1500);
    for (u64 i = 0; i < offsets.size(); ++i) {
        offsets[i] = i;
    }
    SetFaultBits(GuestStart, offsets);
    cache->ProcessFaultBuffer();
    FinishAndCallBack();
    EXPECT_EQ(ResidentPages(), 1023u);
    EXPECT_EQ(FaultLines(), 1023u);
    // The dropped pages were cleared too: they fault again only when a
    // shader meets them again.
    cache->ProcessFaultBuffer();
    FinishAndCallBack();
    EXPECT_EQ(ResidentPages(), 1023u);
}

} // namespace

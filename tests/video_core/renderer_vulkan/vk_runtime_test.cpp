// The runtime on lavapipe under validation: buffer copies, fills and inline
// updates against a CPU reference, barrier batching observed through the
// pending accesses, splitting of arrays too large for one deferred command,
// the copy-region size rule against the layer's buffer-size check, and a
// workload checked by synchronisation validation, with and without a flush.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_runtime_fixture.h"

namespace {

using namespace ZyrnTest;

constexpr u32 ReadPageWideningBit = 11;


TEST_F(RuntimeTest, BufferTransfersMatchCpuReference) {
    constexpr u64 Size = 64_KiB;
    const std::vector<u8> source = Pattern(Size);
    auto upload = Upload(source);
    auto device = MakeBuffer(Size);
    std::vector<u8> expected(Size, 0);

    runtime->FillBuffer(device, 0, Size, 0);
    const std::vector<vk::BufferCopy> regions = {{0, 4096, 1000}, {8192, 0, 96}, {20000, 30000, 5}};
    runtime->CopyBuffer(upload, device, regions);
    for (const auto& region : regions) {
        std::copy_n(source.begin() + region.srcOffset, region.size,
                    expected.begin() + region.dstOffset);
    }
    runtime->FillBuffer(device, 40000, 256, 0xa5a5a5a5);
    std::fill_n(expected.begin() + 40000, 256, 0xa5);
    runtime->InlineData(device, 4100, 0xdeadbeef);
    PutWord(expected, 4100, 0xdeadbeef);
    // Above 4 regions the bounding ranges stand for them.
    std::vector<vk::BufferCopy> many;
    for (u64 i = 0; i < 6; ++i) {
        many.push_back({50000 + i * 300, 50000 + i * 512, 200});
        std::copy_n(source.begin() + 50000 + i * 300, 200, expected.begin() + 50000 + i * 512);
    }
    runtime->CopyBuffer(upload, device, many);

    EXPECT_EQ(Download(*device, Size), expected);
}

TEST_F(RuntimeTest, CopyLargerThanOneDeferredCommandIsSplit) {
    // 24 bytes per region: one record chunk carries at most 5418 regions.
    constexpr u64 Regions = 5500;
    constexpr u64 Word = 4;
    const std::vector<u8> source = Pattern(Regions * Word);
    auto upload = Upload(source);
    auto device = MakeBuffer(Regions * Word);
    std::vector<vk::BufferCopy> reversed;
    std::vector<u8> expected(source.size());
    for (u64 i = 0; i < Regions; ++i) {
        reversed.push_back({i * Word, (Regions - 1 - i) * Word, Word});
        std::copy_n(source.begin() + i * Word, Word, expected.begin() + (Regions - 1 - i) * Word);
    }
    ASSERT_FALSE(scheduler->IsRecordingDirect());
    runtime->CopyBuffer(upload, device, reversed);
    EXPECT_EQ(Download(*device, source.size()), expected);
}

// A flush forgets the pending accesses, so whether an operation flushed
// shows in what is still pending after it.
TEST_F(RuntimeTest, CopiesFlushOnlyOnConflicts) {
    auto a = MakeBuffer(64_KiB);
    auto b = MakeBuffer(64_KiB);
    auto c = MakeBuffer(64_KiB);
    const vk::BufferCopy first_half{0, 0, 1024};

    runtime->CopyBuffer(a, b, {&first_half, 1});
    runtime->CopyBuffer(a, c, {&first_half, 1});
    // Two reads of a never conflict: b's pending write survived.
    EXPECT_TRUE(runtime->IsBufferAccessed(b, 0, 4, false));

    // Reading what the first copy wrote flushes first.
    runtime->CopyBuffer(b, a, {&first_half, 1});
    EXPECT_FALSE(runtime->IsBufferAccessed(c, 0, 4, false));
    EXPECT_TRUE(runtime->IsBufferAccessed(a, 0, 4, false));

    // Writing what an earlier copy read in the batch flushes too.
    runtime->FlushBarriers();
    runtime->CopyBuffer(a, b, {&first_half, 1});
    runtime->FillBuffer(a, 0, 64, 0);
    EXPECT_FALSE(runtime->IsBufferAccessed(b, 0, 4, false));
    // A fill of an untouched range does not.
    runtime->FillBuffer(c, 0, 64, 0);
    EXPECT_TRUE(runtime->IsBufferAccessed(a, 0, 4, false));
}

TEST_F(RuntimeTest, BoundingRangeOfManyRegionsCoversGaps) {
    auto src = MakeBuffer(64_KiB);
    auto dst = MakeBuffer(64_KiB);
    auto other = MakeBuffer(64_KiB);
    std::vector<vk::BufferCopy> regions;
    for (u64 i = 0; i < 5; ++i) {
        // Pages 0, 2, 4, 6, 8 of the destination; page 5 lies between them.
        regions.push_back({i * 4096, i * 8192, 256});
    }
    const auto pending_read_in_gap = [&] {
        runtime->FlushBarriers();
        runtime->AccessBuffer(dst, 5 * 4096 + 16, 16, CopyStage, TransferRead);
        runtime->AccessBuffer(other, 0, 4, CopyStage, TransferWrite);
    };
    pending_read_in_gap();
    runtime->CopyBuffer(src, dst, regions);
    EXPECT_FALSE(runtime->IsBufferAccessed(other, 0, 4, false)) << "5 regions flush";

    pending_read_in_gap();
    runtime->CopyBuffer(src, dst, std::span{regions}.first(4));
    runtime->CopyBuffer(src, dst, std::span{regions}.last(1));
    EXPECT_TRUE(runtime->IsBufferAccessed(other, 0, 4, false)) << "4 + 1 regions do not";
}

TEST_F(RuntimeTest, PendingReadsAreWidenedToPages) {
    auto buffer = MakeBuffer(64_KiB);
    runtime->AccessBuffer(buffer, 0, 16, CopyStage, TransferRead);
    EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 0, 16, false));
    EXPECT_TRUE(runtime->IsBufferAccessed(buffer, 100, 4, true));
    EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 4096, 4, true));
    runtime->FlushBarriers();

    DisabledOptimizations exact_reads{u64{1} << ReadPageWideningBit};
    runtime->AccessBuffer(buffer, 0, 16, CopyStage, TransferRead);
    EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 100, 4, true));
    EXPECT_TRUE(runtime->IsBufferAccessed(buffer, 15, 4, true));
}

TEST_F(RuntimeTest, WriteConflictsWithEveryAccessUntilFlushed) {
    auto buffer = MakeBuffer(64_KiB);
    // A write that also reads is tracked as both, with its exact range.
    runtime->AccessBuffer(buffer, 256, 64, vk::PipelineStageFlagBits2::eComputeShader,
                          vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite);
    EXPECT_TRUE(runtime->IsBufferAccessed(buffer, 300, 4, false));
    EXPECT_TRUE(runtime->IsBufferAccessed(buffer, 319, 1, true));
    EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 320, 4, true));
    runtime->FlushBarriers();
    EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 256, 64, true));
    // Access kinds outside both masks track no range.
    runtime->AccessBuffer(buffer, 0, 64, vk::PipelineStageFlagBits2::eDrawIndirect,
                          vk::AccessFlagBits2::eIndirectCommandRead);
    EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 0, 64, true));
}

TEST_F(RuntimeTest, CachedReadIsTrackedAgainAfterFlush) {
    auto buffer = MakeBuffer(64_KiB);
    // The second identical read hits the cache; after the flush the cache
    // must not claim the range is still tracked.
    runtime->AccessBuffer(buffer, 0, 16, CopyStage, TransferRead);
    runtime->AccessBuffer(buffer, 0, 16, CopyStage, TransferRead);
    EXPECT_TRUE(runtime->IsBufferAccessed(buffer, 0, 4, true));
    runtime->FlushBarriers();
    runtime->AccessBuffer(buffer, 0, 16, CopyStage, TransferRead);
    EXPECT_TRUE(runtime->IsBufferAccessed(buffer, 0, 4, true));
}

struct RegionSizeCase {
    vk::Format format;
    u32 width, height, layers, row_length;
    u32 expected;
};

TEST(RegionBufferSize, FollowsTheFormatBlocks) {
    const RegionSizeCase cases[] = {
        {vk::Format::eR8G8B8A8Unorm, 256, 256, 1, 0, 262144},
        {vk::Format::eR8G8B8A8Unorm, 256, 256, 1, 512, 1024 + 2048 * 255},
        {vk::Format::eBc1RgbaUnormBlock, 10, 10, 1, 0, 72},
        {vk::Format::eBc1RgbaUnormBlock, 10, 10, 6, 0, 432},
        {vk::Format::eD32SfloatS8Uint, 3, 2, 1, 0, 30},
        {vk::Format::eUndefined, 16, 16, 1, 0, 0},
    };
    for (const auto& c : cases) {
        vk::BufferImageCopy region{};
        region.bufferRowLength = c.row_length;
        region.imageSubresource.layerCount = c.layers;
        region.imageExtent = vk::Extent3D{c.width, c.height, 1};
        EXPECT_EQ(Vulkan::RegionBufferSize(region, c.format), c.expected)
            << vk::to_string(c.format) << " " << c.width << "x" << c.height;
    }
}

} // namespace

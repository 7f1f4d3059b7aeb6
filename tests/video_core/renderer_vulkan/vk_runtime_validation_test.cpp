// The runtime judged by the validation layer in child processes: a mixed
// workload under synchronisation validation reports no hazard, and the same
// workload with one flush left out does (so the check can fail); the
// copy-region size agrees with the layer's buffer-size check.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "video_core/renderer_vulkan/vk_runtime_fixture.h"

namespace {

using namespace ZyrnTest;
using VideoCore::Image;
using VideoCore::ImageInfo;

constexpr const char* SyncValidation = "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT";

ImageInfo Rgba8(u32 width, u32 height) {
    ImageInfo info{};
    info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    info.size.width = width;
    info.size.height = height;
    info.pitch = width;
    return info;
}

// The bodies the tests below run in child processes.
using RuntimeValidationChild = RuntimeTest;

// Uploads, copies, fills, clears, resolves and downloads, then a copy that a
// caller records itself around the runtime's batching.
TEST_F(RuntimeValidationChild, MixedWorkload) {
    ZYRN_CHILD_ONLY();
    const bool skip_flush = std::getenv("ZYRN_TEST_SKIP_FLUSH") != nullptr;
    constexpr u64 Bytes = 16 * 16 * 4;
    Buffer* upload = Upload(Pattern(2 * Bytes));
    Buffer* device = MakeBuffer(4 * Bytes);
    Buffer* readback = MakeBuffer(4 * Bytes, MemoryType::HostCached);
    Image* image = MakeImage(Rgba8(16, 16));
    ImageInfo ms_info = Rgba8(16, 16);
    ms_info.samples = 4;
    Image* ms = MakeImage(ms_info);
    const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {},
                                     {16, 16, 1}};

    runtime->FillBuffer(device, 0, 4 * Bytes, 0);
    const vk::BufferCopy to_device{0, Bytes, 2 * Bytes};
    runtime->CopyBuffer(upload, device, {&to_device, 1});
    runtime->UploadImage(image, upload, {&region, 1});
    runtime->InlineData(device, 0, 42);
    runtime->ClearImage(ms, {0, 0, 1, 1}, vk::ClearValue{});
    runtime->ResolveImage(ms, image, {0, 0, 1, 1}, {0, 0, 1, 1});
    auto second = region;
    second.bufferOffset = Bytes;
    runtime->UploadImage(image, device, {&second, 1});
    runtime->DownloadImage(image, readback, {&region, 1});
    const vk::BufferCopy to_readback{Bytes, Bytes, Bytes};
    runtime->CopyBuffer(device, readback, {&to_readback, 1});

    // The caller's own copy reads what the download wrote.
    scheduler->EndRendering();
    if (runtime->IsBufferAccessed(readback, 0, Bytes, false) && !skip_flush) {
        runtime->FlushBarriers();
    }
    const vk::BufferCopy back{0, 3 * Bytes, Bytes};
    scheduler->Record([src = readback->Handle(), dst = device->Handle(), back](
                          vk::CommandBuffer cmdbuf) { cmdbuf.copyBuffer(src, dst, back); });
    runtime->AccessBuffer(readback, 0, Bytes, CopyStage, TransferRead);
    runtime->AccessBuffer(device, 3 * Bytes, Bytes, CopyStage, TransferWrite);
    runtime->FlushBarriers();
    scheduler->Finish();
}

TEST(RuntimeSyncValidation, MixedWorkloadHasNoHazard) {
    const auto child = RunTestInChild("RuntimeValidationChild.MixedWorkload",
                                      {{"VK_LAYER_ENABLES", SyncValidation}});
    EXPECT_EQ(child.exit_code, 0) << child.output;
    EXPECT_EQ(child.output.find("SYNC-HAZARD"), std::string::npos) << child.output;
}

TEST(RuntimeSyncValidation, MissingFlushIsReportedAsHazard) {
    const auto child = RunTestInChild(
        "RuntimeValidationChild.MixedWorkload",
        {{"VK_LAYER_ENABLES", SyncValidation}, {"ZYRN_TEST_SKIP_FLUSH", "1"}});
    EXPECT_NE(child.exit_code, 0);
    EXPECT_NE(child.output.find("SYNC-HAZARD-READ-AFTER-WRITE"), std::string::npos)
        << child.output;
}

struct RegionCase {
    vk::Format format;
    u32 width, height, layers, row_length;
};
constexpr RegionCase RegionCases[] = {
    {vk::Format::eR8G8B8A8Unorm, 256, 256, 1, 512},
    {vk::Format::eBc1RgbaUnormBlock, 12, 12, 6, 0},
    {vk::Format::eR16G16Sfloat, 30, 7, 2, 33},
};

// Uploads case ZYRN_TEST_REGION_CASE from a buffer ZYRN_TEST_REGION_SHORT
// bytes smaller than the computed region size, behind a 64-byte offset. The
// layer judges the copy as it reaches the command buffer; a refused copy ends
// the child there, as the driver would read past the short buffer.
TEST_F(RuntimeValidationChild, RegionSize) {
    ZYRN_CHILD_ONLY();
    const RegionCase& c = RegionCases[std::atoi(std::getenv("ZYRN_TEST_REGION_CASE"))];
    const u64 shortfall = std::strtoull(std::getenv("ZYRN_TEST_REGION_SHORT"), nullptr, 10);
    constexpr u64 Offset = 64;
    ImageInfo info = Rgba8(c.width, c.height);
    info.pixel_format = c.format;
    info.layers = c.layers;
    Image* image = MakeImage(info);
    const vk::BufferImageCopy region{Offset, c.row_length, 0,
                                     {vk::ImageAspectFlagBits::eColor, 0, 0, c.layers}, {},
                                     {c.width, c.height, 1}};
    const u64 size = Offset + Vulkan::RegionBufferSize(region, c.format) - shortfall;
    runtime->UploadImage(image, MakeBuffer(size), {&region, 1});
    scheduler->KickRecording(true);
    scheduler->SyncRecording();
    EndIfValidationFailed();
    scheduler->Finish();
}

TEST(RuntimeRegionSize, ExactSizePassesOneByteLessFails) {
    for (std::size_t i = 0; i < std::size(RegionCases); ++i) {
        for (const char* shortfall : {"0", "1"}) {
            const auto child = RunTestInChild(
                "RuntimeValidationChild.RegionSize",
                {{"ZYRN_TEST_REGION_CASE", std::to_string(i)}, {"ZYRN_TEST_REGION_SHORT", shortfall}});
            const bool fits = shortfall[0] == '0';
            EXPECT_EQ(child.exit_code == 0, fits) << "case " << i << " short " << shortfall << "\n"
                                                  << child.output;
            EXPECT_EQ(child.output.find("vkCmdCopyBufferToImage") == std::string::npos, fits)
                << "case " << i << " short " << shortfall;
        }
    }
}

} // namespace

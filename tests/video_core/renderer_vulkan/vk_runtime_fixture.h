// A scheduler with a recorder thread and a runtime on it, over the
// validation fixture; buffers and images made here outlive the GPU work.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/runtime.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"
#include "video_core/texture_cache/image.h"
#include "disabled_optimizations.h"

namespace ZyrnTest {

using VideoCore::Buffer;
using VideoCore::MemoryType;
using Vulkan::Runtime;

constexpr auto CopyStage = vk::PipelineStageFlagBits2::eCopy;
constexpr auto TransferRead = vk::AccessFlagBits2::eTransferRead;
constexpr auto TransferWrite = vk::AccessFlagBits2::eTransferWrite;


class RuntimeTest : public VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        // Deferred recording, so every array goes through the record chunks.
        scheduler.emplace(GetInstance(), true);
        runtime.emplace(GetInstance(), *scheduler);
    }
    void TearDown() override {
        scheduler->Finish();
        runtime.reset();
        scheduler.reset();
        images.clear();
        image_views.reset();
        buffers.clear();
        VulkanInstanceTest::TearDown();
    }

    // Lives until the GPU is done with the test's work.
    Buffer* MakeBuffer(u64 size, MemoryType memory = MemoryType::DeviceLocal) {
        return buffers.emplace_back(std::make_unique<Buffer>(GetInstance(), 0, size, memory, ""))
            .get();
    }

    // A host buffer holding `bytes`.
    Buffer* Upload(const std::vector<u8>& bytes) {
        auto buffer = MakeBuffer(bytes.size(), MemoryType::HostUncached);
        std::memcpy(buffer->MappedData().data(), bytes.data(), bytes.size());
        buffer->Flush(0, bytes.size());
        return buffer;
    }

    // Copies `size` bytes of `buffer` out through the runtime and returns them
    // once the GPU is done.
    std::vector<u8> Download(const Buffer& buffer, u64 size) {
        auto readback = MakeBuffer(size, MemoryType::HostCached);
        const vk::BufferCopy region{0, 0, size};
        runtime->CopyBuffer(&buffer, readback, {&region, 1});
        return FinishAndRead(*readback);
    }

    // The bytes of a host buffer once the GPU has run everything recorded.
    std::vector<u8> FinishAndRead(const Buffer& readback) {
        runtime->FlushBarriers();
        scheduler->Record([](vk::CommandBuffer cmdbuf) {
            const vk::MemoryBarrier2 to_host{CopyStage, TransferWrite,
                                             vk::PipelineStageFlagBits2::eHost,
                                             vk::AccessFlagBits2::eHostRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &to_host});
        });
        scheduler->Finish();
        readback.Invalidate(0, readback.SizeBytes());
        const auto mapping = readback.MappedData();
        return {mapping.begin(), mapping.end()};
    }

    VideoCore::Image* MakeImage(const VideoCore::ImageInfo& info) {
        return images
            .emplace_back(
                std::make_unique<VideoCore::Image>(GetInstance(), *runtime, *image_views, info))
            .get();
    }

    std::optional<Vulkan::Scheduler> scheduler;
    std::optional<Runtime> runtime;
    std::vector<std::unique_ptr<Buffer>> buffers;
    // Views outlive the images that name them, as in the texture cache.
    std::optional<Common::SlotVector<VideoCore::ImageView>> image_views{std::in_place};
    std::vector<std::unique_ptr<VideoCore::Image>> images;
};

// A 2D colour image description with tightly packed levels.
inline VideoCore::ImageInfo ColorInfo(u32 width, u32 height, u32 levels = 1, u32 layers = 1,
                                      vk::Format format = vk::Format::eR8G8B8A8Unorm) {
    VideoCore::ImageInfo info{};
    info.pixel_format = format;
    info.size.width = width;
    info.size.height = height;
    info.levels = levels;
    info.layers = layers;
    info.pitch = width;
    for (u32 m = 0; m < levels; ++m) {
        info.mip_layout[m] = {0, std::max(1u, width >> m), std::max(1u, height >> m), 0};
    }
    return info;
}

inline std::vector<u8> Pattern(std::size_t size) {
    std::vector<u8> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<u8>(i * 7 + i / 251);
    }
    return bytes;
}

inline void PutWord(std::vector<u8>& bytes, u64 offset, u32 value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

} // namespace ZyrnTest

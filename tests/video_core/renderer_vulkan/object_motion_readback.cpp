/*
 * Copies what object-motion shaders wrote to the CPU for tests. Positions dispatches a compute
 * shader that reads through device addresses, and Image records an image-to-buffer copy. Both
 * write from the start of the one host buffer and end in Download, which makes the write visible
 * to the host, finishes the scheduler's work and copies the texels out. Because that buffer is
 * shared, a call overwrites the bytes of the one before it, while the vectors already returned
 * keep their own copy.
 */
#include "video_core/renderer_vulkan/object_motion_readback.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "shaders/object_motion_copy_comp.h"

#include "video_core/renderer_vulkan/vk_check.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image.h"

namespace ZyrnTest {
namespace object_motion_readback {

// Room for 4096 texels of four floats (65536 / 16), such as a 64x64 image. Positions and Image
// both check their request against it.
constexpr u64 HostBytes = 64 * 1024;

// The copy shader's push constants.
struct CopyPush {
    // The size of this struct sets both the pipeline layout's range and the number of bytes
    // pushed, so a change here must be made in the shader's block too.
    u64 source;
    u64 destination;
    u32 count;
};

} // namespace object_motion_readback

using namespace object_motion_readback;

ObjectMotionReadback::ObjectMotionReadback(const Vulkan::Instance& instance,
                                           Vulkan::Scheduler& scheduler_)
    : scheduler{scheduler_},
      host{std::make_unique<VideoCore::Buffer>(instance, 0, HostBytes,
                                               VideoCore::MemoryType::HostCached, "")} {
    const vk::Device device = instance.GetDevice();
    const vk::PushConstantRange range{vk::ShaderStageFlagBits::eCompute, 0, sizeof(CopyPush)};
    layout = Vulkan::Check(device.createPipelineLayoutUnique({{}, {}, range}),
                           "create the copy layout");
    // The module is needed only while the pipeline is being created, so it may go at the end of
    // the constructor.
    const auto module = Vulkan::Check(
        device.createShaderModuleUnique(
            {{}, sizeof(object_motion_copy_comp), object_motion_copy_comp}),
        "create the copy shader");
    pipeline = Vulkan::Check(
        device.createComputePipelineUnique(
            {}, {{}, {{}, vk::ShaderStageFlagBits::eCompute, *module, "main"}, *layout}),
        "create the copy pipeline");
}

ObjectMotionReadback::~ObjectMotionReadback() = default;

std::vector<MotionTexel> ObjectMotionReadback::Positions(const Vulkan::ObjectMotion& tracker,
                                                         u32 first, u32 count) {
    EXPECT_LE(u64{count} * sizeof(MotionTexel), HostBytes);
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    // Without this barrier the dispatch could read entries that the vertex shaders have not
    // finished writing.
    const vk::MemoryBarrier2 to_copy{
        vk::PipelineStageFlagBits2::eVertexShader, vk::AccessFlagBits2::eShaderWrite,
        vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderRead};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, to_copy});
    const CopyPush push{
        tracker.positions_buffer.DeviceAddress() + u64{first} * Vulkan::ObjectMotion::PositionBytes,
        host->BufferDeviceAddress(), count};
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline);
    cmdbuf.pushConstants(*layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push), &push);
    // Rounds up to whole groups of 64: a count of 64 gives one group, 65 gives two.
    cmdbuf.dispatch((count + 63) / 64, 1, 1);
    return Download(vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
                    count);
}

std::vector<MotionTexel> ObjectMotionReadback::Image(Vulkan::ObjectMotion& tracker, u32 width,
                                                     u32 height) {
    // Widening the width first makes the product 64-bit, so a huge size cannot wrap to a small one
    // and pass.
    EXPECT_LE(u64{width} * height * sizeof(MotionTexel), HostBytes);
    // An image-to-buffer copy is not allowed inside a rendering scope, so an open one is closed
    // first.
    scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    bool valid = false;
    tracker.PrepareRead(cmdbuf, width, height, valid);
    EXPECT_TRUE(valid);
    const vk::MemoryBarrier2 to_copy{
        vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderRead,
        vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, to_copy});
    // A row length and image height of 0 mean tightly packed rows, so the buffer holds width *
    // height texels without gaps, just what Download copies.
    const vk::BufferImageCopy region{
        0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
    cmdbuf.copyImageToBuffer(tracker.image->Handle(), vk::ImageLayout::eGeneral, host->Handle(),
                             region);
    return Download(vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
                    width * height);
}

std::vector<MotionTexel> ObjectMotionReadback::Download(vk::PipelineStageFlags2 stage,
                                                        vk::AccessFlags2 access, u32 count) {
    // Waiting for the GPU does not by itself make its writes visible to the host. The barrier has
    // to be recorded before Finish, and the invalidate has to follow Finish, so that stale cached
    // bytes are dropped after the last write.
    const vk::MemoryBarrier2 to_host{stage, access, vk::PipelineStageFlagBits2::eHost,
                                     vk::AccessFlagBits2::eHostRead};
    scheduler.CommandBuffer().pipelineBarrier2(vk::DependencyInfo{{}, to_host});
    scheduler.Finish();
    const u64 bytes = u64{count} * sizeof(MotionTexel);
    host->Invalidate(0, bytes);
    std::vector<MotionTexel> texels(count);
    std::memcpy(texels.data(), host->MappedData().data(), bytes);
    return texels;
}

} // namespace ZyrnTest

// The squaring pass on the device: a scaled MIN blend (source colour times
// source colour against destination colour times destination colour) drawn
// as Vulkan's plain MIN, then squared, equals the CPU's min(s*s, d*d).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include <cstdint>
#include "shaders/pipeline_plain_vert.h"
#include "shaders/pipeline_solid_frag.h"

#include "shader_recompiler/push_data.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "vk_pipeline_test_rig.h"

namespace {

using Shader::HwStage;
using Shader::SwStage;

// Edge of the square target in pixels. The viewport, scissor, render area, copy extent and
// readback size derive from it, so they change together.
constexpr u32 Size = 4;
// Has to agree with key.color_buffers[0][0] in the test and with the four bytes per pixel that the
// readback assumes.
constexpr vk::Format TargetFormat = vk::Format::eR8G8B8A8Unorm;

// Returns the lowest memory type that is both allowed by the bit mask and has at least the wanted
// flags; empty flags accept the first allowed type. With bits 0b1010, types 1 and 3 are tried in
// that order. If none fits, the test is marked as failed but carries on with type 0.
u32 FindMemory(const vk::PhysicalDeviceMemoryProperties& memory, u32 bits,
               vk::MemoryPropertyFlags wanted) {
    for (u32 type = 0; type < memory.memoryTypeCount; ++type) {
        if (((bits >> type) & 1) && (memory.memoryTypes[type].propertyFlags & wanted) == wanted) {
            return type;
        }
    }
    ADD_FAILURE() << "no memory type";
    return 0;
}

// Orders everything recorded before it against everything after it, while moving the image's
// single mip and layer between layouts. The wide stage masks let one helper serve the clear, the
// draws and the copy. Passing eUndefined as the old layout lets the driver discard the contents.
void Barrier(vk::CommandBuffer cmdbuf, vk::Image image, vk::ImageLayout from, vk::ImageLayout to) {
    vk::ImageMemoryBarrier2 barrier;
    barrier.srcStageMask = vk::PipelineStageFlagBits2::eAllCommands;
    barrier.srcAccessMask = vk::AccessFlagBits2::eMemoryWrite;
    barrier.dstStageMask = vk::PipelineStageFlagBits2::eAllCommands;
    barrier.dstAccessMask = vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.image = image;
    barrier.subresourceRange = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    vk::DependencyInfo dependency;
    dependency.imageMemoryBarrierCount = 1;
    dependency.pImageMemoryBarriers = &barrier;
    cmdbuf.pipelineBarrier2(dependency);
}

// The pipeline leaves these states to the command buffer, so they have to be recorded before the
// draws; both pipelines in the test then draw with the same values.
class SquaringPassTest : public ZyrnTest::PipelineTest {
protected:
    // Sets every dynamic state the pipeline declares.
    void SetDynamicState(vk::CommandBuffer cmdbuf) {
        const vk::Viewport viewport{0, 0, Size, Size, 0, 1};
        const vk::Rect2D scissor{{0, 0}, {Size, Size}};
        cmdbuf.setViewportWithCount(viewport);
        cmdbuf.setScissorWithCount(scissor);
        cmdbuf.setBlendConstants(std::array{1.0f, 1.0f, 1.0f, 1.0f}.data());
        cmdbuf.setDepthTestEnable(false);
        cmdbuf.setDepthWriteEnable(false);
        cmdbuf.setDepthCompareOp(vk::CompareOp::eAlways);
        cmdbuf.setDepthBiasEnable(false);
        cmdbuf.setDepthBias(0, 0, 0);
        cmdbuf.setStencilTestEnable(false);
        cmdbuf.setStencilReference(vk::StencilFaceFlagBits::eFrontAndBack, 0);
        cmdbuf.setStencilCompareMask(vk::StencilFaceFlagBits::eFrontAndBack, 0);
        cmdbuf.setStencilWriteMask(vk::StencilFaceFlagBits::eFrontAndBack, 0);
        cmdbuf.setStencilOp(vk::StencilFaceFlagBits::eFrontAndBack, vk::StencilOp::eKeep,
                            vk::StencilOp::eKeep, vk::StencilOp::eKeep, vk::CompareOp::eAlways);
        // With culling off, the winding of the triangle cannot make it disappear.
        cmdbuf.setCullMode(vk::CullModeFlagBits::eNone);
        cmdbuf.setFrontFace(vk::FrontFace::eCounterClockwise);
        cmdbuf.setRasterizerDiscardEnable(false);
        cmdbuf.setLineWidth(1.0f);
        cmdbuf.setPrimitiveRestartEnable(false);
        const Vulkan::Instance& instance = GetInstance();
        // This command may be recorded only when the device offers the feature, hence the check on
        // both the extension and the feature bit.
        if (instance.IsExtendedDynamicState3Supported() &&
            instance.GetExtendedDynamicState3Features().extendedDynamicState3ColorWriteMask) {
            const vk::ColorComponentFlags all{0xF};
            cmdbuf.setColorWriteMaskEXT(0, all);
        }
        // Empty lists suffice because the draws bind no vertex buffers.
        if (instance.IsVertexInputDynamicStateSupported()) {
            cmdbuf.setVertexInputEXT({}, {});
        }
    }
};

// Clears the target to the destination colour, draws the source colour with MIN, draws again with
// the squaring pipeline, then copies the pixels back and compares them. Squaring after the minimum
// gives the same answer as squaring before it because Unorm values are never negative, and
// squaring keeps the order of non-negative numbers.
TEST_F(SquaringPassTest, ScaledMinOnUnormMatchesTheCpu) {
    const vk::Device device = GetInstance().GetDevice();
    const auto& memory = GetInstance().GetMemoryProperties();

    vk::ImageCreateInfo image_info;
    image_info.imageType = vk::ImageType::e2D;
    image_info.format = TargetFormat;
    image_info.extent = vk::Extent3D{Size, Size, 1};
    image_info.mipLevels = 1;
    image_info.arrayLayers = 1;
    // The image is cleared by a transfer, drawn to as an attachment and then copied out, and each
    // use needs its own flag.
    image_info.usage = vk::ImageUsageFlagBits::eColorAttachment |
                       vk::ImageUsageFlagBits::eTransferSrc |
                       vk::ImageUsageFlagBits::eTransferDst;
    const vk::UniqueImage image = device.createImageUnique(image_info).value;
    const auto image_needs = device.getImageMemoryRequirements(*image);
    // No property flags are asked for, since the CPU reads the result through the buffer and never
    // maps the image.
    const vk::UniqueDeviceMemory image_memory =
        device.allocateMemoryUnique({image_needs.size, FindMemory(memory, image_needs.memoryTypeBits, {})})
            .value;
    ASSERT_EQ(device.bindImageMemory(*image, *image_memory, 0), vk::Result::eSuccess);
    vk::ImageViewCreateInfo view_info;
    view_info.image = *image;
    view_info.viewType = vk::ImageViewType::e2D;
    view_info.format = TargetFormat;
    view_info.subresourceRange = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    const vk::UniqueImageView view = device.createImageViewUnique(view_info).value;

    vk::BufferCreateInfo buffer_info;
    buffer_info.size = Size * Size * 4;
    buffer_info.usage = vk::BufferUsageFlagBits::eTransferDst;
    const vk::UniqueBuffer readback = device.createBufferUnique(buffer_info).value;
    const auto buffer_needs = device.getBufferMemoryRequirements(*readback);
    // Host visible memory can be mapped, and host coherent memory needs no explicit invalidate
    // before the CPU reads it.
    const vk::UniqueDeviceMemory readback_memory =
        device
            .allocateMemoryUnique(
                {buffer_needs.size,
                 FindMemory(memory, buffer_needs.memoryTypeBits,
                            vk::MemoryPropertyFlagBits::eHostVisible |
                                vk::MemoryPropertyFlagBits::eHostCoherent)})
            .value;
    ASSERT_EQ(device.bindBufferMemory(*readback, *readback_memory, 0), vk::Result::eSuccess);

    // MIN with source colour / destination colour, alpha a copy of colour.
    Vulkan::GraphicsPipelineKey key{};
    key.raster = 4 | (2 << 5);
    key.num_color_attachments = 1;
    key.color_buffers[0][0] = 10; // 8-bit RGBA, Unorm
    key.blend_controls[0] = (1u << 30) | 2 | (2 << 5) | (8 << 8);
    key.write_masks[0] = 0xF;
    key.cb_shader_mask = 0xF;
    key.rop3 = 0xCC;
    key.num_samples = 1;
    key.depth_samples = 1;
    const Shader::Info vs = ZyrnTest::MakeInfo(SwStage::Vertex, HwStage::Vertex, 1);
    const Shader::Info fs = ZyrnTest::MakeInfo(SwStage::Fragment, HwStage::Fragment, 2);
    const auto vs_module = Module(pipeline_plain_vert);
    const auto fs_module = Module(pipeline_solid_frag);
    // Both arrays are indexed by the SwStage value, so a stage's Info and its module must sit in
    // the same slot. Slots left null are stages that this pipeline does not have.
    std::array<const Shader::Info*, 6> infos{};
    infos[static_cast<std::size_t>(SwStage::Fragment)] = &fs;
    infos[static_cast<std::size_t>(SwStage::Vertex)] = &vs;
    std::array<vk::ShaderModule, 6> modules{};
    modules[static_cast<std::size_t>(SwStage::Fragment)] = *fs_module;
    modules[static_cast<std::size_t>(SwStage::Vertex)] = *vs_module;
    const std::array<Shader::RuntimeInfo, 6> runtime{};
    Vulkan::GraphicsPipeline::SerializationSupport record;
    const Vulkan::GraphicsPipeline pipeline{GetInstance(), *scheduler, *desc_heap, profile, key,
                                            {}, infos, runtime, std::nullopt, modules, record,
                                            false};
    // The assertion is fatal because the second draw would otherwise bind a null pipeline.
    ASSERT_TRUE(pipeline.GetSquaringPipeline());

    // Chosen so that each side wins somewhere: the destination is smaller in red (0.5 against
    // 0.8), the source in green and alpha, and blue is a tie.
    const std::array<float, 4> source{0.8f, 0.3f, 0.6f, 0.5f};
    const std::array<float, 4> destination{0.5f, 0.7f, 0.6f, 0.9f};
    const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
    Barrier(cmdbuf, *image, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
    const vk::ClearColorValue clear{destination};
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    cmdbuf.clearColorImage(*image, vk::ImageLayout::eTransferDstOptimal, clear, range);
    Barrier(cmdbuf, *image, vk::ImageLayout::eTransferDstOptimal,
            vk::ImageLayout::eColorAttachmentOptimal);
    vk::RenderingAttachmentInfo attachment;
    attachment.imageView = *view;
    attachment.imageLayout = vk::ImageLayout::eColorAttachmentOptimal;
    // Loading keeps the cleared colour, which is the destination operand of the MIN blend.
    attachment.loadOp = vk::AttachmentLoadOp::eLoad;
    attachment.storeOp = vk::AttachmentStoreOp::eStore;
    vk::RenderingInfo rendering;
    rendering.renderArea = vk::Rect2D{{0, 0}, {Size, Size}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &attachment;
    cmdbuf.beginRendering(rendering);
    SetDynamicState(cmdbuf);
    Shader::PushData push{};
    // The four floats fill the first 16 bytes of the push words, bit for bit.
    std::memcpy(push.words.data(), source.data(), sizeof(source));
    std::vector<vk::WriteDescriptorSet> no_writes;
    pipeline.BindResources(no_writes, push);
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, *pipeline.pipeline);
    cmdbuf.draw(3, 1, 0, 0);
    // Both draws stay in one rendering scope. Vulkan performs blending in primitive order, so this
    // draw works on the minimum left by the first without a barrier between them.
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.GetSquaringPipeline());
    cmdbuf.draw(3, 1, 0, 0);
    cmdbuf.endRendering();
    // The layout change has to wait until rendering has ended, as the image is no longer in use as
    // an attachment then.
    Barrier(cmdbuf, *image, vk::ImageLayout::eColorAttachmentOptimal,
            vk::ImageLayout::eTransferSrcOptimal);
    // A row length and image height of zero mean tightly packed rows, so pixel p starts at byte p
    // * 4.
    const vk::BufferImageCopy copy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                   {0, 0, 0}, {Size, Size, 1}};
    cmdbuf.copyImageToBuffer(*image, vk::ImageLayout::eTransferSrcOptimal, *readback, copy);
    // The copy must have completed before the buffer is mapped below.
    scheduler->Finish();

    std::array<u8, Size * Size * 4> pixels{};
    void* mapped = device.mapMemory(*readback_memory, 0, pixels.size()).value;
    std::memcpy(pixels.data(), mapped, pixels.size());
    device.unmapMemory(*readback_memory);
    // The target stores the minimum in 8 bits before it is squared, so the expectation has to
    // start from rounded inputs too. For red, 0.5 becomes 128/255, and its square scaled by 255 is
    // 64.25 rather than 63.75.
    const auto unorm = [](float v) { return std::round(v * 255.0f) / 255.0f; };
    for (u32 c = 0; c < 4; ++c) {
        const float s = unorm(source[c]);
        const float d = unorm(destination[c]);
        const float expected = std::min(s * s, d * d) * 255.0f;
        // Checking each pixel also proves coverage: one missed by both draws would keep the
        // cleared red of about 128 instead of 64.
        for (u32 p = 0; p < Size * Size; ++p) {
            // The squared value is rounded to 8 bits again, so one step of tolerance is allowed;
            // for red, 64 and 65 both pass.
            EXPECT_NEAR(pixels[p * 4 + c], expected, 1.0) << "channel " << c << " pixel " << p;
        }
    }
}

} // namespace

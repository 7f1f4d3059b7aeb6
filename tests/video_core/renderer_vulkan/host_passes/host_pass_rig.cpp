/*
 * Gives tests a synchronous way to run Vulkan work and a record of what that work hands the
 * driver. The fixture records each job into a fresh command buffer and waits on a fence, so
 * uploads and readbacks through host buffers are complete when a helper returns. The spy swaps
 * entries of the default dispatcher for hooks that note a call and forward it to the table it
 * saved. The hooks share one file-level pointer to the living spy, so two spies must not overlap.
 */
#include <cstring>

#include <immintrin.h>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "host_pass_rig.h"
#include "../vk_host_buffer.h"

namespace ZyrnTest {

namespace {

// The dispatcher holds plain function pointers, so the hooks cannot capture a spy and have to find
// it here. The pointer is set while a spy lives and null otherwise.
CommandSpy* active_spy = nullptr;

// Any format but RGBA32F is taken to be four 16-bit channels: a 12 x 10 RGBA16F image needs 120 *
// 8 = 960 bytes.
u32 TexelBytes(vk::Format format) {
    return format == vk::Format::eR32G32B32A32Sfloat ? 16 : 8;
}

// Orders all earlier commands before all later ones, so callers need not know which stages touch
// the image. It covers mip level 0 and layer 0, the only ones MakeImage creates. Passing
// eUndefined as `from` lets the driver discard the contents.
void Transition(vk::CommandBuffer cmd, vk::Image image, vk::ImageLayout from, vk::ImageLayout to) {
    const vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eAllCommands,
                                          vk::AccessFlagBits2::eMemoryWrite,
                                          vk::PipelineStageFlagBits2::eAllCommands,
                                          vk::AccessFlagBits2::eMemoryRead |
                                              vk::AccessFlagBits2::eMemoryWrite,
                                          from,
                                          to,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          image,
                                          {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

// A row length and image height of 0 mean that the rows lie tightly packed in the buffer, which is
// why staging buffers are sized as width * height texels without padding.
vk::BufferImageCopy WholeImage(vk::Extent2D size) {
    return vk::BufferImageCopy{0,         0,
                               0,         {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                               {0, 0, 0}, {size.width, size.height, 1}};
}

} // namespace

// The target attribute allows the F16C instruction in this function alone, whatever the file is
// built for; the CPU running the test must have it. Halfway cases go to the even neighbour, so
// 65520 becomes infinity.
__attribute__((target("f16c"))) u16 HalfNearest(f32 value) {
    return _cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT);
}

// Cuts off the excess bits: 65520 gives 65504, the largest finite half, where HalfNearest gives
// infinity.
__attribute__((target("f16c"))) u16 HalfTowardZero(f32 value) {
    return _cvtss_sh(value, _MM_FROUND_TO_ZERO);
}

__attribute__((target("f16c"))) f32 FromHalf(u16 half) {
    return _cvtsh_ss(half);
}

// The table is copied in the initialiser, before an entry is replaced, so that the hooks forward
// to the earlier functions and not to themselves. Calls made through another dispatcher go
// unnoticed.
CommandSpy::CommandSpy() : saved{VULKAN_HPP_DEFAULT_DISPATCHER} {
    active_spy = this;
    auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    d.vkCmdDispatch = [](VkCommandBuffer cmd, u32 x, u32 y, u32 z) {
        active_spy->dispatches.push_back({x, y, z});
        active_spy->saved.vkCmdDispatch(cmd, x, y, z);
    };
    d.vkCmdPushConstants = [](VkCommandBuffer cmd, VkPipelineLayout layout,
                              VkShaderStageFlags stages, u32 offset, u32 size, const void* data) {
        // The caller's data need only live for the duration of the call, so it is copied. `size`
        // is in bytes and Vulkan requires a multiple of 4: 20 bytes become five words. The offset
        // is not kept.
        std::vector<u32> words(size / 4);
        std::memcpy(words.data(), data, size);
        active_spy->pushes.push_back(std::move(words));
        active_spy->saved.vkCmdPushConstants(cmd, layout, stages, offset, size, data);
    };
    d.vkCmdBindPipeline = [](VkCommandBuffer cmd, VkPipelineBindPoint point, VkPipeline pipeline) {
        active_spy->bound_pipelines.emplace_back(pipeline);
        active_spy->saved.vkCmdBindPipeline(cmd, point, pipeline);
    };
    d.vkCmdPipelineBarrier2 = [](VkCommandBuffer cmd, const VkDependencyInfo* info) {
        // Counts barriers, not calls: one call with three image barriers adds 3, and one with only
        // buffer or memory barriers adds 0.
        active_spy->image_barriers += info->imageMemoryBarrierCount;
        active_spy->saved.vkCmdPipelineBarrier2(cmd, info);
    };
    d.vkCreateImageView = [](VkDevice device, const VkImageViewCreateInfo* info,
                             const VkAllocationCallbacks* callbacks, VkImageView* view) {
        ++active_spy->views_created;
        return active_spy->saved.vkCreateImageView(device, info, callbacks, view);
    };
    // The entry is null when the debug-utils function was not loaded. It then stays null, so code
    // that tests the pointer still finds it missing and the hook never forwards to null.
    if (d.vkCmdBeginDebugUtilsLabelEXT) {
        d.vkCmdBeginDebugUtilsLabelEXT = [](VkCommandBuffer cmd,
                                            const VkDebugUtilsLabelEXT* label) {
            ++active_spy->labels_begun;
            active_spy->saved.vkCmdBeginDebugUtilsLabelEXT(cmd, label);
        };
    }
}

CommandSpy::~CommandSpy() {
    // Puts the table back before clearing the pointer, so that no hook is reachable once
    // `active_spy` is null.
    VULKAN_HPP_DEFAULT_DISPATCHER = saved;
    active_spy = nullptr;
}

void HostPassTest::SetUp() {
    VulkanInstanceTest::SetUp();
    auto [result, made] =
        Device().createCommandPoolUnique({vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                          GetInstance().GetGraphicsQueueFamilyIndex()});
    ASSERT_EQ(result, vk::Result::eSuccess);
    pool = std::move(made);
}

void HostPassTest::TearDown() {
    // Destroying the pool frees its command buffers, which the GPU must no longer be using.
    // Without a device there is nothing to wait for.
    if (Device()) {
        (void)Device().waitIdle();
    }
    // The unique handle calls the device to destroy the pool, so it has to be released before the
    // base class tears down.
    pool.reset();
    VulkanInstanceTest::TearDown();
}

// A failed ASSERT returns from this function only; the test is marked as failed, but the calling
// helper carries on.
void HostPassTest::Run(const std::function<void(vk::CommandBuffer)>& record, bool submit) {
    auto [result, buffers] =
        Device().allocateCommandBuffersUnique({*pool, vk::CommandBufferLevel::ePrimary, 1});
    ASSERT_EQ(result, vk::Result::eSuccess);
    const vk::CommandBuffer cmd = *buffers[0];
    ASSERT_EQ(cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}), vk::Result::eSuccess);
    record(cmd);
    ASSERT_EQ(cmd.end(), vk::Result::eSuccess);
    if (!submit) {
        return;
    }
    auto [fence_result, fence] = Device().createFenceUnique({});
    ASSERT_EQ(fence_result, vk::Result::eSuccess);
    const vk::SubmitInfo info{{}, {}, cmd};
    ASSERT_EQ(GetInstance().GetGraphicsQueue().submit(info, *fence), vk::Result::eSuccess);
    // Once the fence has signalled, the command buffer, the fence and the caller's staging memory
    // may be released, and results may be read.
    ASSERT_EQ(Device().waitForFences(*fence, true, UINT64_MAX), vk::Result::eSuccess);
}

TestImage HostPassTest::MakeImage(vk::Format format, vk::Extent2D size, vk::ImageUsageFlags usage) {
    TestImage made{
        VideoCore::UniqueImage{Device(), GetInstance().GetAllocator()}, {}, size, format};
    made.image.Create(vk::ImageCreateInfo{{},
                                          vk::ImageType::e2D,
                                          format,
                                          {size.width, size.height, 1},
                                          1,
                                          1,
                                          vk::SampleCountFlagBits::e1,
                                          vk::ImageTiling::eOptimal,
                                          usage | vk::ImageUsageFlagBits::eTransferSrc |
                                              vk::ImageUsageFlagBits::eTransferDst});
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_TRUE(made.image.Handle());
    auto [result, view] =
        Device().createImageViewUnique({{},
                                        made.image.Handle(),
                                        vk::ImageViewType::e2D,
                                        format,
                                        {},
                                        {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}});
    EXPECT_EQ(result, vk::Result::eSuccess);
    made.view = std::move(view);
    return made;
}

TestImage HostPassTest::MakeInput(vk::Format format, vk::Extent2D size, std::span<const f32> rgba) {
    TestImage input = MakeImage(format, size, vk::ImageUsageFlagBits::eSampled);
    // Widened before multiplying, so that the product is not computed in 32 bits.
    const u64 texels = u64{size.width} * size.height;
    // A precondition on the caller: the copies below take their length from `rgba`, while the
    // staging buffer is sized from the texel count.
    EXPECT_EQ(rgba.size(), texels * 4);
    HostBuffer staging{GetInstance().GetAllocator(), texels * TexelBytes(format)};
    if (format == vk::Format::eR32G32B32A32Sfloat) {
        std::memcpy(staging.data, rgba.data(), rgba.size_bytes());
    } else {
        for (std::size_t i = 0; i < rgba.size(); ++i) {
            const u16 half = HalfNearest(rgba[i]);
            std::memcpy(staging.data + i * 2, &half, 2);
        }
    }
    staging.Flush();
    Run([&](vk::CommandBuffer cmd) {
        // The old contents may be discarded because the copy overwrites the whole image.
        Transition(cmd, input.image.Handle(), vk::ImageLayout::eUndefined,
                   vk::ImageLayout::eTransferDstOptimal);
        cmd.copyBufferToImage(staging.buffer, input.image.Handle(),
                              vk::ImageLayout::eTransferDstOptimal, WholeImage(size));
        Transition(cmd, input.image.Handle(), vk::ImageLayout::eTransferDstOptimal,
                   vk::ImageLayout::eShaderReadOnlyOptimal);
    });
    return input;
}

TestImage HostPassTest::MakeTarget(vk::Extent2D size) {
    TestImage target =
        MakeImage(vk::Format::eR32G32B32A32Sfloat, size, vk::ImageUsageFlagBits::eColorAttachment);
    Run([&](vk::CommandBuffer cmd) {
        Transition(cmd, target.image.Handle(), vk::ImageLayout::eUndefined,
                   vk::ImageLayout::eColorAttachmentOptimal);
    });
    return target;
}

// `layout` must be the image's real current layout and not eUndefined, since the second transition
// returns to it and Vulkan forbids a change into eUndefined.
std::vector<f32> HostPassTest::Read(vk::Image image, vk::Format format, vk::Extent2D size,
                                    vk::ImageLayout layout) {
    const u64 texels = u64{size.width} * size.height;
    HostBuffer staging{GetInstance().GetAllocator(), texels * TexelBytes(format)};
    Run([&](vk::CommandBuffer cmd) {
        Transition(cmd, image, layout, vk::ImageLayout::eTransferSrcOptimal);
        cmd.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, staging.buffer,
                              WholeImage(size));
        Transition(cmd, image, vk::ImageLayout::eTransferSrcOptimal, layout);
    });
    // Has to follow Run, which returns after the GPU has finished the copy, and precede the first
    // host read.
    staging.Invalidate();
    std::vector<f32> rgba(texels * 4);
    if (format == vk::Format::eR32G32B32A32Sfloat) {
        std::memcpy(rgba.data(), staging.data, rgba.size() * 4);
    } else {
        for (std::size_t i = 0; i < rgba.size(); ++i) {
            u16 half;
            std::memcpy(&half, staging.data + i * 2, 2);
            rgba[i] = FromHalf(half);
        }
    }
    return rgba;
}

} // namespace ZyrnTest

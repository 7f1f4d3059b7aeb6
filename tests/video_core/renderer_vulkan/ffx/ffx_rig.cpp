/*
 * Gives a test a Vulkan device, a command pool and an Ffx back end, and moves image contents
 * between the CPU and the GPU. SetUp must run first, since Run allocates from the pool it makes
 * and the back end works in the scratch block it allocates. Image creation, uploads and downloads
 * go through Run, which submits one command buffer and waits for its fence, so their GPU work is
 * done when they return. MakeImage puts an image in the general layout, and the copies rely on
 * finding it there.
 */
#include "ffx_rig.h"
#include "../vk_host_buffer.h"

#include <cstdlib>
#include <cstring>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"

namespace ZyrnTest {
namespace {

namespace Ffx = Vulkan::Ffx;

constexpr u32 ContextRoom = 4;

// D32 is the one depth format known here; another depth format would get the colour aspect, which
// does not fit its barriers and copies.
vk::ImageAspectFlags AspectOf(vk::Format format) {
    return format == vk::Format::eD32Sfloat ? vk::ImageAspectFlagBits::eDepth
                                            : vk::ImageAspectFlagBits::eColor;
}

// Makes earlier writes from any stage visible to whatever follows. It names no image, so it
// changes no layout.
void GlobalBarrier(vk::CommandBuffer cmd) {
    const vk::MemoryBarrier2 barrier{
        vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
        vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, barrier});
}

vk::BufferImageCopy WholeLevel(vk::Format format, u32 width, u32 height) {
    return vk::BufferImageCopy{0, 0, 0, {AspectOf(format), 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
}

} // namespace

// A format whose texel is not 4 bytes needs its own case, as Download sizes its buffer from this
// value.
u32 BytesPerTexel(vk::Format format) {
    switch (format) {
    case vk::Format::eR32G32B32A32Sfloat:
        return 16;
    case vk::Format::eR16G16B16A16Sfloat:
        return 8;
    case vk::Format::eR8Unorm:
        return 1;
    default:
        return 4; // D32, R32, RG16, RGBA8
    }
}

void FfxTest::SetUp() {
    VulkanInstanceTest::SetUp();
    auto [result, made] =
        Device().createCommandPoolUnique({vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                          GetInstance().GetGraphicsQueueFamilyIndex()});
    ASSERT_EQ(result, vk::Result::eSuccess);
    pool = std::move(made);
    const std::size_t size = Ffx::ScratchMemorySize(ContextRoom);
    // aligned_alloc wants a multiple of the alignment, so the size is rounded up: 100 bytes become
    // 131 / 32 * 32 = 128.
    scratch = {static_cast<std::byte*>(std::aligned_alloc(32, (size + 31) / 32 * 32)), std::free};
    std::memset(scratch.get(), 0, size);
    ASSERT_EQ(Ffx::MakeBackend(&backend, LayerDevice({}), scratch.get(), size, ContextRoom),
              Ffx::Status::Ok);
}

void FfxTest::TearDown() {
    if (Device()) {
        (void)Device().waitIdle();
    }
    // The pool is freed through the device, so it has to go before the base class tears down.
    pool.reset();
    VulkanInstanceTest::TearDown();
}

Ffx::Device FfxTest::LayerDevice(const std::array<u32, Ffx::DeviceValueCount>& values) {
    const VkPhysicalDeviceMemoryProperties memory = GetInstance().GetMemoryProperties();
    return Ffx::MakeDevice(Device(), GetInstance().GetPhysicalDevice(),
                           VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr, memory, values);
}

// Blocks until the GPU is done, which lets the command buffer and fence be freed on return and
// lets callers drop staging buffers or read results straight after. A failed ASSERT returns from
// this function alone; the caller carries on with the failure recorded.
void FfxTest::Run(const std::function<void(vk::CommandBuffer)>& record) {
    auto [result, buffers] =
        Device().allocateCommandBuffersUnique({*pool, vk::CommandBufferLevel::ePrimary, 1});
    ASSERT_EQ(result, vk::Result::eSuccess);
    const vk::CommandBuffer cmd = *buffers[0];
    ASSERT_EQ(cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}), vk::Result::eSuccess);
    record(cmd);
    ASSERT_EQ(cmd.end(), vk::Result::eSuccess);
    auto [fence_result, fence] = Device().createFenceUnique({});
    ASSERT_EQ(fence_result, vk::Result::eSuccess);
    ASSERT_EQ(GetInstance().GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmd}, *fence),
              vk::Result::eSuccess);
    ASSERT_EQ(Device().waitForFences(*fence, true, UINT64_MAX), vk::Result::eSuccess);
}

GpuImage FfxTest::MakeImage(vk::Format format, u32 width, u32 height, vk::ImageUsageFlags usage) {
    GpuImage made{VideoCore::UniqueImage{Device(), GetInstance().GetAllocator()}, format, width,
                  height};
    // Transfer usage is added in both directions, so that Upload and Download work whatever usage
    // the caller asked for.
    made.image.Create(vk::ImageCreateInfo{{},
                                          vk::ImageType::e2D,
                                          format,
                                          {width, height, 1},
                                          1,
                                          1,
                                          vk::SampleCountFlagBits::e1,
                                          vk::ImageTiling::eOptimal,
                                          usage | vk::ImageUsageFlagBits::eTransferSrc |
                                              vk::ImageUsageFlagBits::eTransferDst});
    EXPECT_TRUE(made.image.Handle());
    Run([&](vk::CommandBuffer cmd) {
        // Coming from the undefined layout, the image has no defined contents until something
        // writes it. Nothing used it before, so there is no stage to wait for.
        const vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eNone,
                                              vk::AccessFlagBits2::eNone,
                                              vk::PipelineStageFlagBits2::eAllCommands,
                                              vk::AccessFlagBits2::eMemoryRead |
                                                  vk::AccessFlagBits2::eMemoryWrite,
                                              vk::ImageLayout::eUndefined,
                                              vk::ImageLayout::eGeneral,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              made.image.Handle(),
                                              {AspectOf(format), 0, 1, 0, 1}};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    });
    return made;
}

GpuImage FfxTest::MakeShared(const Ffx::SharedResourceDescription& shared) {
    return MakeImage(static_cast<vk::Format>(Ffx::VkFormatOf(shared.description.format)),
                     shared.description.width, shared.description.height,
                     vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage);
}

// `bytes` has to cover the whole level, since the copy reads width * height texels. The flush must
// come before the submission that reads the buffer.
void FfxTest::Upload(const GpuImage& image, std::span<const u8> bytes) {
    HostBuffer staging{GetInstance().GetAllocator(), bytes.size()};
    std::memcpy(staging.data, bytes.data(), bytes.size());
    staging.Flush();
    Run([&](vk::CommandBuffer cmd) {
        GlobalBarrier(cmd);
        cmd.copyBufferToImage(staging.buffer, image.image.Handle(), vk::ImageLayout::eGeneral,
                              WholeLevel(image.format, image.width, image.height));
        GlobalBarrier(cmd);
    });
}

// Takes a bare image, so that images without a GpuImage can be read too. 48 x 27 texels of RGBA32F
// give 48 * 27 * 16 = 20736 bytes.
std::vector<u8> FfxTest::Download(vk::Image image, vk::Format format, u32 width, u32 height) {
    const u64 size = u64{width} * height * BytesPerTexel(format);
    HostBuffer staging{GetInstance().GetAllocator(), size};
    Run([&](vk::CommandBuffer cmd) {
        GlobalBarrier(cmd);
        cmd.copyImageToBuffer(image, vk::ImageLayout::eGeneral, staging.buffer,
                              WholeLevel(format, width, height));
        GlobalBarrier(cmd);
    });
    staging.Invalidate();
    return std::vector<u8>(staging.data, staging.data + size);
}

Ffx::Resource FfxTest::ResourceOf(const GpuImage& image, Ffx::ResourceState state) {
    const VkImageCreateInfo info = image.image.CreateInfo();
    return Ffx::MakeResource(image.image.Handle(), Ffx::DescribeImage(info), "test image", state);
}

} // namespace ZyrnTest

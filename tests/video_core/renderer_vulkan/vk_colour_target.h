// A colour image that Vulkan tests draw into and read back, with its view:
// cleared to opaque black, and kept in COLOR_ATTACHMENT_OPTIMAL between the
// commands recorded here.
#pragma once

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_host_buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace ZyrnTest {

// Owns the image, its memory and its view. The layout isn't tracked, so callers must record in
// order: RecordClear first, RecordDrawBarrier between dependent draws, then RecordCopy. Texels is
// for after the submitted work has finished. RecordCopy puts the image back in the attachment
// layout, so further draws may follow it.
class ColourTarget {
public:
    ColourTarget(const Vulkan::Instance& instance_, vk::Format format_, vk::Extent2D size_)
        : instance{instance_}, format{format_}, size{size_} {
        const VkImageCreateInfo info{
            .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
            .imageType = VK_IMAGE_TYPE_2D,
            .format = static_cast<VkFormat>(format),
            .extent = {size.width, size.height, 1},
            .mipLevels = 1,
            .arrayLayers = 1,
            .samples = VK_SAMPLE_COUNT_1_BIT,
            .tiling = VK_IMAGE_TILING_OPTIMAL,
            .usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                     VK_IMAGE_USAGE_TRANSFER_DST_BIT,
            .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
            .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
        };
        // Usage covers each command recorded here: drawing, the clear as a transfer destination
        // and the copy as a transfer source.
        EXPECT_EQ(instance.GetAllocator()->CreateImage(
                      info, {.usage = Vulkan::MemoryUsage::AutoPreferDevice}, &image,
                      &allocation, nullptr),
                  VK_SUCCESS);
        view = instance.GetDevice()
                   .createImageView({{}, image, vk::ImageViewType::e2D, format, {}, Range})
                   .value;
    }
    // The GPU must have finished with the image by now. The view goes first because it refers to
    // the image.
    ~ColourTarget() {
        instance.GetDevice().destroyImageView(view);
        instance.GetAllocator()->DestroyImage(image, allocation);
    }
    // A copy would hold the same handles and destroy them a second time.
    ColourTarget(const ColourTarget&) = delete;
    ColourTarget& operator=(const ColourTarget&) = delete;

    vk::ImageView View() const {
        return view;
    }
    vk::Format Format() const {
        return format;
    }
    vk::Extent2D Size() const {
        return size;
    }

    // Clears the image to opaque black; it enters COLOR_ATTACHMENT_OPTIMAL.
    void RecordClear(vk::CommandBuffer cmd) const {
        // Starting from eUndefined discards any old contents, which is fine as the clear
        // overwrites every texel. The eNone source waits for nothing, so earlier work on the image
        // has to be synchronised by other means.
        Barrier(cmd, Stage::eNone, Access::eNone, Stage::eClear, Access::eTransferWrite,
                vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
        cmd.clearColorImage(image, vk::ImageLayout::eTransferDstOptimal,
                            vk::ClearColorValue{0.0f, 0.0f, 0.0f, 1.0f}, Range);
        // Read access is included along with write because blending and loading an attachment both
        // read it.
        Barrier(cmd, Stage::eClear, Access::eTransferWrite, Stage::eColorAttachmentOutput,
                AttachmentAccess, vk::ImageLayout::eTransferDstOptimal,
                vk::ImageLayout::eColorAttachmentOptimal);
    }
    // Orders a draw into the image after the one before.
    void RecordDrawBarrier(vk::CommandBuffer cmd) const {
        // The layout is the same on both sides, so this only orders the accesses. Without it a
        // blending draw might not see the previous draw's result as its destination.
        Barrier(cmd, Stage::eColorAttachmentOutput, Access::eColorAttachmentWrite,
                Stage::eColorAttachmentOutput, AttachmentAccess,
                vk::ImageLayout::eColorAttachmentOptimal, vk::ImageLayout::eColorAttachmentOptimal);
    }
    // Copies the texels into `readback` (4 bytes each) for the host.
    void RecordCopy(vk::CommandBuffer cmd, const HostBuffer& readback) const {
        Barrier(cmd, Stage::eColorAttachmentOutput, Access::eColorAttachmentWrite, Stage::eCopy,
                Access::eTransferRead, vk::ImageLayout::eColorAttachmentOptimal,
                vk::ImageLayout::eTransferSrcOptimal);
        // The zero row length and image height mean tightly packed rows, which is the layout
        // Texels relies on.
        cmd.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, readback.buffer,
                              vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                                  {0, 0, 0}, {size.width, size.height, 1}});
        // Waiting on a fence alone doesn't make GPU writes visible to host reads; this barrier
        // does.
        const vk::MemoryBarrier2 to_host{Stage::eCopy, Access::eTransferWrite, Stage::eHost,
                                         Access::eHostRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, to_host});
        // The copy only read the image, so there is nothing to flush: this orders later draws
        // after it and restores the layout.
        Barrier(cmd, Stage::eCopy, Access::eTransferRead, Stage::eColorAttachmentOutput,
                AttachmentAccess, vk::ImageLayout::eTransferSrcOptimal,
                vk::ImageLayout::eColorAttachmentOptimal);
    }
    // What a recorded copy left in `readback`, once the GPU is done with it,
    // row by row.
    std::vector<u32> Texels(HostBuffer& readback) const {
        // Must precede the memcpy, since in non-coherent memory the host could otherwise read
        // stale bytes.
        readback.Invalidate();
        // Texel (x, y) ends up at y * width + x. An 8x4 image yields 32 values, so `readback` must
        // hold at least 128 bytes. Widening first keeps the product from wrapping at 32 bits.
        std::vector<u32> texels(std::size_t{size.width} * size.height);
        std::memcpy(texels.data(), readback.data, texels.size() * sizeof(u32));
        return texels;
    }

private:
    using Stage = vk::PipelineStageFlagBits2;
    using Access = vk::AccessFlagBits2;
    // One mip level and one layer, matching the create info, so the view, the clear and the
    // barriers cover the whole image.
    static constexpr vk::ImageSubresourceRange Range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    static constexpr vk::AccessFlags2 AttachmentAccess =
        Access::eColorAttachmentRead | Access::eColorAttachmentWrite;

    // Queue families are ignored because ownership never moves between queues here.
    void Barrier(vk::CommandBuffer cmd, vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src,
                 vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst, vk::ImageLayout from,
                 vk::ImageLayout to) const {
        const vk::ImageMemoryBarrier2 barrier{src_stage, src, dst_stage, dst, from, to,
                                              VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                                              image, Range};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    }

    // Held by reference and used again in the destructor, so the instance must outlive this
    // object.
    const Vulkan::Instance& instance;
    vk::Format format;
    vk::Extent2D size;
    VkImage image = VK_NULL_HANDLE;
    Vulkan::Allocation* allocation = nullptr;
    vk::ImageView view;
};

} // namespace ZyrnTest

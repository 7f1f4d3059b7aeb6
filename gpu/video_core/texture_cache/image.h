// Guest images as Vulkan images: the description the texture cache derives
// from guest state, one backing Vulkan image per sample count the image has
// needed, and the layout, stage and access each backing was last left in.
// Minimal form: the texture cache grows it (views, guest tracking, detiling).
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
struct Allocation;
class MemoryAllocator;
} // namespace Vulkan

namespace VideoCore {

struct SubresourceRange {
    u32 base_mip;
    u32 base_layer;
    u32 levels;
    u32 layers;
};

// Layout of one mip level in guest memory.
struct MipInfo {
    u32 size;   // bytes
    u32 pitch;  // texels per row
    u32 height; // rows
    u32 offset; // bytes from the image's start
};

struct ImageInfo {
    static constexpr u8 PropBlockCompressed = 1 << 3; // 4 x 4 texel blocks
    static constexpr u8 PropDepth = 1 << 4;

    vk::Format pixel_format = vk::Format::eUndefined;
    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D; // Color1D, Color2D or Color3D
    AmdGpu::TileMode tile_mode{};
    u64 guest_address = 0;
    u32 guest_size = 0;
    u32 mip_levels = 1;
    u32 layers = 1;
    u32 width = 1;
    u32 height = 1;
    u32 depth = 1;
    u32 num_samples = 1;
    u32 pitch = 0; // texels
    u8 props = 0;
    std::vector<MipInfo> mips; // one per mip level

    bool IsBlockCompressed() const {
        return (props & PropBlockCompressed) != 0;
    }
    bool IsDepth() const {
        return (props & PropDepth) != 0;
    }
};

// A Vulkan image with its memory and the create info it was made from.
class UniqueImage {
public:
    UniqueImage(vk::Device device, Vulkan::MemoryAllocator* allocator);
    ~UniqueImage();
    UniqueImage(const UniqueImage&) = delete;
    UniqueImage& operator=(const UniqueImage&) = delete;

    // Stops the process when the image cannot be created.
    void Create(const vk::ImageCreateInfo& info);

    vk::Image Handle() const {
        return image;
    }
    const vk::ImageCreateInfo& CreateInfo() const {
        return create_info;
    }

private:
    vk::Device device;
    Vulkan::MemoryAllocator* allocator;
    vk::ImageCreateInfo create_info{};
    vk::Image image;
    Vulkan::Allocation* allocation = nullptr;
};

// Layout, stage and access an image or subresource was last left in.
struct ImageState {
    vk::ImageLayout layout = vk::ImageLayout::eUndefined;
    vk::PipelineStageFlags2 stage = vk::PipelineStageFlagBits2::eAllCommands;
    vk::AccessFlags2 access{};
};

using BarrierList = boost::container::small_vector<vk::ImageMemoryBarrier2, 32>;

class Image {
public:
    static constexpr u32 GuestDirtyMask = 0x7;
    static constexpr u32 GpuModified = 1u << 3;

    struct BackingImage {
        BackingImage(vk::Device device, Vulkan::MemoryAllocator* allocator)
            : image{device, allocator} {}

        UniqueImage image;
        ImageState state;
        std::vector<ImageState> subresource_states; // level-major; empty: whole image
        u32 num_samples = 1;
    };

    // Creates the backing image for the info's own sample count.
    Image(const Vulkan::Instance& instance, const ImageInfo& info);
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Appends the barriers that move the current backing (all of it, or
    // `range`) to the new state, and records that state. A state already
    // equal in layout and access needs none, unless it was written.
    void GetBarriers(BarrierList& barriers, vk::ImageLayout layout, vk::AccessFlags2 access,
                     vk::PipelineStageFlags2 stage, const std::optional<SubresourceRange>& range);

    u32 flags = 0;
    ImageInfo info;
    vk::ImageAspectFlags aspect_mask;
    vk::SampleCountFlags supported_samples{vk::SampleCountFlagBits::e1};
    std::deque<BackingImage> backing_images;
    BackingImage* backing = nullptr;
};

} // namespace VideoCore

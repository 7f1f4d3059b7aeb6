#include <string_view>

#include <vulkan/vulkan_format_traits.hpp>

#include "common/assert.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {

namespace {

// Accesses after which even an unchanged layout and access need a barrier.
constexpr vk::AccessFlags2 WriteAccesses = vk::AccessFlagBits2::eMemoryWrite |
                                           vk::AccessFlagBits2::eTransferWrite |
                                           vk::AccessFlagBits2::eShaderWrite;

vk::ImageAspectFlags AspectOf(vk::Format format) {
    if (format == vk::Format::eUndefined) {
        return vk::ImageAspectFlagBits::eColor;
    }
    vk::ImageAspectFlags aspect{};
    for (u8 i = 0; i < vk::componentCount(format); ++i) {
        const std::string_view name = vk::componentName(format, i);
        if (name == "D") {
            aspect |= vk::ImageAspectFlagBits::eDepth;
        } else if (name == "S") {
            aspect |= vk::ImageAspectFlagBits::eStencil;
        }
    }
    return aspect ? aspect : vk::ImageAspectFlagBits::eColor;
}

vk::ImageType VulkanTypeOf(AmdGpu::ImageType type) {
    switch (type) {
    case AmdGpu::ImageType::Color1D:
        return vk::ImageType::e1D;
    case AmdGpu::ImageType::Color3D:
        return vk::ImageType::e3D;
    default:
        return vk::ImageType::e2D;
    }
}

bool NeedsBarrier(const ImageState& state, vk::ImageLayout layout, vk::AccessFlags2 access) {
    return state.layout != layout || state.access != access ||
           (state.access & WriteAccesses) != vk::AccessFlags2{};
}

} // namespace

UniqueImage::UniqueImage(vk::Device device_, Vulkan::MemoryAllocator* allocator_)
    : device{device_}, allocator{allocator_} {}

UniqueImage::~UniqueImage() {
    if (image) {
        allocator->DestroyImage(image, allocation);
    }
}

void UniqueImage::Create(const vk::ImageCreateInfo& info) {
    ASSERT(!image);
    create_info = info;
    VkImage raw = VK_NULL_HANDLE;
    const Vulkan::AllocationCreateInfo memory{.usage = Vulkan::MemoryUsage::AutoPreferDevice};
    const VkResult result = allocator->CreateImage(
        static_cast<const VkImageCreateInfo&>(info), memory, &raw, &allocation, nullptr);
    ASSERT_MSG(result == VK_SUCCESS, "Failed to create image: {}",
               vk::to_string(vk::Result{result}));
    image = raw;
}

Image::Image(const Vulkan::Instance& instance, const ImageInfo& info_)
    : info{info_}, aspect_mask{AspectOf(info_.pixel_format)} {
    const vk::PhysicalDevice physical = instance.GetPhysicalDevice();
    const vk::FormatFeatureFlags features =
        physical.getFormatProperties(info.pixel_format).optimalTilingFeatures;
    vk::ImageUsageFlags usage = vk::ImageUsageFlagBits::eTransferSrc |
                                vk::ImageUsageFlagBits::eTransferDst;
    if (features & vk::FormatFeatureFlagBits::eSampledImage) {
        usage |= vk::ImageUsageFlagBits::eSampled;
    }
    if (features & vk::FormatFeatureFlagBits::eColorAttachment) {
        usage |= vk::ImageUsageFlagBits::eColorAttachment;
    }
    if (features & vk::FormatFeatureFlagBits::eDepthStencilAttachment) {
        usage |= vk::ImageUsageFlagBits::eDepthStencilAttachment;
    }
    const vk::ImageType type = VulkanTypeOf(info.type);
    const auto [properties_result, properties] = physical.getImageFormatProperties(
        info.pixel_format, type, vk::ImageTiling::eOptimal, usage, {});
    if (properties_result == vk::Result::eSuccess) {
        supported_samples = properties.sampleCounts;
    }
    const vk::ImageCreateInfo create{
        {},
        type,
        info.pixel_format,
        vk::Extent3D{info.width, info.height, info.depth},
        info.mip_levels,
        info.layers,
        Vulkan::LiverpoolToVK::NumSamples(info.num_samples, supported_samples),
        vk::ImageTiling::eOptimal,
        usage,
    };
    BackingImage& first = backing_images.emplace_back(instance.GetDevice(), instance.GetAllocator());
    first.image.Create(create);
    first.num_samples = info.num_samples;
    backing = &first;
}

void Image::GetBarriers(BarrierList& barriers, vk::ImageLayout layout, vk::AccessFlags2 access,
                        vk::PipelineStageFlags2 stage,
                        const std::optional<SubresourceRange>& range) {
    const u32 levels = info.mip_levels;
    const u32 layers = info.layers;
    const bool partial = range && (range->base_mip != 0 || range->base_layer != 0 ||
                                   range->levels != levels || range->layers != layers);
    BackingImage& current = *backing;
    const auto barrier = [&](const ImageState& from, u32 mip, u32 mip_count, u32 layer,
                             u32 layer_count) {
        barriers.push_back(vk::ImageMemoryBarrier2{
            from.stage, from.access, stage, access, from.layout, layout, VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED, current.image.Handle(),
            vk::ImageSubresourceRange{aspect_mask, mip, mip_count, layer, layer_count}});
    };
    if (!partial && current.subresource_states.empty()) {
        if (NeedsBarrier(current.state, layout, access)) {
            barrier(current.state, 0, levels, 0, layers);
        }
        current.state = {layout, stage, access};
        return;
    }
    if (current.subresource_states.empty()) {
        current.subresource_states.assign(std::size_t{levels} * layers, current.state);
    }
    const SubresourceRange whole{0, 0, levels, layers};
    const SubresourceRange& target = partial ? *range : whole;
    for (u32 mip = target.base_mip; mip < target.base_mip + target.levels; ++mip) {
        for (u32 layer = target.base_layer; layer < target.base_layer + target.layers; ++layer) {
            const std::size_t index = std::size_t{mip} * layers + layer;
            ASSERT_MSG(index < current.subresource_states.size(),
                       "Subresource {}:{} outside the image", mip, layer);
            ImageState& state = current.subresource_states[index];
            if (NeedsBarrier(state, layout, access)) {
                barrier(state, mip, 1, layer, 1);
            }
            state = {layout, stage, access};
        }
    }
    current.state = {layout, stage, access};
}

} // namespace VideoCore

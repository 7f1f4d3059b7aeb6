/*
 * Chooses create flags, usage and format for a guest surface, creates the Vulkan image for it, and
 * then serves barriers, views and level copies for that image. UniqueImage holds one image with
 * its allocation, and Image keeps such wrappers inside its backings. The constructor asks the
 * device about format, type, usage and flags before it creates anything, and sets `backing` last,
 * so a null `backing` is how the early exits show. GetBarriers and FindView work on whichever
 * backing is current and need one to exist. Barrier state and view lists belong to a backing, so
 * switching backings switches both.
 */
#include <utility>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/zyrn_stats.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {

std::atomic<u64> Image::global_image_uid{0};

namespace {

using UsageBits = vk::ImageUsageFlagBits;
using FeatureBits = vk::FormatFeatureFlagBits2;

// Accesses after which even an unchanged layout and access need a barrier.
constexpr vk::AccessFlags2 WriteAccesses = vk::AccessFlagBits2::eMemoryWrite |
                                           vk::AccessFlagBits2::eTransferWrite |
                                           vk::AccessFlagBits2::eShaderWrite;

// Repeating a read in the same layout needs no barrier, but repeating a write does, so that the
// second write is ordered after the first. For example, eTransferRead followed by eTransferRead in
// one layout gives false, while eTransferWrite followed by eTransferWrite gives true.
bool NeedsBarrier(const Image::State& state, vk::ImageLayout layout, vk::AccessFlags2 access) {
    return state.layout != layout || state.access != access ||
           (state.access & WriteAccesses) != vk::AccessFlags2{};
}

// The format features that each usage needs of the format.
vk::FormatFeatureFlags2 FeaturesFor(vk::ImageUsageFlags usage) {
    vk::FormatFeatureFlags2 features{};
    if (usage & UsageBits::eTransferSrc) {
        features |= FeatureBits::eTransferSrc;
    }
    if (usage & UsageBits::eTransferDst) {
        features |= FeatureBits::eTransferDst;
    }
    if (usage & UsageBits::eSampled) {
        features |= FeatureBits::eSampledImage;
    }
    if (usage & UsageBits::eColorAttachment) {
        features |= FeatureBits::eColorAttachment;
    }
    if (usage & UsageBits::eDepthStencilAttachment) {
        features |= FeatureBits::eDepthStencilAttachment;
    }
    return features;
}

// A value equal to its limit passes: with a maximum width of 16384, a width of 16384 is accepted
// and 16385 is not. The sample count is not compared here, because the constructor picks it from
// the supported counts.
bool ExceedsLimits(const vk::ImageCreateInfo& create, const vk::ImageFormatProperties& limits) {
    return create.extent.width > limits.maxExtent.width ||
           create.extent.height > limits.maxExtent.height ||
           create.extent.depth > limits.maxExtent.depth || create.mipLevels > limits.maxMipLevels ||
           create.arrayLayers > limits.maxArrayLayers;
}

} // namespace

UniqueImage::UniqueImage(vk::Device device_, Vulkan::MemoryAllocator* allocator_)
    : device{device_}, allocator{allocator_} {}

UniqueImage::~UniqueImage() {
    Destroy();
}

// The source gives up its image and allocation, so its destructor frees nothing and the image has
// one owner throughout. It keeps its device and allocator.
UniqueImage::UniqueImage(UniqueImage&& other) noexcept
    : device{other.device}, allocator{other.allocator},
      allocation{std::exchange(other.allocation, nullptr)},
      image{std::exchange(other.image, vk::Image{})}, image_ci{other.image_ci},
      allocation_size{std::exchange(other.allocation_size, 0)} {
    // An emptied wrapper still returns the rest of its old create info, so only Handle tells
    // whether an image exists.
    other.image_ci.samples = vk::SampleCountFlagBits::e1;
}

UniqueImage& UniqueImage::operator=(UniqueImage&& other) noexcept {
    if (this != &other) {
        // Must come before the members are overwritten: the image held so far has to be freed
        // through its own allocator, and its handle would otherwise be lost.
        Destroy();
        device = other.device;
        allocator = other.allocator;
        allocation = std::exchange(other.allocation, nullptr);
        image = std::exchange(other.image, vk::Image{});
        image_ci = other.image_ci;
        other.image_ci.samples = vk::SampleCountFlagBits::e1;
        allocation_size = std::exchange(other.allocation_size, 0);
    }
    return *this;
}

void UniqueImage::Create(const vk::ImageCreateInfo& image_ci_) {
    ASSERT_MSG(!image, "Image created twice");
    // Stored before the attempt, so the create info describes the request even when the creation
    // fails.
    image_ci = image_ci_;
    const Vulkan::AllocationCreateInfo memory{
        .flags = Vulkan::AllocationCreateWithinBudget,
        .usage = Vulkan::MemoryUsage::AutoPreferDevice,
    };
    VkImage raw = VK_NULL_HANDLE;
    Vulkan::AllocationInfo info{};
    const VkResult result = allocator->CreateImage(static_cast<const VkImageCreateInfo&>(image_ci),
                                                   memory, &raw, &allocation, &info);
    if (result != VK_SUCCESS) {
        LOG_CRITICAL(Render_Vulkan, "Failed allocating image with error {}",
                     vk::to_string(vk::Result{result}));
        // The allocator was handed the address of this member, so it is reset to keep the empty
        // state whole whatever the failed call left there.
        allocation = nullptr;
        return;
    }
    image = raw;
    allocation_size = info.size;
}

// Does nothing on an empty wrapper, so an explicit call followed by the destructor frees the image
// once.
void UniqueImage::Destroy() {
    if (image) {
        allocator->DestroyImage(image, allocation);
        image = vk::Image{};
        allocation = nullptr;
        allocation_size = 0;
    }
}

Image::Image(const Vulkan::Instance& instance, Vulkan::Runtime& runtime_,
             Common::SlotVector<ImageView>& image_views_, const ImageInfo& info_)
    : guest_range_begin{info_.guest_address},
      guest_range_end{info_.guest_address + info_.guest_size}, info{info_}, runtime{runtime_},
      image_views{image_views_} {
    const ZyrnStats::ScopedTimer timer{ZyrnStats::t_image_create};
    // A description without a format stands for guest memory alone.
    if (info.pixel_format == vk::Format::eUndefined || info.refused) {
        return;
    }
    // fetch_add returns the value before the addition, so the first id is 1 and 0 stays free to
    // mean no id. The id is taken before the checks below, so an image that ends without a backing
    // still uses one up.
    uid = global_image_uid.fetch_add(1) + 1;
    // mip_hashes has a fixed capacity of MaxImageLevels, so the resize below must not ask for
    // more.
    ASSERT_MSG(info.levels <= MaxImageLevels, "Image of {} levels", info.levels);
    mip_hashes.resize(info.levels, 0);

    // Mutable format allows views in other compatible formats. Extended usage allows usages that
    // the image's own format lacks but a view's format supports.
    vk::ImageCreateFlags flags =
        vk::ImageCreateFlagBits::eMutableFormat | vk::ImageCreateFlagBits::eExtendedUsage;
    if (info.properties.volume) {
        // Lets slices of a 3D image be viewed as 2D or 2D-array images, as rendering to them
        // requires.
        flags |= vk::ImageCreateFlagBits::e2DArrayCompatible;
        const auto& view_of_3d = instance.GetImage2DViewOf3DFeatures();
        // Reading or writing a slice through a 2D descriptor needs more than the flag above: one
        // feature covers storage views, the other sampled views, and the flag is set only when
        // both are there.
        if (instance.IsImage2DViewOf3DSupported() && view_of_3d.image2DViewOf3D &&
            view_of_3d.sampler2DViewOf3D) {
            flags |= vk::ImageCreateFlagBits::e2DViewCompatibleEXT;
        }
    }
    // Block-compressed formats cannot be rendered to, so there is no attachment usage. Storage is
    // left out of the required features, here and for colour images, and is settled by the device
    // query further down.
    if (info.properties.block_compressed) {
        usage_flags = UsageBits::eTransferSrc | UsageBits::eTransferDst | UsageBits::eSampled |
                      UsageBits::eStorage;
        format_features =
            FeatureBits::eSampledImage | FeatureBits::eTransferSrc | FeatureBits::eTransferDst;
        // Allows a view in an uncompressed format whose texel is the size of one block, so that a
        // shader can write whole blocks.
        if (instance.IsBlockTexelViewSupported()) {
            flags |= vk::ImageCreateFlagBits::eBlockTexelViewCompatible;
        }
    }
    if (info.properties.depth) {
        // A block-compressed description read as depth gets the depth aspect.
        if (!info.properties.block_compressed) {
            usage_flags = UsageBits::eTransferSrc | UsageBits::eTransferDst |
                          UsageBits::eSampled | UsageBits::eDepthStencilAttachment;
            format_features = FeatureBits::eSampledImage | FeatureBits::eDepthStencilAttachment |
                              FeatureBits::eTransferSrc | FeatureBits::eTransferDst;
        }
        aspect_mask = vk::ImageAspectFlagBits::eDepth;
        if (info.properties.stencil) {
            aspect_mask |= vk::ImageAspectFlagBits::eStencil;
        }
    } else if (!info.properties.block_compressed) {
        usage_flags = UsageBits::eTransferSrc | UsageBits::eTransferDst | UsageBits::eSampled |
                      UsageBits::eStorage | UsageBits::eColorAttachment;
        if (instance.IsAttachmentFeedbackLoopSupported()) {
            usage_flags |= UsageBits::eAttachmentFeedbackLoopEXT;
        }
        format_features = FeatureBits::eSampledImage | FeatureBits::eColorAttachment |
                          FeatureBits::eTransferSrc | FeatureBits::eTransferDst;
    }

    const vk::Format format = instance.GetSupportedFormat(info.pixel_format, format_features);
    const vk::ImageType image_type = Vulkan::ConvertImageType(info.type);
    // The answer depends on exactly this format, type, usage and flags, so the query comes after
    // all of them are settled. It also supplies the size limits and sample counts used below.
    auto [result, properties] =
        instance.GetImageFormatProperties(format, image_type, usage_flags, flags);
    bool known = result == vk::Result::eSuccess;
    // Storage is the one usage given up to get an image at all. Depth images never ask for it,
    // apart from block-compressed ones, so they normally skip this retry.
    if (result == vk::Result::eErrorFormatNotSupported && (usage_flags & UsageBits::eStorage)) {
        const vk::ImageUsageFlags reduced = usage_flags & ~vk::ImageUsageFlags{UsageBits::eStorage};
        std::tie(result, properties) =
            instance.GetImageFormatProperties(format, image_type, reduced, flags);
        if (result == vk::Result::eSuccess) {
            // Changed only after the reduced query succeeds, so the error below names the usage
            // first asked for.
            usage_flags = reduced;
            format_features = FeaturesFor(usage_flags);
            known = true;
        }
    }
    if (!known) {
        if (result == vk::Result::eErrorFormatNotSupported) {
            LOG_ERROR(Render_Vulkan,
                      "image format {} type {} is not supported (flags {}, usage {})",
                      vk::to_string(format), vk::to_string(image_type), vk::to_string(flags),
                      vk::to_string(usage_flags));
        }
        // Vulkan forbids an image the device gave no limits for: none is made.
        return;
    }
    supported_samples = properties.sampleCounts;

    const vk::ImageCreateInfo image_ci{
        flags,
        image_type,
        format,
        vk::Extent3D{info.size.width, info.size.height, info.size.depth},
        info.levels,
        info.layers,
        Vulkan::LiverpoolToVK::NumSamples(info.samples, supported_samples),
        vk::ImageTiling::eOptimal,
        usage_flags,
        vk::SharingMode::eExclusive,
    };
    // The description comes from the game; the device may not take its size.
    if (ExceedsLimits(image_ci, properties)) {
        LOG_ERROR(Render_Vulkan,
                  "Image {}x{}x{} of {} levels and {} layers exceeds the device's limits for {}",
                  info.size.width, info.size.height, info.size.depth, info.levels, info.layers,
                  vk::to_string(format));
        return;
    }
    BackingImage& first =
        backing_images.emplace_back(instance.GetDevice(), instance.GetAllocator());
    // FindView compares this with the guest's count. If a 4-sample surface got a 1-sample Vulkan
    // image and 1 were recorded here, the two would differ on every call that asks for guest
    // samples.
    first.num_samples = info.samples;
    first.image.Create(image_ci);
    if (!first.image.Handle()) {
        // Without memory there is no image to stand for the surface.
        backing_images.clear();
        return;
    }
    // Set only once the image exists, so HasVulkanImage never reports a backing whose allocation
    // failed.
    backing = &first;
    // The format's name is a string made for the name alone.
    if (Vulkan::ObjectNamesEnabled()) {
        Vulkan::SetObjectName(instance.GetDevice(), first.image.Handle(),
                              FMT_COMPILE("Image {}x{}x{} {} {} {:#x}:{:#x} L:{} M:{} S:{}"),
                              info.size.width, info.size.height, info.size.depth,
                              AmdGpu::NameOf(info.tile_mode), vk::to_string(info.pixel_format),
                              info.guest_address, info.guest_size, info.layers, info.levels,
                              info.samples);
    }
}

// Destroying the backings frees their Vulkan images. The views FindView made live in `image_views`
// and are not removed here.
Image::~Image() = default;

// `level` indexes the layout table unchecked, so it must be a level of the image. A width of 100
// at level 3 gives 12, and extents that shift down to 0 become 1.
vk::BufferImageCopy GuestLevelCopy(const Image& image, u32 level) {
    const ImageInfo& info = image.info;
    const ImageInfo::MipLayout& mip = info.mip_layout[level];
    u32 width = std::max(info.size.width >> level, 1u);
    u32 height = std::max(info.size.height >> level, 1u);
    // Vulkan requires a nonzero row length to be at least the copied width, and likewise for the
    // height. A pitch of 0 means tightly packed rows and sets no bound.
    if (mip.pitch != 0) {
        width = std::min(width, mip.pitch);
    }
    if (mip.height != 0) {
        height = std::min(height, mip.height);
    }
    const u32 depth = info.properties.volume ? std::max(info.size.depth >> level, 1u) : 1u;
    // A buffer copy may name only one of depth and stencil, so a combined image copies its depth
    // here.
    const vk::ImageAspectFlags aspect = image.aspect_mask & ~vk::ImageAspectFlagBits::eStencil;
    return {mip.offset,           mip.pitch, mip.height, {aspect, level, 0, info.layers},
            vk::Offset3D{}, vk::Extent3D{width, height, depth}};
}

void Image::GetBarriers(BarrierList& barriers, vk::ImageLayout layout, vk::AccessFlags2 access,
                        vk::PipelineStageFlags2 stage,
                        const std::optional<SubresourceRange>& range) {
    BackingImage& current = *backing;
    // A multisampled backing of a multi-level image has one level.
    const u32 levels = current.image.CreateInfo().mipLevels;
    const u32 layers = info.layers;
    // A range that spells out the whole image counts as no range, which keeps the single-state
    // path below available.
    const bool partial = range && (range->base.level != 0 || range->base.layer != 0 ||
                                   range->extent.levels != levels ||
                                   range->extent.layers != layers);
    const auto barrier = [&](const State& from, u32 level, u32 level_count, u32 layer,
                             u32 layer_count) {
        barriers.push_back(vk::ImageMemoryBarrier2{
            from.stage, from.access, stage, access, from.layout, layout, VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED, current.image.Handle(),
            vk::ImageSubresourceRange{aspect_mask, level, level_count, layer, layer_count}});
    };
    const State target_state{stage, access, layout};
    if (!partial && current.subresource_states.empty()) {
        if (NeedsBarrier(current.state, layout, access)) {
            barrier(current.state, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS);
            current.state = target_state;
        }
        return;
    }
    // The first partial transition splits the state: every entry starts from the state the whole
    // image was in, so this must happen before `current.state` is overwritten at the end.
    if (current.subresource_states.empty()) {
        current.subresource_states.assign(std::size_t{levels} * layers, current.state);
    }
    const SubresourceRange whole{{0, 0}, {levels, layers}};
    const SubresourceRange& target = partial ? *range : whole;
    for (u32 level = target.base.level; level < target.base.level + target.extent.levels;
         ++level) {
        for (u32 layer = target.base.layer; layer < target.base.layer + target.extent.layers;
             ++layer) {
            // With 6 layers, level 2 layer 1 is entry 2 * 6 + 1 = 13. The layer is checked
            // separately because layer 7 of level 0 would give index 7, which is valid but belongs
            // to level 1.
            const std::size_t index = std::size_t{level} * layers + layer;
            ASSERT_MSG(index < current.subresource_states.size() && layer < layers,
                       "Subresource {}:{} outside the image", level, layer);
            State& state = current.subresource_states[index];
            if (NeedsBarrier(state, layout, access)) {
                barrier(state, level, 1, layer, 1);
                state = target_state;
            }
        }
    }
    // After a whole transition one state describes everything again, so the next whole transition
    // can be a single barrier.
    if (!partial) {
        current.subresource_states.clear();
    }
    // After a partial transition this value is not consulted: the entries decide until a whole
    // transition clears them.
    current.state = target_state;
}

ImageView& Image::FindView(const ImageViewInfo& view_info, bool ensure_guest_samples) {
    ASSERT_MSG(backing != nullptr, "View of an image without a Vulkan image");
    // Only single-sampled against multisampled matters: a backing of 1 for a guest count of 4 is
    // switched, while 2 for 4 is kept.
    if (ensure_guest_samples && (backing->num_samples < 2) != (info.samples < 2)) {
        runtime.SetBackingSamples(this, info.samples, true);
    }
    // Read after the possible switch, since the views searched must be those of the new backing.
    BackingImage& current = *backing;
    const std::size_t count = current.view_infos.size();
    const u32 last = current.last_view_index;
    // Tries the view found last before searching. The bound check covers a backing that has no
    // views yet, where the index is still 0.
    if (last < count && current.view_infos[last] == view_info) {
        return image_views[current.view_ids[last]];
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (current.view_infos[i] == view_info) {
            current.last_view_index = static_cast<u32>(i);
            return image_views[current.view_ids[i]];
        }
    }
    const Common::SlotId id = image_views.insert(runtime.GetInstance(), view_info, *this);
    // Both lists grow together, because a match at position i in one is looked up at i in the
    // other. The remembered index is left alone, so a new view is found by the search once before
    // the shortcut applies.
    current.view_infos.push_back(view_info);
    current.view_ids.push_back(id);
    return image_views[id];
}

} // namespace VideoCore

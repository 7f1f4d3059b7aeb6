/*
 * Turns guest colour targets, depth targets and texture descriptors into view descriptions, and
 * those into Vulkan image views. The ImageViewInfo constructors decode the guest's fields without
 * seeing the image, so a description may ask for more than the image has. MakeImageViewParams then
 * fits type, levels, layers, format and aspect to the image's real create info. The ImageView
 * constructor takes that result, settles the final format and usage, and creates the handle. The
 * image's backing must exist by then, because its create info and handle are read.
 */
#include <algorithm>
#include <bit>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_view.h"

namespace VideoCore {

namespace {

using AmdGpu::ImageType;

// Layers from `base` to `max`; a maximum below the start gives one layer.
u32 LayerCount(u32 base, u32 max) {
    // Both ends are inclusive, so 2 to 5 gives 5 + 1 - 2 = 4 layers. Without the test, base 5 and
    // maximum 2 would wrap to a huge count.
    return max >= base ? max + 1 - base : 1;
}

ImageType TargetViewType(u32 layer_count) {
    return layer_count < 2 ? ImageType::Color2D : ImageType::Color2DArray;
}

bool IsArrayType(ImageType type) {
    return type == ImageType::Color1DArray || type == ImageType::Color2DArray ||
           type == ImageType::Color2DMsaaArray;
}

// Shader writes cannot go through sRGB encoding: storage views read the
// bytes linearly.
vk::Format LinearTwin(vk::Format format) {
    switch (format) {
    case vk::Format::eR8G8B8A8Srgb:
        return vk::Format::eR8G8B8A8Unorm;
    case vk::Format::eB8G8R8A8Srgb:
        return vk::Format::eB8G8R8A8Unorm;
    case vk::Format::eA8B8G8R8SrgbPack32:
        return vk::Format::eA8B8G8R8UnormPack32;
    case vk::Format::eR8Srgb:
        return vk::Format::eR8Unorm;
    case vk::Format::eR8G8Srgb:
        return vk::Format::eR8G8Unorm;
    default:
        return format;
    }
}

// Colour formats are listed beside the depth ones because a description may name the depth plane
// by a colour format of the same width. MakeImageViewParams then swaps in the image's own format.
bool IsDepthViewFormat(vk::Format format) {
    switch (format) {
    case vk::Format::eR16Unorm:
    case vk::Format::eR32Uint:
    case vk::Format::eR32Sfloat:
    case vk::Format::eD16Unorm:
    case vk::Format::eD32Sfloat:
        return true;
    default:
        return false;
    }
}

bool IsStencilViewFormat(vk::Format format) {
    return format == vk::Format::eR8Unorm || format == vk::Format::eR8Uint ||
           format == vk::Format::eS8Uint;
}

// The view type Vulkan allows for an image of `image_type` with `layers` layers.
ImageType OwnViewType(ImageType image_type, u32 layers) {
    // Used when the requested type does not fit the image. A 3D image stays 3D whatever the layer
    // count, since its slices are not array layers.
    switch (image_type) {
    case ImageType::Color1D:
        return layers > 1 ? ImageType::Color1DArray : ImageType::Color1D;
    case ImageType::Color3D:
        return ImageType::Color3D;
    default:
        return layers > 1 ? ImageType::Color2DArray : ImageType::Color2D;
    }
}

std::string_view KindName(ImageViewParams::Kind kind) {
    switch (kind) {
    case ImageViewParams::Kind::Depth:
        return "Depth";
    case ImageViewParams::Kind::Stencil:
        return "Stencil";
    default:
        return "Color";
    }
}

} // namespace

ImageViewInfo::ImageViewInfo(const AmdGpu::ColorBuffer& buffer) {
    format = HostSurfaceFormat(buffer.GetDataFormat(), buffer.GetNumberFormat());
    // A linear-general target keeps address bits in the slice-start field.
    base_layer = buffer.LinearGeneral() ? 0 : buffer.SliceStart();
    layer_count = LayerCount(base_layer, buffer.SliceMax());
    type = TargetViewType(layer_count);
}

ImageViewInfo::ImageViewInfo(const AmdGpu::DepthBuffer& buffer, AmdGpu::DepthView view,
                             AmdGpu::DepthControl control) {
    using ZFormat = AmdGpu::DepthBuffer::ZFormat;
    const ZFormat z_format = buffer.GetZFormat();
    // Only these two depth formats are handed to DepthFormat; every other value leaves the view
    // format undefined.
    format = z_format == ZFormat::Z16 || z_format == ZFormat::Z32Float
                 ? Vulkan::LiverpoolToVK::DepthFormat(z_format, buffer.GetStencilFormat())
                 : vk::Format::eUndefined;
    base_layer = view.SliceStart();
    layer_count = LayerCount(base_layer, view.SliceMax());
    type = TargetViewType(layer_count);
    // For a depth target this flag records whether depth writes are enabled, not a shader's
    // storage access.
    storage = control.DepthWriteEnable();
}

ImageViewInfo::ImageViewInfo(const AmdGpu::Image& image, const Shader::ImageResource& resource) {
    const ImageType image_type = image.GetType();
    const bool arrayed = resource.is_array;
    storage = resource.is_written;

    const AmdGpu::DataFormat data_format = image.GetDataFormat();
    AmdGpu::NumberFormat number_format =
        AmdGpu::RemapNumberFormat(image.GetNumberFormat(), data_format);
    // Done before the format lookup, so that a written texture resolves straight to its linear
    // format.
    if (storage && number_format == AmdGpu::NumberFormat::Srgb) {
        number_format = AmdGpu::NumberFormat::Unorm;
    }
    format = Vulkan::LiverpoolToVK::TrySurfaceFormat(AmdGpu::RemapDataFormat(data_format),
                                                     number_format);
    // A format with no depth counterpart becomes undefined here.
    if (resource.is_depth) {
        format = PromoteFormatToDepth(format);
    }

    const bool msaa =
        image_type == ImageType::Color2DMsaa || image_type == ImageType::Color2DMsaaArray;
    const u32 first_level = static_cast<u32>(image.base_level);
    const u32 last_level = static_cast<u32>(image.last_level);
    base_level = first_level;
    // Both level fields are inclusive: 2 to 5 gives 4 levels. A base past the last level, such as
    // 5 with last 3, would wrap the subtraction and gets one level instead, as do multisampled
    // types.
    level_count = msaa || first_level >= last_level + 1 ? 1 : last_level + 1 - first_level;

    const u32 depth_field = static_cast<u32>(image.depth) + 1;
    // The depth field holds a count less one, and for cubes it counts whole cubes: a field of 1
    // means 2 cubes, so 12 faces. With pow2pad set, those 12 become 16.
    u32 layer_limit = image_type == ImageType::Cube ? 6 * depth_field : depth_field;
    if (image.pow2pad && layer_limit > 1) {
        layer_limit = std::bit_ceil(layer_limit);
    }
    const u32 first_layer = static_cast<u32>(image.base_array);
    // Keeps the base inside the limit: base 7 with 6 layers becomes 5. A 3D texture has slices
    // rather than layers, so its base is zero.
    base_layer = image_type == ImageType::Color3D ? 0 : std::min(first_layer, layer_limit - 1);

    switch (image_type) {
    case ImageType::Color1D:
    case ImageType::Color2D:
    case ImageType::Color3D:
    case ImageType::Color2DMsaa:
        layer_count = 1;
        break;
    default:
        // Cube is not an array type here, so it takes the other branch and counts its faces even
        // when the shader resource is not arrayed.
        if (IsArrayType(image_type) && !arrayed) {
            layer_count = 1;
        } else {
            // The last layer is inclusive and cut at the limit: layers 2 to 9 with a limit of 6
            // end at 6, giving 4. A first layer at or past that end gives one layer, which avoids
            // a wrapped subtraction.
            const u32 layer_end = std::min(static_cast<u32>(image.last_array) + 1, layer_limit);
            layer_count = first_layer < layer_end ? layer_end - first_layer : 1;
        }
        break;
    }

    // Cubes are viewed as 2D arrays of faces, because IsViewTypeCompatible accepts no cube view.
    // An array texture read by a non-arrayed resource drops to the plain type, in step with the
    // single layer chosen above.
    switch (image_type) {
    case ImageType::Cube:
        type = ImageType::Color2DArray;
        break;
    case ImageType::Color1DArray:
        type = arrayed ? image_type : ImageType::Color1D;
        break;
    case ImageType::Color2DArray:
        type = arrayed ? image_type : ImageType::Color2D;
        break;
    case ImageType::Color2DMsaaArray:
        type = arrayed ? image_type : ImageType::Color2DMsaa;
        break;
    default:
        type = image_type;
        break;
    }

    // Kept as the raw field, in 256ths of a level; MakeImageViewParams converts it.
    min_lod = static_cast<u32>(image.min_lod);
    // Vulkan requires the identity swizzle for storage images, so the guest's swizzle is applied
    // only to views that are not written.
    if (!storage) {
        mapping = Vulkan::LiverpoolToVK::ComponentMapping(
            AmdGpu::RemapSwizzle(data_format, image.DstSelect()));
    }
}

// Vulkan has no separate view types for multisampling, since the sample count belongs to the
// image; the multisampled types therefore share the plain 2D ones.
vk::ImageViewType ConvertImageViewType(ImageType type) {
    switch (type) {
    case ImageType::Color1D:
        return vk::ImageViewType::e1D;
    case ImageType::Color2D:
    case ImageType::Color2DMsaa:
        return vk::ImageViewType::e2D;
    case ImageType::Color3D:
        return vk::ImageViewType::e3D;
    case ImageType::Color1DArray:
        return vk::ImageViewType::e1DArray;
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaaArray:
        return vk::ImageViewType::e2DArray;
    case ImageType::Cube:
        return vk::ImageViewType::eCube;
    default:
        // Descriptions of other types are refused before any image exists.
        return vk::ImageViewType::e2D;
    }
}

// The image type is expected to be 1D, 2D or 3D without array or multisample variants. Those
// variants matter only on the view side, where each one is matched to its base type. 2D views also
// accept a 3D image.
bool IsViewTypeCompatible(ImageType view_type, ImageType image_type) {
    switch (view_type) {
    case ImageType::Color1D:
    case ImageType::Color1DArray:
        return image_type == ImageType::Color1D;
    case ImageType::Color2D:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaa:
    case ImageType::Color2DMsaaArray:
        return image_type == ImageType::Color2D || image_type == ImageType::Color3D;
    case ImageType::Color3D:
        return image_type == ImageType::Color3D;
    default:
        // The image has no cube-compatible flag.
        return false;
    }
}

// Works out the view without calling the device, which is why the caller passes in whether a
// minimum LOD is supported. Limits come from the backing's create info, as that is what Vulkan
// checks the view against.
ImageViewParams MakeImageViewParams(const ImageViewInfo& info, const Image& image,
                                    bool min_lod_supported) {
    const vk::ImageCreateInfo& image_ci = image.backing->image.CreateInfo();
    ImageViewParams params{};
    params.usage = image.usage_flags;
    if (!info.storage) {
        params.usage &= ~vk::ImageUsageFlags{vk::ImageUsageFlagBits::eStorage};
    }

    // A description from the game may ask for a view type, levels or layers
    // the image lacks; the view keeps to what Vulkan allows of the image.
    ImageType view_type = info.type;
    // For example, a 3D request with one layer on a 2D image becomes a plain 2D view.
    if (!IsViewTypeCompatible(info.type, image.info.type)) {
        view_type = OwnViewType(image.info.type, info.layer_count);
    }
    // Through a 2D view of a 3D image the slices of one level count as layers.
    const bool slices_as_layers =
        image.info.type == ImageType::Color3D && view_type != ImageType::Color3D;
    const u32 levels = image_ci.mipLevels;
    // With 4 levels, a base of 6 becomes 3, which leaves exactly one level. Clamping the base
    // first also keeps the upper bound of the next clamp at one or more, as std::clamp needs.
    const u32 base_level = std::min(info.base_level, levels - 1);
    // Vulkan allows just one level in a 2D view of a 3D image.
    const u32 level_count =
        slices_as_layers ? 1 : std::clamp(info.level_count, 1u, levels - base_level);
    // Slices halve with each level: a depth of 16 has 4 slices at level 2, and never fewer than
    // one. This must use the clamped base level.
    const u32 layers =
        slices_as_layers ? std::max(image_ci.extent.depth >> base_level, 1u) : image_ci.arrayLayers;
    const u32 base_layer = std::min(info.base_layer, layers - 1);
    const bool single_layer = view_type == ImageType::Color1D ||
                              view_type == ImageType::Color2D ||
                              view_type == ImageType::Color2DMsaa ||
                              view_type == ImageType::Color3D;
    // Types that are not arrays must cover a single layer, whatever the description asked for.
    const u32 layer_count =
        single_layer ? 1 : std::clamp(info.layer_count, 1u, layers - base_layer);
    params.view_type = ConvertImageViewType(view_type);

    // A raw value of 384 means level 1.5. It is capped at the last level of the view, as Vulkan
    // requires, so a view of level 0 alone gets 0. When the field is zero or unsupported, min_lod
    // stays empty.
    if (info.min_lod != 0 && min_lod_supported) {
        params.min_lod = std::min(static_cast<float>(base_level + level_count - 1),
                                  static_cast<float>(info.min_lod) / 256.0f);
    }

    const vk::ImageAspectFlags image_aspect = image.aspect_mask;
    params.kind = image_aspect & vk::ImageAspectFlagBits::eDepth ? ImageViewParams::Kind::Depth
                                                                 : ImageViewParams::Kind::Color;
    // Vulkan wants a depth or stencil view to carry the image's own format, so the requested
    // format only selects the plane. A combined format such as eD32SfloatS8Uint is in neither
    // list, so it reaches the last branch and keeps all the image's aspects.
    if (image_aspect & vk::ImageAspectFlagBits::eDepth && IsDepthViewFormat(info.format)) {
        params.format = image_ci.format;
        params.aspect = vk::ImageAspectFlagBits::eDepth;
    } else if (image_aspect & vk::ImageAspectFlagBits::eStencil &&
               IsStencilViewFormat(info.format)) {
        params.format = image_ci.format;
        params.aspect = vk::ImageAspectFlagBits::eStencil;
        params.kind = ImageViewParams::Kind::Stencil;
    } else {
        params.format = info.format;
        params.aspect = image_aspect;
    }
    // Applied after the branches so that it covers whichever format they chose; depth and stencil
    // formats pass through unchanged.
    if (info.storage) {
        params.format = LinearTwin(params.format);
    }
    params.range = vk::ImageSubresourceRange{params.aspect, base_level, level_count, base_layer,
                                             layer_count};
    return params;
}

ImageView::ImageView(const Vulkan::Instance& instance, const ImageViewInfo& info_,
                     const Image& image)
    : info{info_} {
    const ImageViewParams params =
        MakeImageViewParams(info, image, instance.IsImageViewMinLodSupported());
    // Only reported: the parameters already hold a substitute type that fits the image.
    if (!IsViewTypeCompatible(info.type, image.info.type)) {
        LOG_ERROR(Render_Vulkan, "image view type {} is incompatible with image type {}",
                  Common::EnumName(info.type), Common::EnumName(image.info.type));
    }
    // The storage check below must test this format, the one handed to Vulkan, rather than the one
    // in params.
    const vk::Format format = instance.GetSupportedFormat(params.format, image.format_features);
    // An image made with extended usage may hold storage usage that the
    // view's format lacks; Vulkan refuses such a view.
    usage = params.usage;
    if (!instance.IsFormatSupported(format, vk::FormatFeatureFlagBits2::eStorageImage)) {
        usage &= ~vk::ImageUsageFlags{vk::ImageUsageFlagBits::eStorage};
    }
    // The usage structure narrows the view's usage below the image's; without it the view would
    // inherit every usage flag of the image.
    vk::StructureChain<vk::ImageViewCreateInfo, vk::ImageViewUsageCreateInfo,
                       vk::ImageViewMinLodCreateInfoEXT>
        chain{
            vk::ImageViewCreateInfo{
                {},
                image.backing->image.Handle(),
                params.view_type,
                format,
                info.mapping,
                params.range,
            },
            vk::ImageViewUsageCreateInfo{usage},
            vk::ImageViewMinLodCreateInfoEXT{params.min_lod.value_or(0.0f)},
        };
    // The chain type always contains the minimum LOD structure, so it is unlinked when no minimum
    // was set. It belongs to an extension that the device may not support.
    if (!params.min_lod) {
        chain.unlink<vk::ImageViewMinLodCreateInfoEXT>();
    }
    const vk::Device device = instance.GetDevice();
    auto [result, view] = device.createImageViewUnique(chain.get<vk::ImageViewCreateInfo>());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create image view: {}",
               vk::to_string(result));
    handle = std::move(view);
    const ImageInfo& image_info = image.info;
    // The level and layer ranges in the name are inclusive and come from info, so they show the
    // request before clamping.
    Vulkan::SetObjectName(device, *handle, "ImageView {}x{}x{} {:#x}:{:#x} {}:{} {}:{} ({})",
                          image_info.size.width, image_info.size.height, image_info.size.depth,
                          image_info.guest_address, image_info.guest_size, info.base_level,
                          info.base_level + info.level_count - 1, info.base_layer,
                          info.base_layer + info.layer_count - 1, KindName(params.kind));
}

ImageView::~ImageView() = default;
ImageView::ImageView(ImageView&&) noexcept = default;
ImageView& ImageView::operator=(ImageView&&) noexcept = default;

} // namespace VideoCore

// What a shader or a render target sees of an image: some levels and layers,
// in a format and with a swizzle the guest chooses. ImageViewInfo describes
// such a view as a value; ImageView is the Vulkan view made from one for one
// image (looked up through Image::FindView, kept in the texture cache's view
// store).
#pragma once

#include <optional>

#include "common/types.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace AmdGpu {
struct ColorBuffer;
struct DepthBuffer;
struct DepthControl;
struct DepthView;
} // namespace AmdGpu

namespace Shader {
struct ImageResource;
}

namespace Vulkan {
class Instance;
}

namespace VideoCore {

class Image;

struct ImageViewInfo {
    ImageViewInfo() = default;
    // The layers a colour target renders to.
    explicit ImageViewInfo(const AmdGpu::ColorBuffer& buffer);
    // The layers a depth target renders to; `storage` when depth writes are on.
    ImageViewInfo(const AmdGpu::DepthBuffer& buffer, AmdGpu::DepthView view,
                  AmdGpu::DepthControl control);
    // A texture as the shader resource declares and uses it.
    ImageViewInfo(const AmdGpu::Image& image, const Shader::ImageResource& resource);

    bool operator==(const ImageViewInfo&) const = default;

    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    vk::Format format = vk::Format::eR8G8B8A8Unorm;
    u32 base_level = 0;
    u32 base_layer = 0;
    u32 level_count = 1;
    u32 layer_count = 1;
    vk::ComponentMapping mapping{};
    u32 min_lod = 0; // unsigned, 8 fraction bits
    bool storage = false; // written by shaders, or depth writes of a depth target
};

vk::ImageViewType ConvertImageViewType(AmdGpu::ImageType type);
// Whether a view of `view_type` can be made of an image of `image_type`.
bool IsViewTypeCompatible(AmdGpu::ImageType view_type, AmdGpu::ImageType image_type);

// What the view of an image is created with, before the device picks a
// substitute for the format. Decided from the description, the image and
// whether the device takes a minimum LOD per view.
struct ImageViewParams {
    enum class Kind { Color, Depth, Stencil };

    vk::Format format;
    vk::ImageAspectFlags aspect;
    vk::ImageUsageFlags usage;
    vk::ImageViewType view_type;
    vk::ImageSubresourceRange range;
    std::optional<float> min_lod;
    Kind kind;
};
ImageViewParams MakeImageViewParams(const ImageViewInfo& info, const Image& image,
                                    bool min_lod_supported);

class ImageView {
public:
    ImageView(const Vulkan::Instance& instance, const ImageViewInfo& info, const Image& image);
    ~ImageView();
    ImageView(ImageView&&) noexcept;
    ImageView& operator=(ImageView&&) noexcept;

    ImageViewInfo info; // as asked for, even when the view's own format differs
    vk::ImageUsageFlags usage; // the view's own: no storage where its format has none
    vk::UniqueImageView handle;
};

} // namespace VideoCore

// Records of the portable interface with every field acceptable, over
// stand-in handles or the caller's, for its tests and benchmarks.
#pragma once

#include "common/types.h"
#include "video_core/renderer_vulkan/ffx_portable/ffx_vk_portable.h"

namespace ZyrnTest {

// A handle that only has to be non-null.
template <typename Handle>
Handle StandIn(uptr value) {
    return reinterpret_cast<Handle>(value);
}

// An image of one level and layer, last read by compute (state index 2).
FfxVkPortableResourceDescription ResourceRecord(VkImage image, VkFormat format, u32 width,
                                                u32 height, VkImageUsageFlags usage);

FfxVkPortableUpscaleCreateInfo UpscaleCreateInfo(u32 render_width, u32 render_height,
                                                 u32 upscale_width, u32 upscale_height,
                                                 u32 flags = 0);
// A dispatch at the create info's maximum sizes over stand-in images, with a
// usable camera, frame time and pre-exposure; the optional resources absent.
FfxVkPortableUpscaleDispatchInfo UpscaleDispatchInfo(const FfxVkPortableUpscaleCreateInfo& info);

FfxVkPortableFrameGenerationCreateInfo FrameGenerationCreateInfo(u32 render_width,
                                                                 u32 render_height,
                                                                 u32 display_width,
                                                                 u32 display_height);
// Preparation and dispatch at the create info's sizes over stand-in images.
FfxVkPortableFrameGenerationPrepareInfo PrepareInfo(
    const FfxVkPortableFrameGenerationCreateInfo& info);
FfxVkPortableFrameGenerationDispatchInfo FrameGenerationDispatchInfo(
    const FfxVkPortableFrameGenerationCreateInfo& info);

} // namespace ZyrnTest

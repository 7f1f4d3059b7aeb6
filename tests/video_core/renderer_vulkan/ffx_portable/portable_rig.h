// What the portable interface's tests share: records with every field
// acceptable, over stand-in handles for the checks that never reach a device
// or over the fixture's images, and the test device as a device description.
#pragma once

#include "video_core/renderer_vulkan/ffx_portable/ffx_vk_portable.h"
#include "../ffx/ffx_rig.h"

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

class PortableTest : public FfxTest {
protected:
    void TearDown() override;

    // The fixture's device, its first backend value `any_memory_type`.
    FfxVkPortableDeviceDescription DeviceDescription(u32 any_memory_type = 0);
    // `image` as a record, in `state_index`.
    static FfxVkPortableResourceDescription RecordOf(const GpuImage& image, u32 state_index = 2);
};

} // namespace ZyrnTest

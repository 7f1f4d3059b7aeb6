/*
 * Builds filled-in records for the portable interface from a few sizes. The create infos come
 * first, and the dispatch and preparation records are then derived from them, so their sizes and
 * formats agree with what the context was described with. Images go through ResourceRecord, which
 * assumes state index 2; outputs are changed to 3 afterwards. Every record starts zeroed or is
 * fully listed, and carries its own size, which the interface checks. The handles are made-up
 * numbers, so a test that really records work has to replace them.
 */
#include "portable_sample_records.h"

#include <initializer_list>

namespace ZyrnTest {
namespace PortableSampleRecords {

constexpr VkImageUsageFlags Sampled = VK_IMAGE_USAGE_SAMPLED_BIT;
constexpr VkImageUsageFlags Source = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
constexpr VkImageUsageFlags Written = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;

// A template because the three records that use it share these field names but are separate types.
template <typename Info>
void SetCamera(Info& info) {
    info.frame_time_delta = 16.6f;
    info.camera_near = 0.1f;
    info.camera_far = 100.0f;
    info.camera_vertical_fov = 1.0f;
    info.view_space_to_meters = 1.0f;
}

} // namespace PortableSampleRecords

using namespace PortableSampleRecords;

FfxVkPortableResourceDescription ResourceRecord(VkImage image, VkFormat format, u32 width,
                                                u32 height, VkImageUsageFlags usage) {
    FfxVkPortableResourceDescription record{};
    record.size = sizeof(record);
    record.image = image;
    record.format = format;
    record.width = width;
    record.height = height;
    record.mip_level_count = 1;
    record.array_layer_count = 1;
    record.usage = usage;
    // Only D32_SFLOAT is treated as depth; every other format gets the colour aspect.
    record.aspect_mask = format == VK_FORMAT_D32_SFLOAT ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                        : VK_IMAGE_ASPECT_COLOR_BIT;
    record.state_index = 2;
    return record;
}

FfxVkPortableUpscaleCreateInfo UpscaleCreateInfo(u32 render_width, u32 render_height,
                                                 u32 upscale_width, u32 upscale_height,
                                                 u32 flags) {
    // The values are matched to fields by position, so this list must follow the declaration order
    // of the record.
    return {sizeof(FfxVkPortableUpscaleCreateInfo), flags, render_width, render_height,
            upscale_width, upscale_height};
}

// The create info's maximum sizes become the actual sizes of the dispatch. For 64x36 to 96x54 the
// colour, depth and motion vector images are 64x36 and the output is 96x54.
FfxVkPortableUpscaleDispatchInfo UpscaleDispatchInfo(const FfxVkPortableUpscaleCreateInfo& info) {
    const u32 rw = info.max_render_width;
    const u32 rh = info.max_render_height;
    FfxVkPortableUpscaleDispatchInfo d{};
    d.size = sizeof(d);
    d.command_buffer = StandIn<VkCommandBuffer>(0x10);
    d.color = ResourceRecord(StandIn<VkImage>(0x20), VK_FORMAT_R16G16B16A16_SFLOAT, rw, rh, Sampled);
    d.depth = ResourceRecord(StandIn<VkImage>(0x30), VK_FORMAT_D32_SFLOAT, rw, rh, Sampled);
    d.motion_vectors =
        ResourceRecord(StandIn<VkImage>(0x40), VK_FORMAT_R16G16_SFLOAT, rw, rh, Sampled);
    // An absent resource is a zeroed record with a null image, but its size field is still filled
    // in like that of any other record.
    for (FfxVkPortableResourceDescription* absent :
         {&d.exposure, &d.reactive_mask, &d.transparency_composition_mask}) {
        absent->size = sizeof(*absent);
    }
    d.output = ResourceRecord(StandIn<VkImage>(0x50), VK_FORMAT_R16G16B16A16_SFLOAT,
                              info.max_upscale_width, info.max_upscale_height,
                              VK_IMAGE_USAGE_STORAGE_BIT);
    // Replaces the compute-read state that ResourceRecord sets, since the output is written.
    d.output.state_index = 3;
    d.motion_vector_scale_x = 1.0f;
    d.motion_vector_scale_y = 1.0f;
    d.render_width = rw;
    d.render_height = rh;
    d.upscale_width = info.max_upscale_width;
    d.upscale_height = info.max_upscale_height;
    d.pre_exposure = 1.0f;
    SetCamera(d);
    return d;
}

FfxVkPortableFrameGenerationCreateInfo FrameGenerationCreateInfo(u32 render_width,
                                                                 u32 render_height,
                                                                 u32 display_width,
                                                                 u32 display_height) {
    // Also positional: the zero after the size takes the place that the flags have in the upscale
    // create info, and the last two values are the back buffer and output formats.
    return {sizeof(FfxVkPortableFrameGenerationCreateInfo),
            0,
            render_width,
            render_height,
            display_width,
            display_height,
            VK_FORMAT_R8G8B8A8_UNORM,
            VK_FORMAT_R8G8B8A8_UNORM};
}

FfxVkPortableFrameGenerationPrepareInfo PrepareInfo(
    const FfxVkPortableFrameGenerationCreateInfo& info) {
    const u32 rw = info.max_render_width;
    const u32 rh = info.max_render_height;
    FfxVkPortableFrameGenerationPrepareInfo p{};
    p.size = sizeof(p);
    p.command_buffer = StandIn<VkCommandBuffer>(0x10);
    p.depth = ResourceRecord(StandIn<VkImage>(0x30), VK_FORMAT_D32_SFLOAT, rw, rh, Sampled);
    p.motion_vectors =
        ResourceRecord(StandIn<VkImage>(0x40), VK_FORMAT_R16G16_SFLOAT, rw, rh, Sampled);
    p.render_width = rw;
    p.render_height = rh;
    p.motion_vector_scale_x = 1.0f;
    p.motion_vector_scale_y = 1.0f;
    p.max_luminance = 1.0f;
    // FrameGenerationDispatchInfo uses the same id, so a preparation and a dispatch built here
    // belong to one frame.
    p.frame_id = 1;
    SetCamera(p);
    return p;
}

FfxVkPortableFrameGenerationDispatchInfo FrameGenerationDispatchInfo(
    const FfxVkPortableFrameGenerationCreateInfo& info) {
    const u32 dw = info.display_width;
    const u32 dh = info.display_height;
    // The format is taken from the create info, so a test that changes the back buffer format
    // there gets a matching present image.
    const auto format = static_cast<VkFormat>(info.back_buffer_format);
    FfxVkPortableFrameGenerationDispatchInfo d{};
    d.size = sizeof(d);
    d.command_buffer = StandIn<VkCommandBuffer>(0x10);
    d.present_color = ResourceRecord(StandIn<VkImage>(0x60), format, dw, dh, Source);
    d.hudless_color.size = sizeof(d.hudless_color);
    d.distortion_field.size = sizeof(d.distortion_field);
    d.output = ResourceRecord(StandIn<VkImage>(0x70), static_cast<VkFormat>(info.output_format),
                              dw, dh, Written);
    d.output.state_index = 3;
    d.display_width = dw;
    d.display_height = dh;
    // The rectangle spans the whole display; a test of a smaller one changes these fields
    // afterwards.
    d.rect_width = dw;
    d.rect_height = dh;
    d.max_luminance = 1.0f;
    d.frame_id = 1;
    SetCamera(d);
    return d;
}

} // namespace ZyrnTest

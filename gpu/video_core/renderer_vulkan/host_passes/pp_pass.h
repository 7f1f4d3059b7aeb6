// Vulkan::HostPasses::PostProcessingPass: draws the picture to be shown into
// the presenter's frame image with one full-screen triangle, stretching it
// over the frame with bilinear filtering and converting its colour: an
// sRGB-style encoding that follows the display gamma (after decoding sRGB
// input when asked), or HDR colour passed through.
//
// Threads: no lock. Create runs on the thread that builds the presenter;
// Render runs only inside frame preparation, one call at a time.
#pragma once

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
struct Frame;
}

namespace Vulkan::HostPasses {

class PostProcessingPass {
public:
    // Pushed unchanged as the fragment shader's constants.
    struct Settings {
        f32 gamma = 1.0f;   // 1.0 gives the standard sRGB curve
        u32 hdr = 0;        // non-zero: the colour passes through
        u32 srgb_input = 0; // non-zero: the input is sRGB-encoded, decode it first
    };
    static_assert(sizeof(Settings) == 12);

    // Makes the pipeline for frames of `format`, its layouts and its
    // sampler. Failures stop the process.
    void Create(vk::Device device, vk::Format format);

    // Records the pass into `cmd`: clears and draws the whole frame from
    // `input` (SHADER_READ_ONLY_OPTIMAL). The frame's image must be in
    // COLOR_ATTACHMENT_OPTIMAL and is left in GENERAL. `input_size` is not
    // used: the frame's own size sets the area drawn.
    void Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size,
                Vulkan::Frame& frame, Settings settings);

private:
    vk::UniquePipeline pipeline;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniqueDescriptorSetLayout descriptor_set_layout;
    vk::UniqueSampler sampler;
};

} // namespace Vulkan::HostPasses

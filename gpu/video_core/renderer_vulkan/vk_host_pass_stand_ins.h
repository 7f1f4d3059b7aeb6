// The least form of the presenter's two host passes, until the real passes
// replace this unit: the FSR 1 pass never runs (the next pass samples its
// input), and the post-processing pass draws its input over the whole frame
// unchanged. Their names, settings and calls are the real passes' own.
//
// Threads: no lock; Create on the presenter's constructing thread, Render only
// inside frame preparation, one call at a time.
#pragma once

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class MemoryAllocator;
struct Frame;
} // namespace Vulkan

namespace Vulkan::HostPasses {

class FsrPass {
public:
    struct Settings {
        bool upscale_enabled;
        bool rcas_enabled;
        f32 rcas_stops;
    };

    void Create(vk::Device device, MemoryAllocator* allocator, u32 image_count);
    // The view the next pass samples: `input`, as the pass does not run.
    vk::ImageView Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size,
                         vk::Extent2D output_size, Settings settings, bool hdr);
};

class PostProcessingPass {
public:
    struct Settings {
        f32 gamma;
        u32 hdr;
        u32 srgb_input;
    };

    PostProcessingPass() = default;
    ~PostProcessingPass();
    PostProcessingPass(const PostProcessingPass&) = delete;
    PostProcessingPass& operator=(const PostProcessingPass&) = delete;

    void Create(vk::Device device, vk::Format format);
    // Draws `input` (shader-read-only optimal) over the frame, whose image is
    // in colour-attachment optimal layout; leaves the image in general layout.
    void Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size, Frame& frame,
                Settings settings);

private:
    vk::Device device;
    vk::DescriptorSetLayout descriptor_set_layout;
    vk::PipelineLayout pipeline_layout;
    vk::Pipeline pipeline;
    vk::Sampler sampler;
};

} // namespace Vulkan::HostPasses

// Vulkan::HostPasses::FsrPass: FSR 1 upscaling (EASU) and sharpening (RCAS)
// of the picture the presenter is about to show, as compute dispatches
// recorded into the frame's command buffer. When the sizes and settings do
// not call for it the pass records nothing and hands its input back.
//
// Threads: no lock. Create runs on the thread that builds the presenter;
// Render runs only inside frame preparation, one call at a time.
#pragma once

#include <span>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {
class MemoryAllocator;
}

namespace Vulkan::HostPasses {

// Process-wide record for debugging tools; nothing in the library reads it.
struct DebugState {
    bool fsr_applied = false; // the last FsrPass::Render ran the pass
};
static_assert(sizeof(DebugState) == 1);
extern DebugState DebugStateInstance;

class FsrPass {
public:
    struct Settings {
        bool upscale_enabled = true; // may upscale when the output is larger
        bool rcas_enabled = true;    // sharpen after EASU; also runs at equal sizes
        f32 rcas_stops = 0.25f;      // 0 sharpens most; each stop halves it

        // The stops for the user's sharpening strength (normally 0 to 100);
        // out-of-range strengths give the default's 0.5.
        static f32 RcasStopsFromStrength(s32 rcas_strength);
    };

    // One set of images, used by one frame in turn.
    struct Img {
        Img(u8 index, vk::Device device, MemoryAllocator* allocator);

        u8 index;
        bool needs_recreate = true;
        VideoCore::UniqueImage intermediary_image; // EASU's result when RCAS follows
        vk::UniqueImageView intermediary_image_view;
        VideoCore::UniqueImage output_image;
        vk::UniqueImageView output_image_view;
    };

    // Makes the sampler, layouts and both pipelines, and `image_count` empty
    // image sets (no image memory yet). Failures stop the process.
    void Create(vk::Device device, MemoryAllocator* allocator, u32 image_count);

    // Records the pass into `cmd` when it applies and returns the view the
    // next pass samples: the set's output view (left in
    // SHADER_READ_ONLY_OPTIMAL) when it ran, `input` when it did not.
    // `input` is a colour image of `input_size` in SHADER_READ_ONLY_OPTIMAL.
    vk::ImageView Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size,
                         vk::Extent2D output_size, Settings settings, bool hdr);

    // Images are made for width x height from now on; every set is remade
    // at its next use.
    void ResizeAndInvalidate(u32 width, u32 height);

    // (Re)creates the set's two images and views at the current output size.
    void CreateImages(Img& img) const;

    vk::Extent2D OutputSize() const {
        return output_size;
    }
    u32 NextImage() const {
        return next_image;
    }
    std::span<const Img> ImageSets() const {
        return image_sets;
    }

private:
    vk::Device device;
    u32 image_count = 0;
    vk::UniqueDescriptorSetLayout descriptor_set_layout;
    vk::UniqueSampler upscaling_sampler;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniquePipeline easu_pipeline;
    vk::UniquePipeline rcas_pipeline;
    vk::Extent2D output_size{}; // what the sets are made for
    u32 next_image = 0;         // the set the next applying Render takes
    std::vector<Img> image_sets;
};

} // namespace Vulkan::HostPasses

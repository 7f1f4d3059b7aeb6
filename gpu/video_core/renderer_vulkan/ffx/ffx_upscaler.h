// The temporal upscaler: each dispatch turns a jittered frame at the render
// size into one at the output size, accumulating the frames before it in a
// history of its own, reprojected along the motion vectors; sharpening with
// RCAS is optional.
#pragma once

#include "video_core/renderer_vulkan/ffx/ffx_types.h"

namespace Vulkan::Ffx {

class BackendContext;
struct ComputePipeline;
struct OwnImage;

enum UpscalerFlagBits : u32 {
    // The colour is high-dynamic-range: clamping and blending happen on
    // v / (1 + luma(v)).
    UpscalerHighDynamicRange = 1u << 0,
    // Bits 1 to 6 are accepted and change nothing here.
    UpscalerAcceptedFlags = 0x7f,
    // Failures are also told to the description's message callback.
    UpscalerMessages = 0x100,
};

struct UpscalerDescription {
    u32 flags = 0; // UpscalerFlagBits
    u32 max_render_width = 0;
    u32 max_render_height = 0;
    u32 max_upscale_width = 0;
    u32 max_upscale_height = 0;
    Backend backend;
    MessageCallback message = nullptr;
};

// One frame. Render texel i holds the scene at i + 0.5 - jitter; motion
// times its scale points from a texel to where it was in the previous
// frame, in render pixels; smaller depth is nearer. Exposure and the
// transparency mask are optional and unused, as are the frame time and the
// camera.
struct UpscaleDispatch {
    CommandList command_list;
    Resource color;
    Resource depth;
    Resource motion_vectors;
    Resource exposure;
    Resource reactive; // optional: where history counts less
    Resource transparency_composition;
    Resource output; // storage; written in [0, upscale size)
    Resource dilated_depth;
    Resource dilated_motion_vectors;
    Resource reconstructed_previous_depth;
    f32 jitter_x = 0.0f;
    f32 jitter_y = 0.0f;
    f32 motion_vector_scale_x = 1.0f;
    f32 motion_vector_scale_y = 1.0f;
    u32 render_width = 0;
    u32 render_height = 0;
    u32 upscale_width = 0;
    u32 upscale_height = 0;
    bool enable_sharpening = false;
    f32 sharpness = 0.0f; // 0 to 1
    f32 frame_time_delta = 0.0f;
    f32 pre_exposure = 1.0f; // the colour is divided by it, the output multiplied
    bool reset = false;
    f32 camera_near = 0.0f;
    f32 camera_far = 0.0f;
    f32 camera_vertical_fov = 0.0f;
    f32 view_space_to_meters = 0.0f;
};

class Upscaler {
public:
    Upscaler() = default;
    ~Upscaler();
    Upscaler(const Upscaler&) = delete;
    Upscaler& operator=(const Upscaler&) = delete;

    // Makes the back-end context through the description's back end, the
    // pipelines and the history. On failure nothing stays behind, and
    // Destroy does nothing.
    Status Create(const UpscalerDescription& description);
    Status SharedResources(DilationSharedResources& resources) const;
    // Records one frame into the dispatch's command list.
    Status Dispatch(const UpscaleDispatch& dispatch);
    // The memory of the upscaler's own images.
    Status GetMemoryUsage(MemoryUsage& usage) const;
    // Releases everything; the GPU must be done with the dispatches.
    Status Destroy();

    bool Created() const {
        return context != nullptr;
    }
    // The RGBA32 float image the last dispatch accumulated into: colour in
    // the working space and the history weight in alpha, at the maximum
    // output size, in the general layout.
    VkImage LastHistory() const;

private:
    Status Fail(Status status, const wchar_t* message) const;
    Status Release();

    UpscalerDescription description;
    BackendContext* context = nullptr;
    u32 context_slot = 0;
    const ComputePipeline* dilate = nullptr;
    const ComputePipeline* accumulate = nullptr;
    const ComputePipeline* sharpen = nullptr;
    std::array<const OwnImage*, 2> history{};
    u32 history_index = 0; // the image the next dispatch writes
    bool history_ready = false;
    u32 last_render_width = 0;
    u32 last_render_height = 0;
    u32 last_upscale_width = 0;
    u32 last_upscale_height = 0;
};

} // namespace Vulkan::Ffx

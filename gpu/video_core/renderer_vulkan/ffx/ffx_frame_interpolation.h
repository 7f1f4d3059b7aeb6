// Frame interpolation in its least form: the frame between two presented
// frames is their plain average. The previous frame is kept in an image of
// the interpolation's own; the first frame and a reset give the current
// frame unchanged. Preparation records nothing, and the depth, motion and
// camera it is handed are not used.
#pragma once

#include "video_core/renderer_vulkan/ffx/ffx_types.h"

namespace Vulkan::Ffx {

class BackendContext;
struct ComputePipeline;
struct OwnImage;

struct FrameInterpolationDescription {
    u32 flags = 0; // accepted and unused
    u32 max_render_width = 0;
    u32 max_render_height = 0;
    u32 display_width = 0;
    u32 display_height = 0;
    SurfaceFormat output_format = SurfaceFormat::Unknown;
    SurfaceFormat back_buffer_format = SurfaceFormat::Unknown;
    Backend backend;
};

struct FrameInterpolationPrepare {
    CommandList command_list;
    Resource depth;
    Resource motion_vectors;
    Resource dilated_depth;
    Resource dilated_motion_vectors;
    Resource reconstructed_previous_depth;
    u32 render_width = 0;
    u32 render_height = 0;
    f32 jitter_x = 0.0f;
    f32 jitter_y = 0.0f;
    f32 motion_vector_scale_x = 1.0f;
    f32 motion_vector_scale_y = 1.0f;
    f32 frame_time_delta = 0.0f;
    f32 camera_near = 0.0f;
    f32 camera_far = 0.0f;
    f32 camera_vertical_fov = 0.0f;
    f32 view_space_to_meters = 0.0f;
    std::array<f32, 3> camera_position{};
    std::array<f32, 3> camera_up{};
    std::array<f32, 3> camera_right{};
    std::array<f32, 3> camera_forward{};
    u64 frame_id = 0;
};

struct FrameInterpolationDispatch {
    CommandList command_list;
    Resource present_color;
    Resource hudless_color;    // optional: the frame without UI, used when given
    Resource distortion_field; // optional, unused
    Resource output;           // storage; written in [0, display size)
    Resource optical_flow_vector;
    Resource optical_flow_scene_change;
    Resource dilated_depth;
    Resource dilated_motion_vectors;
    Resource reconstructed_previous_depth;
    u32 display_width = 0;
    u32 display_height = 0;
    s32 rect_x = 0;
    s32 rect_y = 0;
    u32 rect_width = 0;
    u32 rect_height = 0;
    f32 frame_time_delta = 0.0f;
    f32 camera_near = 0.0f;
    f32 camera_far = 0.0f;
    f32 camera_vertical_fov = 0.0f;
    f32 view_space_to_meters = 0.0f;
    f32 min_luminance = 0.0f;
    f32 max_luminance = 0.0f;
    u32 luminance_mode = 0;
    u64 frame_id = 0;
    bool reset = false;
};

class FrameInterpolation {
public:
    FrameInterpolation() = default;
    ~FrameInterpolation();
    FrameInterpolation(const FrameInterpolation&) = delete;
    FrameInterpolation& operator=(const FrameInterpolation&) = delete;

    // Makes the back-end context, the pipeline and the previous-frame image.
    Status Create(const FrameInterpolationDescription& description);
    Status SharedResources(DilationSharedResources& resources) const;
    Status Prepare(const FrameInterpolationPrepare& prepare);
    // Writes 0.5 x this frame + 0.5 x the previous one into the output.
    Status Dispatch(const FrameInterpolationDispatch& dispatch);
    Status Destroy();

    bool Created() const {
        return context != nullptr;
    }

private:
    Status Release();

    FrameInterpolationDescription description;
    BackendContext* context = nullptr;
    u32 context_slot = 0;
    const ComputePipeline* blend = nullptr;
    const OwnImage* previous = nullptr;
    bool previous_ready = false; // holds a frame
    bool previous_laid_out = false;
    u32 previous_width = 0;
    u32 previous_height = 0;
};

} // namespace Vulkan::Ffx

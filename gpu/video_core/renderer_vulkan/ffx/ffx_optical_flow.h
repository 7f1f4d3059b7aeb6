// Optical flow between presented frames, in its least form: every block's
// vector is zero, and a scene change is reported exactly on reset. It keeps
// the interface frame generation builds on.
#pragma once

#include "video_core/renderer_vulkan/ffx/ffx_types.h"

namespace Vulkan::Ffx {

class BackendContext;

struct OpticalFlowDescription {
    u32 width = 0; // of the frames compared
    u32 height = 0;
    Backend backend;
};

// A vector per 8 x 8 block of the frame, and one scene-change value.
struct OpticalFlowSharedResources {
    SharedResourceDescription vector;
    SharedResourceDescription scene_change;
};

struct OpticalFlowDispatch {
    CommandList command_list;
    Resource color; // the frame to compare with the previous one
    Resource vector;
    Resource scene_change;
    bool reset = false;
    f32 min_luminance = 0.0f;
    f32 max_luminance = 0.0f;
    u32 luminance_mode = 0;
};

inline constexpr u32 OpticalFlowBlockSize = 8;

class OpticalFlow {
public:
    OpticalFlow() = default;
    ~OpticalFlow();
    OpticalFlow(const OpticalFlow&) = delete;
    OpticalFlow& operator=(const OpticalFlow&) = delete;

    Status Create(const OpticalFlowDescription& description);
    Status SharedResources(OpticalFlowSharedResources& resources) const;
    // Writes zero vectors, and a scene change of 1 on reset, else 0.
    Status Dispatch(const OpticalFlowDispatch& dispatch);
    Status Destroy();

    bool Created() const {
        return context != nullptr;
    }

private:
    Status Release();

    OpticalFlowDescription description;
    BackendContext* context = nullptr;
    u32 context_slot = 0;
};

} // namespace Vulkan::Ffx

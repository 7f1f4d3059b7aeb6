// The frame-generation context behind the interface's handle: optical flow
// and frame interpolation, each over a back end of its own, the five images
// they share, and the frame prepared for interpolation.
#pragma once

#include <array>
#include <mutex>

#include "video_core/renderer_vulkan/ffx/ffx_frame_interpolation.h"
#include "video_core/renderer_vulkan/ffx/ffx_optical_flow.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_backend.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_shared_image.h"

namespace Vulkan::FfxPortable {

// Optical-flow vector and scene change; interpolation dilated depth,
// dilated motion vectors and reconstructed previous depth.
enum FrameGenerationImage : std::size_t {
    FlowVector,
    FlowSceneChange,
    InterpolationDilatedDepth,
    InterpolationDilatedMotion,
    InterpolationPreviousDepth,
    FrameGenerationImageCount,
};

struct FrameGenerationContext {
    static constexpr u64 Tag = 0x4653523346474354; // "TCGF3RSF" in memory

    u64 tag = Tag;
    FfxVkPortableDeviceDescription device{};
    FfxVkPortableFrameGenerationCreateInfo create_info{};
    SharedImageDevice image_device;
    // Each holds its effect's back-end context: declared before the effects, so outlives them.
    Scratch flow_scratch;
    Scratch interpolation_scratch;
    Ffx::OpticalFlow flow;
    Ffx::FrameInterpolation interpolation;
    bool flow_backend_made = false;
    bool interpolation_backend_made = false;
    std::array<SharedImage, FrameGenerationImageCount> shared{};
    std::mutex mutex;
    // The prepared frame, guarded by mutex.
    bool pending = false;    // prepared, to be dispatched
    bool dispatched = false; // the prepared frame has been
    u64 frame_id = 0;
    VkImage source = VK_NULL_HANDLE; // what the dispatch must interpolate from
    bool reset = false;
};

// The interface's creation flags as the interpolation's.
u32 InterpolationFlagsOf(u32 flags);

} // namespace Vulkan::FfxPortable

// Vulkan::CameraMotion: per-pixel motion vectors from the game's camera. The
// game's 864-byte camera block is picked out of the constant buffers its
// G-buffer draws bind; the cameras of the last two frames reproject the scene
// depth into the previous view, and object motion takes over where it covers
// a pixel at the scene's depth. With ZYRN_DEBUG_MOTION it also paints a view
// of the motion over the displayed frame.
//
// Threads: everything here belongs to the thread that records draws.
#pragma once

#include <array>
#include <optional>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {
class TextureCache;
}

namespace Vulkan {

class Instance;
class ObjectMotion;
class Runtime;
class Scheduler;

using Float4 = std::array<float, 4>;

// What the own TAA needs to reproject depth.
struct TaaDepthParams {
    Float4 proj;
    Float4 prev_proj;
    Float4 previous_z; // a current view-space point's depth in the previous view
};

// The push constants of the motion pass and of the overlay.
struct CameraMotionConstants {
    std::array<Float4, 3> reproject;
    Float4 proj;
    Float4 prev_proj;
    std::array<float, 2> size;
    std::array<float, 2> jitter;
    std::array<float, 2> previous_jitter;
    u32 mode;
};
static_assert(sizeof(CameraMotionConstants) == 108);

// The overlay's view mode for the engine's disabled-optimisations mask: the
// first of bits 20 to 23 that is set gives 1 to 4, none gives 0.
u32 OverlayViewMode(u64 mask);

class CameraMotion {
public:
    static constexpr u64 ConstantBlockBytes = 864;
    static constexpr float FarPlane = 3000.0f;
    static constexpr float MinRenderSize = 64.0f;
    static constexpr u32 OverlayMaxPixels = 3840 * 2160;
    static constexpr u64 OverlayFrameBytes = u64{OverlayMaxPixels} * 4;
    static constexpr u32 OverlayLogPeriod = 200; // runs between two camera printouts

    // A camera: view space looks along +z, stored depth is P22 + P23 / z.
    struct CameraState {
        std::array<Float4, 3> view;         // world to view, row-major 3x4
        std::array<Float4, 3> inverse_view; // view to world
        Float4 proj;                        // P00, P11, P22, P23
    };

    struct RenderSize {
        u32 width;
        u32 height;
        bool operator==(const RenderSize&) const = default;
    };

    // The motion pipeline is built unless ZYRN_UPSCALER is "none", the
    // overlay when ZYRN_DEBUG_MOTION begins with '1'. Creation failures end
    // the process.
    CameraMotion(const Instance& instance, Scheduler& scheduler,
                 VideoCore::TextureCache& texture_cache, Runtime& runtime);
    ~CameraMotion();
    CameraMotion(const CameraMotion&) = delete;
    CameraMotion& operator=(const CameraMotion&) = delete;

    // A candidate camera block at the guest address: the first block of a
    // frame that passes the camera tests becomes the current camera. An
    // address whose 864 bytes are not all mapped is ignored.
    void OnConstants(u64 address);
    // A G-buffer draw renders with `depth_id` as its depth target.
    void OnGBufferPass(Common::SlotId depth_id) {
        depth_image = depth_id;
    }
    // The end of the game's frame, at the draw that renders into `frame`, a
    // display buffer: the overlay runs on it, and a frame without a camera
    // block leaves the cameras invalid.
    void OnDisplayPass(Common::SlotId frame);

    // Records the motion pass over width x height pixels of `depth` into
    // `motion`, both in the general layout; no barrier of its own. Only with
    // `motion_generation`.
    void RecordMotion(vk::CommandBuffer cmdbuf, vk::ImageView depth, vk::ImageView motion,
                      u32 width, u32 height);
    // Paints the overlay over `frame`, or says once per process why it cannot.
    void Overlay(Common::SlotId frame);

    TaaDepthParams TaaDepthParameters() const;
    // Of the current camera: radians, and the near-plane distance.
    float VerticalFov() const;
    float Near() const;
    // The object-motion target's view while object motion is on; else null.
    vk::ImageView ObjectMotionView() const;
    // The object-motion target's image when it holds this frame's motion at
    // exactly width x height; else null.
    vk::Image ObjectMotionImage(u32 width, u32 height) const;

    // The depth target of the frame's last G-buffer draw; null when none.
    Common::SlotId SceneDepth() const {
        return depth_image;
    }
    // Either switch makes the rasterizer look for G-buffer and display passes.
    bool Tracking() const {
        return debug_overlay || motion_generation;
    }
    // Both cameras are valid and the frame's scene depth is known.
    bool Ready() const {
        return history_valid[Current] && history_valid[Previous] && depth_image;
    }
    static constexpr u32 Current = 0;
    static constexpr u32 Previous = 1;

    const Instance& instance;
    Scheduler& scheduler;
    VideoCore::TextureCache& texture_cache;
    Runtime& runtime;
    bool debug_overlay = false;     // ZYRN_DEBUG_MOTION begins with '1'
    bool motion_generation = false; // ZYRN_UPSCALER is not "none"
    vk::UniqueDescriptorSetLayout motion_set_layout;
    vk::UniquePipelineLayout motion_pipeline_layout;
    vk::UniquePipeline motion_pipeline;
    ObjectMotion* object_motion = nullptr; // not owned
    CameraState current_camera{};
    CameraState previous_camera{};
    // Whether current_camera and previous_camera have P00 and P11 non-zero.
    std::array<bool, 2> history_valid{};
    bool constants_seen = false; // a block was taken in the running frame
    std::array<float, 2> jitter{}; // of the running frame, in render pixels
    std::array<float, 2> previous_jitter{};
    RenderSize logged_render_size{};
    vk::UniqueDescriptorSetLayout overlay_set_layout;
    vk::UniquePipelineLayout overlay_pipeline_layout;
    vk::UniquePipeline overlay_pipeline;
    std::array<std::optional<VideoCore::Buffer>, 2> overlay_frames;
    u32 overlay_frame_index = 0; // the buffer the next overlay run writes

private:
    void CreateMotionPipeline();
    void CreateOverlay();
    // Carries a current view-space point into the previous view space.
    std::array<Float4, 3> Reprojection() const;
    CameraMotionConstants Constants(u32 width, u32 height, u32 mode) const;

    Common::SlotId depth_image{};
};

} // namespace Vulkan

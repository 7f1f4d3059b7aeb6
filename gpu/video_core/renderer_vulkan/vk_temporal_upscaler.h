// The temporal upscaler and the motion-vector passes that feed it. Until
// they are built they stay inactive unless switched on, and then only keep
// what the rasterizer's per-draw hooks tell them: camera motion the scene
// depth, the upscaler its scene colour and the scene draws it was shown.
// Object motion keeps the two generational tables the draw recording uses.
#pragma once

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_generational_table.h"
#include "video_core/renderer_vulkan/vk_render_state.h"

namespace VideoCore {
struct ImageViewInfo;
class TextureCache;
} // namespace VideoCore

namespace Vulkan {

class Instance;
class Runtime;
class Scheduler;
class SceneTargets;

class ObjectMotion {
public:
    static constexpr std::size_t InitialTableSlots = 1024;

    ObjectMotion(const Instance&, Scheduler&)
        : draw_ids{InitialTableSlots}, draw_matrices{InitialTableSlots} {}

    GenerationalTable<u32> draw_ids;
    GenerationalTable<u64> draw_matrices;

    // Puts the motion-vector view into colour slot 7 of `state` and makes
    // the pass use all eight slots. Without a motion-vector image (none is
    // made yet) the slot stays empty.
    void Attach(RenderState& state, u32 width, u32 height) {
        attach_width = width;
        attach_height = height;
        RenderState::ColorAttachment& slot = state.color_attachments[7];
        slot.image_view = motion_view;
        slot.image_layout = static_cast<u32>(vk::ImageLayout::eColorAttachmentOptimal);
        slot.clear_value = vk::ClearValue{};
        slot.clear = motion_view && clear_motion ? 1 : 0;
        state.num_color_attachments = 8;
    }

    vk::ImageView motion_view{};
    bool clear_motion = false;
    u32 attach_width = 0;
    u32 attach_height = 0;
};

class CameraMotion {
public:
    CameraMotion(const Instance&, Scheduler&, VideoCore::TextureCache&, Runtime&) {}

    void SetObjectMotion(ObjectMotion* object_motion_) {
        object_motion = object_motion_;
    }
    bool IsActive() const {
        return active;
    }
    void SetActive(bool active_) {
        active = active_;
    }
    // A G-buffer pass renders with `depth_id` as its depth target.
    void OnGBufferPass(Common::SlotId depth_id) {
        scene_depth = depth_id;
    }
    // The depth image of the last G-buffer pass.
    Common::SlotId SceneDepth() const {
        return scene_depth;
    }
    // A candidate for the game's 864-byte camera block, kept as offered.
    void OnConstants(u64 address) {
        constants_address = address;
    }
    u64 ConstantsAddress() const {
        return constants_address;
    }

private:
    ObjectMotion* object_motion = nullptr;
    bool active = false;
    Common::SlotId scene_depth{};
    u64 constants_address = 0;
};

class TemporalUpscaler {
public:
    // An upscaler image a pass renders into instead of the game's.
    struct Target {
        vk::ImageView view{};
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
        u32 width = 0;
        u32 height = 0;
        u8 scene = 0; // stands for the scene colour or depth, not a display buffer
    };

    TemporalUpscaler(const Instance&, Scheduler&, VideoCore::TextureCache&, Runtime&,
                     CameraMotion&, SceneTargets&) {}

    // Slot 0's image is rendered into `target` instead: true for the image
    // that `color_redirect_id` names.
    bool RedirectColor(Common::SlotId image_id, const VideoCore::ImageViewInfo&, Target& target) {
        if (!color_redirect_id || image_id != color_redirect_id) {
            return false;
        }
        target = color_target;
        return true;
    }
    // Likewise for the depth image `depth_redirect_id` names.
    bool RedirectDepth(Common::SlotId image_id, Target& target) {
        if (!depth_redirect_id || image_id != depth_redirect_id) {
            return false;
        }
        target = depth_target;
        return true;
    }

    // Off until a user of the upscaler switches it on.
    bool enabled = false;
    bool raster_scaling = false;
    Common::SlotId color_redirect_id{};
    Target color_target{};
    Common::SlotId depth_redirect_id{};
    Target depth_target{};

    bool IsActive() const {
        return active;
    }
    void SetActive(bool active_) {
        active = active_;
    }
    // A dispatch of program `hash` is about to be recorded; the upscaler may
    // run before it. Only remembered here.
    void OnDispatch(u64 hash) {
        last_dispatch_hash = hash;
    }
    u64 LastDispatchHash() const {
        return last_dispatch_hash;
    }
    // Whether targets are rendered at another scale than the game's.
    bool RasterScaling() const {
        return raster_scaling;
    }
    // What a render-pass begin must see change when the upscaler's state does.
    u64 SignatureState() const {
        return 0;
    }

    // The LOD bias of textures sampled by scene draws.
    float SceneMipBias() const {
        return scene_mip_bias;
    }
    // The image the upscaler stands in for; none while inactive.
    Common::SlotId SceneImage() const {
        return {};
    }
    // Replaces the view and layout of an image the upscaler substitutes.
    void RedirectSampled(Common::SlotId, const VideoCore::ImageViewInfo&, vk::ImageView&,
                         vk::ImageLayout&) {}

    // Per-draw hooks of the rasterizer.
    void OnColorTarget(Common::SlotId image_id) {
        last_color_target = image_id;
    }
    void OnSceneColor(Common::SlotId image_id) {
        scene_color = image_id;
    }
    void OnSceneComposite() {
        ++composite_draws;
    }
    void OnBlendedSceneDraw() {
        ++blended_scene_draws;
    }

    Common::SlotId last_color_target{};
    Common::SlotId scene_color{};
    u32 composite_draws = 0;
    u32 blended_scene_draws = 0;
    // Scene draws sample at native size: no bias until the upscaler is built.
    float scene_mip_bias = 0.0f;

private:
    bool active = false;
    u64 last_dispatch_hash = 0;
};

} // namespace Vulkan

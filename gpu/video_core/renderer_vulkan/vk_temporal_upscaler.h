// The temporal upscaler. Until it is built it stays inactive unless switched
// on, and then only keeps what the rasterizer's per-draw hooks tell it: its
// scene colour and the scene draws it was shown. The motion vectors that
// feed it live in vk_camera_motion.h and vk_object_motion.h.
#pragma once

#include <array>
#include <mutex>
#include <optional>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_render_state.h"

namespace VideoCore {
struct ImageViewInfo;
class TextureCache;
} // namespace VideoCore

namespace Vulkan {

class CameraMotion;
class Instance;
class Runtime;
class Scheduler;
class SceneTargets;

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

    // A finished display image the upscaler produced for a display buffer.
    struct Display {
        vk::Image image{};
        vk::Format format = vk::Format::eUndefined;
        u32 width = 0;
        u32 height = 0;
    };

    TemporalUpscaler(const Instance&, Scheduler&, VideoCore::TextureCache&, Runtime&,
                     CameraMotion&, SceneTargets&) {}

    // True, with `out` filled, when a display image is active for the display
    // buffer at guest address `address`. Any thread.
    bool DisplayOverride(u64 address, Display& out) {
        std::scoped_lock lock{display_mutex};
        if (!display || display_address != address) {
            return false;
        }
        out = *display;
        return true;
    }
    // Shows `image` in place of the display buffer at `address` from the next
    // frame on; none replaces it. Nothing is produced until the upscaler is
    // built, so only its users set one.
    void SetDisplayOverride(u64 address, std::optional<Display> image) {
        std::scoped_lock lock{display_mutex};
        display_address = address;
        display = image;
    }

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

    // Per displayed frame; true when the upscaler's configuration changed
    // since the previous frame (history must go).
    bool OnFrameStart() {
        const bool changed = configuration_changed;
        configuration_changed = false;
        return changed;
    }
    // Per draw with one colour target while enabled.
    void OnDraw(u64 vertex_hash, Common::SlotId, Common::SlotId, bool full_hd_viewport) {
        last_draw_hash = vertex_hash;
        last_draw_full_hd = full_hd_viewport;
        ++draws_seen;
    }

    bool configuration_changed = false; // what the next OnFrameStart answers
    bool jitter_off = false;
    std::array<float, 2> jitter{};
    u64 last_draw_hash = 0;
    bool last_draw_full_hd = false;
    u32 draws_seen = 0;

    Common::SlotId last_color_target{};
    Common::SlotId scene_color{};
    u32 composite_draws = 0;
    u32 blended_scene_draws = 0;
    // Scene draws sample at native size: no bias until the upscaler is built.
    float scene_mip_bias = 0.0f;

private:
    bool active = false;
    u64 last_dispatch_hash = 0;
    std::mutex display_mutex;
    u64 display_address = 0;         // guarded by display_mutex
    std::optional<Display> display;  // guarded by display_mutex
};

} // namespace Vulkan

// The temporal upscaler and the motion-vector passes that feed it. Until
// they are built they stay inactive: camera motion is never tracked and the
// upscaler never redirects the scene. Object motion keeps the two
// generational tables the draw recording uses.
#pragma once

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_generational_table.h"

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
};

class CameraMotion {
public:
    CameraMotion(const Instance&, Scheduler&, VideoCore::TextureCache&, Runtime&) {}

    void SetObjectMotion(ObjectMotion* object_motion_) {
        object_motion = object_motion_;
    }
    bool IsActive() const {
        return false;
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
    u64 constants_address = 0;
};

class TemporalUpscaler {
public:
    TemporalUpscaler(const Instance&, Scheduler&, VideoCore::TextureCache&, Runtime&,
                     CameraMotion&, SceneTargets&) {}

    bool IsActive() const {
        return false;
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

    // Scene draws sample at native size: no bias until the upscaler is built.
    float scene_mip_bias = 0.0f;
};

} // namespace Vulkan

// The temporal upscaler and the motion-vector passes that feed it. Until
// they are built they stay inactive: camera motion is never tracked and the
// upscaler never redirects the scene. Object motion keeps the two
// generational tables the draw recording uses.
#pragma once

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_generational_table.h"

namespace VideoCore {
class TextureCache;
}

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

private:
    ObjectMotion* object_motion = nullptr;
};

class TemporalUpscaler {
public:
    TemporalUpscaler(const Instance&, Scheduler&, VideoCore::TextureCache&, Runtime&,
                     CameraMotion&, SceneTargets&) {}

    bool IsActive() const {
        return false;
    }
};

} // namespace Vulkan

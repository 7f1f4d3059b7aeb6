// Reads back what object motion's shaders wrote: entries of the positions
// buffer, which the host cannot map and no transfer may read, copied out by
// a compute shader through their device addresses, and the object-motion
// image as the camera-motion pass gets it.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
class ObjectMotion;
class Scheduler;
} // namespace Vulkan

namespace ZyrnTest {

using MotionTexel = std::array<float, 4>;

class ObjectMotionReadback {
public:
    // Records into `scheduler`, which must record directly.
    ObjectMotionReadback(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler);
    ~ObjectMotionReadback();

    // `count` positions entries from entry `first`, once the vertex shaders
    // recorded so far are done.
    std::vector<MotionTexel> Positions(const Vulkan::ObjectMotion& tracker, u32 first, u32 count);
    // The width x height object-motion image after PrepareRead, which must
    // report it valid.
    std::vector<MotionTexel> Image(Vulkan::ObjectMotion& tracker, u32 width, u32 height);

private:
    // Waits for the copy into the host buffer that `stage` made with `access`.
    std::vector<MotionTexel> Download(vk::PipelineStageFlags2 stage, vk::AccessFlags2 access,
                                      u32 count);

    Vulkan::Scheduler& scheduler;
    vk::UniquePipelineLayout layout;
    vk::UniquePipeline pipeline;
    std::unique_ptr<VideoCore::Buffer> host;
};

} // namespace ZyrnTest

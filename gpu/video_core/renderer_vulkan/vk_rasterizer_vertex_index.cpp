// Vertex and index buffers of a draw, and the settling of the per-draw
// binding lists after every draw and dispatch.
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {

bool VulkanRasterizer::AppendBoundImage(Common::SlotId image_id) {
    if (bound_images.size() == bound_images.capacity()) {
        LOG_ERROR(Render_Vulkan, "More than {} images bound to one draw or dispatch; skipped",
                  MaxBoundImages);
        return false;
    }
    bound_images.push_back(image_id);
    return true;
}

void VulkanRasterizer::ResetBindings(bool compute) {
    for (const Common::SlotId image_id : bound_images) {
        VideoCore::Image& image = texture_cache.GetImage(image_id);
        texture_cache.TouchImage(image);
        image.binding = {};
    }
    const vk::PipelineStageFlags2 stage = compute ? vk::PipelineStageFlagBits2::eComputeShader
                                                  : vk::PipelineStageFlagBits2::eAllGraphics;
    for (const BoundBuffer& bound : bound_buffers) {
        vk::AccessFlags2 access = vk::AccessFlagBits2::eShaderRead;
        if (bound.written != 0) {
            access |= vk::AccessFlagBits2::eShaderWrite;
        }
        runtime.AccessBuffer(bound.buffer, bound.offset, bound.size, stage, access);
    }
    bound_images.clear();
    bound_buffers.clear();
    buffer_access_pending = false;
}

} // namespace Vulkan

/*
 * Emits pending dynamic state into a command buffer at once, by giving CommitWith the device's
 * capabilities and a recorder that runs each call on the spot.
 */
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_render_state.h"

namespace Vulkan {

void DynamicState::Commit(const Instance& instance, const vk::CommandBuffer& cmdbuf) {
    const bool color_write_mask =
        instance.IsExtendedDynamicState3Supported() &&
        instance.GetExtendedDynamicState3Features().extendedDynamicState3ColorWriteMask;
    CommitWith(instance.GetFeatures().depthBounds, color_write_mask,
               instance.IsAttachmentFeedbackLoopSupported(), [&cmdbuf](auto&& call) {
                   // With a null handle the calls are dropped, but CommitWith still clears their
                   // dirty bits.
                   if (cmdbuf) {
                       call(cmdbuf);
                   }
               });
}

} // namespace Vulkan

/*
 * Stands in for optical flow by clearing two caller-owned images instead of comparing frames.
 * Create opens a back-end context, and the resulting pointer is the state that tells the other
 * calls whether the object is usable. SharedResources then describes the images the caller has to
 * make, and Dispatch records their clears into the caller's command buffer. Teardown goes through
 * Release, whether from Destroy or the destructor.
 */
#include "video_core/renderer_vulkan/ffx/ffx_optical_flow.h"

#include "video_core/renderer_vulkan/ffx/ffx_backend.h"
#include "video_core/renderer_vulkan/ffx/ffx_backend_context.h"
#include "video_core/renderer_vulkan/ffx/ffx_fault_injection.h"

namespace Vulkan::Ffx {

OpticalFlow::~OpticalFlow() {
    Release();
}

// Copies the description first, because the entry points get the address of the member copy, which
// Release uses again later. A second Create is refused until the first context is released.
Status OpticalFlow::Create(const OpticalFlowDescription& created) {
    if (const auto injected = InjectedResult(EntryPoint::CreateOpticalFlow)) {
        return static_cast<Status>(*injected);
    }
    if (Created()) {
        return Status::InvalidArgument;
    }
    description = created;
    if (description.backend.create_backend_context == nullptr ||
        description.backend.destroy_backend_context == nullptr) {
        return Status::InvalidPointer;
    }
    if (description.width == 0 || description.height == 0) {
        return Status::InvalidSize;
    }
    if (Status status = description.backend.create_backend_context(
            &description.backend, Effect::OpticalFlow, &context_slot);
        status != Status::Ok) {
        return status;
    }
    context = ContextAt(description.backend, context_slot);
    return context != nullptr ? Status::Ok : Status::InvalidArgument;
}

Status OpticalFlow::SharedResources(OpticalFlowSharedResources& resources) const {
    if (const auto injected = InjectedResult(EntryPoint::OpticalFlowSharedResources)) {
        return static_cast<Status>(*injected);
    }
    if (!Created()) {
        return Status::InvalidArgument;
    }
    // Rounds up so that a partial block at the right or bottom edge still gets a vector: 1920 x
    // 1080 gives 240 x 135, and a height of 1081 gives 136 rows.
    const u32 blocks_x = (description.width + OpticalFlowBlockSize - 1) / OpticalFlowBlockSize;
    const u32 blocks_y = (description.height + OpticalFlowBlockSize - 1) / OpticalFlowBlockSize;
    resources.vector =
        SharedImage(SurfaceFormat::Rg16Sint, blocks_x, blocks_y, "optical-flow vector");
    resources.scene_change = SharedImage(SurfaceFormat::R32Uint, 1, 1, "optical-flow scene change");
    return Status::Ok;
}

Status OpticalFlow::Dispatch(const OpticalFlowDispatch& d) {
    if (const auto injected = InjectedResult(EntryPoint::DispatchOpticalFlow)) {
        return static_cast<Status>(*injected);
    }
    if (!Created()) {
        return Status::InvalidArgument;
    }
    const VkCommandBuffer cmd = d.command_list.command_buffer;
    if (cmd == VK_NULL_HANDLE || d.vector.image == VK_NULL_HANDLE ||
        d.scene_change.image == VK_NULL_HANDLE) {
        return Status::InvalidPointer;
    }
    // Both are written whole: what they held goes.
    const VkImage written[] = {d.vector.image, d.scene_change.image};
    context->Barrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                     written);
    const auto& vk = context->Functions();
    const VkImageSubresourceRange level0{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // The union member filled in matches the image's numeric type: signed for the Rg16Sint
    // vectors, unsigned for the R32Uint scene change below.
    const VkClearColorValue zero{.int32 = {0, 0, 0, 0}};
    vk.vkCmdClearColorImage(cmd, d.vector.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &level0);
    const VkClearColorValue scene_change{.uint32 = {d.reset ? 1u : 0u, 0, 0, 0}};
    vk.vkCmdClearColorImage(cmd, d.scene_change.image, VK_IMAGE_LAYOUT_GENERAL, &scene_change, 1,
                            &level0);
    // Makes the clears visible to whatever the caller records next, at any stage.
    context->Barrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    return Status::Ok;
}

// An injected result returns before Release, so the object stays created; the destructor calls
// Release directly and still frees it.
Status OpticalFlow::Destroy() {
    if (const auto injected = InjectedResult(EntryPoint::DestroyOpticalFlow)) {
        return static_cast<Status>(*injected);
    }
    return Release();
}

Status OpticalFlow::Release() {
    if (!Created()) {
        return Status::Ok;
    }
    // Clearing the pointer first makes a repeated Release a no-op that returns Ok.
    context = nullptr;
    return description.backend.destroy_backend_context(&description.backend, context_slot);
}

} // namespace Vulkan::Ffx

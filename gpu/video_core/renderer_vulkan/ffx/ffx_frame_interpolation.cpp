/*
 * Records a compute pass that blends the current frame with the one kept from the previous
 * dispatch. Create validates the description, then takes a context from the back end and builds
 * the pipeline and history image in it; Dispatch checks its arguments, makes views, and records
 * barrier, bind, dispatch, barrier. Two flags carry the history image's state from one dispatch to
 * the next. Release gives the context back, for both Destroy and the destructor.
 */
#include "video_core/renderer_vulkan/ffx/ffx_frame_interpolation.h"

#include "video_core/host_shaders/ffx_interpolate_comp.h"
#include "video_core/renderer_vulkan/ffx/ffx_backend.h"
#include "video_core/renderer_vulkan/ffx/ffx_backend_context.h"
#include "video_core/renderer_vulkan/ffx/ffx_fault_injection.h"

namespace Vulkan::Ffx {
namespace {

// Push constants of the blend shader, 12 bytes; the layout has to match the block the shader
// declares.
struct BlendParams {
    s32 size[2];
    u32 has_previous;
};

} // namespace

// Calls Release and not Destroy, so an injected result for DestroyFrameInterpolation cannot keep
// the context from being given back.
FrameInterpolation::~FrameInterpolation() {
    Release();
}

Status FrameInterpolation::Create(const FrameInterpolationDescription& created) {
    if (const auto injected = InjectedResult(EntryPoint::CreateFrameInterpolation)) {
        return static_cast<Status>(*injected);
    }
    if (Created()) {
        return Status::InvalidArgument;
    }
    // The copy outlives this call because Release later passes its backend to
    // destroy_backend_context.
    description = created;
    if (description.backend.create_backend_context == nullptr ||
        description.backend.destroy_backend_context == nullptr) {
        return Status::InvalidPointer;
    }
    if (description.max_render_width == 0 || description.max_render_height == 0 ||
        description.display_width == 0 || description.display_height == 0) {
        return Status::InvalidSize;
    }
    // The formats are only checked here; the history image has a fixed format of its own.
    if (VkFormatOf(description.output_format) == VK_FORMAT_UNDEFINED ||
        VkFormatOf(description.back_buffer_format) == VK_FORMAT_UNDEFINED) {
        return Status::InvalidEnum;
    }
    if (Status status = description.backend.create_backend_context(
            &description.backend, Effect::FrameInterpolation, &context_slot);
        status != Status::Ok) {
        return status;
    }
    context = ContextAt(description.backend, context_slot);
    if (context == nullptr) {
        return Status::InvalidArgument;
    }
    using enum DescriptorKind;
    // The order is the binding order: source, previous frame, output. The descriptors in Dispatch
    // must follow it.
    static constexpr DescriptorKind Bindings[] = {Texture, StorageImage, StorageImage};
    Status status =
        context->CreatePipeline(ffx_interpolate_comp, Bindings, sizeof(BlendParams), {}, blend);
    if (status == Status::Ok) {
        status =
            context->CreateImage(VK_FORMAT_R16G16B16A16_SFLOAT, description.display_width,
                                 description.display_height, VK_IMAGE_USAGE_STORAGE_BIT, previous);
    }
    // Clearing the context makes Created() false again, so the destructor does not destroy it a
    // second time and Create may be retried.
    if (status != Status::Ok) {
        description.backend.destroy_backend_context(&description.backend, context_slot);
        context = nullptr;
        return status;
    }
    previous_ready = false;
    previous_laid_out = false;
    return Status::Ok;
}

Status FrameInterpolation::SharedResources(DilationSharedResources& resources) const {
    if (const auto injected = InjectedResult(EntryPoint::FrameInterpolationSharedResources)) {
        return static_cast<Status>(*injected);
    }
    if (!Created()) {
        return Status::InvalidArgument;
    }
    // Sized by the maximum render size, not the display size.
    resources =
        DescribeDilationResources(description.max_render_width, description.max_render_height);
    return Status::Ok;
}

Status FrameInterpolation::Prepare(const FrameInterpolationPrepare& prepare) {
    if (const auto injected = InjectedResult(EntryPoint::PrepareFrameInterpolation)) {
        return static_cast<Status>(*injected);
    }
    if (!Created()) {
        return Status::InvalidArgument;
    }
    return prepare.command_list.command_buffer != VK_NULL_HANDLE ? Status::Ok
                                                                 : Status::InvalidPointer;
}

Status FrameInterpolation::Dispatch(const FrameInterpolationDispatch& d) {
    if (const auto injected = InjectedResult(EntryPoint::DispatchFrameInterpolation)) {
        return static_cast<Status>(*injected);
    }
    if (!Created()) {
        return Status::InvalidArgument;
    }
    const VkCommandBuffer cmd = d.command_list.command_buffer;
    // The frame without UI wins when both are given.
    const Resource& source =
        d.hudless_color.image != VK_NULL_HANDLE ? d.hudless_color : d.present_color;
    if (cmd == VK_NULL_HANDLE || source.image == VK_NULL_HANDLE ||
        d.output.image == VK_NULL_HANDLE) {
        return Status::InvalidPointer;
    }
    const u32 width = d.display_width;
    const u32 height = d.display_height;
    // The history image has the display size given to Create, so a dispatch may be smaller but not
    // larger: after 1920x1080, a width of 2560 is refused. Source and output must cover the area
    // too.
    if (width == 0 || height == 0 || width > description.display_width ||
        height > description.display_height || source.description.width < width ||
        source.description.height < height || d.output.description.width < width ||
        d.output.description.height < height) {
        return Status::InvalidSize;
    }
    // Must precede the View calls, whose views belong to the slot it opens. A failure up to here
    // returns before any command is recorded.
    Status status = context->BeginDispatch();
    VkImageView source_view = VK_NULL_HANDLE;
    VkImageView output_view = VK_NULL_HANDLE;
    if (status == Status::Ok) {
        status = context->View(source, source_view);
    }
    if (status == Status::Ok) {
        status = context->View(d.output, output_view);
    }
    if (status != Status::Ok) {
        return status;
    }
    std::array<VkImage, 2> discarded{};
    u32 discarded_count = 0;
    if (d.output.state & ContentsUndefined) {
        discarded[discarded_count++] = d.output.image;
    }
    // Only until the first successful dispatch: discarding it later would lose the kept frame.
    if (!previous_laid_out) {
        discarded[discarded_count++] = previous->image;
    }
    context->Barrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                     std::span{discarded.data(), discarded_count});
    // A frame kept at another size does not count. Going from 1280x720 to 1920x1080 gives 0 for
    // the first dispatch and 1 for the next, unless reset is set.
    const bool has_previous =
        previous_ready && !d.reset && width == previous_width && height == previous_height;
    const BlendParams params{{static_cast<s32>(width), static_cast<s32>(height)},
                             has_previous ? 1u : 0u};
    const Descriptor descriptors[] = {
        {DescriptorKind::Texture, source_view},
        {DescriptorKind::StorageImage, previous->view},
        {DescriptorKind::StorageImage, output_view},
    };
    status = context->Bind(cmd, *blend, descriptors, &params);
    if (status != Status::Ok) {
        return status;
    }
    // Rounds up so a partial group covers the edge: a height of 1080 gives 135 groups, 1085 gives
    // 136.
    context->Functions().vkCmdDispatch(cmd, (width + 7) / 8, (height + 7) / 8, 1);
    context->Barrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    // Reached only once the work is recorded; after a failed Bind the history state stays as it
    // was.
    previous_ready = true;
    previous_laid_out = true;
    previous_width = width;
    previous_height = height;
    return Status::Ok;
}

Status FrameInterpolation::Destroy() {
    if (const auto injected = InjectedResult(EntryPoint::DestroyFrameInterpolation)) {
        return static_cast<Status>(*injected);
    }
    return Release();
}

Status FrameInterpolation::Release() {
    if (!Created()) {
        return Status::Ok;
    }
    // The pipeline and image came from the context and go with it, so their pointers are dropped
    // too. A second call finds Created() false and returns Ok.
    context = nullptr;
    blend = nullptr;
    previous = nullptr;
    return description.backend.destroy_backend_context(&description.backend, context_slot);
}

} // namespace Vulkan::Ffx

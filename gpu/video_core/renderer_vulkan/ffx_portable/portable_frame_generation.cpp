/*
 * Runs frame generation as two effects, optical flow and frame interpolation, that exchange
 * results through five images owned by the context. Creation builds both effects, asks them which
 * shared images they need and makes those; any failure releases what exists. For each frame,
 * Prepare records the optical flow and the interpolation's preparation, then remembers the frame
 * id, source image and reset request. RecordDispatch accepts only that frame and source, once, and
 * reads the shared images the preparation filled. The context's mutex guards this remembered
 * state, and both calls return INVALID for arguments that do not fit the creation record.
 */
#include "video_core/renderer_vulkan/ffx_portable/portable_frame_generation.h"

#include "video_core/renderer_vulkan/ffx/ffx_backend.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_handle.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_resources.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_results.h"

namespace Vulkan::FfxPortable {
namespace {

// The order must match the descriptions in CreateSharedImages and the FrameGenerationImage values
// that index `shared`; a swap would hand an effect the wrong image.
constexpr const char* SharedImageNames[FrameGenerationImageCount] = {
    "portable FSR3 optical-flow vector",
    "portable FSR3 optical-flow scene change",
    "portable FSR3 FI dilated depth",
    "portable FSR3 FI dilated motion vectors",
    "portable FSR3 FI reconstructed previous depth",
};

// Every listed bit is demanded: a source created for sampling alone is refused, because it cannot
// be copied from.
constexpr u32 SourceUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
constexpr u32 OutputUsage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;

// Whether `resource` is an image of `format`, at least `width` x `height`,
// with levels, one layer and the `usage` bits.
bool Matches(const FfxVkPortableResourceDescription& resource, u32 format, u32 width, u32 height,
             u32 usage) {
    // Width and height are minimums, so an image larger than the display passes, while the format
    // must be equal. The image test also refuses absent optional resources, whose handle is null.
    return resource.size >= sizeof(FfxVkPortableResourceDescription) &&
           resource.image != VK_NULL_HANDLE && resource.format == format &&
           resource.width >= width && resource.height >= height &&
           resource.mip_level_count != 0 && resource.array_layer_count == 1 &&
           (resource.usage & usage) == usage;
}

// The luminance modes optical flow knows; any other is 0.
u32 FlowLuminanceMode(u32 mode) {
    // Modes 1 and 2 pass through and a 3 would become 0. Only optical flow gets this mapping; the
    // interpolation dispatch receives the caller's value as it is.
    return mode == 1 || mode == 2 ? mode : 0;
}

// Prepare and RecordDispatch both build their views of the shared images here, which is how one
// call's results reach the other.
Ffx::Resource SharedResource(const FrameGenerationContext& context, FrameGenerationImage image) {
    return ResourceOf(context.shared[image], false);
}

// Destroys both effects and the images; the first failure of the effects.
Ffx::Status Release(FrameGenerationContext& context) {
    Ffx::Status status = Ffx::Status::Ok;
    // An effect's creation can fail after its back-end context was made. The flag set by the
    // CreationWatch catches that case, where Created() alone would leave the back-end context
    // behind.
    if (context.interpolation.Created() || context.interpolation_backend_made) {
        status = context.interpolation.Destroy();
    }
    if (context.flow.Created() || context.flow_backend_made) {
        const Ffx::Status flow_status = context.flow.Destroy();
        // The second effect is destroyed even when the first one failed; its status counts only if
        // the first was Ok.
        status = status != Ffx::Status::Ok ? status : flow_status;
    }
    // Last, since both effects work with these images.
    DestroySharedImages(context.image_device, context.shared);
    return status;
}

// Needs both effects created, because they supply the descriptions of the images. A failure part
// way is left to MakeContext, which releases the context.
FfxVkPortableResult CreateSharedImages(FrameGenerationContext& context, const Ffx::Device& device) {
    if (const FfxVkPortableResult result = MakeSharedImageDevice(device, context.image_device);
        result != FFX_VK_PORTABLE_SUCCESS) {
        return result;
    }
    Ffx::OpticalFlowSharedResources flow;
    if (const Ffx::Status status = context.flow.SharedResources(flow); status != Ffx::Status::Ok) {
        return ResultOf(status);
    }
    Ffx::DilationSharedResources interpolation;
    if (const Ffx::Status status = context.interpolation.SharedResources(interpolation);
        status != Ffx::Status::Ok) {
        return ResultOf(status);
    }
    // Points into the two locals above, so the array is good only for the call below. Its order is
    // that of SharedImageNames.
    const Ffx::SharedResourceDescription* const descriptions[FrameGenerationImageCount] = {
        &flow.vector,
        &flow.scene_change,
        &interpolation.dilated_depth,
        &interpolation.dilated_motion_vectors,
        &interpolation.reconstructed_previous_depth,
    };
    return CreateSharedImages(context.image_device, descriptions, SharedImageNames,
                              context.shared);
}

// Creation after the checks of its arguments: the effects, then the images.
FfxVkPortableResult CreateEffects(FrameGenerationContext& context, const Ffx::Device& device) {
    const FfxVkPortableFrameGenerationCreateInfo& info = context.create_info;
    // Each effect gets its own back end over its own scratch memory, as MakeInterface makes room
    // for one effect context only.
    Ffx::Backend flow_backend;
    Ffx::Backend interpolation_backend;
    if (const FfxVkPortableResult result = MakeInterface(device, context.flow_scratch, flow_backend);
        result != FFX_VK_PORTABLE_SUCCESS) {
        return result;
    }
    if (const FfxVkPortableResult result =
            MakeInterface(device, context.interpolation_scratch, interpolation_backend);
        result != FFX_VK_PORTABLE_SUCCESS) {
        return result;
    }
    Ffx::OpticalFlowDescription flow{info.display_width, info.display_height, flow_backend};
    Ffx::FrameInterpolationDescription interpolation{
        .flags = InterpolationFlagsOf(info.flags),
        .max_render_width = info.max_render_width,
        .max_render_height = info.max_render_height,
        .display_width = info.display_width,
        .display_height = info.display_height,
        .output_format = Ffx::SurfaceFormatOf(static_cast<VkFormat>(info.output_format)),
        .back_buffer_format = Ffx::SurfaceFormatOf(static_cast<VkFormat>(info.back_buffer_format)),
        .backend = interpolation_backend,
    };
    Ffx::Status status;
    {
        // The hook goes into the description's back end, since that is the one Create is given.
        // The braces end this watch before the next begins: both take the same non-recursive
        // mutex, so overlapping them would deadlock.
        CreationWatch watch{flow.backend, context.flow_backend_made};
        if (!watch.Watching()) {
            return FFX_VK_PORTABLE_ERROR_BACKEND;
        }
        status = context.flow.Create(flow);
    }
    // Interpolation is attempted only after optical flow succeeded; otherwise the status of the
    // flow falls through to the check below.
    if (status == Ffx::Status::Ok) {
        CreationWatch watch{interpolation.backend, context.interpolation_backend_made};
        if (!watch.Watching()) {
            return FFX_VK_PORTABLE_ERROR_BACKEND;
        }
        status = context.interpolation.Create(interpolation);
    }
    if (status != Ffx::Status::Ok) {
        return ResultOf(status);
    }
    return CreateSharedImages(context, device);
}

FfxVkPortableResult MakeContext(FrameGenerationContext& context) {
    Ffx::Device device;
    FfxVkPortableResult result = LayerDevice(context.device, device);
    if (result == FFX_VK_PORTABLE_SUCCESS) {
        result = CreateEffects(context, device);
    }
    // The single cleanup point for creation: the steps above return early without undoing
    // anything, and Release copes with effects that were never made. The creation error is
    // returned, not the status of the release.
    if (result != FFX_VK_PORTABLE_SUCCESS) {
        Release(context);
    }
    return result;
}

} // namespace

// Bits 5 and 6 are dropped. For example 0x95 gives 0x28 from its low three bits, 0x02 from bit 4
// and 0x80 for messages, together 0xAA.
u32 InterpolationFlagsOf(u32 flags) {
    // Bits 0 to 2 move up to 3 to 5, bits 3 and 4 down to 0 and 1.
    return ((flags & 0x7) << 3) | ((flags >> 3) & 0x3) | (flags & FFX_VK_PORTABLE_CREATE_MESSAGES);
}

} // namespace Vulkan::FfxPortable

using namespace Vulkan::FfxPortable;

FfxVkPortableResult ffxVkPortableFrameGenerationContextCreate(
    const FfxVkPortableDeviceDescription* device,
    const FfxVkPortableFrameGenerationCreateInfo* create_info,
    FfxVkPortableFrameGenerationContext* out) noexcept {
    // Must come first, as the checks below read through both pointers.
    if (const FfxVkPortableResult result = CheckCreation(device, create_info, out);
        result != FFX_VK_PORTABLE_SUCCESS) {
        return result;
    }
    // The validation does not stand alone: flags above 255 and formats the layer has no equivalent
    // for are refused here, before any device work.
    if (ffxVkPortableValidateFrameGenerationCreateInfo(create_info) != 0 ||
        create_info->flags > FFX_VK_PORTABLE_CREATE_FLAGS_MAX ||
        Ffx::SurfaceFormatOf(static_cast<VkFormat>(create_info->back_buffer_format)) ==
            Ffx::SurfaceFormat::Unknown ||
        Ffx::SurfaceFormatOf(static_cast<VkFormat>(create_info->output_format)) ==
            Ffx::SurfaceFormat::Unknown) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    if (const FfxVkPortableResult result = RequireUpscaling(*device);
        result != FFX_VK_PORTABLE_SUCCESS) {
        return result;
    }
    return CreateTagged(*device, *create_info, out, MakeContext);
}

FfxVkPortableResult ffxVkPortableFrameGenerationContextPrepare(
    FfxVkPortableFrameGenerationContext handle, const FfxVkPortableFrameGenerationPrepareInfo* info,
    const FfxVkPortableResourceDescription* source) noexcept {
    if (handle == nullptr || info == nullptr || source == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    FrameGenerationContext* const context = TaggedContext<FrameGenerationContext>(handle);
    if (context == nullptr) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    const FfxVkPortableFrameGenerationCreateInfo& created = context->create_info;
    // The source must match the back buffer's format and cover the whole display, because optical
    // flow runs at display size. These checks precede the lock and `pending`, so a call refused
    // here leaves an earlier prepared frame usable.
    if (!context->flow.Created() || !context->interpolation.Created() ||
        ffxVkPortableValidateFrameGenerationPrepareInfo(&created, info) != 0 ||
        !Matches(*source, created.back_buffer_format, created.display_width,
                 created.display_height, SourceUsage)) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    // Held until the function returns, so no other call sees the frame state half updated.
    const auto lock = LockContext(context->mutex);
    if (!lock) {
        return FFX_VK_PORTABLE_ERROR_BACKEND;
    }
    // A failed preparation leaves no frame to interpolate.
    context->pending = false;
    const Ffx::CommandList command_list = Ffx::MakeCommandList(info->command_buffer);
    // Optical flow is recorded first, from the source frame, and writes the vector and
    // scene-change images that RecordDispatch later hands to the interpolation.
    const Ffx::OpticalFlowDispatch flow{
        .command_list = command_list,
        .color = ResourceOf(*source, "portable FSR3 FI interpolation source"),
        .vector = SharedResource(*context, FlowVector),
        .scene_change = SharedResource(*context, FlowSceneChange),
        .reset = info->reset != 0,
        .min_luminance = info->min_luminance,
        .max_luminance = info->max_luminance,
        .luminance_mode = FlowLuminanceMode(info->luminance_mode),
    };
    if (const Ffx::Status status = context->flow.Dispatch(flow); status != Ffx::Status::Ok) {
        return ResultOf(status);
    }
    const auto vector3 = [](const float (&v)[3]) { return std::array<f32, 3>{v[0], v[1], v[2]}; };
    // Goes into the same command buffer as the optical flow. It leaves the dilated depth, dilated
    // motion and reconstructed depth in the shared images for the dispatch.
    const Ffx::FrameInterpolationPrepare prepare{
        .command_list = command_list,
        .depth = ResourceOf(info->depth, "portable FSR3 FI depth"),
        .motion_vectors = ResourceOf(info->motion_vectors, "portable FSR3 FI motion vectors"),
        .dilated_depth = SharedResource(*context, InterpolationDilatedDepth),
        .dilated_motion_vectors = SharedResource(*context, InterpolationDilatedMotion),
        .reconstructed_previous_depth = SharedResource(*context, InterpolationPreviousDepth),
        .render_width = info->render_width,
        .render_height = info->render_height,
        .jitter_x = info->jitter_offset_x,
        .jitter_y = info->jitter_offset_y,
        .motion_vector_scale_x = info->motion_vector_scale_x,
        .motion_vector_scale_y = info->motion_vector_scale_y,
        .frame_time_delta = info->frame_time_delta,
        .camera_near = info->camera_near,
        .camera_far = info->camera_far,
        .camera_vertical_fov = info->camera_vertical_fov,
        .view_space_to_meters = info->view_space_to_meters,
        .camera_position = vector3(info->camera_position),
        .camera_up = vector3(info->camera_up),
        .camera_right = vector3(info->camera_right),
        .camera_forward = vector3(info->camera_forward),
        .frame_id = info->frame_id,
    };
    if (const Ffx::Status status = context->interpolation.Prepare(prepare);
        status != Ffx::Status::Ok) {
        return ResultOf(status);
    }
    // Reached only when both recordings succeeded. Clearing `dispatched` opens the new frame for
    // its one dispatch, and a further Prepare replaces a frame that was never dispatched.
    context->pending = true;
    context->dispatched = false;
    context->frame_id = info->frame_id;
    context->source = source->image;
    context->reset = info->reset != 0;
    return FFX_VK_PORTABLE_SUCCESS;
}

FfxVkPortableResult ffxVkPortableFrameGenerationContextRecordDispatch(
    FfxVkPortableFrameGenerationContext handle,
    const FfxVkPortableFrameGenerationDispatchInfo* info) noexcept {
    if (handle == nullptr || info == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    FrameGenerationContext* const context = TaggedContext<FrameGenerationContext>(handle);
    if (context == nullptr) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    const FfxVkPortableFrameGenerationCreateInfo& created = context->create_info;
    if (!context->interpolation.Created() ||
        ffxVkPortableValidateFrameGenerationDispatchInfo(&created, info) != 0) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    const auto lock = LockContext(context->mutex);
    if (!lock) {
        return FFX_VK_PORTABLE_ERROR_BACKEND;
    }
    // The frame without UI takes precedence as the source when given, so the caller must have
    // passed that same image to Prepare.
    const bool has_hudless = info->hudless_color.image != VK_NULL_HANDLE;
    const FfxVkPortableResourceDescription& source =
        has_hudless ? info->hudless_color : info->present_color;
    const u32 width = created.display_width;
    const u32 height = created.display_height;
    // Read under the lock, since Prepare changes these fields. After preparing frame 7, a dispatch
    // for frame 8, a second one for frame 7, or one from another source image is refused: the
    // shared images hold data for that one frame and source.
    if (!context->pending || context->dispatched || info->frame_id != context->frame_id ||
        !Matches(source, created.back_buffer_format, width, height, SourceUsage) ||
        source.image != context->source ||
        !Matches(info->present_color, created.back_buffer_format, width, height, SourceUsage) ||
        !Matches(info->output, created.output_format, width, height, OutputUsage)) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    // A reset asked for in either call takes effect, so one requested at Prepare is not lost when
    // the dispatch leaves its own flag at 0. Absent optional images are passed on with their null
    // handles.
    const Ffx::FrameInterpolationDispatch dispatch{
        .command_list = Ffx::MakeCommandList(info->command_buffer),
        .present_color = ResourceOf(info->present_color, "portable FSR3 FI present color"),
        .hudless_color = ResourceOf(info->hudless_color, "portable FSR3 FI HUDless color"),
        .distortion_field = ResourceOf(info->distortion_field, "portable FSR3 FI distortion field"),
        .output = ResourceOf(info->output, "portable FSR3 FI output"),
        .optical_flow_vector = SharedResource(*context, FlowVector),
        .optical_flow_scene_change = SharedResource(*context, FlowSceneChange),
        .dilated_depth = SharedResource(*context, InterpolationDilatedDepth),
        .dilated_motion_vectors = SharedResource(*context, InterpolationDilatedMotion),
        .reconstructed_previous_depth = SharedResource(*context, InterpolationPreviousDepth),
        .display_width = info->display_width,
        .display_height = info->display_height,
        .rect_x = info->rect_x,
        .rect_y = info->rect_y,
        .rect_width = info->rect_width,
        .rect_height = info->rect_height,
        .frame_time_delta = info->frame_time_delta,
        .camera_near = info->camera_near,
        .camera_far = info->camera_far,
        .camera_vertical_fov = info->camera_vertical_fov,
        .view_space_to_meters = info->view_space_to_meters,
        .min_luminance = info->min_luminance,
        .max_luminance = info->max_luminance,
        .luminance_mode = info->luminance_mode,
        .frame_id = info->frame_id,
        .reset = info->reset != 0 || context->reset,
    };
    if (const Ffx::Status status = context->interpolation.Dispatch(dispatch);
        status != Ffx::Status::Ok) {
        return ResultOf(status);
    }
    // Set only after success, so a failed dispatch can be tried again with the same frame id.
    context->dispatched = true;
    return FFX_VK_PORTABLE_SUCCESS;
}

FfxVkPortableResult ffxVkPortableFrameGenerationContextDestroy(
    FfxVkPortableFrameGenerationContext handle) noexcept {
    // Uses the same Release as a failed creation, so both paths tear down in the same order.
    // Nothing here waits for the GPU.
    return DestroyTagged(handle, Release);
}

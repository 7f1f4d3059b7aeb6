/*
 * Gives a C caller an upscaler behind an opaque handle, turning the caller's records into the
 * layer's types and the layer's statuses back into result codes. Creation checks its arguments
 * first; MakeContext then builds the device, back end, upscaler and shared images in that order,
 * since each step uses what an earlier one produced. The memory query and the dispatch turn the
 * handle back into its context, refuse one whose upscaler is not created, and hold the context's
 * mutex while they use the upscaler. Failed creation past the upscaler and normal destruction
 * share one teardown, Release.
 */
#include "video_core/renderer_vulkan/ffx_portable/portable_upscale.h"

#include "video_core/renderer_vulkan/ffx/ffx_backend.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_handle.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_resources.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_results.h"

namespace Vulkan::FfxPortable {
namespace {

// Indexed like context.shared, so the order must match the descriptions in CreateSharedImages and
// the shared[0] to shared[2] reads in UpscaleDispatchOf.
constexpr const char* SharedImageNames[UpscaleSharedImageCount] = {
    "portable FSR3 dilated depth",
    "portable FSR3 dilated motion vectors",
    "portable FSR3 reconstructed previous depth",
};

// Bits 0 to 6 are the upscaler's own; bit 7 asks for its messages.
constexpr u32 UpscalerFlagsMask = 0x7f;

// The message bit is not passed through as it stands: it is masked off and replaced by the layer's
// own flag, and it also decides whether a callback is set. Flags of 0x85, for example, leave 0x05
// after the mask, then gain UpscalerMessages and WriteMessage.
Ffx::UpscalerDescription UpscalerDescriptionOf(const FfxVkPortableUpscaleCreateInfo& info,
                                               const Ffx::Backend& backend) {
    const bool messages = (info.flags & FFX_VK_PORTABLE_CREATE_MESSAGES) != 0;
    return Ffx::UpscalerDescription{
        .flags = (info.flags & UpscalerFlagsMask) | (messages ? Ffx::UpscalerMessages : 0u),
        .max_render_width = info.max_render_width,
        .max_render_height = info.max_render_height,
        .max_upscale_width = info.max_upscale_width,
        .max_upscale_height = info.max_upscale_height,
        .backend = backend,
        .message = messages ? WriteMessage : nullptr,
    };
}

// Needs a created upscaler, because the upscaler itself describes the images it wants. The image
// device is filled in first, as both the creation below and the later DestroySharedImages work
// through it.
FfxVkPortableResult CreateSharedImages(UpscaleContext& context, const Ffx::Device& device) {
    if (const FfxVkPortableResult result = MakeSharedImageDevice(device, context.image_device);
        result != FFX_VK_PORTABLE_SUCCESS) {
        return result;
    }
    Ffx::DilationSharedResources resources;
    if (const Ffx::Status status = context.upscaler.SharedResources(resources);
        status != Ffx::Status::Ok) {
        return ResultOf(status);
    }
    // The order fixes which slot of context.shared each image gets; UpscaleDispatchOf relies on it
    // by index.
    const Ffx::SharedResourceDescription* const descriptions[UpscaleSharedImageCount] = {
        &resources.dilated_depth, &resources.dilated_motion_vectors,
        &resources.reconstructed_previous_depth};
    return CreateSharedImages(context.image_device, descriptions, SharedImageNames,
                              context.shared);
}

// The upscaler goes before the images it was dispatched with. The images are destroyed even when
// the upscaler's destruction fails, and that failure is still what the caller gets. An upscaler
// that was not created counts as Ok.
Ffx::Status Release(UpscaleContext& context) {
    const Ffx::Status status =
        context.upscaler.Created() ? context.upscaler.Destroy() : Ffx::Status::Ok;
    DestroySharedImages(context.image_device, context.shared);
    return status;
}

// The effect and its images, for a creation whose arguments have been checked.
FfxVkPortableResult MakeContext(UpscaleContext& context) {
    Ffx::Device device;
    if (const FfxVkPortableResult result = LayerDevice(context.device, device);
        result != FFX_VK_PORTABLE_SUCCESS) {
        return result;
    }
    Ffx::Backend backend;
    if (const FfxVkPortableResult result = MakeInterface(device, context.scratch, backend);
        result != FFX_VK_PORTABLE_SUCCESS) {
        return result;
    }
    Ffx::UpscalerDescription description = UpscalerDescriptionOf(context.create_info, backend);
    Ffx::Status status;
    {
        // The watch must exist before Create runs, and the inner scope ends it as soon as Create
        // has returned. Without a working watch Create is not attempted, since the cleanup below
        // depends on backend_made.
        CreationWatch watch{description.backend, context.backend_made};
        if (!watch.Watching()) {
            return FFX_VK_PORTABLE_ERROR_BACKEND;
        }
        status = context.upscaler.Create(description);
    }
    if (status != Ffx::Status::Ok) {
        // A failed Create may still have made its back-end context, and only then is there
        // something to destroy. The status of Destroy is dropped so that the caller learns why the
        // creation failed. No shared images exist yet, so Release is not needed.
        if (context.backend_made) {
            context.upscaler.Destroy();
        }
        return ResultOf(status);
    }
    if (const FfxVkPortableResult result = CreateSharedImages(context, device);
        result != FFX_VK_PORTABLE_SUCCESS) {
        // The upscaler is complete by now, so the full teardown applies. Its status is ignored in
        // favour of the image failure.
        Release(context);
        return result;
    }
    return FFX_VK_PORTABLE_SUCCESS;
}

} // namespace

// Checks nothing itself: `info` must already have passed ffxVkPortableValidateUpscaleDispatchInfo.
// The first_dispatch flag goes to the three shared images alone, and the caller's integer switches
// become true for any non-zero value.
Ffx::UpscaleDispatch UpscaleDispatchOf(
    const FfxVkPortableUpscaleDispatchInfo& info,
    std::span<const SharedImage, UpscaleSharedImageCount> shared, bool first_dispatch) {
    return Ffx::UpscaleDispatch{
        .command_list = Ffx::MakeCommandList(info.command_buffer),
        .color = ResourceOf(info.color, "portable FSR3 color"),
        .depth = ResourceOf(info.depth, "portable FSR3 depth"),
        .motion_vectors = ResourceOf(info.motion_vectors, "portable FSR3 motion vectors"),
        .exposure = ResourceOf(info.exposure, "portable FSR3 exposure"),
        .reactive = ResourceOf(info.reactive_mask, "portable FSR3 reactive mask"),
        .transparency_composition = ResourceOf(info.transparency_composition_mask,
                                               "portable FSR3 transparency and composition mask"),
        .output = ResourceOf(info.output, "portable FSR3 output"),
        .dilated_depth = ResourceOf(shared[0], first_dispatch),
        .dilated_motion_vectors = ResourceOf(shared[1], first_dispatch),
        .reconstructed_previous_depth = ResourceOf(shared[2], first_dispatch),
        .jitter_x = info.jitter_offset_x,
        .jitter_y = info.jitter_offset_y,
        .motion_vector_scale_x = info.motion_vector_scale_x,
        .motion_vector_scale_y = info.motion_vector_scale_y,
        .render_width = info.render_width,
        .render_height = info.render_height,
        .upscale_width = info.upscale_width,
        .upscale_height = info.upscale_height,
        .enable_sharpening = info.enable_sharpening != 0,
        .sharpness = info.sharpness,
        .frame_time_delta = info.frame_time_delta,
        .pre_exposure = info.pre_exposure,
        .reset = info.reset_history != 0,
        .camera_near = info.camera_near,
        .camera_far = info.camera_far,
        .camera_vertical_fov = info.camera_vertical_fov,
        .view_space_to_meters = info.view_space_to_meters,
    };
}

} // namespace Vulkan::FfxPortable

using namespace Vulkan::FfxPortable;

FfxVkPortableResult ffxVkPortableUpscaleContextCreate(const FfxVkPortableDeviceDescription* device,
                                                      const FfxVkPortableUpscaleCreateInfo* create_info,
                                                      FfxVkPortableUpscaleContext* out) noexcept {
    // Has to come first, as the lines after it dereference both records.
    if (const FfxVkPortableResult result = CheckCreation(device, create_info, out);
        result != FFX_VK_PORTABLE_SUCCESS) {
        return result;
    }
    // The validator looks at the record's size and extents but not at its flags, so the upper
    // limit on the flags is tested here.
    if (ffxVkPortableValidateUpscaleCreateInfo(create_info) != 0 ||
        create_info->flags > FFX_VK_PORTABLE_CREATE_FLAGS_MAX) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    if (const FfxVkPortableResult result = RequireUpscaling(*device);
        result != FFX_VK_PORTABLE_SUCCESS) {
        return result;
    }
    return CreateTagged(*device, *create_info, out, MakeContext);
}

// The caller sets usage->size beforehand; a larger value than this record's is accepted. The two
// byte counts are written only on success.
FfxVkPortableResult ffxVkPortableUpscaleContextGetMemoryUsage(FfxVkPortableUpscaleContext handle,
                                                              FfxVkPortableMemoryUsage* usage) noexcept {
    if (handle == nullptr || usage == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    if (usage->size < sizeof(FfxVkPortableMemoryUsage)) {
        return FFX_VK_PORTABLE_ERROR_RECORD_SIZE;
    }
    UpscaleContext* const context = TaggedContext<UpscaleContext>(handle);
    if (context == nullptr || !context->upscaler.Created()) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    const auto lock = LockContext(context->mutex);
    if (!lock) {
        return FFX_VK_PORTABLE_ERROR_BACKEND;
    }
    // Read into a local first, so a failing query leaves the caller's record as it was.
    Ffx::MemoryUsage found;
    if (const Ffx::Status status = context->upscaler.GetMemoryUsage(found);
        status != Ffx::Status::Ok) {
        return ResultOf(status);
    }
    usage->total_bytes = found.total;
    usage->aliasable_bytes = found.aliasable;
    return FFX_VK_PORTABLE_SUCCESS;
}

// The handle is resolved before the record is validated, because the size limits and the
// depth-order flag come from the create info kept in the context.
FfxVkPortableResult ffxVkPortableUpscaleContextRecordDispatch(
    FfxVkPortableUpscaleContext handle, const FfxVkPortableUpscaleDispatchInfo* info) noexcept {
    if (handle == nullptr || info == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    if (info->size < sizeof(FfxVkPortableUpscaleDispatchInfo)) {
        return FFX_VK_PORTABLE_ERROR_RECORD_SIZE;
    }
    UpscaleContext* const context = TaggedContext<UpscaleContext>(handle);
    if (context == nullptr || !context->upscaler.Created() ||
        ffxVkPortableValidateUpscaleDispatchInfo(&context->create_info, info) != 0) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    const auto lock = LockContext(context->mutex);
    if (!lock) {
        return FFX_VK_PORTABLE_ERROR_BACKEND;
    }
    // dispatched_once is read and set under the same lock, so two threads cannot both record as
    // the first dispatch.
    const Ffx::Status status = context->upscaler.Dispatch(
        UpscaleDispatchOf(*info, context->shared, !context->dispatched_once));
    if (status != Ffx::Status::Ok) {
        return ResultOf(status);
    }
    // Set only after success: if the first dispatch fails, the next one still counts as the first
    // and may discard the shared images' contents.
    context->dispatched_once = true;
    return FFX_VK_PORTABLE_SUCCESS;
}

// Passes on the same Release that MakeContext uses when the shared images cannot be made.
FfxVkPortableResult ffxVkPortableUpscaleContextDestroy(FfxVkPortableUpscaleContext handle) noexcept {
    return DestroyTagged(handle, Release);
}

/*
 * Records a temporal upscale as compute passes: dilate at render size, accumulate at output size,
 * then an optional sharpen. Create builds the pipelines and two history images in a back-end
 * context, and must succeed before a dispatch is accepted. Each dispatch validates its input,
 * makes views, clears the previous depth, and passes the dilated images on to accumulation. The
 * two history images swap roles after every completed dispatch, and the sizes last used decide
 * whether the old one still counts. Barriers between the passes carry the data, so their order
 * matters.
 */
#include "video_core/renderer_vulkan/ffx/ffx_upscaler.h"

#include <cmath>

#include "video_core/host_shaders/ffx_upscale_accumulate_comp.h"
#include "video_core/host_shaders/ffx_upscale_dilate_comp.h"
#include "video_core/host_shaders/ffx_upscale_sharpen_comp.h"
#include "video_core/renderer_vulkan/ffx/ffx_backend.h"
#include "video_core/renderer_vulkan/ffx/ffx_backend_context.h"
#include "video_core/renderer_vulkan/ffx/ffx_fault_injection.h"

namespace Vulkan::Ffx {
namespace {

constexpr u32 GroupSize = 8;

// Push blocks, as the shaders declare them.
struct DilateParams {
    s32 render_size[2];
    f32 motion_scale[2];
};
// Every member is built from four-byte values, so the block is 32 bytes without padding. Its size
// goes to CreatePipeline and its address to Bind, so a change here needs the same change in the
// shader.
struct AccumulateParams {
    s32 render_size[2];
    s32 upscale_size[2];
    f32 jitter[2];
    f32 pre_exposure;
    u32 flags;
};
struct SharpenParams {
    s32 upscale_size[2];
    f32 sharpness;
    f32 pre_exposure;
};

// AccumulateParams::flags
constexpr u32 AccumulateHistoryValid = 2;
constexpr u32 AccumulateReactive = 4;
// Set only when sharpening is off; otherwise the sharpen pass takes the history image and the
// output as its two bindings.
constexpr u32 AccumulateWriteOutput = 8;

constexpr VkPipelineStageFlags ComputeStage = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
constexpr VkPipelineStageFlags TransferStage = VK_PIPELINE_STAGE_TRANSFER_BIT;
constexpr VkPipelineStageFlags AllCommands = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;

// Rounds up so the last partial group is still dispatched: 1920 pixels need 240 groups, 1921 need
// 241.
constexpr u32 Groups(u32 size) {
    return (size + GroupSize - 1) / GroupSize;
}

// Compares the size the caller declared, not one queried from the image. An absent resource has a
// declared size of 0 by default, so optional ones are tested with Present first.
bool Covers(const Resource& resource, u32 width, u32 height) {
    return resource.description.width >= width && resource.description.height >= height;
}

bool Present(const Resource& resource) {
    return resource.image != VK_NULL_HANDLE;
}

} // namespace

Upscaler::~Upscaler() {
    Release();
}

// Hands the status back unchanged so a caller can report and return in one statement. It reads the
// stored description, which is why Create copies that before its first check.
Status Upscaler::Fail(Status status, const wchar_t* message) const {
    if ((description.flags & UpscalerMessages) && description.message != nullptr) {
        description.message(MessageKind::Error, message);
    }
    return status;
}

Status Upscaler::Create(const UpscalerDescription& created) {
    if (const auto injected = InjectedResult(EntryPoint::CreateUpscaler)) {
        return static_cast<Status>(*injected);
    }
    if (Created()) {
        return Status::InvalidArgument;
    }
    description = created;
    if (description.backend.create_backend_context == nullptr ||
        description.backend.destroy_backend_context == nullptr) {
        return Fail(Status::InvalidPointer, L"the back end has no context entry points");
    }
    // The accepted bits are 0x7f and 0x100, so a flag such as 0x80 is refused.
    if (description.flags & ~(UpscalerAcceptedFlags | UpscalerMessages)) {
        return Fail(Status::InvalidArgument, L"unknown creation flags");
    }
    if (description.max_render_width == 0 || description.max_render_height == 0 ||
        description.max_upscale_width == 0 || description.max_upscale_height == 0) {
        return Fail(Status::InvalidSize, L"a maximum size is zero");
    }
    if (Status status = description.backend.create_backend_context(&description.backend,
                                                                   Effect::Upscaler, &context_slot);
        status != Status::Ok) {
        return Fail(status, L"no back-end context");
    }
    context = ContextAt(description.backend, context_slot);
    if (context == nullptr) {
        return Fail(Status::InvalidArgument, L"the back end made no context");
    }
    using enum DescriptorKind;
    // The kinds and their order must match the descriptor arrays that Dispatch passes to Bind for
    // the same pipeline.
    static constexpr DescriptorKind DilateBindings[] = {Texture, Texture, StorageImage,
                                                        StorageImage, StorageImage};
    static constexpr DescriptorKind AccumulateBindings[] = {
        Texture,      Texture,      StorageImage, StorageImage,
        StorageImage, StorageImage, StorageImage, StorageImage};
    static constexpr DescriptorKind SharpenBindings[] = {StorageImage, StorageImage};
    // The working space is fixed per pipeline, so that lavapipe does not
    // run the other one's code masked off.
    const u32 working[] = {(description.flags & UpscalerHighDynamicRange) ? 1u : 0u};
    // From here the first failure sticks in status and the later steps are skipped, so one check
    // after the loop handles them all.
    Status status = context->CreatePipeline(ffx_upscale_dilate_comp, DilateBindings,
                                            sizeof(DilateParams), {}, dilate);
    if (status == Status::Ok) {
        status = context->CreatePipeline(ffx_upscale_accumulate_comp, AccumulateBindings,
                                         sizeof(AccumulateParams), working, accumulate);
    }
    if (status == Status::Ok) {
        status = context->CreatePipeline(ffx_upscale_sharpen_comp, SharpenBindings,
                                         sizeof(SharpenParams), working, sharpen);
    }
    // Both images have the maximum output size, so a smaller upscale size needs no new allocation.
    for (const OwnImage*& image : history) {
        if (status == Status::Ok) {
            status = context->CreateImage(
                VK_FORMAT_R32G32B32A32_SFLOAT, description.max_upscale_width,
                description.max_upscale_height,
                VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, image);
        }
    }
    if (status != Status::Ok) {
        // Nothing of a failed creation stays behind.
        description.backend.destroy_backend_context(&description.backend, context_slot);
        context = nullptr;
        return Fail(status, L"the upscaler's pipelines or history could not be made");
    }
    // With history_ready false the first dispatch ignores the last sizes, so those need no reset
    // here.
    history_index = 0;
    history_ready = false;
    return Status::Ok;
}

Status Upscaler::SharedResources(DilationSharedResources& resources) const {
    if (const auto injected = InjectedResult(EntryPoint::UpscalerSharedResources)) {
        return static_cast<Status>(*injected);
    }
    if (!Created()) {
        return Status::InvalidArgument;
    }
    resources =
        DescribeDilationResources(description.max_render_width, description.max_render_height);
    return Status::Ok;
}

// Checks everything before touching the context, so a refused call records nothing. The history
// state moves on only at the very end; an earlier return leaves the index as it was, and the next
// dispatch writes the same image again.
Status Upscaler::Dispatch(const UpscaleDispatch& d) {
    if (const auto injected = InjectedResult(EntryPoint::DispatchUpscaler)) {
        return static_cast<Status>(*injected);
    }
    if (!Created()) {
        return Fail(Status::InvalidArgument, L"dispatch before creation");
    }
    const VkCommandBuffer cmd = d.command_list.command_buffer;
    if (cmd == VK_NULL_HANDLE || !Present(d.color) || !Present(d.depth) ||
        !Present(d.motion_vectors) || !Present(d.output) || !Present(d.dilated_depth) ||
        !Present(d.dilated_motion_vectors) || !Present(d.reconstructed_previous_depth)) {
        return Fail(Status::InvalidPointer, L"a required resource or the command list is null");
    }
    const u32 rw = d.render_width;
    const u32 rh = d.render_height;
    const u32 uw = d.upscale_width;
    const u32 uh = d.upscale_height;
    // The upper bounds matter because the history images were made at the maximum upscale size and
    // the shared images are described at the maximum render size.
    if (rw == 0 || rh == 0 || uw == 0 || uh == 0 || rw > description.max_render_width ||
        rh > description.max_render_height || uw > description.max_upscale_width ||
        uh > description.max_upscale_height) {
        return Fail(Status::InvalidSize, L"a size is zero or above its maximum");
    }
    // The passes read and write inside these sizes only.
    if (!Covers(d.color, rw, rh) || !Covers(d.depth, rw, rh) || !Covers(d.motion_vectors, rw, rh) ||
        (Present(d.reactive) && !Covers(d.reactive, rw, rh)) || !Covers(d.output, uw, uh) ||
        !Covers(d.dilated_depth, rw, rh) || !Covers(d.dilated_motion_vectors, rw, rh) ||
        !Covers(d.reconstructed_previous_depth, rw, rh)) {
        return Fail(Status::InvalidSize, L"a resource is smaller than its size");
    }
    // Pre-exposure must be above zero because the colour is divided by it. The finite checks keep
    // NaN and infinity out of the push constants, from where they could spread into the history.
    if (!std::isfinite(d.pre_exposure) || d.pre_exposure <= 0.0f || !std::isfinite(d.jitter_x) ||
        !std::isfinite(d.jitter_y) || !std::isfinite(d.motion_vector_scale_x) ||
        !std::isfinite(d.motion_vector_scale_y)) {
        return Fail(Status::InvalidArgument, L"a jitter, scale or pre-exposure is not usable");
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // value is not checked when sharpening is off.
    if (d.enable_sharpening && !(d.sharpness >= 0.0f && d.sharpness <= 1.0f)) {
        return Fail(Status::OutOfRange, L"the sharpness is outside 0 to 1");
    }

    Status status = context->BeginDispatch();
    VkImageView color, depth, motion, reactive, output, dilated_depth, dilated_motion,
        previous_depth;
    // Does nothing after the first failure, so that status survives to the single check below.
    const auto view = [&](const Resource& resource, VkImageView& made) {
        if (status == Status::Ok) {
            status = context->View(resource, made);
        }
    };
    view(d.color, color);
    view(d.depth, depth);
    view(d.motion_vectors, motion);
    view(d.output, output);
    view(d.dilated_depth, dilated_depth);
    view(d.dilated_motion_vectors, dilated_motion);
    view(d.reconstructed_previous_depth, previous_depth);
    // The binding needs a view even without a mask, so the colour view fills it while
    // AccumulateReactive stays clear.
    reactive = color;
    if (Present(d.reactive)) {
        view(d.reactive, reactive);
    }
    if (status != Status::Ok) {
        return Fail(status, L"a view of a resource could not be made");
    }

    // A change of size moves every history pixel: it starts again.
    const bool same_sizes = rw == last_render_width && rh == last_render_height &&
                            uw == last_upscale_width && uh == last_upscale_height;
    // A reset clears this for one frame but leaves history_ready set, so the images are not
    // discarded and the next frame of the same size can use what this one wrote.
    const bool history_valid = history_ready && same_sizes && !d.reset;

    // Six is the most that can be listed: the previous depth, three images marked undefined and
    // two history images.
    std::array<VkImage, 6> discarded{};
    u32 discarded_count = 0;
    // The previous depth is cleared below, whatever it held.
    discarded[discarded_count++] = d.reconstructed_previous_depth.image;
    for (const Resource* resource : {&d.output, &d.dilated_depth, &d.dilated_motion_vectors}) {
        if (resource->state & ContentsUndefined) {
            discarded[discarded_count++] = resource->image;
        }
    }
    // Before the first completed dispatch neither history image holds anything worth keeping, yet
    // both are bound below, the read one included.
    if (!history_ready) {
        discarded[discarded_count++] = history[0]->image;
        discarded[discarded_count++] = history[1]->image;
    }
    const auto& vk = context->Functions();
    // Waits for the caller's earlier work on the inputs; the transfer stage is included for the
    // clear that follows.
    context->Barrier(cmd, AllCommands, ComputeStage | TransferStage,
                     std::span{discarded.data(), discarded_count});

    // Fills each channel with the largest unsigned value, 4294967295, through the unsigned member
    // of the union.
    const VkClearColorValue no_depth{.uint32 = {~0u, ~0u, ~0u, ~0u}};
    const VkImageSubresourceRange level0{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk.vkCmdClearColorImage(cmd, d.reconstructed_previous_depth.image, VK_IMAGE_LAYOUT_GENERAL,
                            &no_depth, 1, &level0);
    // The dilate pass binds the cleared image as storage, so the clear must finish first.
    context->Barrier(cmd, TransferStage, ComputeStage);

    const DilateParams dilate_params{{static_cast<s32>(rw), static_cast<s32>(rh)},
                                     {d.motion_vector_scale_x, d.motion_vector_scale_y}};
    const Descriptor dilate_descriptors[] = {
        {DescriptorKind::Texture, depth},
        {DescriptorKind::Texture, motion},
        {DescriptorKind::StorageImage, dilated_depth},
        {DescriptorKind::StorageImage, dilated_motion},
        {DescriptorKind::StorageImage, previous_depth},
    };
    status = context->Bind(cmd, *dilate, dilate_descriptors, &dilate_params);
    if (status != Status::Ok) {
        return Fail(status, L"no descriptor set");
    }
    vk.vkCmdDispatch(cmd, Groups(rw), Groups(rh), 1);
    // Accumulation binds the three images dilation was given for storage, so those writes must be
    // visible before it starts.
    context->Barrier(cmd, ComputeStage, ComputeStage);

    // With index 0 this frame writes image 0 and reads image 1; the next writes 1 and reads 0.
    // Reading and writing separate images keeps neighbouring pixels from seeing half-updated
    // history.
    const OwnImage& written = *history[history_index];
    const OwnImage& read = *history[history_index ^ 1];
    // Valid history with neither mask nor sharpening gives flags 2 + 8 = 10; with both it gives 2
    // + 4 = 6.
    const AccumulateParams accumulate_params{
        {static_cast<s32>(rw), static_cast<s32>(rh)},
        {static_cast<s32>(uw), static_cast<s32>(uh)},
        {d.jitter_x, d.jitter_y},
        d.pre_exposure,
        (history_valid ? AccumulateHistoryValid : 0) |
            (Present(d.reactive) ? AccumulateReactive : 0) |
            (d.enable_sharpening ? 0 : AccumulateWriteOutput),
    };
    const Descriptor accumulate_descriptors[] = {
        {DescriptorKind::Texture, color},
        {DescriptorKind::Texture, reactive},
        {DescriptorKind::StorageImage, dilated_depth},
        {DescriptorKind::StorageImage, dilated_motion},
        {DescriptorKind::StorageImage, previous_depth},
        {DescriptorKind::StorageImage, read.view},
        {DescriptorKind::StorageImage, written.view},
        {DescriptorKind::StorageImage, output},
    };
    status = context->Bind(cmd, *accumulate, accumulate_descriptors, &accumulate_params);
    if (status != Status::Ok) {
        return Fail(status, L"no descriptor set");
    }
    vk.vkCmdDispatch(cmd, Groups(uw), Groups(uh), 1);

    if (d.enable_sharpening) {
        // Sharpening reads the history image accumulation has just written, not the output.
        context->Barrier(cmd, ComputeStage, ComputeStage);
        // Sharpness 1 is the full lobe, 0 a quarter of it.
        const SharpenParams sharpen_params{{static_cast<s32>(uw), static_cast<s32>(uh)},
                                           std::exp2(-2.0f * (1.0f - d.sharpness)),
                                           d.pre_exposure};
        const Descriptor sharpen_descriptors[] = {
            {DescriptorKind::StorageImage, written.view},
            {DescriptorKind::StorageImage, output},
        };
        status = context->Bind(cmd, *sharpen, sharpen_descriptors, &sharpen_params);
        if (status != Status::Ok) {
            return Fail(status, L"no descriptor set");
        }
        vk.vkCmdDispatch(cmd, Groups(uw), Groups(uh), 1);
    }
    // Lets any later command of the caller, at any stage, see the finished output.
    context->Barrier(cmd, ComputeStage, AllCommands);

    // Reached only when every pass was recorded, so the index now names the older image as the
    // next target.
    history_index ^= 1;
    history_ready = true;
    last_render_width = rw;
    last_render_height = rh;
    last_upscale_width = uw;
    last_upscale_height = uh;
    return Status::Ok;
}

Status Upscaler::GetMemoryUsage(MemoryUsage& usage) const {
    if (const auto injected = InjectedResult(EntryPoint::UpscalerMemoryUsage)) {
        return static_cast<Status>(*injected);
    }
    if (!Created()) {
        return Status::InvalidArgument;
    }
    usage = MemoryUsage{context->OwnImageBytes(), 0};
    return Status::Ok;
}

// An injected result leaves the upscaler created; the destructor avoids this by calling Release
// itself.
Status Upscaler::Destroy() {
    if (const auto injected = InjectedResult(EntryPoint::DestroyUpscaler)) {
        return static_cast<Status>(*injected);
    }
    return Release();
}

// Drops the pointers into the context before destroying it, and returns Ok when there is none. The
// description is kept because its back end does the destroying.
Status Upscaler::Release() {
    if (!Created()) {
        return Status::Ok;
    }
    context = nullptr;
    dilate = accumulate = sharpen = nullptr;
    history = {};
    return description.backend.destroy_backend_context(&description.backend, context_slot);
}

// The index already points at the next target, so the last image written is the other one. Returns
// null until a dispatch has completed.
VkImage Upscaler::LastHistory() const {
    return Created() && history_ready ? history[history_index ^ 1]->image : VK_NULL_HANDLE;
}

} // namespace Vulkan::Ffx

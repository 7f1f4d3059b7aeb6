// The checks of every record before a context or the layer sees it. Each
// record's size is read before any other field of it, and nothing past the
// size it claims is read.
#include <cmath>
#include <initializer_list>

#include "common/types.h"
#include "video_core/renderer_vulkan/ffx_portable/ffx_vk_portable.h"

namespace Vulkan::FfxPortable {
namespace {

// Just below pi: a vertical field of view must be narrower.
constexpr f32 MaxFieldOfView = 3.1415927f;
// Inclusive: a state index from 0 to 8 is accepted.
constexpr u32 MaxStateIndex = 8;
// Inclusive as well: modes 0, 1 and 2 pass.
constexpr u32 MaxLuminanceMode = 2;

// False for a NaN or either infinity. The range checks below need this beside them, since a
// comparison such as `value <= 0.0f` is false for NaN and would let it through.
bool AllFinite(std::initializer_list<f32> values) {
    for (const f32 value : values) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}

// The sum is taken in 64 bits so that 32-bit inputs cannot wrap: offset 2 with extent 4294967295
// gives 4294967297, not 1. Ending exactly at the limit is allowed, so 1280 + 640 fits in 1920.
bool FitsIn(u64 offset, u64 extent, u64 limit) {
    return offset + extent <= limit;
}

// `width` and `height` are the least the image must cover; a larger image passes. A short record
// ends the check at once, as its other fields may not be there, while later problems are gathered
// so the caller sees them together.
u64 CheckResource(const FfxVkPortableResourceDescription& resource, u32 width, u32 height,
                  u32 usage) {
    if (resource.size < sizeof(FfxVkPortableResourceDescription)) {
        return FFX_VK_PORTABLE_ISSUE_RECORD_SIZE;
    }
    u64 issues = 0;
    if (resource.image == VK_NULL_HANDLE) {
        issues |= FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
    }
    if (resource.format == VK_FORMAT_UNDEFINED) {
        issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT;
    }
    // The tests for zero are not redundant: when the required size is itself zero, `resource.width
    // < width` can never be true.
    if (resource.width == 0 || resource.height == 0 || resource.width < width ||
        resource.height < height) {
        issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_TOO_SMALL;
    }
    // Every requested usage bit must be present, and extra bits do no harm. An image with only the
    // sampled bit therefore fails where sampled and storage are both asked for. Mip count, layer
    // count, aspect and state index are reported under the same issue.
    if ((resource.usage & usage) != usage || resource.mip_level_count == 0 ||
        resource.array_layer_count != 1 || resource.aspect_mask == 0 ||
        resource.state_index > MaxStateIndex) {
        issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_USAGE;
    }
    return issues;
}

// An optional resource: absent when its image is null.
u64 CheckOptionalResource(const FfxVkPortableResourceDescription& resource, u32 width, u32 height,
                          u32 usage) {
    // The size is checked even for an absent resource, because the image handle that marks it
    // absent is itself a field of the record. A caller who leaves the resource out must still set
    // its size.
    if (resource.size < sizeof(FfxVkPortableResourceDescription)) {
        return FFX_VK_PORTABLE_ISSUE_RECORD_SIZE;
    }
    // Null is handled here since CheckResource would report it as an issue.
    return resource.image == VK_NULL_HANDLE ? 0 : CheckResource(resource, width, height, usage);
}

// Near, field of view and metres must be positive in either mode. The create flag lifts only the
// rule that near lies below far: near 1000 with far 0.1 is an issue without it and passes with it.
u64 CheckCamera(f32 near, f32 far, f32 fov, f32 meters, u32 create_flags) {
    const bool any_order = (create_flags & FFX_VK_PORTABLE_CREATE_ANY_DEPTH_ORDER) != 0;
    if (near <= 0.0f || fov <= 0.0f || fov >= MaxFieldOfView || meters <= 0.0f ||
        (!any_order && !(near < far))) {
        return FFX_VK_PORTABLE_ISSUE_CAMERA;
    }
    return 0;
}

// The minimum may be zero but must lie strictly below the maximum. Writing the test as `!(min <
// max)` makes a NaN on either side fail too.
u64 CheckLuminance(f32 min, f32 max, u32 mode) {
    if (min < 0.0f || !(min < max) || mode > MaxLuminanceMode) {
        return FFX_VK_PORTABLE_ISSUE_LUMINANCE_RANGE;
    }
    return 0;
}

// Zero is refused along with negative times. A NaN gives no issue here; the callers' AllFinite
// reports it.
u64 CheckFrameTime(f32 frame_time) {
    return frame_time <= 0.0f ? FFX_VK_PORTABLE_ISSUE_FRAME_TIME : 0;
}

// The start of checking a record against its create info: `issues` gets
// the create info's own and the record's size issue; true when both may be
// read further, the command buffer then checked too.
template <typename CreateInfo, typename Info>
bool StartChecks(const CreateInfo* ci, const Info* info, u64 create_issues, u64& issues) {
    // Assigned before any return, because the callers pass in an uninitialized variable and return
    // it when this function says false.
    issues = create_issues;
    // Looked at before the create info, so a short record is reported even when the create info is
    // unusable too.
    if (info == nullptr || info->size < sizeof(Info)) {
        issues |= FFX_VK_PORTABLE_ISSUE_RECORD_SIZE;
        return false;
    }
    // Adds no issue of its own: the create info's validator has already put the record-size issue
    // for this case into create_issues. Its other issues, such as a zero extent, do not stop the
    // checks, and both sets are reported together.
    if (ci == nullptr || ci->size < sizeof(CreateInfo)) {
        return false;
    }
    if (info->command_buffer == VK_NULL_HANDLE) {
        issues |= FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
    }
    return true;
}

constexpr u32 SampledUsage = VK_IMAGE_USAGE_SAMPLED_BIT;

struct IssueName {
    u64 issue;
    const char* name;
};

constexpr IssueName IssueNames[] = {
    {FFX_VK_PORTABLE_ISSUE_NONE, "none"},
    {FFX_VK_PORTABLE_ISSUE_RECORD_SIZE, "struct size"},
    {FFX_VK_PORTABLE_ISSUE_NULL_HANDLE, "null handle"},
    {FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT, "zero extent"},
    {FFX_VK_PORTABLE_ISSUE_RENDER_SIZE, "render size exceeds maximum"},
    {FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE, "output size exceeds maximum"},
    {FFX_VK_PORTABLE_ISSUE_RESOURCE_TOO_SMALL, "resource too small"},
    {FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT, "resource format undefined"},
    {FFX_VK_PORTABLE_ISSUE_RESOURCE_USAGE, "resource usage"},
    {FFX_VK_PORTABLE_ISSUE_NON_FINITE, "non-finite value"},
    {FFX_VK_PORTABLE_ISSUE_FRAME_TIME, "frame time"},
    {FFX_VK_PORTABLE_ISSUE_PRE_EXPOSURE, "pre-exposure"},
    {FFX_VK_PORTABLE_ISSUE_SHARPNESS, "sharpness"},
    {FFX_VK_PORTABLE_ISSUE_CAMERA, "camera"},
    {FFX_VK_PORTABLE_ISSUE_INTERPOLATION_RECT, "interpolation rectangle"},
    {FFX_VK_PORTABLE_ISSUE_LUMINANCE_RANGE, "luminance range"},
};

} // namespace
} // namespace Vulkan::FfxPortable

using namespace Vulkan::FfxPortable;

// Returns a mask of issues, zero when there are none. A null pointer is reported as a record-size
// issue, which lets the dispatch validator call this before it has tested `ci`.
uint64_t ffxVkPortableValidateUpscaleCreateInfo(
    const FfxVkPortableUpscaleCreateInfo* ci) noexcept {
    if (ci == nullptr || ci->size < sizeof(FfxVkPortableUpscaleCreateInfo)) {
        return FFX_VK_PORTABLE_ISSUE_RECORD_SIZE;
    }
    u64 issues = 0;
    if (ci->max_render_width == 0 || ci->max_render_height == 0 || ci->max_upscale_width == 0 ||
        ci->max_upscale_height == 0) {
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    // Each axis is compared alone, and equal sizes are allowed. A maximum of 1920x1080 upscaled to
    // 2560x1000 fails on its height although its width grew.
    if (ci->max_upscale_width < ci->max_render_width ||
        ci->max_upscale_height < ci->max_render_height) {
        issues |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
    }
    return issues;
}

uint64_t ffxVkPortableValidateUpscaleDispatchInfo(const FfxVkPortableUpscaleCreateInfo* ci,
                                                  const FfxVkPortableUpscaleDispatchInfo* di) noexcept {
    u64 issues;
    if (!StartChecks(ci, di, ffxVkPortableValidateUpscaleCreateInfo(ci), issues)) {
        return issues;
    }
    const u32 rw = di->render_width;
    const u32 rh = di->render_height;
    if (rw == 0 || rh == 0 || di->upscale_width == 0 || di->upscale_height == 0) {
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    // The create info holds maxima, so each dispatch may use a smaller size, as dynamic resolution
    // does.
    if (rw > ci->max_render_width || rh > ci->max_render_height) {
        issues |= FFX_VK_PORTABLE_ISSUE_RENDER_SIZE;
    }
    if (di->upscale_width > ci->max_upscale_width || di->upscale_height > ci->max_upscale_height) {
        issues |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
    }
    // Inputs are held to this dispatch's render size and the output to its upscale size. For
    // 1280x720 to 1920x1080, depth may be 1280x720, but the output must be at least 1920x1080 and
    // allow storage writes.
    issues |= CheckResource(di->color, rw, rh, SampledUsage);
    issues |= CheckResource(di->depth, rw, rh, SampledUsage);
    issues |= CheckResource(di->motion_vectors, rw, rh, SampledUsage);
    issues |= CheckResource(di->output, di->upscale_width, di->upscale_height,
                            VK_IMAGE_USAGE_STORAGE_BIT);
    // One texel is enough for exposure, while the masks must cover the render size.
    issues |= CheckOptionalResource(di->exposure, 1, 1, SampledUsage);
    issues |= CheckOptionalResource(di->reactive_mask, rw, rh, SampledUsage);
    issues |= CheckOptionalResource(di->transparency_composition_mask, rw, rh, SampledUsage);
    if (!AllFinite({di->jitter_offset_x, di->jitter_offset_y, di->motion_vector_scale_x,
                    di->motion_vector_scale_y, di->frame_time_delta, di->pre_exposure,
                    di->sharpness, di->camera_near, di->camera_far, di->camera_vertical_fov,
                    di->view_space_to_meters})) {
        issues |= FFX_VK_PORTABLE_ISSUE_NON_FINITE;
    }
    issues |= CheckFrameTime(di->frame_time_delta);
    if (di->pre_exposure <= 0.0f) {
        issues |= FFX_VK_PORTABLE_ISSUE_PRE_EXPOSURE;
    }
    // Both ends, 0 and 1, are valid. The range applies even when enable_sharpening is zero.
    if (di->sharpness < 0.0f || di->sharpness > 1.0f) {
        issues |= FFX_VK_PORTABLE_ISSUE_SHARPNESS;
    }
    // The depth-order flag comes from the create info, so it is fixed for the life of the context.
    issues |= CheckCamera(di->camera_near, di->camera_far, di->camera_vertical_fov,
                          di->view_space_to_meters, ci->flags);
    return issues;
}

// Follows the pattern of the upscale check with the display size as the output: equal to the
// maximum render size is allowed, smaller on either axis is not.
uint64_t ffxVkPortableValidateFrameGenerationCreateInfo(
    const FfxVkPortableFrameGenerationCreateInfo* ci) noexcept {
    if (ci == nullptr || ci->size < sizeof(FfxVkPortableFrameGenerationCreateInfo)) {
        return FFX_VK_PORTABLE_ISSUE_RECORD_SIZE;
    }
    u64 issues = 0;
    if (ci->max_render_width == 0 || ci->max_render_height == 0 || ci->display_width == 0 ||
        ci->display_height == 0) {
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    if (ci->display_width < ci->max_render_width || ci->display_height < ci->max_render_height) {
        issues |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
    }
    // Both formats must be set; one does not stand in for the other.
    if (ci->back_buffer_format == VK_FORMAT_UNDEFINED || ci->output_format == VK_FORMAT_UNDEFINED) {
        issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT;
    }
    return issues;
}

uint64_t ffxVkPortableValidateFrameGenerationPrepareInfo(
    const FfxVkPortableFrameGenerationCreateInfo* ci,
    const FfxVkPortableFrameGenerationPrepareInfo* pi) noexcept {
    u64 issues;
    if (!StartChecks(ci, pi, ffxVkPortableValidateFrameGenerationCreateInfo(ci), issues)) {
        return issues;
    }
    const u32 rw = pi->render_width;
    const u32 rh = pi->render_height;
    if (rw == 0 || rh == 0) {
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    if (rw > ci->max_render_width || rh > ci->max_render_height) {
        issues |= FFX_VK_PORTABLE_ISSUE_RENDER_SIZE;
    }
    issues |= CheckResource(pi->depth, rw, rh, SampledUsage);
    issues |= CheckResource(pi->motion_vectors, rw, rh, SampledUsage);
    bool finite = AllFinite({pi->jitter_offset_x, pi->jitter_offset_y, pi->motion_vector_scale_x,
                             pi->motion_vector_scale_y, pi->frame_time_delta, pi->camera_near,
                             pi->camera_far, pi->camera_vertical_fov, pi->view_space_to_meters,
                             pi->min_luminance, pi->max_luminance});
    // The vectors are tested for finite components only; neither their length nor their being
    // perpendicular is checked. Once `finite` is false the remaining vectors are skipped, as one
    // issue bit covers them all.
    for (const float* vector :
         {pi->camera_position, pi->camera_up, pi->camera_right, pi->camera_forward}) {
        finite = finite && AllFinite({vector[0], vector[1], vector[2]});
    }
    if (!finite) {
        issues |= FFX_VK_PORTABLE_ISSUE_NON_FINITE;
    }
    issues |= CheckFrameTime(pi->frame_time_delta);
    issues |= CheckLuminance(pi->min_luminance, pi->max_luminance, pi->luminance_mode);
    issues |= CheckCamera(pi->camera_near, pi->camera_far, pi->camera_vertical_fov,
                          pi->view_space_to_meters, ci->flags);
    return issues;
}

uint64_t ffxVkPortableValidateFrameGenerationDispatchInfo(
    const FfxVkPortableFrameGenerationCreateInfo* ci,
    const FfxVkPortableFrameGenerationDispatchInfo* di) noexcept {
    u64 issues;
    if (!StartChecks(ci, di, ffxVkPortableValidateFrameGenerationCreateInfo(ci), issues)) {
        return issues;
    }
    const u32 dw = di->display_width;
    const u32 dh = di->display_height;
    if (dw == 0 || dh == 0) {
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    // Compared with the display size given at creation, which acts as a maximum here.
    if (dw > ci->display_width || dh > ci->display_height) {
        issues |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
    }
    constexpr u32 SourceUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    // The hudless record's image handle decides which source is used, so its size has to be known
    // good before that handle is read. If it is too short, neither source is examined.
    if (di->hudless_color.size < sizeof(FfxVkPortableResourceDescription)) {
        issues |= FFX_VK_PORTABLE_ISSUE_RECORD_SIZE;
    } else {
        // A hudless image takes precedence, and present_color is then not checked at all. With a
        // null hudless image, present_color becomes required, its record size included.
        const FfxVkPortableResourceDescription& source =
            di->hudless_color.image != VK_NULL_HANDLE ? di->hudless_color : di->present_color;
        issues |= CheckResource(source, dw, dh, SourceUsage);
    }
    issues |= CheckResource(di->output, dw, dh,
                            VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
    issues |= CheckOptionalResource(di->distortion_field, dw, dh, SampledUsage);
    // The sign tests must stay ahead of the casts: -1 becomes 2^64 - 1, and adding a width of 641
    // would wrap to 640 and seem to fit. The rectangle is held to this dispatch's display size,
    // not to the maximum from the create info.
    if (di->rect_x < 0 || di->rect_y < 0 || di->rect_width == 0 || di->rect_height == 0 ||
        !FitsIn(static_cast<u64>(di->rect_x), di->rect_width, dw) ||
        !FitsIn(static_cast<u64>(di->rect_y), di->rect_height, dh)) {
        issues |= FFX_VK_PORTABLE_ISSUE_INTERPOLATION_RECT;
    }
    if (!AllFinite({di->frame_time_delta, di->camera_near, di->camera_far,
                    di->camera_vertical_fov, di->view_space_to_meters, di->min_luminance,
                    di->max_luminance})) {
        issues |= FFX_VK_PORTABLE_ISSUE_NON_FINITE;
    }
    issues |= CheckFrameTime(di->frame_time_delta);
    issues |= CheckLuminance(di->min_luminance, di->max_luminance, di->luminance_mode);
    issues |= CheckCamera(di->camera_near, di->camera_far, di->camera_vertical_fov,
                          di->view_space_to_meters, ci->flags);
    return issues;
}

// Matches a single issue bit exactly. A mask with several bits set finds no entry and gives
// "unknown", so a caller must pass the bits one at a time.
const char* ffxVkPortableValidationIssueName(uint64_t issue) noexcept {
    for (const IssueName& entry : IssueNames) {
        if (entry.issue == issue) {
            return entry.name;
        }
    }
    return "unknown";
}

// The interface's checks of its records: each fault gives its issue bit,
// alone or beside the ones it implies, and the issue names.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "portable_rig.h"

namespace ZyrnTest {
namespace PortableValidationTests {

// These short names let a case write its expected result as an OR of issue bits, such as
// OutputSize | TooSmall. They are 64 bits wide like the masks that ExpectIssues compares them
// with.
constexpr u64 RecordSize = FFX_VK_PORTABLE_ISSUE_RECORD_SIZE;
constexpr u64 NullHandle = FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
constexpr u64 ZeroExtent = FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
constexpr u64 RenderSize = FFX_VK_PORTABLE_ISSUE_RENDER_SIZE;
constexpr u64 OutputSize = FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
constexpr u64 TooSmall = FFX_VK_PORTABLE_ISSUE_RESOURCE_TOO_SMALL;
constexpr u64 Format = FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT;
constexpr u64 Usage = FFX_VK_PORTABLE_ISSUE_RESOURCE_USAGE;
constexpr u64 NonFinite = FFX_VK_PORTABLE_ISSUE_NON_FINITE;
constexpr u64 FrameTime = FFX_VK_PORTABLE_ISSUE_FRAME_TIME;
constexpr u64 PreExposure = FFX_VK_PORTABLE_ISSUE_PRE_EXPOSURE;
constexpr u64 Sharpness = FFX_VK_PORTABLE_ISSUE_SHARPNESS;
constexpr u64 Camera = FFX_VK_PORTABLE_ISSUE_CAMERA;
constexpr u64 Rect = FFX_VK_PORTABLE_ISSUE_INTERPOLATION_RECT;
constexpr u64 Luminance = FFX_VK_PORTABLE_ISSUE_LUMINANCE_RANGE;

// NaN compares false with every number, so a range check written as value <= 0 lets it pass while
// one written as !(value > 0) catches it. The NaN cases below pin down which fields give NonFinite
// alone and which give a range bit beside it.
constexpr f32 NaN = std::numeric_limits<f32>::quiet_NaN();
constexpr f32 Infinity = std::numeric_limits<f32>::infinity();

// A create info and a record checked against it; either may be passed as null.
template <typename CreateInfo, typename Info>
struct Pair {
    // Both records are held by value, so copying a pair copies them too and a case can spoil its
    // copy without touching the valid one.
    CreateInfo create_info;
    Info info;
    // Null is kept as a flag and not as a stored pointer: a pointer copied along with the pair
    // would still lead to the records of the pair it was copied from. The accessors take the
    // address inside the copy they are called on.
    bool no_create_info = false;
    bool no_info = false;

    // The pointer leads into this pair and is good only while the pair lives, so it must not be
    // kept beyond the validator's call.
    const CreateInfo* CreateInfoPointer() const {
        return no_create_info ? nullptr : &create_info;
    }
    const Info* InfoPointer() const {
        return no_info ? nullptr : &info;
    }
};

// One fault and the exact mask it must give. The masks are compared for equality, so a case fails
// on an extra bit just as it does on a missing one, and an expected 0 states that the changed
// record is still valid.
template <typename Record>
struct Case {
    const char* name;
    // Receives a fresh copy of the valid record. Lambdas that capture a test's locals by reference
    // are fine here, since the table is used up before the test returns.
    std::function<void(Record&)> change;
    u64 expected;
};

// Runs each case on its own copy of a valid record. Callers must name Record explicitly: it can't
// be deduced from a braced pair, from an array passed as a span or from a lambda passed as a
// std::function.
template <typename Record>
void ExpectIssues(const Record& valid, std::span<const Case<Record>> cases,
                  const std::function<u64(const Record&)>& validate) {
    // The unchanged record has to give no issue at all, otherwise the bits found below could not
    // be put down to the change made by a case.
    EXPECT_EQ(validate(valid), 0u);
    for (const Case<Record>& c : cases) {
        // Copied anew for each case, so that one fault doesn't carry over into the next and the
        // order of the table has no effect.
        Record record = valid;
        c.change(record);
        EXPECT_EQ(validate(record), c.expected) << c.name;
    }
}

// There is no second record to check here, so the pair's other half is an unused int. The baseline
// renders at up to 64 x 36 and puts out up to 96 x 54. An output of 63 is below the render width
// of 64 and gives OutputSize, while 64 equals it and passes. An upscale height of 0 gives two
// bits, being both a zero extent and less than 36.
TEST(PortableValidation, UpscaleCreateInfo) {
    using Info = Pair<FfxVkPortableUpscaleCreateInfo, int>;
    const Case<Info> cases[] = {
        {"null", [](Info& p) { p.no_create_info = true; }, RecordSize},
        {"size 23", [](Info& p) { p.create_info.size = 23; }, RecordSize},
        {"upscale width below render width",
         [](Info& p) { p.create_info.max_upscale_width = 63; }, OutputSize},
        {"upscale height below render height",
         [](Info& p) { p.create_info.max_upscale_height = 35; }, OutputSize},
        {"that and a zero render height",
         [](Info& p) {
             // Two separate faults in one record: 63 is below 64 and the render height is 0. Both
             // bits must come back, so the check may not stop at the first fault it finds.
             p.create_info.max_upscale_width = 63;
             p.create_info.max_render_height = 0;
         },
         OutputSize | ZeroExtent},
        {"zero upscale height", [](Info& p) { p.create_info.max_upscale_height = 0; },
         ZeroExtent | OutputSize},
        {"render size equal to the output", [](Info& p) { p.create_info.max_upscale_width = 64; },
         0},
    };
    ExpectIssues<Info>({UpscaleCreateInfo(64, 36, 96, 54), 0}, cases, [](const Info& p) {
        return ffxVkPortableValidateUpscaleCreateInfo(p.CreateInfoPointer());
    });
}

// The validator sees the create info as well as the dispatch, because the limits and the
// depth-order flag live in the former. Faults of the create info show up in the dispatch's mask,
// so cases may spoil either half of the pair.
TEST(PortableValidation, UpscaleDispatchInfo) {
    using Info = Pair<FfxVkPortableUpscaleCreateInfo, FfxVkPortableUpscaleDispatchInfo>;
    const FfxVkPortableUpscaleCreateInfo created = UpscaleCreateInfo(64, 36, 96, 54);
    const VkImage image = StandIn<VkImage>(0x80);
    // Sampling is the one usage given to the exposure image below, and that case expects no issue,
    // so an input needs nothing more. The output image is judged by storage usage instead.
    const auto sampled = VK_IMAGE_USAGE_SAMPLED_BIT;
    // Several faults imply others. A maximum render height of 0 gives ZeroExtent for the create
    // info, and RenderSize because the dispatch's 36 now exceeds it. A render height of 37 passes
    // the maximum of 36 and also outgrows the input images, hence TooSmall; an output width of 97
    // does the same to the output image. For optional images a null handle means absent, yet the
    // record's size is still checked: 48 passes and 0 gives RecordSize.
    const Case<Info> cases[] = {
        {"no dispatch", [](Info& p) { p.no_info = true; }, RecordSize},
        {"size 431", [](Info& p) { p.info.size = 431; }, RecordSize},
        {"no create info", [](Info& p) { p.no_create_info = true; }, RecordSize},
        {"create info with issues", [](Info& p) { p.create_info.max_render_height = 0; },
         ZeroExtent | RenderSize},
        {"create info of size 23", [](Info& p) { p.create_info.size = 23; }, RecordSize},
        {"no command buffer", [](Info& p) { p.info.command_buffer = VK_NULL_HANDLE; }, NullHandle},
        {"zero render width", [](Info& p) { p.info.render_width = 0; }, ZeroExtent},
        {"render above its maximum", [](Info& p) { p.info.render_height = 37; },
         RenderSize | TooSmall},
        {"output above its maximum", [](Info& p) { p.info.upscale_width = 97; },
         OutputSize | TooSmall},
        {"exposure of size 48 without image", [](Info& p) { p.info.exposure.size = 48; }, 0},
        {"exposure of size 0", [](Info& p) { p.info.exposure.size = 0; }, RecordSize},
        {"exposure of 1 x 1",
         [&](Info& p) {
             // The exposure image is exempt from the render size: 1 x 1 passes although the
             // dispatch renders 64 x 36.
             p.info.exposure = ResourceRecord(image, VK_FORMAT_R32G32_SFLOAT, 1, 1, sampled);
         },
         0},
        {"reactive mask below the render size",
         [&](Info& p) {
             // One row short of the 36 rendered ones. Once an optional mask has an image, it is
             // held to the render size like the colour input.
             p.info.reactive_mask = ResourceRecord(image, VK_FORMAT_R8_UNORM, 64, 35, sampled);
         },
         TooSmall},
        {"transparency mask without sampling",
         [&](Info& p) {
             // The size and format are good here, so the missing sampled usage is the single fault
             // and Usage must come alone.
             p.info.transparency_composition_mask =
                 ResourceRecord(image, VK_FORMAT_R8_UNORM, 64, 36, VK_IMAGE_USAGE_STORAGE_BIT);
         },
         Usage},
        {"colour without image", [](Info& p) { p.info.color.image = VK_NULL_HANDLE; }, NullHandle},
        {"colour of size 47", [](Info& p) { p.info.color.size = 47; }, RecordSize},
        {"depth without format", [](Info& p) { p.info.depth.format = 0; }, Format},
        {"motion vectors of width 0", [](Info& p) { p.info.motion_vectors.width = 0; }, TooSmall},
        {"motion vectors without sampling",
         [](Info& p) { p.info.motion_vectors.usage = VK_IMAGE_USAGE_STORAGE_BIT; }, Usage},
        {"output without storage",
         [](Info& p) { p.info.output.usage = VK_IMAGE_USAGE_SAMPLED_BIT; }, Usage},
        {"output below the output size", [](Info& p) { p.info.output.height = 53; }, TooSmall},
        {"colour without levels", [](Info& p) { p.info.color.mip_level_count = 0; }, Usage},
        {"colour of two layers", [](Info& p) { p.info.color.array_layer_count = 2; }, Usage},
        {"depth without aspect", [](Info& p) { p.info.depth.aspect_mask = 0; }, Usage},
        {"state index 8", [](Info& p) { p.info.color.state_index = 8; }, 0},
        {"state index 9", [](Info& p) { p.info.color.state_index = 9; }, Usage},
        {"jitter not a number", [](Info& p) { p.info.jitter_offset_x = NaN; }, NonFinite},
        {"infinite motion scale", [](Info& p) { p.info.motion_vector_scale_y = Infinity; },
         NonFinite},
        {"frame time 0", [](Info& p) { p.info.frame_time_delta = 0.0f; }, FrameTime},
        {"frame time not a number", [](Info& p) { p.info.frame_time_delta = NaN; }, NonFinite},
        {"pre-exposure 0", [](Info& p) { p.info.pre_exposure = 0.0f; }, PreExposure},
        {"sharpness 1.0", [](Info& p) { p.info.sharpness = 1.0f; }, 0},
        {"sharpness 1.01", [](Info& p) { p.info.sharpness = 1.01f; }, Sharpness},
        {"sharpness below 0", [](Info& p) { p.info.sharpness = -0.01f; }, Sharpness},
        {"field of view 3.1415927", [](Info& p) { p.info.camera_vertical_fov = 3.1415927f; },
         Camera},
        {"field of view just below", [](Info& p) { p.info.camera_vertical_fov = 3.14159f; }, 0},
        {"near 0", [](Info& p) { p.info.camera_near = 0.0f; }, Camera},
        {"metres factor 0", [](Info& p) { p.info.view_space_to_meters = 0.0f; }, Camera},
        {"near equal to far",
         [](Info& p) { p.info.camera_near = p.info.camera_far = 0.1f; }, Camera},
        {"near equal to far, any depth order",
         [](Info& p) {
             // Equal planes are refused by default but accepted once the create info allows any
             // depth order. The flag is set on the other record of the pair, so this also shows
             // that the dispatch check reads the create info's flags.
             p.info.camera_near = p.info.camera_far = 0.1f;
             p.create_info.flags = FFX_VK_PORTABLE_CREATE_ANY_DEPTH_ORDER;
         },
         0},
        {"far not a number", [](Info& p) { p.info.camera_far = NaN; }, NonFinite | Camera},
    };
    // The remaining bounds are tested on both sides where they are inclusive or close: state index
    // 8 passes and 9 doesn't, sharpness 1.0 passes and 1.01 doesn't. The field of view must stay
    // below pi: 3.1415927f is refused and 3.14159f accepted. A NaN frame time gives NonFinite
    // alone, whereas a NaN far plane gives Camera as well.
    ExpectIssues<Info>({created, UpscaleDispatchInfo(created)}, cases, [](const Info& p) {
        return ffxVkPortableValidateUpscaleDispatchInfo(p.CreateInfoPointer(), p.InfoPointer());
    });
}

// Unlike a zero upscale height, a zero render width gives ZeroExtent alone, since the display
// width of 96 is still not below it. A display height of 35 against a render height of 36 gives
// OutputSize. Either of the two formats left undefined gives the same Format bit.
TEST(PortableValidation, FrameGenerationCreateInfo) {
    using Info = Pair<FfxVkPortableFrameGenerationCreateInfo, int>;
    const Case<Info> cases[] = {
        {"null", [](Info& p) { p.no_create_info = true; }, RecordSize},
        {"size 31", [](Info& p) { p.create_info.size = 31; }, RecordSize},
        {"zero render width", [](Info& p) { p.create_info.max_render_width = 0; }, ZeroExtent},
        {"display below the render size", [](Info& p) { p.create_info.display_height = 35; },
         OutputSize},
        {"no back-buffer format", [](Info& p) { p.create_info.back_buffer_format = 0; }, Format},
        {"no output format", [](Info& p) { p.create_info.output_format = 0; }, Format},
    };
    ExpectIssues<Info>({FrameGenerationCreateInfo(64, 36, 96, 54), 0}, cases, [](const Info& p) {
        return ffxVkPortableValidateFrameGenerationCreateInfo(p.CreateInfoPointer());
    });
}

// Preparation is checked against the create info in the same way as an upscale dispatch: a create
// info without an output format passes its Format bit on, and a width of 65 against 64 gives
// RenderSize together with TooSmall.
TEST(PortableValidation, FrameGenerationPrepareInfo) {
    using Info =
        Pair<FfxVkPortableFrameGenerationCreateInfo, FfxVkPortableFrameGenerationPrepareInfo>;
    const FfxVkPortableFrameGenerationCreateInfo created =
        FrameGenerationCreateInfo(64, 36, 96, 54);
    // The luminance range must have a minimum of at least 0 and strictly below the maximum, so
    // equal bounds are refused too. Modes up to 2 are accepted, and 3 gives the same Luminance bit
    // as a bad range.
    const Case<Info> cases[] = {
        {"no preparation", [](Info& p) { p.no_info = true; }, RecordSize},
        {"size 231", [](Info& p) { p.info.size = 231; }, RecordSize},
        {"no create info", [](Info& p) { p.no_create_info = true; }, RecordSize},
        {"create info without format",
         [](Info& p) { p.create_info.output_format = 0; }, Format},
        {"no command buffer", [](Info& p) { p.info.command_buffer = VK_NULL_HANDLE; }, NullHandle},
        {"zero render height", [](Info& p) { p.info.render_height = 0; }, ZeroExtent},
        {"render above its maximum", [](Info& p) { p.info.render_width = 65; },
         RenderSize | TooSmall},
        {"depth without sampling", [](Info& p) { p.info.depth.usage = 0; }, Usage},
        {"motion vectors without image",
         [](Info& p) { p.info.motion_vectors.image = VK_NULL_HANDLE; }, NullHandle},
        {"camera vector not a number", [](Info& p) { p.info.camera_forward[2] = NaN; },
         NonFinite},
        {"frame time below 0", [](Info& p) { p.info.frame_time_delta = -1.0f; }, FrameTime},
        {"negative minimum luminance", [](Info& p) { p.info.min_luminance = -0.5f; }, Luminance},
        {"minimum equal to maximum", [](Info& p) { p.info.min_luminance = 1.0f; }, Luminance},
        {"luminance mode 2", [](Info& p) { p.info.luminance_mode = 2; }, 0},
        {"luminance mode 3", [](Info& p) { p.info.luminance_mode = 3; }, Luminance},
        {"near equal to far", [](Info& p) { p.info.camera_near = p.info.camera_far = 0.1f; },
         Camera},
        {"near equal to far, any depth order",
         [](Info& p) {
             // Here too the depth-order flag of the create info lifts the ban on equal planes, as
             // it does for upscaling.
             p.info.camera_near = p.info.camera_far = 0.1f;
             p.create_info.flags = FFX_VK_PORTABLE_CREATE_ANY_DEPTH_ORDER;
         },
         0},
    };
    ExpectIssues<Info>({created, PrepareInfo(created)}, cases, [](const Info& p) {
        return ffxVkPortableValidateFrameGenerationPrepareInfo(p.CreateInfoPointer(),
                                                               p.InfoPointer());
    });
}

// The baseline's rectangle spans the whole display of 96 x 54, which explains the masks with Rect:
// at display width 0 it no longer fits, and moved to x 1 it ends at 97. A display height of 55
// leaves it inside, so that case gives OutputSize and TooSmall without Rect.
TEST(PortableValidation, FrameGenerationDispatchInfo) {
    using Info =
        Pair<FfxVkPortableFrameGenerationCreateInfo, FfxVkPortableFrameGenerationDispatchInfo>;
    const FfxVkPortableFrameGenerationCreateInfo created =
        FrameGenerationCreateInfo(64, 36, 96, 54);
    const VkImage image = StandIn<VkImage>(0x80);
    // The colour that is interpolated needs both usages; with sampling alone, the present colour
    // gives Usage.
    const VkImageUsageFlags source = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    const Case<Info> cases[] = {
        {"no dispatch", [](Info& p) { p.no_info = true; }, RecordSize},
        {"size 279", [](Info& p) { p.info.size = 279; }, RecordSize},
        {"no command buffer", [](Info& p) { p.info.command_buffer = VK_NULL_HANDLE; }, NullHandle},
        {"zero display width", [](Info& p) { p.info.display_width = 0; }, ZeroExtent | Rect},
        {"display above the created one", [](Info& p) { p.info.display_height = 55; },
         OutputSize | TooSmall},
        {"present colour without transfer source",
         [](Info& p) { p.info.present_color.usage = VK_IMAGE_USAGE_SAMPLED_BIT; }, Usage},
        {"colour without UI checked in its place",
         [&](Info& p) {
             // This is the fault that gives Usage in the case before. With a colour without UI
             // supplied, the result is 0, so that image is checked and the present colour's usage
             // no longer counts.
             p.info.present_color.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
             p.info.hudless_color = ResourceRecord(image, VK_FORMAT_R8G8B8A8_UNORM, 96, 54, source);
         },
         0},
        {"colour without UI too small",
         [&](Info& p) {
             // One column short of the display's 96. The usage is complete, which leaves TooSmall
             // by itself.
             p.info.hudless_color = ResourceRecord(image, VK_FORMAT_R8G8B8A8_UNORM, 95, 54, source);
         },
         TooSmall},
        {"colour without UI of size 0", [](Info& p) { p.info.hudless_color.size = 0; },
         RecordSize},
        {"output without storage",
         [](Info& p) { p.info.output.usage = VK_IMAGE_USAGE_SAMPLED_BIT; }, Usage},
        {"distortion field too small",
         [&](Info& p) {
             // One row short of the display's 54. Sampling alone is enough usage for this image,
             // or Usage would appear in the mask too.
             p.info.distortion_field = ResourceRecord(image, VK_FORMAT_R16G16_SFLOAT, 96, 53,
                                                      VK_IMAGE_USAGE_SAMPLED_BIT);
         },
         TooSmall},
        {"rectangle at x -1", [](Info& p) { p.info.rect_x = -1; }, Rect},
        {"rectangle of height 0", [](Info& p) { p.info.rect_height = 0; }, Rect},
        {"rectangle past the right edge", [](Info& p) { p.info.rect_x = 1; }, Rect},
        {"rectangle inside",
         [](Info& p) {
             // Touches the right and bottom edges exactly: 8 + 88 = 96 and 4 + 50 = 54. The far
             // edge is therefore allowed to equal the display size, and one more in any of the
             // four values would push the rectangle outside.
             p.info.rect_x = 8;
             p.info.rect_y = 4;
             p.info.rect_width = 88;
             p.info.rect_height = 50;
         },
         0},
        {"luminance not a number", [](Info& p) { p.info.max_luminance = NaN; },
         NonFinite | Luminance},
        {"luminance mode 3", [](Info& p) { p.info.luminance_mode = 3; }, Luminance},
        {"frame time 0", [](Info& p) { p.info.frame_time_delta = 0.0f; }, FrameTime},
        {"field of view 0", [](Info& p) { p.info.camera_vertical_fov = 0.0f; }, Camera},
    };
    ExpectIssues<Info>({created, FrameGenerationDispatchInfo(created)}, cases, [](const Info& p) {
        return ffxVkPortableValidateFrameGenerationDispatchInfo(p.CreateInfoPointer(),
                                                                p.InfoPointer());
    });
}

// A name belongs to exactly one bit or to 0. The value 3 joins two bits and must not be given the
// name of either, and 32768 is a single bit that has no name.
TEST(PortableValidation, IssueNames) {
    // The last value lies above the low 32 bits: narrowed to 32 bits, 1 << 40 would turn into 0
    // and come back as "none".
    const std::pair<u64, const char*> names[] = {
        {0, "none"},
        {RecordSize, "struct size"},
        {NullHandle, "null handle"},
        {ZeroExtent, "zero extent"},
        {RenderSize, "render size exceeds maximum"},
        {OutputSize, "output size exceeds maximum"},
        {TooSmall, "resource too small"},
        {Format, "resource format undefined"},
        {Usage, "resource usage"},
        {NonFinite, "non-finite value"},
        {FrameTime, "frame time"},
        {PreExposure, "pre-exposure"},
        {Sharpness, "sharpness"},
        {Camera, "camera"},
        {Rect, "interpolation rectangle"},
        {Luminance, "luminance range"},
        {3, "unknown"},
        {32768, "unknown"},
        {u64{1} << 40, "unknown"},
    };
    for (const auto& [issue, name] : names) {
        // Compares the text and not the pointers, so the names may be stored anywhere as long as
        // they are terminated.
        EXPECT_STREQ(ffxVkPortableValidationIssueName(issue), name) << issue;
    }
}

} // namespace PortableValidationTests
} // namespace ZyrnTest

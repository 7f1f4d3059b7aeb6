// The frame-generation context on lavapipe: preparation and one dispatch per
// prepared frame id, the checks of the source and the output against the
// context's formats and display size, and its refusals.
#include <optional>

#include <gtest/gtest.h>

#include "support/random_bytes.h"

#include "video_core/renderer_vulkan/ffx/ffx_fault_injection.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_frame_generation.h"
#include "portable_rig.h"

namespace ZyrnTest {
namespace PortableFrameGenerationTests {

namespace Ffx = Vulkan::Ffx;
using Vulkan::FfxPortable::FrameGenerationContext;
using Vulkan::FfxPortable::InterpolationFlagsOf;

// Runs the frame-generation context through its C interface on small images, with render and
// display sizes that differ so that a mix-up of the two shows. The fixture creates one context and
// its images; each frame is then prepared with a source image and dispatched under the same frame
// id, each step recorded in its own command buffer. Helpers build valid records, and the tests
// change one thing at a time to see it refused. Injected results stand for failures of the layer
// below and stay armed until cleared, so tests clear them before relying on a normal call.
constexpr u32 RenderWidth = 48;
constexpr u32 RenderHeight = 27;
constexpr u32 DisplayWidth = 64;
constexpr u32 DisplayHeight = 36;

// Owns the context and the images for one test. The helpers start from valid records and return
// the interface's result code instead of asserting, so the same helper serves both the accepted
// and the refused cases.
class PortableFrameGenerationTest : public PortableTest {
protected:
    void SetUp() override {
        PortableTest::SetUp();
        const FfxVkPortableDeviceDescription device = DeviceDescription();
        // If this assertion fails, the test body is skipped but TearDown still runs. That works
        // out because the context is then null, which destroying accepts, and the optional images
        // are simply empty.
        ASSERT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &info, &context),
                  FFX_VK_PORTABLE_SUCCESS);
        const auto sampled = vk::ImageUsageFlagBits::eSampled;
        const auto rgba8 = vk::Format::eR8G8B8A8Unorm;
        // The order follows the members of Images: source, other, output, depth, motion. The first
        // three have the display size and the last two the render size, and only the output is
        // asked for storage use.
        images.emplace(Images{
            MakeImage(rgba8, DisplayWidth, DisplayHeight, sampled),
            MakeImage(rgba8, DisplayWidth, DisplayHeight, sampled),
            MakeImage(rgba8, DisplayWidth, DisplayHeight,
                      sampled | vk::ImageUsageFlagBits::eStorage),
            MakeImage(vk::Format::eD32Sfloat, RenderWidth, RenderHeight, sampled),
            MakeImage(vk::Format::eR16G16Sfloat, RenderWidth, RenderHeight, sampled),
        });
        // Four bytes per RGBA8 pixel, so 64 * 36 * 4 = 9216 bytes. Random contents make a wrong or
        // missing copy visible when the output is compared with the source.
        Upload(images->source, RandomBytes(DisplayWidth * DisplayHeight * 4, 11));
    }
    void TearDown() override {
        // The context goes first, then the images, and the base fixture last, the reverse of how
        // SetUp built them.
        EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(context), FFX_VK_PORTABLE_SUCCESS);
        images.reset();
        PortableTest::TearDown();
    }

    // Only fills in the record; the caller must be recording cmd, and the source image is not part
    // of it but a separate argument of the preparation call.
    FfxVkPortableFrameGenerationPrepareInfo Prepare(VkCommandBuffer cmd, u64 frame_id) {
        FfxVkPortableFrameGenerationPrepareInfo p = PrepareInfo(info);
        p.command_buffer = cmd;
        p.depth = RecordOf(images->depth);
        p.motion_vectors = RecordOf(images->motion);
        p.frame_id = frame_id;
        return p;
    }
    // Leaves the colour without UI as the helper set it and names the source as the present
    // colour, which is the image PrepareFrame is normally given. The two must agree for the
    // dispatch to be accepted.
    FfxVkPortableFrameGenerationDispatchInfo Dispatch(VkCommandBuffer cmd, u64 frame_id) {
        FfxVkPortableFrameGenerationDispatchInfo d = FrameGenerationDispatchInfo(info);
        d.command_buffer = cmd;
        d.present_color = RecordOf(images->source);
        d.output = RecordOf(images->output, 3);
        d.frame_id = frame_id;
        return d;
    }
    // The lambda runs with a command buffer being recorded and hands its result out through the
    // captured variable. Taking the source as a parameter lets tests pass a malformed one.
    FfxVkPortableResult PrepareFrame(u64 frame_id, const FfxVkPortableResourceDescription& from) {
        FfxVkPortableResult result = FFX_VK_PORTABLE_SUCCESS;
        Run([&](vk::CommandBuffer cmd) {
            const FfxVkPortableFrameGenerationPrepareInfo p = Prepare(cmd, frame_id);
            result = ffxVkPortableFrameGenerationContextPrepare(context, &p, &from);
        });
        return result;
    }
    FfxVkPortableResult DispatchFrame(
        u64 frame_id,
        const std::function<void(FfxVkPortableFrameGenerationDispatchInfo&)>& change = {}) {
        FfxVkPortableResult result = FFX_VK_PORTABLE_SUCCESS;
        Run([&](vk::CommandBuffer cmd) {
            FfxVkPortableFrameGenerationDispatchInfo d = Dispatch(cmd, frame_id);
            // Calling an empty std::function throws, hence the check. The change comes after the
            // defaults, so a case can override any of them.
            if (change) {
                change(d);
            }
            result = ffxVkPortableFrameGenerationContextRecordDispatch(context, &d);
        });
        return result;
    }

    struct Images {
        GpuImage source; // random contents
        GpuImage other;
        GpuImage output;
        GpuImage depth;
        GpuImage motion;
    };

    const FfxVkPortableFrameGenerationCreateInfo info =
        FrameGenerationCreateInfo(RenderWidth, RenderHeight, DisplayWidth, DisplayHeight);
    FfxVkPortableFrameGenerationContext context = nullptr;
    // Optional because the images can only be made once the base SetUp has run, and must be
    // released before the base TearDown.
    std::optional<Images> images;
};

TEST_F(PortableFrameGenerationTest, OwnsTheFiveSharedImages) {
    // The handle is the internal object's address behind an opaque type, so the cast gives the
    // test a view of members the C interface does not offer.
    const auto& inside = *reinterpret_cast<const FrameGenerationContext*>(context);
    struct Expected {
        const char* name;
        Ffx::SurfaceFormat format;
        u32 width;
        u32 height;
    };
    // The order is that of the context's shared array. The vector image is 8 by 5 because the
    // 64x36 display is divided by 8 and rounded up: 64 / 8 = 8, and 36 / 8 = 4.5 gives 5. The
    // depth and motion images keep the render size of 48x27.
    const Expected expected[] = {
        {"portable FSR3 optical-flow vector", Ffx::SurfaceFormat::Rg16Sint, 8, 5},
        {"portable FSR3 optical-flow scene change", Ffx::SurfaceFormat::R32Uint, 1, 1},
        {"portable FSR3 FI dilated depth", Ffx::SurfaceFormat::R32Float, RenderWidth,
         RenderHeight},
        {"portable FSR3 FI dilated motion vectors", Ffx::SurfaceFormat::Rg16Float, RenderWidth,
         RenderHeight},
        {"portable FSR3 FI reconstructed previous depth", Ffx::SurfaceFormat::R32Uint,
         RenderWidth, RenderHeight},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& image = inside.shared[i];
        EXPECT_STREQ(image.name, expected[i].name);
        // Memory of its own on each image is what shows that the context owns it.
        EXPECT_NE(image.memory, VK_NULL_HANDLE) << expected[i].name;
        EXPECT_EQ(image.description.description.format, expected[i].format) << expected[i].name;
        EXPECT_EQ(image.description.description.width, expected[i].width) << expected[i].name;
        EXPECT_EQ(image.description.description.height, expected[i].height) << expected[i].name;
    }
}

TEST_F(PortableFrameGenerationTest, DispatchesOncePerPreparedFrame) {
    // Nothing prepared yet.
    EXPECT_EQ(DispatchFrame(1), FFX_VK_PORTABLE_ERROR_INVALID);
    // From here frame 1 is prepared. Asking for frame 2 is refused without spending it, the
    // matching id then succeeds once, and a repeat is refused because the frame has been used.
    ASSERT_EQ(PrepareFrame(1, RecordOf(images->source)), FFX_VK_PORTABLE_SUCCESS);
    EXPECT_EQ(DispatchFrame(2), FFX_VK_PORTABLE_ERROR_INVALID);
    EXPECT_EQ(DispatchFrame(1), FFX_VK_PORTABLE_SUCCESS);
    EXPECT_EQ(DispatchFrame(1), FFX_VK_PORTABLE_ERROR_INVALID);
    // The first frame is interpolated from itself alone.
    EXPECT_EQ(Download(images->output), Download(images->source));

    // A used frame does not block the next: a new preparation under a new id makes dispatching
    // possible again.
    ASSERT_EQ(PrepareFrame(2, RecordOf(images->source)), FFX_VK_PORTABLE_SUCCESS);
    EXPECT_EQ(DispatchFrame(2), FFX_VK_PORTABLE_SUCCESS);
    // A failed preparation leaves nothing to dispatch.
    Ffx::InjectResult(Ffx::EntryPoint::PrepareFrameInterpolation, 0x8000000E);
    EXPECT_EQ(PrepareFrame(3, RecordOf(images->source)), FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY);
    // Cleared before the dispatch, so that its refusal comes from the failed preparation and not
    // from a result still being injected.
    Ffx::ClearInjectedResults();
    EXPECT_EQ(DispatchFrame(3), FFX_VK_PORTABLE_ERROR_INVALID);
}

TEST_F(PortableFrameGenerationTest, SourceAndOutputMustFitTheContext) {
    struct SourceCase {
        const char* name;
        std::function<void(FfxVkPortableResourceDescription&)> change;
    };
    // Each case spoils one property of a record that is otherwise accepted. The size cases sit one
    // pixel under the limit: 63 instead of 64 wide, and 35 instead of 36 high.
    const SourceCase sources[] = {
        {"size 47", [](auto& r) { r.size = 47; }},
        {"no image", [](auto& r) { r.image = VK_NULL_HANDLE; }},
        {"another format", [](auto& r) { r.format = VK_FORMAT_B8G8R8A8_UNORM; }},
        {"narrower than the display", [](auto& r) { r.width = DisplayWidth - 1; }},
        {"lower than the display", [](auto& r) { r.height = DisplayHeight - 1; }},
        {"no levels", [](auto& r) { r.mip_level_count = 0; }},
        {"two layers", [](auto& r) { r.array_layer_count = 2; }},
        {"not a transfer source", [](auto& r) { r.usage = VK_IMAGE_USAGE_SAMPLED_BIT; }},
        {"not sampled", [](auto& r) { r.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT; }},
    };
    for (const SourceCase& c : sources) {
        // A fresh record for each case keeps one change from leaking into the next.
        FfxVkPortableResourceDescription record = RecordOf(images->source);
        c.change(record);
        EXPECT_EQ(PrepareFrame(1, record), FFX_VK_PORTABLE_ERROR_INVALID) << c.name;
    }
    // The same id as in the refused attempts, so those did not use it up.
    ASSERT_EQ(PrepareFrame(1, RecordOf(images->source)), FFX_VK_PORTABLE_SUCCESS);

    using DispatchInfo = FfxVkPortableFrameGenerationDispatchInfo;
    struct DispatchCase {
        const char* name;
        std::function<void(DispatchInfo&)> change;
    };
    const DispatchCase dispatches[] = {
        {"present colour other than the source",
         [&](DispatchInfo& d) { d.present_color = RecordOf(images->other); }},
        {"colour without UI other than the source",
         [&](DispatchInfo& d) { d.hudless_color = RecordOf(images->other); }},
        {"present colour of another format",
         [&](DispatchInfo& d) {
             // With the source given as the colour without UI, the match with the prepared source
             // holds, leaving the present colour's format as the only thing wrong.
             d.hudless_color = RecordOf(images->source);
             d.present_color.format = VK_FORMAT_B8G8R8A8_UNORM;
         }},
        {"output of another format", [](DispatchInfo& d) { d.output.format = VK_FORMAT_R8G8B8A8_SRGB; }},
        {"output of two layers", [](DispatchInfo& d) { d.output.array_layer_count = 2; }},
        {"output without storage", [](DispatchInfo& d) { d.output.usage = VK_IMAGE_USAGE_SAMPLED_BIT; }},
        {"display below the created one, the output too",
         [](DispatchInfo& d) {
             // Display, rectangle and output all shrink to 56, so they agree with each other and
             // only the context's width of 64 is left to object.
             d.display_width = d.rect_width = DisplayWidth - 8;
             d.output.width = DisplayWidth - 8;
         }},
        {"an issue of the record", [](DispatchInfo& d) { d.rect_x = -1; }},
    };
    // One preparation serves the whole loop, because a refused dispatch leaves the frame ready.
    // The accepted dispatch after the loop depends on that too.
    for (const DispatchCase& c : dispatches) {
        EXPECT_EQ(DispatchFrame(1, c.change), FFX_VK_PORTABLE_ERROR_INVALID) << c.name;
    }
    // The source as the colour without UI, a present colour beside it.
    EXPECT_EQ(DispatchFrame(1,
                            [&](DispatchInfo& d) {
                                // Allowed to differ from the prepared source here, since the
                                // colour without UI is the one that matches it.
                                d.present_color = RecordOf(images->other);
                                d.hudless_color = RecordOf(images->source);
                            }),
              FFX_VK_PORTABLE_SUCCESS);
}

TEST_F(PortableFrameGenerationTest, RefusesNullsShortRecordsAndForeignHandles) {
    const FfxVkPortableResourceDescription from = RecordOf(images->source);
    Run([&](vk::CommandBuffer cmd) {
        FfxVkPortableFrameGenerationPrepareInfo p = Prepare(cmd, 1);
        // The null cases come before the size is spoiled, so each call has a single thing wrong
        // with it.
        EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(nullptr, &p, &from),
                  FFX_VK_PORTABLE_ERROR_NULL);
        EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, nullptr, &from),
                  FFX_VK_PORTABLE_ERROR_NULL);
        EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &p, nullptr),
                  FFX_VK_PORTABLE_ERROR_NULL);
        p.size = sizeof(p) - 1;
        EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &p, &from),
                  FFX_VK_PORTABLE_ERROR_INVALID);
        FfxVkPortableFrameGenerationDispatchInfo d = Dispatch(cmd, 1);
        EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(nullptr, &d),
                  FFX_VK_PORTABLE_ERROR_NULL);
        EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, nullptr),
                  FFX_VK_PORTABLE_ERROR_NULL);
        d.size = sizeof(d) - 1;
        EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &d),
                  FFX_VK_PORTABLE_ERROR_INVALID);
    });

    // Each kind's handle is refused by the other's functions.
    const FfxVkPortableDeviceDescription device = DeviceDescription();
    const FfxVkPortableUpscaleCreateInfo upscale_info =
        UpscaleCreateInfo(RenderWidth, RenderHeight, DisplayWidth, DisplayHeight);
    FfxVkPortableUpscaleContext upscale = nullptr;
    ASSERT_EQ(ffxVkPortableUpscaleContextCreate(&device, &upscale_info, &upscale),
              FFX_VK_PORTABLE_SUCCESS);
    // The casts only satisfy the compiler; the context behind each handle is still of its own
    // kind, and the functions have to notice that at run time.
    const auto as_generation = reinterpret_cast<FfxVkPortableFrameGenerationContext>(upscale);
    const auto as_upscale = reinterpret_cast<FfxVkPortableUpscaleContext>(context);
    Run([&](vk::CommandBuffer cmd) {
        const FfxVkPortableFrameGenerationPrepareInfo p = Prepare(cmd, 1);
        EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(as_generation, &p, &from),
                  FFX_VK_PORTABLE_ERROR_INVALID);
        const FfxVkPortableFrameGenerationDispatchInfo d = Dispatch(cmd, 1);
        EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(as_generation, &d),
                  FFX_VK_PORTABLE_ERROR_INVALID);
    });
    FfxVkPortableMemoryUsage usage{sizeof(usage)};
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(as_upscale, &usage),
              FFX_VK_PORTABLE_ERROR_INVALID);
    // A refused destroy must leave the object alive. The upscale context is destroyed properly
    // below, and the fixture's own context in TearDown, and both expect success.
    EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(as_generation),
              FFX_VK_PORTABLE_ERROR_INVALID);
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(as_upscale), FFX_VK_PORTABLE_ERROR_INVALID);
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(upscale), FFX_VK_PORTABLE_SUCCESS);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(nullptr), FFX_VK_PORTABLE_SUCCESS);
}

TEST_F(PortableFrameGenerationTest, CreationRefusesWhatTheLayerCannotServe) {
    const FfxVkPortableDeviceDescription device = DeviceDescription();
    struct Case {
        const char* name;
        std::function<void(FfxVkPortableFrameGenerationCreateInfo&)> change;
        // The entry point to make fail and the raw value it returns; the pair named none means no
        // fault.
        std::pair<Ffx::EntryPoint, u64> fault;
        FfxVkPortableResult expected;
    };
    using Ffx::EntryPoint;
    // Count is used as a marker that names no real entry point, so the loop can tell that nothing
    // should be injected.
    const std::pair<EntryPoint, u64> none{EntryPoint::Count, 0};
    // The first group spoils the create info, the rest make a step of creation fail. The flag
    // value 256 is the first bit above 0xFF, the range the flag mapping test covers. The injected
    // codes show the translation: 0x80000007 becomes out of memory, 0x8000000C a null error and
    // 0x80000001 a backend error.
    const Case cases[] = {
        {"flags 256", [](auto& i) { i.flags = 256; }, none, FFX_VK_PORTABLE_ERROR_INVALID},
        {"a back buffer the layer has no format for",
         [](auto& i) { i.back_buffer_format = VK_FORMAT_R4G4_UNORM_PACK8; }, none,
         FFX_VK_PORTABLE_ERROR_INVALID},
        {"an output the layer has no format for",
         [](auto& i) { i.output_format = VK_FORMAT_R64_SFLOAT; }, none,
         FFX_VK_PORTABLE_ERROR_INVALID},
        {"the layer knows no format", [](auto&) {}, {EntryPoint::SurfaceFormatOf, 0},
         FFX_VK_PORTABLE_ERROR_INVALID},
        {"zero display height", [](auto& i) { i.display_height = 0; }, none,
         FFX_VK_PORTABLE_ERROR_INVALID},
        {"optical flow fails", [](auto&) {}, {EntryPoint::CreateOpticalFlow, 0x80000007},
         FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY},
        {"interpolation fails", [](auto&) {}, {EntryPoint::CreateFrameInterpolation, 0x8000000C},
         FFX_VK_PORTABLE_ERROR_NULL},
        {"interpolation's shared resources fail", [](auto&) {},
         {EntryPoint::FrameInterpolationSharedResources, 0x80000001},
         FFX_VK_PORTABLE_ERROR_BACKEND},
    };
    for (const Case& c : cases) {
        FfxVkPortableFrameGenerationCreateInfo created = info;
        c.change(created);
        // Without this, the fault of one case would still be armed in the next.
        Ffx::ClearInjectedResults();
        if (c.fault.first != EntryPoint::Count) {
            Ffx::InjectResult(c.fault.first, c.fault.second);
        }
        // Starts out non-null, so that finding null afterwards proves the failed call wrote it.
        FfxVkPortableFrameGenerationContext made = StandIn<FfxVkPortableFrameGenerationContext>(1);
        EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &created, &made), c.expected)
            << c.name;
        EXPECT_EQ(made, nullptr) << c.name;
    }
    // The last case leaves a fault armed, which would otherwise reach later calls.
    Ffx::ClearInjectedResults();
}

TEST_F(PortableFrameGenerationTest, LayerFailuresOfAFrameBecomeResultCodes) {
    using Ffx::EntryPoint;
    // Fails the optical-flow step of the preparation; 0x8000000A comes back as an invalid-argument
    // result. Once cleared, the same frame id can be prepared normally.
    Ffx::InjectResult(EntryPoint::DispatchOpticalFlow, 0x8000000A);
    EXPECT_EQ(PrepareFrame(1, RecordOf(images->source)), FFX_VK_PORTABLE_ERROR_INVALID);
    Ffx::ClearInjectedResults();
    ASSERT_EQ(PrepareFrame(1, RecordOf(images->source)), FFX_VK_PORTABLE_SUCCESS);
    // Fails the interpolation step instead, where 0x80000000 comes back as a null error.
    Ffx::InjectResult(EntryPoint::DispatchFrameInterpolation, 0x80000000);
    EXPECT_EQ(DispatchFrame(1), FFX_VK_PORTABLE_ERROR_NULL);
    Ffx::ClearInjectedResults();
    // The failed dispatch did not use the frame up.
    EXPECT_EQ(DispatchFrame(1), FFX_VK_PORTABLE_SUCCESS);
}

TEST(PortableFrameGeneration, FlagsMoveToTheInterpolationsBits) {
    // Pairs of a given flag and the expected interpolation flag. Bits 0x20 and 0x40 have no
    // counterpart and vanish. The last row sets all eight at once: 0x08 + 0x10 + 0x20 + 0x01 +
    // 0x02 + 0x80 = 0xBB, which shows that the bits are moved independently.
    const std::pair<u32, u32> flags[] = {
        {0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x08, 0x01},
        {0x10, 0x02}, {0x20, 0x00}, {0x40, 0x00}, {0x80, 0x80},
        {0xFF, 0xBB},
    };
    for (const auto& [given, expected] : flags) {
        EXPECT_EQ(InterpolationFlagsOf(given), expected) << given;
    }
}

} // namespace PortableFrameGenerationTests
} // namespace ZyrnTest

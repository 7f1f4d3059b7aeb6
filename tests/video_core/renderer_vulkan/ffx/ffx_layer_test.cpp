// The layer's back end and its least effects on lavapipe: scratch memory
// and context slots, the back-end creation entry a caller may wrap, shared
// resource descriptions, memory usage, refusals, injected results, optical
// flow and frame interpolation.
#include <cstdlib>
#include <functional>

#include "video_core/renderer_vulkan/ffx/ffx_fault_injection.h"
#include "video_core/renderer_vulkan/ffx/ffx_frame_interpolation.h"
#include "video_core/renderer_vulkan/ffx/ffx_optical_flow.h"
#include "video_core/renderer_vulkan/ffx/ffx_upscaler.h"
#include "ffx_rig.h"

namespace ZyrnTest {
namespace FfxLayerTests {

namespace Ffx = Vulkan::Ffx;

using LayerTest = FfxTest;

// Fills the description by position, with a zero in front and a null at the end. A test that wants
// messages sets flags and message on the returned value afterwards, as the dispatch refusals test
// does. Both sizes are maximums: a dispatch may ask for less but not for more.
Ffx::UpscalerDescription UpscalerOf(const Ffx::Backend& backend, u32 render_width,
                                    u32 render_height, u32 output_width, u32 output_height) {
    return {0, render_width, render_height, output_width, output_height, backend, nullptr};
}

// Each refusal differs in one argument from the last row, which is served, so the status it gets
// can only come from that argument. A new check in MakeBackend needs a row here that breaks just
// that one thing.
TEST_F(LayerTest, BackendRefusesWhatItCannotServe) {
    const Ffx::Device device = LayerDevice({});
    Ffx::Device no_device = device;
    no_device.device = VK_NULL_HANDLE;
    // The exact size for two contexts. The rows pass it unchanged, except the one that passes a
    // byte less, so both sides of the limit are tested.
    const std::size_t size = Ffx::ScratchMemorySize(2);
    // The block starts on a 32-byte boundary and has 32 bytes to spare, so the misaligned row can
    // start 16 bytes in and still have its full size inside the allocation. Memory from
    // aligned_alloc has to go back through free, hence the deleter.
    std::unique_ptr<std::byte, void (*)(void*)> scratch{
        static_cast<std::byte*>(std::aligned_alloc(32, size + 32)), std::free};
    struct Case {
        const char* name;
        bool backend;
        // A reference, not a copy: the two devices are locals declared before the table and
        // outlive it.
        const Ffx::Device& device;
        std::byte* scratch;
        std::size_t size;
        u32 contexts;
        Ffx::Status expected;
    };
    // The misaligned row starts 16 bytes past a 32-byte boundary but states a large enough size,
    // so alignment is all that is wrong with it. The row without contexts keeps the scratch size
    // for two, so it cannot be refused for being too small.
    const Case cases[] = {
        {"no back end", false, device, scratch.get(), size, 2, Ffx::Status::InvalidPointer},
        {"no scratch", true, device, nullptr, size, 2, Ffx::Status::InvalidPointer},
        {"no device", true, no_device, scratch.get(), size, 2, Ffx::Status::NullDevice},
        {"misaligned", true, device, scratch.get() + 16, size, 2, Ffx::Status::InvalidArgument},
        {"too small", true, device, scratch.get(), size - 1, 2, Ffx::Status::InvalidSize},
        {"no contexts", true, device, scratch.get(), size, 0, Ffx::Status::OutOfRange},
        {"served", true, device, scratch.get(), size, 2, Ffx::Status::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new back end for each row, so that nothing an earlier call wrote can affect the next
        // one.
        Ffx::Backend backend;
        EXPECT_EQ(Ffx::MakeBackend(c.backend ? &backend : nullptr, c.device, c.scratch, c.size,
                                   c.contexts),
                  c.expected);
    }
}

// Four optical flows use up the context slots of the fixture's back end, so a fifth effect is
// refused although it is of another kind: the effects share one set of slots. The test depends on
// the fixture offering exactly four; if that number changes, the array must change with it.
TEST_F(LayerTest, ContextSlotsAreTakenAndGivenBack) {
    std::array<Ffx::OpticalFlow, 4> flows;
    for (Ffx::OpticalFlow& flow : flows) {
        ASSERT_EQ(flow.Create({64, 36, LayerBackend()}), Ffx::Status::Ok);
    }
    Ffx::Upscaler upscaler;
    // The description itself is fine, as the same call succeeds below once a slot is free. Only
    // the lack of a slot can give OutOfRange here.
    EXPECT_EQ(upscaler.Create(UpscalerOf(LayerBackend(), 48, 27, 72, 40)), Ffx::Status::OutOfRange);
    EXPECT_FALSE(upscaler.Created());
    // Gives back a slot from the middle, not the last one taken, so a back end that merely counted
    // up and down could not pass by luck of order.
    EXPECT_EQ(flows[2].Destroy(), Ffx::Status::Ok);
    EXPECT_EQ(upscaler.Create(UpscalerOf(LayerBackend(), 48, 27, 72, 40)), Ffx::Status::Ok);
    EXPECT_EQ(upscaler.Destroy(), Ffx::Status::Ok);
    // Destroying an effect that is already destroyed is no error, so callers need not track
    // whether they did it.
    EXPECT_EQ(upscaler.Destroy(), Ffx::Status::Ok);
}

// What a caller's wrapper of the back-end creation entry sees.
struct CreationSpy {
    // The entry is a plain function pointer and can carry no state, so the spy keeps its own in
    // statics. This one must be set before Create runs with an Ok answer, since Create calls
    // through it unchecked.
    static inline Ffx::Status (*original)(Ffx::Backend*, Ffx::Effect, u32*) = nullptr;
    static inline std::vector<Ffx::Effect> effects;
    // Ok lets the creation through to the original; any other status is returned at once and the
    // original is not called.
    static inline Ffx::Status answer = Ffx::Status::Ok;

    // The effect is noted before the answer is looked at, so refused attempts are listed too.
    static Ffx::Status Create(Ffx::Backend* backend, Ffx::Effect effect, u32* context) {
        effects.push_back(effect);
        return answer == Ffx::Status::Ok ? original(backend, effect, context) : answer;
    }
};

// Replaces the creation entry in a local copy of the back end and checks that the three effects go
// through it, and that a status returned by the wrapper comes back from the effect's Create.
TEST_F(LayerTest, BackendCreationEntryCanBeWrapped) {
    Ffx::Backend backend = LayerBackend();
    // The original is saved before the entry is overwritten. In the other order the spy would call
    // itself without end.
    CreationSpy::original = backend.create_backend_context;
    // Statics outlive the test, so a repeated run in the same process would otherwise start with
    // the last run's list.
    CreationSpy::effects.clear();
    backend.create_backend_context = CreationSpy::Create;

    Ffx::Upscaler upscaler;
    Ffx::OpticalFlow flow;
    Ffx::FrameInterpolation interpolation;
    // A refused creation must leave the upscaler not created but usable: the same object is
    // created again below with the same sizes.
    CreationSpy::answer = Ffx::Status::OutOfDeviceMemory;
    EXPECT_EQ(upscaler.Create(UpscalerOf(backend, 48, 27, 72, 40)), Ffx::Status::OutOfDeviceMemory);
    EXPECT_FALSE(upscaler.Created());
    CreationSpy::answer = Ffx::Status::Ok;
    EXPECT_EQ(upscaler.Create(UpscalerOf(backend, 48, 27, 72, 40)), Ffx::Status::Ok);
    EXPECT_EQ(flow.Create({64, 36, backend}), Ffx::Status::Ok);
    EXPECT_EQ(interpolation.Create({0, 48, 27, 64, 36, Ffx::SurfaceFormat::Rgba8Unorm,
                                    Ffx::SurfaceFormat::Rgba8Unorm, backend}),
              Ffx::Status::Ok);
    // The upscaler is listed twice, once for the attempt that was refused and once for the one
    // that succeeded. The order is that of the Create calls above.
    EXPECT_EQ(CreationSpy::effects,
              (std::vector{Ffx::Effect::Upscaler, Ffx::Effect::Upscaler, Ffx::Effect::OpticalFlow,
                           Ffx::Effect::FrameInterpolation}));
}

// The effects do not make these images themselves; they describe them, and the caller creates them
// from the description. The casts from plain numbers fix the enum's numeric values, so reordering
// SurfaceFormat breaks the test even where the names still match.
TEST_F(LayerTest, SharedResourcesFollowTheMaximumSizes) {
    // The wrapper turns these values into Vulkan formats.
    EXPECT_EQ(Ffx::VkFormatOf(static_cast<Ffx::SurfaceFormat>(8)), VK_FORMAT_R32_UINT);
    EXPECT_EQ(Ffx::VkFormatOf(static_cast<Ffx::SurfaceFormat>(18)), VK_FORMAT_R16G16_SFLOAT);
    EXPECT_EQ(Ffx::VkFormatOf(static_cast<Ffx::SurfaceFormat>(20)), VK_FORMAT_R16G16_SINT);
    EXPECT_EQ(Ffx::VkFormatOf(static_cast<Ffx::SurfaceFormat>(28)), VK_FORMAT_R32_SFLOAT);

    struct Expected {
        const char* name;
        Ffx::SurfaceFormat format;
        u32 width;
        u32 height;
    };
    // Checks what differs per image against the expectation and holds the rest fixed: one mip, one
    // layer, storage usage and undefined contents at the start. The undefined state means that an
    // effect may not count on finding anything in a newly made image.
    const auto expect = [](const Ffx::SharedResourceDescription& shared, const Expected& e) {
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(shared.name, e.name);
        EXPECT_EQ(shared.description.format, e.format);
        EXPECT_EQ(shared.description.width, e.width);
        EXPECT_EQ(shared.description.height, e.height);
        EXPECT_EQ(shared.description.mip_count, 1u);
        EXPECT_EQ(shared.description.layer_count, 1u);
        EXPECT_EQ(shared.description.usage, u32{Ffx::ResourceUsageStorage});
        EXPECT_EQ(shared.initial_state, Ffx::ContentsUndefined);
    };
    // The upscaler and the frame interpolation describe the same three images, which differ only
    // in size, so one helper serves both.
    const auto expect_dilation = [&](const Ffx::DilationSharedResources& shared, u32 w, u32 h) {
        expect(shared.dilated_depth, {"dilated depth", Ffx::SurfaceFormat::R32Float, w, h});
        expect(shared.dilated_motion_vectors,
               {"dilated motion vectors", Ffx::SurfaceFormat::Rg16Float, w, h});
        expect(shared.reconstructed_previous_depth,
               {"reconstructed previous depth", Ffx::SurfaceFormat::R32Uint, w, h});
    };

    Ffx::Upscaler upscaler;
    ASSERT_EQ(upscaler.Create(UpscalerOf(LayerBackend(), 1280, 720, 1920, 1080)), Ffx::Status::Ok);
    Ffx::DilationSharedResources dilation;
    ASSERT_EQ(upscaler.SharedResources(dilation), Ffx::Status::Ok);
    // The dilation images take the maximum render size, 1280 x 720, and not the output size of
    // 1920 x 1080.
    expect_dilation(dilation, 1280, 720);

    Ffx::FrameInterpolation interpolation;
    ASSERT_EQ(interpolation.Create({0, 960, 540, 1920, 1080, Ffx::SurfaceFormat::Rgba8Unorm,
                                    Ffx::SurfaceFormat::Bgra8Unorm, LayerBackend()}),
              Ffx::Status::Ok);
    // Reuses the struct the upscaler filled. The sizes differ on purpose: if this call left a
    // field alone, the old 1280 x 720 would show.
    ASSERT_EQ(interpolation.SharedResources(dilation), Ffx::Status::Ok);
    expect_dilation(dilation, 960, 540);

    // A texel per 8 x 8 block, a partial block counting whole.
    for (const auto& [width, height, blocks_x, blocks_y] :
         {std::array<u32, 4>{1920, 1080, 240, 135}, std::array<u32, 4>{1921, 1081, 241, 136}}) {
        Ffx::OpticalFlow flow;
        ASSERT_EQ(flow.Create({width, height, LayerBackend()}), Ffx::Status::Ok);
        Ffx::OpticalFlowSharedResources shared;
        ASSERT_EQ(flow.SharedResources(shared), Ffx::Status::Ok);
        // 1920 x 1080 divides evenly into 240 x 135 blocks. One more texel each way starts a new
        // block: 1921 / 8 is 240.125 and counts as 241, 1081 / 8 is 135.125 and counts as 136.
        expect(shared.vector,
               {"optical-flow vector", Ffx::SurfaceFormat::Rg16Sint, blocks_x, blocks_y});
        // One texel, whatever the size of the frame.
        expect(shared.scene_change,
               {"optical-flow scene change", Ffx::SurfaceFormat::R32Uint, 1, 1});
    }
}

TEST_F(LayerTest, MemoryUsageIsTheUpscalersOwnImages) {
    Ffx::Upscaler upscaler;
    Ffx::MemoryUsage usage;
    // Before Create there is nothing to measure, and the call says so with an error instead of
    // reporting zero bytes.
    EXPECT_EQ(upscaler.GetMemoryUsage(usage), Ffx::Status::InvalidArgument);
    ASSERT_EQ(upscaler.Create(UpscalerOf(LayerBackend(), 48, 27, 72, 40)), Ffx::Status::Ok);
    ASSERT_EQ(upscaler.GetMemoryUsage(usage), Ffx::Status::Ok);

    // Its history: two RGBA32 float images at the maximum output size.
    auto [result, image] = Device().createImageUnique(
        {{},
         vk::ImageType::e2D,
         vk::Format::eR32G32B32A32Sfloat,
         {72, 40, 1},
         1,
         1,
         vk::SampleCountFlagBits::e1,
         vk::ImageTiling::eOptimal,
         vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eTransferSrc});
    ASSERT_EQ(result, vk::Result::eSuccess);
    // The size is asked of the device, because a driver may pad or align an optimal image. The
    // bare texels would be 72 * 40 * 16 = 46080 bytes, which need not be what is allocated.
    const vk::DeviceSize history_bytes = Device().getImageMemoryRequirements(*image).size;
    // Two history images and nothing more: the shared images are the caller's and are not counted.
    // A further image owned by the upscaler would have to be added to this sum.
    EXPECT_EQ(usage.total, 2 * history_bytes);
    EXPECT_EQ(usage.aliasable, 0u);
}

// Starts each case from a dispatch that is served, spoils one thing and checks both the status and
// the message. The last case is a valid variation, which shows that the base dispatch is not
// refused for some other reason.
TEST_F(LayerTest, UpscalerRefusesDispatchesItCannotServe) {
    // Static so that the callback can reach it without capturing anything. It is cleared at once
    // because it outlives a run of the test.
    static std::vector<std::pair<Ffx::MessageKind, std::wstring>> messages;
    messages.clear();
    Ffx::UpscalerDescription description = UpscalerOf(LayerBackend(), 48, 27, 72, 40);
    description.flags = Ffx::UpscalerMessages;
    description.message = [](Ffx::MessageKind kind, const wchar_t* message) {
        messages.emplace_back(kind, message);
    };
    Ffx::Upscaler upscaler;
    ASSERT_EQ(upscaler.Create(description), Ffx::Status::Ok);
    Ffx::DilationSharedResources shared;
    ASSERT_EQ(upscaler.SharedResources(shared), Ffx::Status::Ok);
    const auto sampled = vk::ImageUsageFlagBits::eSampled;
    const GpuImage color = MakeImage(vk::Format::eR16G16B16A16Sfloat, 48, 27, sampled);
    // 40 texels wide where the render size needs 48, with the height still right, so the width
    // alone makes it too small.
    const GpuImage small = MakeImage(vk::Format::eR16G16B16A16Sfloat, 40, 27, sampled);
    const GpuImage depth = MakeImage(vk::Format::eD32Sfloat, 48, 27, sampled);
    const GpuImage motion = MakeImage(vk::Format::eR16G16Sfloat, 48, 27, sampled);
    const GpuImage output =
        MakeImage(vk::Format::eR16G16B16A16Sfloat, 72, 40, vk::ImageUsageFlagBits::eStorage);
    // Made from the upscaler's own descriptions, so their formats and sizes follow the layer and
    // not a copy of its numbers here.
    const GpuImage dilated_depth = MakeShared(shared.dilated_depth);
    const GpuImage dilated_motion = MakeShared(shared.dilated_motion_vectors);
    const GpuImage previous_depth = MakeShared(shared.reconstructed_previous_depth);

    struct Case {
        const char* name;
        // Runs on the filled dispatch just before it is sent, so what it sets wins over the
        // defaults.
        std::function<void(Ffx::UpscaleDispatch&)> change;
        Ffx::Status expected;
    };
    const Case cases[] = {
        {"no command list",
         [](auto& d) {
             d.command_list = {};
         },
         Ffx::Status::InvalidPointer},
        {"no depth",
         [](auto& d) {
             d.depth = {};
         },
         Ffx::Status::InvalidPointer},
        {"no dilated motion",
         [](auto& d) {
             d.dilated_motion_vectors = {};
         },
         Ffx::Status::InvalidPointer},
        {"zero render width",
         [](auto& d) {
             d.render_width = 0;
         },
         Ffx::Status::InvalidSize},
        {"render above maximum",
         [](auto& d) {
             // One above the maximum render height of 27.
             d.render_height = 28;
         },
         Ffx::Status::InvalidSize},
        {"output above maximum",
         [](auto& d) {
             // One above the maximum output width of 72. The output image is 72 wide as well.
             d.upscale_width = 73;
         },
         Ffx::Status::InvalidSize},
        {"colour smaller than the render size",
         [&](auto& d) {
             d.color = ResourceOf(small);
         },
         Ffx::Status::InvalidSize},
        {"reactive smaller than the render size",
         [&](auto& d) {
             // The base dispatch leaves the reactive mask unset and is accepted, so the mask is
             // optional; its size matters only once one is given.
             d.reactive = ResourceOf(small);
         },
         Ffx::Status::InvalidSize},
        {"unknown format",
         [](auto& d) {
             d.motion_vectors.description.format = Ffx::SurfaceFormat::Unknown;
         },
         Ffx::Status::InvalidEnum},
        {"zero pre-exposure",
         [](auto& d) {
             d.pre_exposure = 0.0f;
         },
         Ffx::Status::InvalidArgument},
        {"infinite jitter",
         [](auto& d) {
             d.jitter_y = INFINITY;
         },
         Ffx::Status::InvalidArgument},
        {"sharpness above 1",
         [](auto& d) {
             // Sharpening is turned on so that the sharpness counts. 1.01 lies just past the
             // limit, and the last case shows that 1 itself is allowed.
             d.enable_sharpening = true;
             d.sharpness = 1.01f;
         },
         Ffx::Status::OutOfRange},
        {"smaller upscale and sharpened",
         [](auto& d) {
             // 60 is below the maximum of 72 while the output image stays 72 wide: an upscale may
             // fill only part of its output.
             d.upscale_width = 60;
             d.enable_sharpening = true;
             d.sharpness = 1.0f;
         },
         Ffx::Status::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that the count below belongs to this dispatch alone.
        messages.clear();
        Run([&](vk::CommandBuffer cmd) {
            Ffx::UpscaleDispatch d;
            d.command_list = Ffx::MakeCommandList(cmd);
            d.color = ResourceOf(color);
            d.depth = ResourceOf(depth);
            d.motion_vectors = ResourceOf(motion);
            d.output = ResourceOf(output, Ffx::ContentsUndefined);
            d.dilated_depth = ResourceOf(dilated_depth, Ffx::ContentsUndefined);
            d.dilated_motion_vectors = ResourceOf(dilated_motion, Ffx::ContentsUndefined);
            d.reconstructed_previous_depth = ResourceOf(previous_depth, Ffx::ContentsUndefined);
            d.render_width = 48;
            d.render_height = 27;
            d.upscale_width = 72;
            d.upscale_height = 40;
            c.change(d);
            EXPECT_EQ(upscaler.Dispatch(d), c.expected);
        });
        // Failures are told once, as errors.
        if (c.expected == Ffx::Status::Ok) {
            EXPECT_TRUE(messages.empty());
        } else {
            // Must stop the test here if it fails, since the next lines index the first message.
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].first, Ffx::MessageKind::Error);
            EXPECT_FALSE(messages[0].second.empty());
        }
    }
}

// Arms each entry point in turn with a chosen result and checks that the call returns just that
// value. Many of the calls have arguments that would not be served, such as an empty dispatch, so
// the injected value has to be returned before the arguments are checked.
TEST_F(LayerTest, InjectedResultsReachTheCaller) {
    Ffx::Upscaler upscaler;
    Ffx::OpticalFlow flow;
    Ffx::FrameInterpolation interpolation;
    ASSERT_EQ(upscaler.Create(UpscalerOf(LayerBackend(), 48, 27, 72, 40)), Ffx::Status::Ok);
    ASSERT_EQ(flow.Create({64, 36, LayerBackend()}), Ffx::Status::Ok);
    ASSERT_EQ(interpolation.Create({0, 48, 27, 64, 36, Ffx::SurfaceFormat::Rgba8Unorm,
                                    Ffx::SurfaceFormat::Rgba8Unorm, LayerBackend()}),
              Ffx::Status::Ok);
    // The armed Create calls get objects of their own, which must still be empty at the end, while
    // the armed Destroy calls work on the created ones, which must survive.
    Ffx::Upscaler other_upscaler;
    Ffx::OpticalFlow other_flow;
    Ffx::FrameInterpolation other_interpolation;
    Ffx::DilationSharedResources dilation;
    Ffx::OpticalFlowSharedResources flow_shared;
    Ffx::MemoryUsage usage;
    Ffx::Backend backend;
    const Ffx::Device device = LayerDevice({});
    // Aligned to 32 bytes as MakeBackend demands. An armed call does not build a back end in it,
    // so its size is of no account.
    alignas(32) std::byte scratch[32];

    using Ffx::EntryPoint;
    // ScratchMemorySize returns a size and the others a status or a format, so each call is
    // widened to u64 and one loop can compare them.
    const std::pair<EntryPoint, std::function<u64()>> calls[] = {
        {EntryPoint::ScratchMemorySize,
         [] {
             return Ffx::ScratchMemorySize(1);
         }},
        {EntryPoint::MakeBackend,
         [&] {
             return u64(Ffx::MakeBackend(&backend, device, scratch, sizeof(scratch), 1));
         }},
        {EntryPoint::SurfaceFormatOf,
         [] {
             return u64(Ffx::SurfaceFormatOf(VK_FORMAT_R8G8B8A8_UNORM));
         }},
        {EntryPoint::CreateUpscaler,
         [&] {
             return u64(other_upscaler.Create(UpscalerOf(LayerBackend(), 1, 1, 1, 1)));
         }},
        {EntryPoint::UpscalerSharedResources,
         [&] {
             return u64(upscaler.SharedResources(dilation));
         }},
        {EntryPoint::DispatchUpscaler,
         [&] {
             return u64(upscaler.Dispatch({}));
         }},
        {EntryPoint::UpscalerMemoryUsage,
         [&] {
             return u64(upscaler.GetMemoryUsage(usage));
         }},
        {EntryPoint::DestroyUpscaler,
         [&] {
             return u64(upscaler.Destroy());
         }},
        {EntryPoint::CreateOpticalFlow,
         [&] {
             return u64(other_flow.Create({1, 1, LayerBackend()}));
         }},
        {EntryPoint::OpticalFlowSharedResources,
         [&] {
             return u64(flow.SharedResources(flow_shared));
         }},
        {EntryPoint::DispatchOpticalFlow,
         [&] {
             return u64(flow.Dispatch({}));
         }},
        {EntryPoint::DestroyOpticalFlow,
         [&] {
             return u64(flow.Destroy());
         }},
        {EntryPoint::CreateFrameInterpolation,
         [&] {
             return u64(
                 other_interpolation.Create({0, 1, 1, 1, 1, Ffx::SurfaceFormat::Rgba8Unorm,
                                             Ffx::SurfaceFormat::Rgba8Unorm, LayerBackend()}));
         }},
        {EntryPoint::FrameInterpolationSharedResources,
         [&] {
             return u64(interpolation.SharedResources(dilation));
         }},
        {EntryPoint::PrepareFrameInterpolation,
         [&] {
             return u64(interpolation.Prepare({}));
         }},
        {EntryPoint::DispatchFrameInterpolation,
         [&] {
             return u64(interpolation.Dispatch({}));
         }},
        {EntryPoint::DestroyFrameInterpolation,
         [&] {
             return u64(interpolation.Destroy());
         }},
    };
    // A new entry point breaks the build until it gets a row. Only the number of rows is checked,
    // so a row listed twice in place of another would still compile.
    static_assert(std::size(calls) == static_cast<std::size_t>(EntryPoint::Count));
    for (const auto& [entry, call] : calls) {
        SCOPED_TRACE(static_cast<u32>(entry));
        for (const u64 value :
             {u64(Ffx::Status::OutOfRange), u64(Ffx::Status::NullDevice), u64{0}}) {
            // Arming an entry again replaces its earlier value. Zero is among the values, so an
            // injected zero must count as a result and not as nothing being armed.
            Ffx::InjectResult(entry, value);
            EXPECT_EQ(call(), value);
        }
        // Leaves only the next row's entry armed on the next turn and, after the last row, lets
        // the Destroy at the end of the test really run.
        Ffx::ClearInjectedResults();
    }
    // Armed entry points did nothing: the contexts are still there, and the
    // others were not made.
    EXPECT_TRUE(upscaler.Created());
    EXPECT_TRUE(flow.Created());
    EXPECT_TRUE(interpolation.Created());
    EXPECT_FALSE(other_upscaler.Created());
    // With nothing armed, the same call that left the upscaler alone in the loop now destroys it.
    EXPECT_EQ(upscaler.Destroy(), Ffx::Status::Ok);
    EXPECT_FALSE(upscaler.Created());
}

// The flow field is expected to be zero on each dispatch, and the scene change to be 1 with a
// reset and 0 without. The colour image is never filled, so the results must not depend on its
// contents.
TEST_F(LayerTest, OpticalFlowIsZeroWithASceneChangeOnReset) {
    Ffx::OpticalFlow flow;
    ASSERT_EQ(flow.Create({64, 36, LayerBackend()}), Ffx::Status::Ok);
    Ffx::OpticalFlowSharedResources shared;
    ASSERT_EQ(flow.SharedResources(shared), Ffx::Status::Ok);
    const GpuImage vector = MakeShared(shared.vector);
    const GpuImage scene_change = MakeShared(shared.scene_change);
    const GpuImage color =
        MakeImage(vk::Format::eR8G8B8A8Unorm, 64, 36, vk::ImageUsageFlagBits::eSampled);
    // 64 x 36 gives 8 x 5 blocks, as 36 / 8 = 4.5 counts as 5, with 4 bytes for each two-channel
    // 16-bit texel: 160 bytes. The non-zero fill proves that the first dispatch writes the zeros
    // instead of finding them.
    Upload(vector, std::vector<u8>(8 * 5 * 4, 0x5a));
    // The second reset follows a dispatch without one, so the flag has to follow each dispatch and
    // not just the first.
    for (const bool reset : {true, false, true}) {
        SCOPED_TRACE(reset ? "reset" : "no reset");
        Run([&](vk::CommandBuffer cmd) {
            Ffx::OpticalFlowDispatch d;
            d.command_list = Ffx::MakeCommandList(cmd);
            d.color = ResourceOf(color);
            d.vector = ResourceOf(vector, Ffx::ContentsUndefined);
            d.scene_change = ResourceOf(scene_change, Ffx::ContentsUndefined);
            d.reset = reset;
            EXPECT_EQ(flow.Dispatch(d), Ffx::Status::Ok);
        });
        EXPECT_EQ(Download(vector), std::vector<u8>(8 * 5 * 4, 0));
        // The image is a single 32-bit texel, so its download gives exactly one value.
        EXPECT_EQ(Values<u32>(Download(scene_change)), std::vector<u32>{reset ? 1u : 0u});
    }
}

// Runs a series of frames through one interpolation and compares each output byte with the mean of
// the current and the previous frame, or with the current frame alone when there is no history to
// blend.
TEST_F(LayerTest, InterpolationIsTheBlendOfItsTwoFrames) {
    constexpr u32 Width = 20;
    constexpr u32 Height = 12;
    Ffx::FrameInterpolation interpolation;
    ASSERT_EQ(interpolation.Create({0, 10, 6, Width, Height, Ffx::SurfaceFormat::Rgba8Unorm,
                                    Ffx::SurfaceFormat::Rgba8Unorm, LayerBackend()}),
              Ffx::Status::Ok);
    const auto sampled = vk::ImageUsageFlagBits::eSampled;
    const GpuImage present = MakeImage(vk::Format::eR8G8B8A8Unorm, Width, Height, sampled);
    const GpuImage hudless = MakeImage(vk::Format::eR8G8B8A8Unorm, Width, Height, sampled);
    const GpuImage output = MakeImage(vk::Format::eR8G8B8A8Unorm, Width, Height,
                                      sampled | vk::ImageUsageFlagBits::eStorage);
    // A repeatable pattern that depends on the seed, so the test can remember a frame by its seed
    // and build it again later. For seed 1, byte 8 is (296 + 101) ^ 1 = 396, which is cut to 140.
    const auto frame = [](u32 seed) {
        std::vector<u8> bytes(Width * Height * 4);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<u8>((i * 37 + seed * 101) ^ (i >> 3));
        }
        return bytes;
    };
    struct Step {
        const char* name;
        u32 present_seed;
        // When set, this picture without the UI takes the place of the presented one, both in the
        // blend and as the frame kept for the next step.
        std::optional<u32> hudless_seed;
        bool reset;
        bool blends; // with the frame of the step before
    };
    // The third step expects the mean of frames 4 and 2; frame 3, which was presented, must not
    // show. The reset yields frame 5 alone, yet the step after it blends 6 with 5, so a reset
    // drops the older history but still keeps its own frame.
    const Step steps[] = {
        {"first", 1, std::nullopt, false, false},
        {"second", 2, std::nullopt, false, true},
        {"without UI", 3, 4, false, true},
        {"reset", 5, std::nullopt, true, false},
        {"after reset", 6, std::nullopt, false, true},
    };
    // Only a starting value: the first step does not blend, so the frame made from seed 0 is not
    // compared with anything.
    u32 kept = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Upload(present, frame(step.present_seed));
        if (step.hudless_seed) {
            Upload(hudless, frame(*step.hudless_seed));
        }
        // Prepare is called before each dispatch. The command list is a made-up handle that is
        // merely not null, so this holds only as long as Prepare records nothing into it.
        ASSERT_EQ(interpolation.Prepare({.command_list = {reinterpret_cast<VkCommandBuffer>(1)}}),
                  Ffx::Status::Ok);
        Run([&](vk::CommandBuffer cmd) {
            Ffx::FrameInterpolationDispatch d;
            d.command_list = Ffx::MakeCommandList(cmd);
            d.present_color = ResourceOf(present);
            // Without this the field keeps its default, and the interpolation falls back on the
            // presented colour.
            if (step.hudless_seed) {
                d.hudless_color = ResourceOf(hudless);
            }
            d.output = ResourceOf(output, Ffx::ContentsUndefined);
            d.display_width = Width;
            d.display_height = Height;
            d.reset = step.reset;
            EXPECT_EQ(interpolation.Dispatch(d), Ffx::Status::Ok);
        });
        const u32 current = step.hudless_seed.value_or(step.present_seed);
        const std::vector<u8> now = frame(current);
        const std::vector<u8> got = Download(output);
        // Must hold before the loop, which uses one index for the three buffers.
        ASSERT_EQ(got.size(), now.size());
        const std::vector<u8> before = frame(kept);
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The mean can end in a half: 10 and 13 give 11.5, and the tolerance of 1 accepts both
            // 11 and 12. The first wrong byte ends the test, which spares the reader up to 960
            // failures for one bad frame.
            const f64 expected =
                step.blends ? 0.5 * now[i] + 0.5 * before[i] : static_cast<f64>(now[i]);
            ASSERT_NEAR(got[i], expected, 1.0) << "byte " << i;
        }
        // Updated on a reset as well, since the next step blends with the reset's own frame.
        kept = current;
    }
}

} // namespace FfxLayerTests
} // namespace ZyrnTest

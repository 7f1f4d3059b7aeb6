// The upscale context on lavapipe under synchronisation validation: its
// life, its refusals in the order they are checked, the layer's failures as
// result codes, its dispatch against the layer's own, and one context used
// from four threads.
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/ffx/ffx_fault_injection.h"
#include "video_core/renderer_vulkan/ffx/ffx_upscaler.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_upscale.h"
#include "portable_rig.h"
#include "../host_passes/host_pass_rig.h"

namespace ZyrnTest {
namespace PortableUpscaleTests {

namespace Ffx = Vulkan::Ffx;
using Vulkan::FfxPortable::SharedImage;
using Vulkan::FfxPortable::UpscaleContext;
using Vulkan::FfxPortable::UpscaleDispatchOf;

// The output is 1.5 times as wide as the input. 27 times 1.5 is 40.5, so the height settles at 40
// and the two axes scale by slightly different ratios.
constexpr u32 RenderWidth = 48;
constexpr u32 RenderHeight = 27;
constexpr u32 OutputWidth = 72;
constexpr u32 OutputHeight = 40;

constexpr auto SampledUsage = vk::ImageUsageFlagBits::eSampled;

// Closes a context when the test ends, however it ends.
struct ContextCloser {
    // Tests wrap the result of Create() directly, before they check it. If creation failed this
    // holds null, and destroying null succeeds, so the closer adds no second failure. It must not
    // be copied, since each copy would destroy the same handle.
    FfxVkPortableUpscaleContext context = nullptr;
    ~ContextCloser() {
        // EXPECT and not ASSERT: a fatal googletest assertion returns from the function it is in,
        // which a destructor does not allow.
        EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), FFX_VK_PORTABLE_SUCCESS);
    }
};

class PortableUpscaleTest : public PortableTest {
protected:
    // The first three images have the render size and the output has the output size. MakeFrame
    // fills them by position, so the order of the members matters.
    struct Frame {
        GpuImage color;
        GpuImage depth;
        GpuImage motion;
        GpuImage output;
    };

    // Inputs of random values in the ranges a game's would take.
    Frame MakeFrame(u32 seed) {
        Frame frame{MakeImage(vk::Format::eR32G32B32A32Sfloat, RenderWidth, RenderHeight,
                              SampledUsage),
                    MakeImage(vk::Format::eD32Sfloat, RenderWidth, RenderHeight, SampledUsage),
                    MakeImage(vk::Format::eR16G16Sfloat, RenderWidth, RenderHeight, SampledUsage),
                    MakeImage(vk::Format::eR16G16B16A16Sfloat, OutputWidth, OutputHeight,
                              vk::ImageUsageFlagBits::eStorage)};
        // One generator feeds colour, then depth, then motion, so a seed fixes the whole frame.
        // The tests compare results made from the same frame and not against stored values, so it
        // does not matter that another standard library may draw other numbers.
        std::mt19937 random{seed};
        std::uniform_real_distribution<f32> unit{0.0f, 1.0f};
        std::uniform_real_distribution<f32> motion{-2.0f, 2.0f};
        std::vector<f32> color(RenderWidth * RenderHeight * 4);
        std::vector<f32> depth(RenderWidth * RenderHeight);
        // Two halves for each texel, to suit R16G16: 48 x 27 x 2 is 2592 values, against 5184
        // floats for colour and 1296 for depth.
        std::vector<u16> halves(RenderWidth * RenderHeight * 2);
        for (f32& value : color) {
            value = unit(random);
        }
        for (f32& value : depth) {
            value = unit(random);
        }
        for (u16& half : halves) {
            half = HalfNearest(motion(random));
        }
        Upload(frame.color, Bytes<f32>(color));
        Upload(frame.depth, Bytes<f32>(depth));
        Upload(frame.motion, Bytes<u16>(halves));
        return frame;
    }

    // Fills a dispatch record for the frame without touching any context, so callers can spoil or
    // adjust single fields before recording. The create info is built again here only to hand the
    // sizes to UpscaleDispatchInfo, and must use the same four sizes as Create().
    FfxVkPortableUpscaleDispatchInfo DispatchOver(const Frame& frame, VkCommandBuffer cmd) {
        const FfxVkPortableUpscaleCreateInfo info =
            UpscaleCreateInfo(RenderWidth, RenderHeight, OutputWidth, OutputHeight);
        FfxVkPortableUpscaleDispatchInfo d = UpscaleDispatchInfo(info);
        d.command_buffer = cmd;
        d.color = RecordOf(frame.color);
        d.depth = RecordOf(frame.depth);
        d.motion_vectors = RecordOf(frame.motion);
        // State index 3 becomes the layer's state 2, as DescribesEveryResourceToTheLayer checks
        // for the output.
        d.output = RecordOf(frame.output, 3);
        return d;
    }

    // A failed creation is noted but does not stop the test, and null is returned. Callers
    // therefore follow with ASSERT_NE before they use the handle. The caller owns the context and
    // has to destroy it, by hand or through a ContextCloser.
    FfxVkPortableUpscaleContext Create(u32 flags = 0) {
        const FfxVkPortableDeviceDescription device = DeviceDescription();
        const FfxVkPortableUpscaleCreateInfo info =
            UpscaleCreateInfo(RenderWidth, RenderHeight, OutputWidth, OutputHeight, flags);
        FfxVkPortableUpscaleContext context = nullptr;
        EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&device, &info, &context),
                  FFX_VK_PORTABLE_SUCCESS);
        return context;
    }
};

TEST_F(PortableUpscaleTest, IsCreatedQueriedDispatchedAndDestroyed) {
    const FfxVkPortableUpscaleContext context = Create();
    ASSERT_NE(context, nullptr);
    // The handle is the address of the UpscaleContext itself, which lets the test read its inner
    // state. The reference dangles once the context is destroyed, so nothing may use it after
    // that.
    const auto& inside = *reinterpret_cast<const UpscaleContext*>(context);

    // The shared images, as the layer describes them at the maximum render size.
    const std::pair<const char*, Ffx::SurfaceFormat> shared[] = {
        {"portable FSR3 dilated depth", Ffx::SurfaceFormat::R32Float},
        {"portable FSR3 dilated motion vectors", Ffx::SurfaceFormat::Rg16Float},
        {"portable FSR3 reconstructed previous depth", Ffx::SurfaceFormat::R32Uint},
    };
    // The position in the array carries meaning: UpscaleDispatchOf takes the reconstructed
    // previous depth from index 2, so the images have to be made in this order.
    for (std::size_t i = 0; i < std::size(shared); ++i) {
        const SharedImage& image = inside.shared[i];
        EXPECT_STREQ(image.name, shared[i].first);
        EXPECT_NE(image.image, VK_NULL_HANDLE);
        EXPECT_NE(image.memory, VK_NULL_HANDLE);
        EXPECT_EQ(image.description.description.format, shared[i].second);
        EXPECT_EQ(image.description.description.width, RenderWidth);
        EXPECT_EQ(image.description.description.height, RenderHeight);
    }

    // The layer's own answer for an upscaler of the same sizes.
    Ffx::Upscaler layer;
    ASSERT_EQ(layer.Create({0, RenderWidth, RenderHeight, OutputWidth, OutputHeight,
                            LayerBackend(), nullptr}),
              Ffx::Status::Ok);
    Ffx::MemoryUsage expected;
    ASSERT_EQ(layer.GetMemoryUsage(expected), Ffx::Status::Ok);
    FfxVkPortableMemoryUsage usage{};
    // The caller states the record's size before the call; a size that is too small is refused
    // with ERROR_RECORD_SIZE.
    usage.size = sizeof(usage);
    ASSERT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(context, &usage), FFX_VK_PORTABLE_SUCCESS);
    EXPECT_EQ(usage.total_bytes, expected.total);
    // Without this, two totals of zero would agree and pass.
    EXPECT_GT(usage.total_bytes, 0u);
    EXPECT_EQ(usage.aliasable_bytes, expected.aliasable);

    const Frame frame = MakeFrame(1);
    EXPECT_FALSE(inside.dispatched_once);
    // Two rounds, so that the context records once with dispatched_once clear and once with it
    // already set.
    for (int i = 0; i < 2; ++i) {
        Run([&](vk::CommandBuffer cmd) {
            const FfxVkPortableUpscaleDispatchInfo d = DispatchOver(frame, cmd);
            EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, &d),
                      FFX_VK_PORTABLE_SUCCESS);
        });
        EXPECT_TRUE(inside.dispatched_once);
    }
    // Destroyed by hand and not by a ContextCloser, because the destruction is itself part of what
    // is tested here.
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), FFX_VK_PORTABLE_SUCCESS);
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(nullptr), FFX_VK_PORTABLE_SUCCESS);
}

// Tests the translation alone, so it needs neither the fixture nor a device: the handles are just
// numbers that are carried across and compared. The same record is translated as a first and as a
// later dispatch, so that any difference comes from the last argument.
TEST(PortableUpscaleDispatch, DescribesEveryResourceToTheLayer) {
    const FfxVkPortableUpscaleCreateInfo info = UpscaleCreateInfo(64, 36, 96, 54);
    FfxVkPortableUpscaleDispatchInfo d = UpscaleDispatchInfo(info);
    d.reactive_mask = ResourceRecord(StandIn<VkImage>(0x90), VK_FORMAT_R8_UNORM, 64, 36,
                                     VK_IMAGE_USAGE_SAMPLED_BIT);
    d.reactive_mask.state_index = 0;
    d.jitter_offset_x = 0.25f;
    d.sharpness = 0.5f;
    // Seven and not one, so that a translation which took only the value 1 as true would fail the
    // check on enable_sharpening below.
    d.enable_sharpening = 7;
    d.reset_history = 1;
    // A shared state without the bit that lets contents go.
    std::array<SharedImage, 3> shared{};
    // The images get the distinct handles 0xA0, 0xA1 and 0xA2, so a mix-up of their order shows:
    // reconstructed_previous_depth has to carry 0xA2.
    for (std::size_t i = 0; i < shared.size(); ++i) {
        shared[i].image = StandIn<VkImage>(0xA0 + i);
        shared[i].description.description.format = Ffx::SurfaceFormat::R32Float;
        shared[i].description.initial_state = 4;
        shared[i].name = "shared";
    }

    Ffx::UpscaleDispatch first = UpscaleDispatchOf(d, shared, true);
    const Ffx::UpscaleDispatch later = UpscaleDispatchOf(d, shared, false);
    EXPECT_EQ(first.command_list.command_buffer, d.command_buffer);
    // The pairs hold references into first, so the loop looks at the translated resources
    // themselves and first has to outlive the table.
    const std::pair<const Ffx::Resource&, const char*> named[] = {
        {first.color, "portable FSR3 color"},
        {first.depth, "portable FSR3 depth"},
        {first.motion_vectors, "portable FSR3 motion vectors"},
        {first.reactive, "portable FSR3 reactive mask"},
        {first.output, "portable FSR3 output"},
    };
    for (const auto& [resource, name] : named) {
        EXPECT_STREQ(resource.name, name);
        EXPECT_NE(resource.image, VK_NULL_HANDLE) << name;
    }
    EXPECT_EQ(first.color.description.format, Ffx::SurfaceFormat::Rgba16Float);
    EXPECT_EQ(first.depth.description.format, Ffx::SurfaceFormat::Depth32Float);
    EXPECT_EQ(first.output.description.width, 96u);
    EXPECT_EQ(first.output.description.usage, u32{Ffx::ResourceUsageStorage});
    EXPECT_EQ(first.output.state, 2u); // state index 3
    EXPECT_EQ(first.color.state, 4u);  // state index 2
    // A resource whose state the caller named carries no flags. The reactive mask below, with
    // state index 0, gets ResourceFlagNoState instead.
    EXPECT_EQ(first.color.description.flags, 0u);
    // State index 0: the caller named no state.
    EXPECT_EQ(first.reactive.state, 1u);
    EXPECT_EQ(first.reactive.description.flags, u32{Ffx::ResourceFlagNoState});
    // Absent optional resources are empty.
    EXPECT_EQ(first.exposure.image, VK_NULL_HANDLE);
    EXPECT_EQ(first.transparency_composition.image, VK_NULL_HANDLE);
    EXPECT_STREQ(first.exposure.name, "");

    for (const Ffx::Resource* resource :
         {&first.dilated_depth, &first.dilated_motion_vectors,
          &first.reconstructed_previous_depth}) {
        // On the first dispatch the undefined bit is added to the image's initial state and does
        // not replace it: 4 becomes 4 | ContentsUndefined. On a later dispatch the state must stay
        // a plain 4, or the contents written by the dispatch before could be dropped.
        EXPECT_EQ(resource->state, 4u | Ffx::ContentsUndefined);
    }
    for (const Ffx::Resource* resource :
         {&later.dilated_depth, &later.dilated_motion_vectors,
          &later.reconstructed_previous_depth}) {
        EXPECT_EQ(resource->state, 4u);
    }
    EXPECT_EQ(first.reconstructed_previous_depth.image, shared[2].image);
    EXPECT_EQ(first.jitter_x, 0.25f);
    EXPECT_EQ(first.sharpness, 0.5f);
    EXPECT_TRUE(first.enable_sharpening);
    EXPECT_TRUE(first.reset);
    // Not set in this test, so the value comes from UpscaleDispatchInfo and shows that untouched
    // fields are carried over too.
    EXPECT_EQ(first.camera_far, 100.0f);

    // The state each index selects.
    const u32 states[] = {1, 20, 4, 2, 16, 32, 256, 512, 128, 1};
    for (u32 index = 0; index < std::size(states); ++index) {
        d.color.state_index = index;
        EXPECT_EQ(UpscaleDispatchOf(d, shared, false).color.state, states[index]) << index;
    }
}

// Starts with everything wrong and mends one thing per row, in the order creation is expected to
// check. Each result then shows which check came next. The rows build on one another, so they
// cannot be reordered or run singly, and a new check needs its row at the place where creation
// makes it.
TEST_F(PortableUpscaleTest, CreationRefusalsComeInTheirOrder) {
    using Ffx::EntryPoint;
    FfxVkPortableDeviceDescription device = DeviceDescription();
    FfxVkPortableUpscaleCreateInfo info =
        UpscaleCreateInfo(RenderWidth, RenderHeight, OutputWidth, OutputHeight);
    // Copied before anything is spoiled, since the rows take their good values from here.
    const FfxVkPortableDeviceDescription good_device = device;
    const FfxVkPortableUpscaleCreateInfo good_info = info;
    // While one of these is true, the call below passes null for that argument.
    bool no_out = true;
    bool no_device = true;
    bool no_info = true;
    // Every fault at once; each row mends one and meets the next.
    device.size = 103;
    info.size = 23;
    device.physical_device = VK_NULL_HANDLE;
    device.device = VK_NULL_HANDLE;
    device.get_device_proc_addr = nullptr;
    info.max_render_height = 0;
    info.flags = 256;
    device.interface_version = 2;
    // The layer's faults, in the order creation meets them; Arm(n) leaves the
    // first n mended.
    const std::pair<EntryPoint, u64> layer_faults[] = {
        {EntryPoint::ScratchMemorySize, 0},
        {EntryPoint::MakeBackend, static_cast<u64>(Ffx::Status::InvalidEnum)},
        {EntryPoint::CreateUpscaler, static_cast<u64>(Ffx::Status::OutOfDeviceMemory)},
        {EntryPoint::UpscalerSharedResources, static_cast<u64>(Ffx::Status::InvalidPointer)},
    };
    // Clears first, so that nothing armed earlier stays in place, then injects the failures from
    // index mended onwards. arm(1) leaves the scratch size to the layer and arm(4) injects
    // nothing.
    const auto arm = [&](std::size_t mended) {
        Ffx::ClearInjectedResults();
        for (std::size_t i = mended; i < std::size(layer_faults); ++i) {
            Ffx::InjectResult(layer_faults[i].first, layer_faults[i].second);
        }
    };
    // Armed before the first row on purpose. If creation asked the layer for its scratch size
    // before it had checked the arguments, the early rows would get ERROR_OUT_OF_MEMORY in place
    // of the codes they expect.
    arm(0);

    struct Row {
        const char* mend;
        std::function<void()> apply;
        // The code caused by the next thing still wrong, not by the one just mended. After "create
        // info" is mended, for example, the device record's size of 103 is met, so the row expects
        // ERROR_RECORD_SIZE.
        FfxVkPortableResult expected;
    };
    const Row rows[] = {
        {"nothing", [] {}, FFX_VK_PORTABLE_ERROR_NULL},
        {"out handle", [&] { no_out = false; }, FFX_VK_PORTABLE_ERROR_NULL},
        {"device", [&] { no_device = false; }, FFX_VK_PORTABLE_ERROR_NULL},
        {"create info", [&] { no_info = false; }, FFX_VK_PORTABLE_ERROR_RECORD_SIZE},
        {"device size", [&] { device.size = good_device.size; }, FFX_VK_PORTABLE_ERROR_RECORD_SIZE},
        {"create info size", [&] { info.size = good_info.size; }, FFX_VK_PORTABLE_ERROR_NULL},
        {"physical device", [&] { device.physical_device = good_device.physical_device; },
         FFX_VK_PORTABLE_ERROR_NULL},
        {"device handle", [&] { device.device = good_device.device; }, FFX_VK_PORTABLE_ERROR_NULL},
        {"vkGetDeviceProcAddr",
         [&] { device.get_device_proc_addr = good_device.get_device_proc_addr; },
         FFX_VK_PORTABLE_ERROR_INVALID},
        // Flags 256 refused before the layer is asked anything.
        {"render height", [&] { info.max_render_height = RenderHeight; },
         FFX_VK_PORTABLE_ERROR_INVALID},
        {"flags", [&] { info.flags = 0; }, FFX_VK_PORTABLE_ERROR_UNSUPPORTED},
        {"interface version", [&] { device.interface_version = 1; },
         FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY},
        {"zero scratch size",
         [&] {
             arm(1);
             // Has to follow arm(1), which would clear it. The size claimed is 2 to the power of
             // 40 bytes, one tebibyte, and must give the same result as a size of zero. The next
             // row's arm(1) takes it away again.
             Ffx::InjectResult(EntryPoint::ScratchMemorySize, u64{1} << 40);
         },
         FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY},
        {"implausible scratch size", [&] { arm(1); }, FFX_VK_PORTABLE_ERROR_INVALID},
        {"back end", [&] { arm(2); }, FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY},
        {"upscaler creation", [&] { arm(3); }, FFX_VK_PORTABLE_ERROR_NULL},
        {"shared resources", [&] { arm(4); }, FFX_VK_PORTABLE_SUCCESS},
    };
    for (const Row& row : rows) {
        row.apply();
        // Starts as a value that is not null, so the check below can tell whether a refused
        // creation really wrote null to the handle.
        FfxVkPortableUpscaleContext context = StandIn<FfxVkPortableUpscaleContext>(0x1);
        const FfxVkPortableResult result = ffxVkPortableUpscaleContextCreate(
            no_device ? nullptr : &device, no_info ? nullptr : &info, no_out ? nullptr : &context);
        EXPECT_EQ(result, row.expected) << "after mending " << row.mend;
        // In the first row creation got no address to write to, so context still holds its
        // starting value and says nothing.
        if (!no_out) {
            EXPECT_EQ(context == nullptr, result != FFX_VK_PORTABLE_SUCCESS) << row.mend;
        }
        // Only the last row gets here, after arm(4) has cleared the injected results, so
        // destruction meets none of them.
        if (result == FFX_VK_PORTABLE_SUCCESS) {
            EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), FFX_VK_PORTABLE_SUCCESS);
        }
    }
}

// Every status of the layer and the result it becomes.
constexpr std::pair<u32, FfxVkPortableResult> MappedStatuses[] = {
    {0x80000000, FFX_VK_PORTABLE_ERROR_NULL},
    {0x8000000C, FFX_VK_PORTABLE_ERROR_NULL},
    {0x80000002, FFX_VK_PORTABLE_ERROR_INVALID},
    {0x80000009, FFX_VK_PORTABLE_ERROR_INVALID},
    {0x8000000A, FFX_VK_PORTABLE_ERROR_INVALID},
    {0x8000000B, FFX_VK_PORTABLE_ERROR_INVALID},
    {0x80000007, FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY},
    {0x8000000E, FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY},
    {0x80000001, FFX_VK_PORTABLE_ERROR_BACKEND},
    {0x80000003, FFX_VK_PORTABLE_ERROR_BACKEND},
    {0x00000001, FFX_VK_PORTABLE_ERROR_BACKEND},
};

TEST_F(PortableUpscaleTest, LayerFailuresBecomeResultCodes) {
    using Ffx::EntryPoint;
    ContextCloser closer{Create()};
    ASSERT_NE(closer.context, nullptr);
    const Frame frame = MakeFrame(2);
    const auto& inside = *reinterpret_cast<const UpscaleContext*>(closer.context);
    // All the statuses run against one context, which has to stay usable after each failure. The
    // last of them, 1, lacks the high bit that the others share and must still count as a failure.
    for (const auto& [status, expected] : MappedStatuses) {
        SCOPED_TRACE(status);
        Ffx::InjectResult(EntryPoint::DispatchUpscaler, status);
        Ffx::InjectResult(EntryPoint::UpscalerMemoryUsage, status);
        Run([&](vk::CommandBuffer cmd) {
            const FfxVkPortableUpscaleDispatchInfo d = DispatchOver(frame, cmd);
            EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(closer.context, &d), expected);
        });
        // The sevens are marks: the total must still read 7 afterwards, which shows that a failed
        // query leaves it alone.
        FfxVkPortableMemoryUsage usage{sizeof(usage), 7, 7};
        EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(closer.context, &usage), expected);
        EXPECT_EQ(usage.total_bytes, 7u);
        // The flag stands for a dispatch that was recorded, so a failed one must not set it.
        // Otherwise the next dispatch would count as a later one although the shared images were
        // never written.
        EXPECT_FALSE(inside.dispatched_once);
    }
    // Creation: the layer's failure, its back-end context already made.
    Ffx::ClearInjectedResults();
    // By the table above, 0x8000000B becomes ERROR_INVALID.
    Ffx::InjectResult(EntryPoint::UpscalerSharedResources, 0x8000000B);
    FfxVkPortableUpscaleContext failed = StandIn<FfxVkPortableUpscaleContext>(0x1);
    const FfxVkPortableDeviceDescription device = DeviceDescription();
    const FfxVkPortableUpscaleCreateInfo info =
        UpscaleCreateInfo(RenderWidth, RenderHeight, OutputWidth, OutputHeight);
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&device, &info, &failed),
              FFX_VK_PORTABLE_ERROR_INVALID);
    EXPECT_EQ(failed, nullptr);
    // Destruction: the failure is told, and nothing of the context stays
    // behind (the validation layer names any object left at the device's end).
    Ffx::ClearInjectedResults();
    const FfxVkPortableUpscaleContext destroyed = Create();
    // Injected only after Create() has succeeded. The handle is spent even though its destruction
    // reports a failure, so it is not given to a ContextCloser, which would destroy it a second
    // time and expect success.
    Ffx::InjectResult(EntryPoint::DestroyUpscaler, 0x80000009);
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(destroyed), FFX_VK_PORTABLE_ERROR_INVALID);
    // The closer's destructor still has to run and expects success from the same entry point, so
    // no injected result may be left for it.
    Ffx::ClearInjectedResults();
}

// Runs two upscalers side by side on the same inputs, one through the portable calls and one
// directly through the layer, each with its own history and its own shared images. Since later
// frames build on earlier ones, a difference in any frame can also carry into those that follow.
TEST_F(PortableUpscaleTest, DispatchOutputIsTheLayersOwnByteForByte) {
    ContextCloser closer{Create()};
    ASSERT_NE(closer.context, nullptr);
    Ffx::Upscaler layer;
    ASSERT_EQ(layer.Create({0, RenderWidth, RenderHeight, OutputWidth, OutputHeight,
                            LayerBackend(), nullptr}),
              Ffx::Status::Ok);
    Ffx::DilationSharedResources shared;
    ASSERT_EQ(layer.SharedResources(shared), Ffx::Status::Ok);
    // Made once, outside the loop, because these images belong to the layer's upscaler for its
    // whole life, as the context's own shared images do on the other side.
    const GpuImage dilated_depth = MakeShared(shared.dilated_depth);
    const GpuImage dilated_motion = MakeShared(shared.dilated_motion_vectors);
    const GpuImage previous_depth = MakeShared(shared.reconstructed_previous_depth);
    const GpuImage layer_output = MakeImage(vk::Format::eR16G16B16A16Sfloat, OutputWidth,
                                            OutputHeight, vk::ImageUsageFlagBits::eStorage);

    struct FrameCase {
        u32 seed;
        bool reset;
        f32 jitter_x;
        f32 jitter_y;
        bool sharpen;
    };
    // The first frame resets the history, the second builds on it, and the third also turns
    // sharpening on.
    const FrameCase frames[] = {
        {3, true, 0.25f, -0.25f, false},
        {4, false, -0.375f, 0.125f, false},
        {5, false, 0.0625f, 0.3125f, true},
    };
    for (const FrameCase& f : frames) {
        SCOPED_TRACE(f.seed);
        const Frame frame = MakeFrame(f.seed);
        // Both dispatches go into one command buffer over the same input images. The direct one
        // names state 4 for the inputs, so it relies on the portable dispatch leaving them in that
        // state.
        Run([&](vk::CommandBuffer cmd) {
            FfxVkPortableUpscaleDispatchInfo d = DispatchOver(frame, cmd);
            d.reset_history = f.reset;
            d.jitter_offset_x = f.jitter_x;
            d.jitter_offset_y = f.jitter_y;
            d.enable_sharpening = f.sharpen;
            d.sharpness = 0.8f;
            d.pre_exposure = 1.5f;
            // ASSERT leaves only the lambda, not the test. After a failure here the direct
            // dispatch is skipped, but the downloads and comparisons below still run.
            ASSERT_EQ(ffxVkPortableUpscaleContextRecordDispatch(closer.context, &d),
                      FFX_VK_PORTABLE_SUCCESS);

            // Each value that affects the picture has to match the portable record. The frame time
            // is not set on d above, so 16.6 must be kept in step with what UpscaleDispatchInfo
            // fills in. The output enters as undefined because layer_output is reused by all three
            // frames and its old contents are not wanted.
            Ffx::UpscaleDispatch direct{
                .command_list = Ffx::MakeCommandList(cmd),
                .color = ResourceOf(frame.color, 4),
                .depth = ResourceOf(frame.depth, 4),
                .motion_vectors = ResourceOf(frame.motion, 4),
                .output = ResourceOf(layer_output, Ffx::ContentsUndefined),
                .dilated_depth = ResourceOf(dilated_depth, shared.dilated_depth.initial_state),
                .dilated_motion_vectors =
                    ResourceOf(dilated_motion, shared.dilated_motion_vectors.initial_state),
                .reconstructed_previous_depth =
                    ResourceOf(previous_depth, shared.reconstructed_previous_depth.initial_state),
                .jitter_x = f.jitter_x,
                .jitter_y = f.jitter_y,
                .render_width = RenderWidth,
                .render_height = RenderHeight,
                .upscale_width = OutputWidth,
                .upscale_height = OutputHeight,
                .enable_sharpening = f.sharpen,
                .sharpness = 0.8f,
                .frame_time_delta = 16.6f,
                .pre_exposure = 1.5f,
                .reset = f.reset,
            };
            ASSERT_EQ(layer.Dispatch(direct), Ffx::Status::Ok);
        });
        const std::vector<u8> wrapped = Download(frame.output);
        EXPECT_EQ(wrapped, Download(layer_output));
        // Not a blank both sides agree on.
        EXPECT_NE(wrapped, std::vector<u8>(wrapped.size(), 0));
    }
}

TEST_F(PortableUpscaleTest, RefusesNullsShortRecordsAndForeignHandles) {
    ContextCloser closer{Create()};
    ASSERT_NE(closer.context, nullptr);
    // A destroyed context's tag reads as zero.
    alignas(8) std::array<u8, 64> cleared{};
    // Only the tag may decide here, since there is no context behind these 64 zero bytes. They are
    // aligned to 8 so that they can be read as the start of one.
    const auto foreign = reinterpret_cast<FfxVkPortableUpscaleContext>(cleared.data());

    FfxVkPortableMemoryUsage usage{sizeof(usage)};
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(nullptr, &usage),
              FFX_VK_PORTABLE_ERROR_NULL);
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(closer.context, nullptr),
              FFX_VK_PORTABLE_ERROR_NULL);
    // One byte short, the closest size that must be refused.
    usage.size = sizeof(usage) - 1;
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(closer.context, &usage),
              FFX_VK_PORTABLE_ERROR_RECORD_SIZE);
    // Made whole again, so that the refusal below can only come from the handle.
    usage.size = sizeof(usage);
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(foreign, &usage),
              FFX_VK_PORTABLE_ERROR_INVALID);

    const Frame frame = MakeFrame(6);
    Run([&](vk::CommandBuffer cmd) {
        FfxVkPortableUpscaleDispatchInfo d = DispatchOver(frame, cmd);
        EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(nullptr, &d),
                  FFX_VK_PORTABLE_ERROR_NULL);
        EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(closer.context, nullptr),
                  FFX_VK_PORTABLE_ERROR_NULL);
        EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(foreign, &d),
                  FFX_VK_PORTABLE_ERROR_INVALID);
        // Just above 1, in a record that is otherwise good, to test the upper end of the range.
        d.sharpness = 1.01f;
        EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(closer.context, &d),
                  FFX_VK_PORTABLE_ERROR_INVALID);
        // The sharpness is still out of range, so getting ERROR_RECORD_SIZE shows that the size is
        // checked before the fields.
        d.size = sizeof(d) - 1;
        EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(closer.context, &d),
                  FFX_VK_PORTABLE_ERROR_RECORD_SIZE);
    });
    // The bytes lie on the stack, so the call has to refuse the handle before it tries to release
    // anything.
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(foreign), FFX_VK_PORTABLE_ERROR_INVALID);
}

TEST_F(PortableUpscaleTest, LayerMessagesGoToStandardErrorWhenAskedFor) {
    const Frame frame = MakeFrame(7);
    // The same failing dispatch runs once without messages and once with them, and the log is read
    // after both, so the line has to appear exactly once.
    for (const bool messages : {false, true}) {
        ContextCloser closer{Create(messages ? FFX_VK_PORTABLE_CREATE_MESSAGES : 0)};
        ASSERT_NE(closer.context, nullptr);
        Run([&](vk::CommandBuffer cmd) {
            FfxVkPortableUpscaleDispatchInfo d = DispatchOver(frame, cmd);
            // A format the layer has no view for: its own refusal.
            d.color.format = VK_FORMAT_R16G16B16A16_UNORM;
            // The code alone would not tell whether the portable checks or the layer refused the
            // format; the layer's message in the log does.
            EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(closer.context, &d),
                      FFX_VK_PORTABLE_ERROR_INVALID);
        });
    }
    const std::string log = Log();
    const std::string line = "portable FSR3 error: a view of a resource could not be made\n";
    const std::size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    // Looks for a second copy from one character past the first. If there was no first, npos + 1
    // wraps round to 0 and the search simply finds nothing again, the failure having been noted
    // above.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

TEST_F(PortableUpscaleTest, OneContextServesFourThreadsOneCallAtATime) {
    ContextCloser closer{Create()};
    ASSERT_NE(closer.context, nullptr);
    const Frame frame = MakeFrame(8);
    constexpr int Threads = 4;
    constexpr int Rounds = 6;
    // Each thread writes only its own row, so no lock is needed. Round r uses slot 2r for the
    // dispatch and 2r + 1 for the query, which makes the last round, 5, fill slots 10 and 11 of
    // 12.
    std::array<std::array<FfxVkPortableResult, 2 * Rounds>, Threads> results{};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference and stays alive until the threads are joined.
        threads.emplace_back([&, t] {
            // A command pool per thread: pools are not shared across threads.
            auto [pool_result, pool] = Device().createCommandPoolUnique(
                {{}, GetInstance().GetGraphicsQueueFamilyIndex()});
            // Declared after the pool and so released before it, as buffers allocated from a pool
            // have to be.
            auto [buffer_result, buffers] =
                Device().allocateCommandBuffersUnique({*pool, vk::CommandBufferLevel::ePrimary, 1});
            const vk::CommandBuffer cmd = *buffers[0];
            for (int round = 0; round < Rounds; ++round) {
                (void)cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
                const FfxVkPortableUpscaleDispatchInfo d = DispatchOver(frame, cmd);
                // The threads take no lock of their own, so keeping the calls apart is left to the
                // context.
                results[t][2 * round] =
                    ffxVkPortableUpscaleContextRecordDispatch(closer.context, &d);
                // Reset unended and never submitted: a dispatch's views live
                // for the layer's next eight dispatches, and the other
                // threads may make that many before this one could end it.
                FfxVkPortableMemoryUsage usage{sizeof(usage)};
                // A second kind of call on the same context, so that queries fall between the
                // other threads' dispatches.
                results[t][2 * round + 1] =
                    ffxVkPortableUpscaleContextGetMemoryUsage(closer.context, &usage);
                (void)Device().resetCommandPool(*pool);
            }
        });
    }
    // All threads must have ended before the results are read, and before frame and closer go out
    // of scope.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& thread_results : results) {
        for (const FfxVkPortableResult result : thread_results) {
            EXPECT_EQ(result, FFX_VK_PORTABLE_SUCCESS);
        }
    }
}

} // namespace PortableUpscaleTests
} // namespace ZyrnTest

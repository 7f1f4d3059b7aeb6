// The portable interface's own cost on the CPU, each beside a baseline timed
// in the same iterations:
// - ffxVkPortableValidateUpscaleDispatchInfo of an acceptable record beside a
//   432-byte memcpy of it (aim: validation under 150 ns);
// - ffxVkPortableUpscaleContextRecordDispatch beside the layer's own
//   dispatch of the same frame recorded directly, 1280x720 -> 1920x1080, on
//   the device VK_ICD_FILENAMES selects (lavapipe:
//   /usr/share/vulkan/icd.d/lvp_icd.x86_64.json), in the calling thread's CPU
//   time; nothing is submitted, so only the recording is timed (aim: at most
//   1.3x the direct recording).
// Manual time is the interface's; the counters give both per call and
// ratio = interface / baseline.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <benchmark/benchmark.h>

#include "video_core/renderer_vulkan/ffx/ffx_backend.h"
#include "video_core/renderer_vulkan/ffx/ffx_upscaler.h"
#include "video_core/renderer_vulkan/ffx_portable/ffx_vk_portable.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/texture_cache/image.h"
#include "portable_sample_records.h"

namespace {

namespace Ffx = Vulkan::Ffx;
using Clock = std::chrono::steady_clock;

constexpr u32 RenderWidth = 1280;
constexpr u32 RenderHeight = 720;
constexpr u32 OutputWidth = 1920;
constexpr u32 OutputHeight = 1080;

// Converts to floating-point nanoseconds, so a clock with a coarser or finer tick loses nothing to
// integer rounding.
f64 Nanoseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<f64, std::nano>(to - from).count();
}

// CPU time of the calling thread: recording runs there alone, and a loaded
// machine's scheduling leaves it alone.
f64 ThreadCpuNanoseconds() {
    // Seconds and nanoseconds merge into one value: 1 s and 500 ns give 1,000,000,500. A double
    // holds whole nanoseconds exactly up to 2^53, about 104 days of CPU time, so differences
    // between readings stay precise.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return 1e9 * static_cast<f64>(now.tv_sec) + static_cast<f64>(now.tv_nsec);
}

// Every field acceptable, as a caller hands it in each frame.
FfxVkPortableUpscaleDispatchInfo DispatchInfo(VkCommandBuffer cmd, VkImage color, VkImage depth,
                                              VkImage motion, VkImage output) {
    // Starts from the shared sample record and replaces what has to be real for recording: the
    // command buffer and the four image handles. The handles are borrowed, so the images must
    // outlive the record.
    FfxVkPortableUpscaleDispatchInfo d = ZyrnTest::UpscaleDispatchInfo(
        ZyrnTest::UpscaleCreateInfo(RenderWidth, RenderHeight, OutputWidth, OutputHeight));
    d.command_buffer = cmd;
    d.color.image = color;
    d.depth.image = depth;
    d.motion_vectors.image = motion;
    d.output.image = output;
    d.jitter_offset_x = 0.25f;
    d.jitter_offset_y = -0.25f;
    d.sharpness = 0.5f;
    return d;
}

// The first field holds the record's own size. Both benchmarks use this one description, so
// validation and recording work on the same resolutions.
constexpr FfxVkPortableUpscaleCreateInfo CreateInfo{
    sizeof(FfxVkPortableUpscaleCreateInfo), 0, RenderWidth, RenderHeight, OutputWidth,
    OutputHeight};

void BM_ValidateDispatchVsCopy(benchmark::State& state) {
    // Each clock reading covers 64 calls, which spreads its cost: 20 ns of clock overhead adds
    // about 0.3 ns to a call, instead of distorting a call that itself takes tens of nanoseconds.
    constexpr int Batch = 64;
    const FfxVkPortableUpscaleDispatchInfo info = ZyrnTest::UpscaleDispatchInfo(CreateInfo);
    // The records are reached through pointer variables so that DoNotOptimize has something to act
    // on; constants used directly could be folded into the calls.
    const FfxVkPortableUpscaleCreateInfo* created = &CreateInfo;
    const FfxVkPortableUpscaleDispatchInfo* checked = &info;
    alignas(8) std::byte copy[sizeof(info)];
    // Escaped, so that every copy into it has to happen.
    std::byte* target = copy;
    benchmark::DoNotOptimize(target);
    // The C library's copy, called as a caller's memcpy of a record would
    // be: inlined, GCC picks a `rep movsq` here that takes three times as long.
    void* (*volatile copy_record)(void*, const void*, std::size_t) = std::memcpy;
    // Gathers the result bits of every call. This keeps the results in use and lets one test after
    // the loop detect an issue from any call.
    u64 issues = 0;
    f64 validate_ns = 0.0;
    f64 copy_ns = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < Batch; ++i) {
            // Makes the compiler assume that the pointer may have changed, so it cannot validate
            // once and reuse the answer for the other 63 calls.
            benchmark::DoNotOptimize(checked);
            issues |= ffxVkPortableValidateUpscaleDispatchInfo(created, checked);
        }
        // One reading ends the validation span and starts the copy span, so no time falls between
        // the two.
        const auto validated = Clock::now();
        for (int i = 0; i < Batch; ++i) {
            benchmark::DoNotOptimize(checked);
            copy_record(target, checked, sizeof(info));
            // Makes the compiler treat memory as read and changed here, so a copy cannot be
            // dropped because the next one overwrites it.
            benchmark::ClobberMemory();
        }
        const auto copied = Clock::now();
        validate_ns += Nanoseconds(start, validated);
        copy_ns += Nanoseconds(validated, copied);
        // Reports one call, not the batch, and in seconds as the library expects: 6400 ns for the
        // batch becomes 6400 * 1e-9 / 64 = 1e-7 s, or 100 ns.
        state.SetIterationTime(Nanoseconds(start, validated) * 1e-9 / Batch);
    }
    // Tested outside the timed spans. A record with issues might take another path through the
    // validation, so its timing is reported as an error instead of a result.
    if (issues != 0) {
        state.SkipWithError("the record has issues");
    }
    // Iterations times batch, because the sums cover whole batches: 1000 iterations are 64,000
    // calls. The ratio needs no such division, as both sums cover equally many calls.
    const f64 calls = static_cast<f64>(state.iterations()) * Batch;
    state.counters["validate_ns"] = validate_ns / calls;
    state.counters["memcpy_ns"] = copy_ns / calls;
    state.counters["ratio"] = validate_ns / copy_ns;
}
BENCHMARK(BM_ValidateDispatchVsCopy)->UseManualTime()->Unit(benchmark::kNanosecond);

// Holds an image without a view or a layout change: both recorders receive the image handle, and
// as nothing is submitted, no GPU work depends on the actual layout.
struct Image {
    VideoCore::UniqueImage image;

    // Transfer destination is added to whatever usage the caller asks for, so the call sites name
    // just the shader usages.
    Image(Vulkan::Instance& instance, vk::Format format, u32 width, u32 height,
          vk::ImageUsageFlags usage)
        : image{instance.GetDevice(), instance.GetAllocator()} {
        image.Create({{},
                      vk::ImageType::e2D,
                      format,
                      {width, height, 1},
                      1,
                      1,
                      vk::SampleCountFlagBits::e1,
                      vk::ImageTiling::eOptimal,
                      usage | vk::ImageUsageFlagBits::eTransferDst});
    }
    VkImage Handle() const {
        return image.Handle();
    }
    // The state has no default here, so each use has to say which one the layer is told.
    Ffx::Resource AsResource(Ffx::ResourceState state) const {
        const VkImageCreateInfo info = image.CreateInfo();
        return Ffx::MakeResource(image.Handle(), Ffx::DescribeImage(info), "bench", state);
    }
};

void BM_RecordDispatchVsLayer(benchmark::State& state) {
    // Declared first and therefore destroyed last, after the pool, the images and the back end
    // that were made from its device and allocator.
    Vulkan::Instance instance{-1, false};
    const vk::Device device = instance.GetDevice();
    vk::UniqueCommandPool pool =
        device
            .createCommandPoolUnique({vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                      instance.GetGraphicsQueueFamilyIndex()})
            .value;
    // Both sides record into this one command buffer in turn, so neither gains from a fresher or
    // larger buffer than the other.
    const vk::CommandBuffer cmd =
        device.allocateCommandBuffers({*pool, vk::CommandBufferLevel::ePrimary, 1}).value[0];

    // Zeroed before the fields are set, so a field not named below is zero and not stack garbage.
    FfxVkPortableDeviceDescription description{};
    description.size = sizeof(description);
    description.instance = instance.GetInstance();
    description.physical_device = instance.GetPhysicalDevice();
    description.device = device;
    description.get_device_proc_addr = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr;
    description.queue = instance.GetGraphicsQueue();
    description.interface_version = 1;
    FfxVkPortableUpscaleContext context = nullptr;
    if (ffxVkPortableUpscaleContextCreate(&description, &CreateInfo, &context) !=
        FFX_VK_PORTABLE_SUCCESS) {
        state.SkipWithError("no context");
        return;
    }

    // The layer itself over a back end of the bench's own.
    const std::size_t scratch_size = Ffx::ScratchMemorySize(1);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc requires: 100
    // becomes 131 / 32 * 32 = 128. The deleter is std::free to match.
    std::unique_ptr<void, void (*)(void*)> scratch{
        std::aligned_alloc(32, (scratch_size + 31) / 32 * 32), std::free};
    // aligned_alloc leaves memory uninitialised, so the part whose size is given to MakeBackend is
    // cleared first.
    std::memset(scratch.get(), 0, scratch_size);
    const Ffx::Device layer_device =
        Ffx::MakeDevice(device, instance.GetPhysicalDevice(),
                        VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr,
                        instance.GetMemoryProperties(), {});
    // Declared after the scratch memory it works in, so it goes out of scope before that memory is
    // freed.
    Ffx::Backend backend;
    Ffx::Upscaler upscaler;
    // The second operand runs only if the first succeeded, so the upscaler is not created over a
    // back end that failed to build.
    if (Ffx::MakeBackend(&backend, layer_device, scratch.get(), scratch_size, 1) !=
            Ffx::Status::Ok ||
        upscaler.Create({0, RenderWidth, RenderHeight, OutputWidth, OutputHeight, backend,
                         nullptr}) != Ffx::Status::Ok) {
        state.SkipWithError("no upscaler");
        return;
    }
    Ffx::DilationSharedResources shared;
    (void)upscaler.SharedResources(shared);
    const auto sampled = vk::ImageUsageFlagBits::eSampled;
    const auto storage = vk::ImageUsageFlagBits::eStorage;
    const Image color{instance, vk::Format::eR16G16B16A16Sfloat, RenderWidth, RenderHeight,
                      sampled};
    const Image depth{instance, vk::Format::eD32Sfloat, RenderWidth, RenderHeight, sampled};
    const Image motion{instance, vk::Format::eR16G16Sfloat, RenderWidth, RenderHeight, sampled};
    const Image output{instance, vk::Format::eR16G16B16A16Sfloat, OutputWidth, OutputHeight,
                       storage};
    // Creates an image to the layer's own description of it. The Image is built directly in the
    // caller's variable, so its handle is valid for as long as that variable lives.
    const auto shared_image = [&](const Ffx::SharedResourceDescription& d) {
        return Image{instance,
                     static_cast<vk::Format>(Ffx::VkFormatOf(d.description.format)),
                     d.description.width, d.description.height, sampled | storage};
    };
    // These three serve the direct dispatch; the record built for the interface below sets no
    // counterpart for them.
    const Image dilated_depth = shared_image(shared.dilated_depth);
    const Image dilated_motion = shared_image(shared.dilated_motion_vectors);
    const Image previous_depth = shared_image(shared.reconstructed_previous_depth);

    const FfxVkPortableUpscaleDispatchInfo info =
        DispatchInfo(cmd, color.Handle(), depth.Handle(), motion.Handle(), output.Handle());
    // Takes jitter, sharpness, frame time and camera values from the interface's record, so both
    // sides record the same frame and the ratio reflects the interface rather than a difference in
    // input.
    Ffx::UpscaleDispatch direct{
        .command_list = Ffx::MakeCommandList(cmd),
        .color = color.AsResource(4),
        .depth = depth.AsResource(4),
        .motion_vectors = motion.AsResource(4),
        .output = output.AsResource(Ffx::ContentsUndefined),
        .dilated_depth = dilated_depth.AsResource(shared.dilated_depth.initial_state),
        .dilated_motion_vectors =
            dilated_motion.AsResource(shared.dilated_motion_vectors.initial_state),
        .reconstructed_previous_depth =
            previous_depth.AsResource(shared.reconstructed_previous_depth.initial_state),
        .jitter_x = info.jitter_offset_x,
        .jitter_y = info.jitter_offset_y,
        .render_width = RenderWidth,
        .render_height = RenderHeight,
        .upscale_width = OutputWidth,
        .upscale_height = OutputHeight,
        .sharpness = info.sharpness,
        .frame_time_delta = info.frame_time_delta,
        .camera_near = info.camera_near,
        .camera_far = info.camera_far,
        .camera_vertical_fov = info.camera_vertical_fov,
        .view_space_to_meters = info.view_space_to_meters,
    };

    f64 interface_ns = 0.0;
    f64 direct_ns = 0.0;
    bool failed = false;
    // Takes any callable as a template parameter, which avoids a type-erased call inside the timed
    // span. Resetting, beginning and ending the command buffer lie outside the two clock readings,
    // so they count for neither side.
    const auto record = [&](const auto& dispatch) {
        (void)cmd.reset();
        (void)cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
        const f64 start = ThreadCpuNanoseconds();
        // The flag stays set once a call has failed, so a later success cannot hide it. The loop
        // carries on, and the error is reported after it.
        failed |= !dispatch();
        const f64 ns = ThreadCpuNanoseconds() - start;
        (void)cmd.end();
        return ns;
    };
    for (auto _ : state) {
        // The interface goes first and the direct dispatch second in each iteration. Both keep
        // running sums, so the ratio rests on equally many recordings of each.
        const f64 through_interface = record([&] {
            return ffxVkPortableUpscaleContextRecordDispatch(context, &info) ==
                   FFX_VK_PORTABLE_SUCCESS;
        });
        direct_ns += record([&] { return upscaler.Dispatch(direct) == Ffx::Status::Ok; });
        interface_ns += through_interface;
        // Nanoseconds to seconds: a recording of 50,000 ns is reported as 5e-5 s.
        state.SetIterationTime(through_interface * 1e-9);
    }
    if (failed) {
        state.SkipWithError("a dispatch failed");
    }
    const f64 calls = static_cast<f64>(state.iterations());
    // The sums are in nanoseconds, so 1e-3 turns the mean into microseconds: 5,000,000 ns over 100
    // calls is 50 us.
    state.counters["interface_us"] = 1e-3 * interface_ns / calls;
    state.counters["direct_us"] = 1e-3 * direct_ns / calls;
    state.counters["ratio"] = interface_ns / direct_ns;
    (void)cmd.reset();
    (void)upscaler.Destroy();
    (void)ffxVkPortableUpscaleContextDestroy(context);
}
// Without a fixed iteration count, the library picks one from the manual time, which covers the
// interface's recording; the direct recordings come on top of the run's real length.
BENCHMARK(BM_RecordDispatchVsLayer)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

// The layer's GPU passes on the device VK_ICD_FILENAMES selects (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json), each beside a plain
// full-screen copy of its output size in the same run, submitted alone and
// timed from submission to completion:
// - an upscale dispatch 1280x720 -> 1920x1080 (aim: at most 8x the copy);
// - a frame interpolation at 1920x1080 (aim: at most 4x the copy).
// Manual time is the pass's wall time; the counters give both passes in
// milliseconds of wall time and of the process's CPU time (lavapipe's
// threads included, so a loaded machine's scheduling leaves it alone), and
// ratio = pass / copy in each.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>

#include <benchmark/benchmark.h>

#include "support/plain_copy_pass.h"
#include "video_core/renderer_vulkan/ffx/ffx_backend.h"
#include "video_core/renderer_vulkan/ffx/ffx_frame_interpolation.h"
#include "video_core/renderer_vulkan/ffx/ffx_upscaler.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/texture_cache/image.h"

namespace {

namespace Ffx = Vulkan::Ffx;

// Each side grows by 1.5, so 921,600 rendered pixels become 2,073,600 output pixels. The copy is
// recorded at the output size, so both passes are compared over the same number of written pixels.
constexpr vk::Extent2D RenderSize{1280, 720};
constexpr vk::Extent2D OutputSize{1920, 1080};

// Wall and process CPU seconds of one submission.
struct Seconds {
    f64 wall = 0.0;
    f64 cpu = 0.0;

    // Both clocks are summed separately, so Compare can divide totals by totals for either one.
    Seconds& operator+=(const Seconds& other) {
        wall += other.wall;
        cpu += other.cpu;
        return *this;
    }
};

// The clock adds up the CPU time of all threads in the process, so a difference of two readings
// can exceed the wall time between them: four threads busy for 10 ms give about 40 ms.
f64 ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<f64>(now.tv_sec) + 1e-9 * static_cast<f64>(now.tv_nsec);
}

// Owns its image and view. The view is declared after the image, so it is destroyed first, while
// the image it refers to still exists.
struct Image {
    VideoCore::UniqueImage image;
    vk::UniqueImageView view;
    vk::Format format;
    vk::Extent2D size;

    // Builds the layer's description from the create info the image was made with, so format, size
    // and usage cannot drift from the real image. The result carries a raw handle, so this Image
    // has to outlive its use.
    Ffx::Resource AsResource(Ffx::ResourceState state = 0) const {
        const VkImageCreateInfo info = image.CreateInfo();
        return Ffx::MakeResource(image.Handle(), Ffx::DescribeImage(info), "bench", state);
    }
};

// One device, the layer's back end and the images of both passes.
struct Context {
    // Members are initialised in declaration order and several initialisers read earlier ones: the
    // device comes from the instance, and the pool, fence and copy pass from the device. Moving
    // one above what it reads would use an unset value.
    Vulkan::Instance instance{-1, false};
    vk::Device device = instance.GetDevice();
    // The reset flag lets Submit reset the single command buffer by itself instead of resetting
    // the whole pool.
    vk::UniqueCommandPool pool =
        device
            .createCommandPoolUnique({vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                      instance.GetGraphicsQueueFamilyIndex()})
            .value;
    // A plain handle that is freed along with the pool. Every submission of this file records into
    // it, which works because Submit waits for completion before it returns.
    vk::CommandBuffer cmd =
        device.allocateCommandBuffers({*pool, vk::CommandBufferLevel::ePrimary, 1}).value[0];
    // Created unsignalled, as a submission requires; Submit puts it back into that state after
    // each wait.
    vk::UniqueFence fence = device.createFenceUnique({}).value;
    // The memory comes from std::aligned_alloc, so it has to go back through std::free and not
    // through delete. Declared before the back end built over it, it is also released after it.
    std::unique_ptr<std::byte, void (*)(void*)> scratch{nullptr, std::free};
    Ffx::Backend backend;
    ZyrnBench::PlainCopyPass copy{device};

    // Built on the first call and shared by both benchmarks, so device and back end are set up
    // once and outside the timed loops.
    static Context& Get() {
        static Context context;
        return context;
    }

    Context() {
        // The same 2 is handed to MakeBackend below, together with this size.
        const std::size_t size = Ffx::ScratchMemorySize(2);
        // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded
        // up to the next 32: 1000 becomes 1031 / 32 * 32 = 1024, and 1024 stays 1024. MakeBackend
        // is told the unrounded size.
        scratch.reset(static_cast<std::byte*>(std::aligned_alloc(32, (size + 31) / 32 * 32)));
        const VkPhysicalDeviceMemoryProperties memory = instance.GetMemoryProperties();
        const Ffx::Device layer_device =
            Ffx::MakeDevice(device, instance.GetPhysicalDevice(),
                            VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr, memory, {});
        // A constructor has no benchmark state to report an error to, and neither benchmark can
        // run without the back end, so the process ends here.
        if (Ffx::MakeBackend(&backend, layer_device, scratch.get(), size, 2) != Ffx::Status::Ok) {
            std::abort();
        }
    }

    // Returns an image with one mip level and one layer, its view, and the layout already moved to
    // general. It goes through Submit and so takes over the shared command buffer and fence: it
    // must not be called from inside a recording callback.
    Image MakeImage(vk::Format format, vk::Extent2D size, vk::ImageUsageFlags usage) {
        Image made{VideoCore::UniqueImage{device, instance.GetAllocator()}, {}, format, size};
        made.image.Create({{},
                           vk::ImageType::e2D,
                           format,
                           {size.width, size.height, 1},
                           1,
                           1,
                           vk::SampleCountFlagBits::e1,
                           vk::ImageTiling::eOptimal,
                           usage});
        // Views and barriers have to name the aspect that the format has. D32 is the one depth
        // format recognised here; another depth format would need to be added to this test.
        const vk::ImageAspectFlags aspect = format == vk::Format::eD32Sfloat
                                                ? vk::ImageAspectFlagBits::eDepth
                                                : vk::ImageAspectFlagBits::eColor;
        made.view = device
                        .createImageViewUnique({{},
                                                made.image.Handle(),
                                                vk::ImageViewType::e2D,
                                                format,
                                                {},
                                                {aspect, 0, 1, 0, 1}})
                        .value;
        // Nothing has used the new image yet, so the barrier waits on no earlier stage and starts
        // from the undefined layout. No texels are written: the benchmarks measure work, not
        // picture content.
        Submit([&](vk::CommandBuffer c) {
            const vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eNone,
                                                  vk::AccessFlagBits2::eNone,
                                                  vk::PipelineStageFlagBits2::eAllCommands,
                                                  vk::AccessFlagBits2::eMemoryRead |
                                                      vk::AccessFlagBits2::eMemoryWrite,
                                                  vk::ImageLayout::eUndefined,
                                                  vk::ImageLayout::eGeneral,
                                                  VK_QUEUE_FAMILY_IGNORED,
                                                  VK_QUEUE_FAMILY_IGNORED,
                                                  made.image.Handle(),
                                                  {aspect, 0, 1, 0, 1}};
            c.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
        });
        return made;
    }

    // The layer states which format and size it expects for an image shared with it, and the image
    // is made to match. Vulkan fixes the usages at creation, so both shader reads and shader
    // writes are allowed for up front.
    Image MakeShared(const Ffx::SharedResourceDescription& shared) {
        return MakeImage(static_cast<vk::Format>(Ffx::VkFormatOf(shared.description.format)),
                         {shared.description.width, shared.description.height},
                         vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eSampled |
                             vk::ImageUsageFlagBits::eTransferDst);
    }

    // Records with `record`, submits and waits; returns the seconds from
    // submission to completion.
    Seconds Submit(const std::function<void(vk::CommandBuffer)>& record) {
        (void)cmd.reset();
        (void)cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
        // Recording finishes before either clock is read, so its cost stays out of the result.
        record(cmd);
        (void)cmd.end();
        const auto start = std::chrono::steady_clock::now();
        // The CPU clock is read inside the wall clock's interval at both ends, so the CPU figure
        // covers no work from outside the timed span.
        const f64 cpu_start = ProcessCpuSeconds();
        (void)instance.GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmd}, *fence);
        (void)device.waitForFences(*fence, true, UINT64_MAX);
        const f64 cpu_end = ProcessCpuSeconds();
        const auto end = std::chrono::steady_clock::now();
        (void)device.resetFences(*fence);
        return {std::chrono::duration<f64>(end - start).count(), cpu_end - cpu_start};
    }

    // The pass timed by `pass` beside the plain copy into `copy_target` of
    // the output size, per iteration.
    void Compare(benchmark::State& state, const std::function<Seconds()>& pass, const Image& source,
                 const Image& copy_target) {
        Seconds pass_total;
        Seconds copy_total;
        // Pass and copy alternate within each iteration, so a slow spell of the machine tends to
        // fall on both sides of the ratio.
        for (auto _ : state) {
            const Seconds seconds = pass();
            copy_total += Submit([&](vk::CommandBuffer c) {
                copy.Record(c, *source.view, *copy_target.view, OutputSize.width,
                            OutputSize.height);
            });
            // Only the pass is reported as the iteration's time; the copy shows up in the counters
            // alone.
            state.SetIterationTime(seconds.wall);
            pass_total += seconds;
        }
        const f64 iterations = static_cast<f64>(state.iterations());
        // Total seconds become mean milliseconds: 0.288 s over 12 iterations is 1e3 * 0.288 / 12 =
        // 24 ms.
        state.counters["pass_ms"] = 1e3 * pass_total.wall / iterations;
        state.counters["copy_ms"] = 1e3 * copy_total.wall / iterations;
        // A ratio of totals, not a mean of ratios: passes of 10 and 30 ms beside copies of 5 and
        // 10 ms give 40 / 15 = 2.67, where averaging 2 and 3 would give 2.5.
        state.counters["ratio"] = pass_total.wall / copy_total.wall;
        state.counters["pass_cpu_ms"] = 1e3 * pass_total.cpu / iterations;
        state.counters["copy_cpu_ms"] = 1e3 * copy_total.cpu / iterations;
        state.counters["cpu_ratio"] = pass_total.cpu / copy_total.cpu;
    }
};

void BM_UpscaleVsCopy(benchmark::State& state) {
    Context& context = Context::Get();
    Ffx::Upscaler upscaler;
    if (upscaler.Create({0, RenderSize.width, RenderSize.height, OutputSize.width,
                         OutputSize.height, context.backend, nullptr}) != Ffx::Status::Ok) {
        state.SkipWithError("no upscaler");
        return;
    }
    // Receives the descriptions of the three images that the caller has to create and hand back
    // with each dispatch.
    Ffx::DilationSharedResources shared;
    (void)upscaler.SharedResources(shared);
    const auto sampled = vk::ImageUsageFlagBits::eSampled;
    const auto storage = vk::ImageUsageFlagBits::eStorage;
    const Image color = context.MakeImage(vk::Format::eR16G16B16A16Sfloat, RenderSize, sampled);
    const Image depth = context.MakeImage(vk::Format::eD32Sfloat, RenderSize, sampled);
    const Image motion = context.MakeImage(vk::Format::eR16G16Sfloat, RenderSize, sampled);
    // Storage lets the upscaler write it, and sampled lets the copy read it afterwards, since this
    // image is also the source given to Compare.
    const Image output =
        context.MakeImage(vk::Format::eR16G16B16A16Sfloat, OutputSize, sampled | storage);
    const Image copy_target =
        context.MakeImage(vk::Format::eR16G16B16A16Sfloat, OutputSize, storage);
    const Image dilated_depth = context.MakeShared(shared.dilated_depth);
    const Image dilated_motion = context.MakeShared(shared.dilated_motion_vectors);
    const Image previous_depth = context.MakeShared(shared.reconstructed_previous_depth);
    u32 frame = 0;
    const auto pass = [&] {
        return context.Submit([&](vk::CommandBuffer c) {
            Ffx::UpscaleDispatch d;
            d.command_list = Ffx::MakeCommandList(c);
            d.color = color.AsResource();
            d.depth = depth.AsResource();
            d.motion_vectors = motion.AsResource();
            d.output = output.AsResource(Ffx::ContentsUndefined);
            d.dilated_depth = dilated_depth.AsResource();
            d.dilated_motion_vectors = dilated_motion.AsResource();
            d.reconstructed_previous_depth = previous_depth.AsResource();
            // The jitter flips sign from frame to frame: 0.25 for frames 0, 2, 4 and -0.25 for 1,
            // 3, 5. It reads the counter before the increment in the reset line below, so the two
            // lines must keep their order.
            d.jitter_x = frame % 2 == 0 ? 0.25f : -0.25f;
            d.render_width = RenderSize.width;
            d.render_height = RenderSize.height;
            d.upscale_width = OutputSize.width;
            d.upscale_height = OutputSize.height;
            // True for frame 0 alone. That frame is the untimed call before Compare, so the timed
            // frames start at 1 and run with history.
            d.reset = frame++ == 0;
            if (upscaler.Dispatch(d) != Ffx::Status::Ok) {
                // The recording callback returns nothing, so a failed dispatch cannot be passed
                // back; stopping avoids timing an incomplete command buffer.
                std::abort();
            }
        });
    };
    // The first dispatch has no history to read.
    pass();
    context.Compare(state, pass, output, copy_target);
    (void)context.device.waitIdle();
}
// Manual time is needed because an iteration also runs the copy, which the library's own timer
// would include.
BENCHMARK(BM_UpscaleVsCopy)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

void BM_InterpolateVsCopy(benchmark::State& state) {
    Context& context = Context::Get();
    Ffx::FrameInterpolation interpolation;
    if (interpolation.Create({0, RenderSize.width, RenderSize.height, OutputSize.width,
                              OutputSize.height, Ffx::SurfaceFormat::Rgba8Unorm,
                              Ffx::SurfaceFormat::Rgba8Unorm, context.backend}) !=
        Ffx::Status::Ok) {
        state.SkipWithError("no interpolation");
        return;
    }
    const auto sampled = vk::ImageUsageFlagBits::eSampled;
    const auto storage = vk::ImageUsageFlagBits::eStorage;
    // The input of both the interpolation and the copy. It stays the same image for every frame,
    // so successive frames do not differ in content.
    const Image present = context.MakeImage(vk::Format::eR8G8B8A8Unorm, OutputSize, sampled);
    const Image output = context.MakeImage(vk::Format::eR8G8B8A8Unorm, OutputSize, storage);
    const Image copy_target = context.MakeImage(vk::Format::eR8G8B8A8Unorm, OutputSize, storage);
    const auto pass = [&] {
        return context.Submit([&](vk::CommandBuffer c) {
            Ffx::FrameInterpolationDispatch d;
            d.command_list = Ffx::MakeCommandList(c);
            d.present_color = present.AsResource();
            d.output = output.AsResource(Ffx::ContentsUndefined);
            d.display_width = OutputSize.width;
            d.display_height = OutputSize.height;
            if (interpolation.Dispatch(d) != Ffx::Status::Ok) {
                std::abort();
            }
        });
    };
    // The first frame has no previous one to blend with.
    pass();
    // The copy reads the present image rather than the output, because the output was created for
    // storage alone and cannot be sampled. Size and format are equal, so the copy does the same
    // work either way.
    context.Compare(state, pass, present, copy_target);
    (void)context.device.waitIdle();
}
BENCHMARK(BM_InterpolateVsCopy)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

} // namespace

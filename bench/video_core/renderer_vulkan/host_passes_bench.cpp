// The presenter's host passes at 1280x720 -> 1920x1080:
// - recording both Render calls of one frame, into lavapipe (driver
//   included) and with the command entry points stubbed out (the passes'
//   own cost; allocs_per_op must be 0 after the first frame);
// - wall time of one submission each of FSR (EASU then RCAS), of
//   post-processing, and of a vkCmdBlitImage of the same sizes, with their
//   ratio (target at most 20).
// Run with VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <chrono>
#include <functional>
#include <optional>

#include <benchmark/benchmark.h>

#include "support/allocation_counter.h"
#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_presenter.h"
#include "video_core/texture_cache/image.h"

namespace {

using Vulkan::HostPasses::FsrPass;
using Vulkan::HostPasses::PostProcessingPass;

constexpr vk::Extent2D InputSize{1280, 720};
constexpr vk::Extent2D FrameSize{1920, 1080};
// Shared by the frame image and the post-processing pass, because the pass is created for this
// format and draws into that image. The blit target uses it too, so both ways write the same kind
// of pixel.
constexpr vk::Format FrameFormat = vk::Format::eB8G8R8A8Unorm;
// One set of settings for both benchmarks, so the recorded frame and the frame timed on the GPU
// ask for the same work.
constexpr FsrPass::Settings Fsr{true, true, 0.5f};
constexpr PostProcessingPass::Settings Post{1.0f, 0, 0};

// The view follows the image, so it is destroyed first.
struct Image {
    VideoCore::UniqueImage image;
    vk::UniqueImageView view;
};

// One device, both passes, the input and the frame for the whole run.
struct Context {
    Vulkan::Instance instance{-1, false};
    vk::Device device = instance.GetDevice();
    vk::UniqueCommandPool pool =
        device
            .createCommandPoolUnique({vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                      instance.GetGraphicsQueueFamilyIndex()})
            .value;
    vk::CommandBuffer cmd =
        device.allocateCommandBuffers({*pool, vk::CommandBufferLevel::ePrimary, 1}).value[0];
    vk::UniqueFence fence = device.createFenceUnique({}).value;
    FsrPass fsr;
    PostProcessingPass post;
    // These initialisers call MakeImage, which reads the device and the instance, so both images
    // have to stay declared below those members.
    Image input = MakeImage(vk::Format::eR8G8B8A8Unorm, InputSize);
    Image frame_image = MakeImage(FrameFormat, FrameSize);
    Vulkan::Frame frame;

    Context() {
        fsr.Create(device, instance.GetAllocator(), 3);
        post.Create(device, FrameFormat);
        // The frame borrows the handles of frame_image and owns nothing. That image lives in the
        // same object, so the handles stay valid as long as the frame does.
        frame.width = FrameSize.width;
        frame.height = FrameSize.height;
        frame.image = frame_image.image.Handle();
        frame.image_view = *frame_image.view;
        // Moves the input once into the layout that the passes sample it in. Later work relies on
        // finding it there, so whoever changes the layout has to restore it, as the blit does.
        Submit([&](vk::CommandBuffer c) {
            Transition(c, input.image.Handle(), vk::ImageLayout::eUndefined,
                       vk::ImageLayout::eShaderReadOnlyOptimal);
        });
    }

    static Context& Get() {
        static Context context;
        return context;
    }

    // Grants the union of what the images are used for: sampled and transfer source for the input,
    // colour attachment for the frame, transfer destination for the blit target. Unlike the
    // constructor, it leaves the layout undefined.
    Image MakeImage(vk::Format format, vk::Extent2D size) {
        Image made{VideoCore::UniqueImage{device, instance.GetAllocator()}, {}};
        made.image.Create({{},
                           vk::ImageType::e2D,
                           format,
                           {size.width, size.height, 1},
                           1,
                           1,
                           vk::SampleCountFlagBits::e1,
                           vk::ImageTiling::eOptimal,
                           vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferSrc |
                               vk::ImageUsageFlagBits::eTransferDst |
                               vk::ImageUsageFlagBits::eColorAttachment});
        made.view = device
                        .createImageViewUnique({{},
                                                made.image.Handle(),
                                                vk::ImageViewType::e2D,
                                                format,
                                                {},
                                                {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}})
                        .value;
        return made;
    }

    // Waits for all earlier commands and holds back all later ones, so it fits between any two
    // uses without naming stages. Passing an undefined old layout lets the driver discard the
    // contents, so the input must not be moved that way once its texels matter.
    static void Transition(vk::CommandBuffer c, vk::Image image, vk::ImageLayout from,
                           vk::ImageLayout to) {
        const vk::ImageMemoryBarrier2 barrier{
            vk::PipelineStageFlagBits2::eAllCommands,
            vk::AccessFlagBits2::eMemoryWrite,
            vk::PipelineStageFlagBits2::eAllCommands,
            vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
            from,
            to,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            image,
            vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        c.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    }

    // Kept apart from Submit because BM_RecordFrame leaves the command buffer open over many
    // frames without submitting it.
    void Begin() {
        (void)cmd.reset();
        (void)cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
    }

    // Records with `record`, submits and waits; returns the seconds from
    // submission to completion.
    f64 Submit(const std::function<void(vk::CommandBuffer)>& record) {
        Begin();
        record(cmd);
        (void)cmd.end();
        // Taken after recording has ended, so the result holds submission, execution and the wait.
        const auto start = std::chrono::steady_clock::now();
        (void)instance.GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmd}, *fence);
        (void)device.waitForFences(*fence, true, UINT64_MAX);
        const auto end = std::chrono::steady_clock::now();
        (void)device.resetFences(*fence);
        return std::chrono::duration<f64>(end - start).count();
    }

    void RecordFrame(vk::CommandBuffer c) {
        // The view returned here is the upscaled picture that post-processing then reads, so the
        // two calls have to stay in this order.
        const vk::ImageView view = fsr.Render(c, *input.view, InputSize, FrameSize, Fsr, false);
        post.Render(c, view, InputSize, frame, Post);
    }
};

// Replaces the command entry points the passes call with no-ops while it lives.
class StubbedCommands {
public:
    // Copies the whole dispatch table before changing it. The table is global, so the stubs affect
    // every call made through it while this object lives. Entries not replaced below, such as
    // those for beginning and ending a command buffer, still reach the driver.
    StubbedCommands() : saved{VULKAN_HPP_DEFAULT_DISPATCHER} {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        // A lambda without captures converts to a plain function pointer, which is what the table
        // holds. Each one has to repeat the exact parameter list of its command.
        d.vkCmdPipelineBarrier2 = [](VkCommandBuffer, const VkDependencyInfo*) {};
        d.vkCmdBindPipeline = [](VkCommandBuffer, VkPipelineBindPoint, VkPipeline) {};
        d.vkCmdPushDescriptorSetKHR = [](VkCommandBuffer, VkPipelineBindPoint, VkPipelineLayout,
                                         u32, u32, const VkWriteDescriptorSet*) {};
        d.vkCmdPushConstants = [](VkCommandBuffer, VkPipelineLayout, VkShaderStageFlags, u32, u32,
                                  const void*) {};
        d.vkCmdDispatch = [](VkCommandBuffer, u32, u32, u32) {};
        d.vkCmdSetViewport = [](VkCommandBuffer, u32, u32, const VkViewport*) {};
        d.vkCmdSetScissor = [](VkCommandBuffer, u32, u32, const VkRect2D*) {};
        d.vkCmdBeginRendering = [](VkCommandBuffer, const VkRenderingInfo*) {};
        d.vkCmdEndRendering = [](VkCommandBuffer) {};
        d.vkCmdDraw = [](VkCommandBuffer, u32, u32, u32, u32) {};
    }
    // Puts the entire saved table back, so further commands stubbed in the constructor need no
    // matching line here.
    ~StubbedCommands() {
        VULKAN_HPP_DEFAULT_DISPATCHER = saved;
    }

private:
    vk::DispatchLoaderDynamic saved;
};

// Both Render calls of one frame; arg 0: into lavapipe, 1: stubbed.
void BM_RecordFrame(benchmark::State& state) {
    Context& context = Context::Get();
    // The first frame makes the image sets.
    context.Begin();
    context.RecordFrame(context.cmd);
    (void)context.cmd.end();
    // Empty unless the argument asks for stubs. Once filled, it lives to the end of the function,
    // so the real entry points are back before the next benchmark starts.
    std::optional<StubbedCommands> stubs;
    if (state.range(0) != 0) {
        stubs.emplace();
    }
    // Starts afresh, dropping the warm-up frame's commands, so the measured frames begin with an
    // empty buffer.
    context.Begin();
    // Read after the warm-up and the restart, so their allocations are left out of the count
    // reported at the end.
    const u64 allocations = ZyrnBench::Allocations();
    u64 frames = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        context.RecordFrame(context.cmd);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<f64>(end - start).count());
        // Keep lavapipe's command buffer small.
        if (++frames % 256 == 0) {
            // Every 256th frame restarts the buffer. That frame's time is already set, so the
            // restart does not enter the manual time, and pausing keeps it out of the library's
            // own timers as well.
            state.PauseTiming();
            (void)context.cmd.end();
            context.Begin();
            state.ResumeTiming();
        }
    }
    ZyrnBench::ReportAllocations(state, allocations);
    (void)context.cmd.end();
}
// Registers two runs, one with the driver's cost included and one without; their difference is
// roughly what the driver takes to record the commands.
BENCHMARK(BM_RecordFrame)->ArgName("stubbed")->Arg(0)->Arg(1)->UseManualTime();

// GPU work of one frame beside a plain blit of the same sizes: manual time
// is FSR plus post-processing; the counters give each part per frame in
// milliseconds and ratio = (fsr + post) / blit.
void BM_GpuFrameVsBlit(benchmark::State& state) {
    Context& context = Context::Get();
    // The blit writes an image of its own, so it leaves the frame that post-processing draws into
    // untouched.
    Image blit_target = context.MakeImage(FrameFormat, FrameSize);
    f64 fsr_total = 0, post_total = 0, blit_total = 0;
    for (auto _ : state) {
        // Carries the upscaled view from the first submission into the second, which is recorded
        // after the first has completed.
        vk::ImageView view;
        const f64 fsr = context.Submit([&](vk::CommandBuffer c) {
            view = context.fsr.Render(c, *context.input.view, InputSize, FrameSize, Fsr, false);
            // Post-processing draws into the frame as a colour attachment, so the layout is
            // prepared here, and this barrier counts towards the FSR time. Starting from undefined
            // is fine in every iteration because the old picture is not needed.
            Context::Transition(c, context.frame.image, vk::ImageLayout::eUndefined,
                                vk::ImageLayout::eColorAttachmentOptimal);
        });
        const f64 post = context.Submit([&](vk::CommandBuffer c) {
            context.post.Render(c, view, InputSize, context.frame, Post);
        });
        blit_total += context.Submit([&](vk::CommandBuffer c) {
            const vk::Image source = context.input.image.Handle();
            const vk::Image dest = blit_target.image.Handle();
            // The input is borrowed from the passes: it becomes a transfer source for the blit and
            // is changed back at the end, since the next iteration samples it again. Both changes
            // count towards the blit time.
            Context::Transition(c, source, vk::ImageLayout::eShaderReadOnlyOptimal,
                                vk::ImageLayout::eTransferSrcOptimal);
            Context::Transition(c, dest, vk::ImageLayout::eUndefined,
                                vk::ImageLayout::eTransferDstOptimal);
            const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
            // Each pair of offsets gives opposite corners, the second one exclusive, so the blit
            // stretches 1280x720 to 1920x1080, 1.5 times on each side. Depth runs from 0 to 1, as
            // it must for a 2D image.
            const vk::ImageBlit region{
                layers,
                {vk::Offset3D{0, 0, 0}, vk::Offset3D{static_cast<s32>(InputSize.width),
                                                     static_cast<s32>(InputSize.height), 1}},
                layers,
                {vk::Offset3D{0, 0, 0}, vk::Offset3D{static_cast<s32>(FrameSize.width),
                                                     static_cast<s32>(FrameSize.height), 1}}};
            // Linear filtering blends neighbouring texels where the enlarged picture falls between
            // them, which makes the baseline a simple upscale and not a bare copy.
            c.blitImage(source, vk::ImageLayout::eTransferSrcOptimal, dest,
                        vk::ImageLayout::eTransferDstOptimal, region, vk::Filter::eLinear);
            Context::Transition(c, source, vk::ImageLayout::eTransferSrcOptimal,
                                vk::ImageLayout::eShaderReadOnlyOptimal);
        });
        // The blit is left out of the iteration's time and appears in the counters alone.
        state.SetIterationTime(fsr + post);
        fsr_total += fsr;
        post_total += post;
    }
    const f64 frames = static_cast<f64>(state.iterations());
    // Total seconds become mean milliseconds per frame: 0.06 s over 3 frames is 20 ms.
    state.counters["fsr_ms"] = 1e3 * fsr_total / frames;
    state.counters["post_ms"] = 1e3 * post_total / frames;
    state.counters["blit_ms"] = 1e3 * blit_total / frames;
    // Compares sums over all frames: 0.03 s of FSR and 0.015 s of post-processing beside 0.005 s
    // of blits give 9.
    state.counters["ratio"] = (fsr_total + post_total) / blit_total;
}
BENCHMARK(BM_GpuFrameVsBlit)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

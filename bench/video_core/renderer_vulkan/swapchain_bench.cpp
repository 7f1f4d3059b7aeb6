// One frame's swapchain work (acquire, an empty submission that waits on the
// acquire and signals the present, present under the submit lock) through
// Vulkan::Swapchain, beside the same bare Vulkan calls on a swapchain made the
// same way on the same window (a surface of its own: a window takes one
// swapchain at a time), in one run. Target: the class at most 1.05 times the
// bare calls. Vsync is off, so presents do not wait for a vblank.
// Needs an X server and the device: tests/support/with_xvfb.sh env
// VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json build/bench/swapchain_bench
#include <mutex>

#include <benchmark/benchmark.h>

#include "bare_swapchain.h"
#include "shim/window.h"
#include "shim/zyrn_settings.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_swapchain.h"

namespace {

// One window and device for the whole run, without validation.
struct Context {
    Context() {
        ZyrnSettings::Get()->vsync.exchange(false);
    }
    Frontend::WindowSDL window{640, 480, "zyrn swapchain bench"};
    Vulkan::Instance instance{window, -1, false, false};

    static Context& Get() {
        static Context context;
        return context;
    }
};

using namespace ZyrnBench;

void BM_SwapchainClass(benchmark::State& state) {
    Context& context = Context::Get();
    Vulkan::Swapchain swapchain{context.instance, context.window};
    const vk::Queue queue = context.instance.GetGraphicsQueue();
    FenceRing fences{context.instance.GetDevice(), swapchain.GetImageCount()};
    for (auto _ : state) {
        const vk::Fence fence = fences.Take(swapchain.GetFrameIndex());
        if (!swapchain.AcquireNextImage()) {
            state.SkipWithError("the swapchain went stale");
            break;
        }
        std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
        Submit(queue, swapchain.GetImageAcquiredSemaphore(), swapchain.GetPresentReadySemaphore(),
               fence);
        benchmark::DoNotOptimize(swapchain.Present());
    }
}

void BM_SwapchainBare(benchmark::State& state) {
    Context& context = Context::Get();
    RunBareFrames(state, context.instance, context.window);
}

// The presentation engine's own time dominates and varies with the machine's
// load: compare the medians of the repetitions.
BENCHMARK(BM_SwapchainClass)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SwapchainBare)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

// The overlay's two costs, each beside its baseline in the same run:
// - milliseconds per presented loading frame (acquire, clear, the loading
//   screen at 50 of 200 built and recorded, present, and the wait for it)
//   on a 1280 x 720 game window, beside bare acquire, clear and present
//   frames on a second window of that size on the same device; the ratio is
//   printed, target: at most 1.25; the same frame with the overlay hidden
//   shows what drawing the screen adds;
// - nanoseconds of a frame with nothing to draw: Visible() and Render's
//   early return, beside a steady-clock read and an atomic load, the least
//   such a frame costs; target: under 50 ns.
// Vsync is off. Needs an X server and the device:
// tests/support/with_xvfb.sh env VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json build/bench/overlay_bench
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "bare_swapchain.h"
#include "shim/window.h"
#include "shim/zyrn_overlay.h"
#include "shim/zyrn_overlay_renderer.h"
#include "shim/zyrn_settings.h"
#include "video_core/renderer_vulkan/vk_presenter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr s32 Width = 1280;
constexpr s32 Height = 720;

double loading_ms = 0.0;
double bare_ms = 0.0;

// Both windows and the presenter (with its device and the overlay on it)
// for the whole run.
struct Context {
    Context() {
        ZyrnSettings::Get()->vsync.exchange(false);
    }
    Frontend::WindowSDL window{Width, Height, "zyrn overlay bench"};
    Frontend::WindowSDL bare_window{Width, Height, "zyrn overlay bench (bare)"};
    Vulkan::Presenter presenter{window, nullptr};

    static Context& Get() {
        static Context context;
        return context;
    }
};

void BM_LoadingFrame(benchmark::State& state) {
    Context& context = Context::Get();
    ZyrnOverlay::SetLoading(true, 50, 200);
    // The first frame makes the font texture and the pipeline's first use.
    context.presenter.PresentLoadingFrame();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        context.presenter.PresentLoadingFrame();
    }
    const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
    loading_ms = elapsed.count() / static_cast<double>(std::max<u64>(state.iterations(), 1));
    ZyrnOverlay::SetLoading(false, 0, 0);
    state.counters["ms_per_frame"] = loading_ms;
}

// The same loading frame with the overlay hidden: what the frame costs
// without drawing the screen (its clear, present and wait).
void BM_LoadingFrameWithoutOverlay(benchmark::State& state) {
    Context& context = Context::Get();
    for (auto _ : state) {
        context.presenter.PresentLoadingFrame();
    }
}

void BM_BareClearFrame(benchmark::State& state) {
    Context& context = Context::Get();
    bare_ms = ZyrnBench::RunBareClearFrames(state, context.presenter.GetInstance(),
                                            context.bare_window);
    state.counters["ms_per_frame"] = bare_ms;
}

// A frame of the presenter's with nothing shown: nothing is recorded.
void BM_InvisibleFrame(benchmark::State& state) {
    (void)Context::Get();
    ZyrnSettings::Get()->show_fps.exchange(false);
    if (ZyrnOverlay::Visible()) {
        state.SkipWithError("the overlay shows something");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZyrnOverlay::Visible());
        ZyrnOverlay::Render(vk::CommandBuffer{}, vk::ImageView{}, vk::Extent2D{Width, Height});
    }
}

std::atomic<bool> flag{false};

void BM_ClockReadAndAtomicLoad(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Clock::now());
        benchmark::DoNotOptimize(flag.load());
    }
}

BENCHMARK(BM_LoadingFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_LoadingFrameWithoutOverlay)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_BareClearFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_InvisibleFrame);
BENCHMARK(BM_ClockReadAndAtomicLoad);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (loading_ms > 0.0 && bare_ms > 0.0) {
        std::printf("loading frame %.3f ms, bare acquire + clear + present %.3f ms: ratio %.2f "
                    "(target at most 1.25)\n",
                    loading_ms, bare_ms, loading_ms / bare_ms);
    }
    std::fflush(stdout);
    return 0;
}

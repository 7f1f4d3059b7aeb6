// CPU time per frame of the presenter's frame road, PrepareFrame of a 256x144
// display buffer from the texture cache and Present into the swapchain, beside
// the bare acquire, empty submission and present on a second window of the
// same size, in one run. Target: within 0.5 ms of the bare frame. Vsync is off.
// Needs an X server and the device: tests/support/with_xvfb.sh env
// VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json build/bench/presenter_bench
#include <benchmark/benchmark.h>

#include "bare_swapchain.h"
#include "shim/window.h"
#include "shim/zyrn_settings.h"
#include "video_core/renderer_vulkan/display_buffer_rig.h"
#include "video_core/renderer_vulkan/vk_presenter.h"

namespace {

constexpr u32 BufferWidth = 256;
constexpr u32 BufferHeight = 144;

// Both windows and the presenter (with its device) for the whole run.
struct Context {
    Context() {
        ZyrnSettings::Get()->vsync.exchange(false);
    }
    Frontend::WindowSDL window{640, 360, "zyrn presenter bench"};
    Frontend::WindowSDL bare_window{640, 360, "zyrn presenter bench (bare)"};
    Vulkan::Presenter presenter{window, nullptr};

    static Context& Get() {
        static Context context;
        return context;
    }
};

void BM_PresenterFrame(benchmark::State& state) {
    Context& context = Context::Get();
    ZyrnTest::DisplayBufferRig display{context.presenter};
    if (!display.Ready()) {
        state.SkipWithError("guest memory could not be mapped");
        return;
    }
    constexpr u64 Address = ZyrnTest::DisplayBufferRig::GuestStart;
    auto* const texels = reinterpret_cast<u32*>(Address);
    for (u32 i = 0; i < BufferWidth * BufferHeight; ++i) {
        texels[i] = 0xFF000000u | i;
    }
    const auto group = ZyrnTest::LinearBuffer(Libraries::VideoOut::PixelFormat::A8B8G8R8Srgb,
                                              BufferWidth, BufferHeight);
    for (auto _ : state) {
        context.presenter.Present(context.presenter.PrepareFrame(group, Address), false);
    }
}

void BM_BareFrame(benchmark::State& state) {
    Context& context = Context::Get();
    ZyrnBench::RunBareFrames(state, context.presenter.GetInstance(), context.bare_window);
}

// The presentation engine's own time varies with the machine's load: compare
// the medians of the repetitions.
BENCHMARK(BM_PresenterFrame)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BareFrame)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

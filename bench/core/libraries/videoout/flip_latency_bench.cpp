// Latency of one flip from sceVideoOutSubmitFlip's driver call to the return
// of the presenter's present (which ends with the swapchain's present), at a
// 480 Hz vblank, beside bare acquire, empty submission and present frames on
// a second window of the same size, in one run. Target: median latency less
// than one vblank period (2.08 ms) above the bare frame's median. Vsync off.
// Needs an X server and the device: tests/support/with_xvfb.sh env
// VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json build/bench/flip_latency_bench
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "bare_swapchain.h"
#include "core/libraries/gnmdriver/driver.h"
#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/renderer_host.h"
#include "shim/window.h"
#include "shim/zyrn_settings.h"
#include "video_core/renderer_vulkan/display_buffer_rig.h"
#include "video_core/renderer_vulkan/vk_presenter.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace Libraries::VideoOut;

constexpr u32 BufferWidth = 256;
constexpr u32 BufferHeight = 144;

// The process's renderer, noting when the present of each flip's frame
// returns. Only frames prepared for flips count: the vblank thread draws
// blank frames of its own while the port is still closed, and one of those
// presented after a flip was submitted is not that flip.
class TimedHost final : public RendererHost {
public:
    Vulkan::Frame* PrepareFrame(const BufferAttributeGroup& group, u64 address) override {
        Vulkan::Frame* const frame = RendererHost::PrepareFrame(group, address);
        std::scoped_lock lock{mutex};
        flip_frames.push_back(frame);
        return frame;
    }
    void Present(Vulkan::Frame* frame, bool is_reusing_frame) override {
        RendererHost::Present(frame, is_reusing_frame);
        {
            std::scoped_lock lock{mutex};
            // Flips are presented in the order they were prepared; a frame
            // in flight is not in the pool, so no blank frame shares it.
            if (flip_frames.empty() || flip_frames.front() != frame) {
                return;
            }
            flip_frames.pop_front();
            ++presents;
            last_present = Clock::now();
        }
        cv.notify_all();
    }
    // The time the present of the flip after `count` earlier ones returned.
    Clock::time_point WaitForPresent(u64 count) {
        std::unique_lock lock{mutex};
        cv.wait(lock, [&] { return presents > count; });
        return last_present;
    }
    u64 Presents() {
        std::scoped_lock lock{mutex};
        return presents;
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Vulkan::Frame*> flip_frames; // prepared, not yet presented
    u64 presents = 0;
    Clock::time_point last_present;
};

struct Context {
    Context() {
        setenv("ZYRN_VBLANK_HZ", "480", 1);
        ZyrnSettings::Get()->vsync.exchange(false);
        ::presenter = std::make_unique<Vulkan::Presenter>(window, nullptr);
    }
    // The presenter goes before the windows it draws on.
    ~Context() {
        ::presenter.reset();
    }
    Frontend::WindowSDL window{320, 180, "zyrn flip latency bench"};
    Frontend::WindowSDL bare_window{320, 180, "zyrn flip latency bench (bare)"};

    static Context& Get() {
        static Context context;
        return context;
    }
};

void BM_FlipToPresent(benchmark::State& state) {
    Context::Get();
    ZyrnTest::DisplayBufferRig display{*::presenter};
    if (!display.Ready()) {
        state.SkipWithError("guest memory could not be mapped");
        return;
    }
    constexpr u64 Address = ZyrnTest::DisplayBufferRig::GuestStart;
    auto* const texels = reinterpret_cast<u32*>(Address);
    std::fill_n(texels, BufferWidth * BufferHeight, 0xFF336699u);

    TimedHost host;
    VideoOutDriver driver{1920, 1080, host};
    VideoOutPort* const port = driver.GetPort(MainPortHandle);
    driver.Open(nullptr);
    void* addresses[] = {reinterpret_cast<void*>(Address)};
    const BufferAttribute attribute{PixelFormat::A8B8G8R8Srgb, TilingMode::Linear, 0,
                                    BufferWidth, BufferHeight, BufferWidth, 0, 0, 0};
    if (driver.RegisterBuffers(port, 0, addresses, 1, &attribute) != 0) {
        state.SkipWithError("the display buffer was refused");
        return;
    }
    // The caches' start-up work on the device (the buffer cache's page-table
    // fill: seconds on lavapipe) and the first frame's one-time costs would
    // otherwise land in the first timed flip.
    ::presenter->GetDrawScheduler().Finish();
    s64 flip_arg = 0;
    driver.SubmitFlip(port, 0, flip_arg++, false);
    host.WaitForPresent(0);

    std::vector<double> latencies_ms;
    for (auto _ : state) {
        const u64 presents = host.Presents();
        const Clock::time_point submitted = Clock::now();
        driver.SubmitFlip(port, 0, flip_arg++, false);
        const Clock::time_point shown = host.WaitForPresent(presents);
        const std::chrono::duration<double> latency = shown - submitted;
        state.SetIterationTime(latency.count());
        latencies_ms.push_back(latency.count() * 1e3);
    }
    std::ranges::sort(latencies_ms);
    if (!latencies_ms.empty()) {
        state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
        state.counters["p99_ms"] = latencies_ms[latencies_ms.size() * 99 / 100];
    }
}

void BM_BareFrame(benchmark::State& state) {
    Context& context = Context::Get();
    ZyrnBench::RunBareFrames(state, ::presenter->GetInstance(), context.bare_window);
}

// The presentation engine's own time varies with the machine's load: compare
// the medians of the repetitions.
BENCHMARK(BM_FlipToPresent)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BareFrame)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

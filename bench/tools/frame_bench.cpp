// Milliseconds per frame through the whole road: the frame scene at 320 x 180
// built through the driver's functions, submitted and flipped in one call,
// until video out raises the flip event, with a 480 Hz vblank and a 320 x 180
// game window; beside bare acquire, clear and present frames of the same size
// on a second window, in one run. The ratio of the two is printed; target:
// under 4. Vsync off in both.
// Needs an X server and the device: tests/support/with_xvfb.sh env
// VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json build/bench/frame_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "bare_swapchain.h"
#include "engine_state.h"
#include "frame_commands.h"
#include "guest_memory.h"
#include "shim/window.h"
#include "shim/zyrn_settings.h"
#include "shim/zyrngpu.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace {

using namespace StandinEngine::FrameCommands;
using Clock = std::chrono::steady_clock;

constexpr u32 Width = 320;
constexpr u32 Height = 180;
constexpr u64 GuestBytes = 64ull << 20;
constexpr u32 SdkVersion = 0x05050001;

// Milliseconds per frame of each benchmark's last run, for the ratio.
double road_ms = 0.0;
double bare_ms = 0.0;

// The library as the engine starts it, with the scene loaded and two
// display buffers registered; the bare window beside it.
struct Context {
    Context() {
        setenv("ZYRN_VBLANK_HZ", "480", 1);
        setenv("ZYRN_ASYNC_SHADERS", "0", 0);
        ZyrnSettings::Get()->vsync.exchange(false);
        ready = StandinEngine::MapGuest(StandinEngine::GuestBase, GuestBytes, true);
        if (!ready) {
            return;
        }
        StandinEngine::InstallFaultHandler();
        const zyrngpu_init_info info{"zyrn frame bench", "CUSA10000", nullptr, SdkVersion, 0,
                                     Width, Height};
        zyrngpu_init(&info);
        zyrngpu_register_kernel();
        // Resolved once the library registered its functions.
        driver.emplace();
        video.emplace();
        if (const StandinEngine::GpuHooks hooks = StandinEngine::Hooks(); hooks.map != nullptr) {
            hooks.map(Commands, GpuMappedEnd - Commands);
        }
        const std::optional<Json> json = ReadScene(ZYRN_FRAME_SCENE);
        if (!json) {
            ready = false;
            return;
        }
        scene = Scene{*json, Width, Height};
        LoadSceneResources(scene.json);
        BufferAttribute attribute{};
        video->set_attribute(&attribute, A8R8G8B8Srgb, TilingLinear, 0, Width, Height, Width);
        void* const buffers[] = {reinterpret_cast<void*>(DisplayBuffers),
                                 reinterpret_cast<void*>(DisplayBuffers + DisplayBufferStride)};
        ready = video->open(0, 0, 0, nullptr) == VideoOutHandle &&
                video->register_buffers(VideoOutHandle, 0, buffers, 2, &attribute) >= 0 &&
                video->create_queue(&queue, "frame bench flips") == 0 &&
                video->add_flip_event(queue, VideoOutHandle, nullptr) == 0;
        bare_window = std::make_unique<Frontend::WindowSDL>(Width, Height, "zyrn frame bench (bare)");
        bare_instance = std::make_unique<Vulkan::Instance>(*bare_window, 0, false, false);
    }

    static Context& Get() {
        static Context context;
        return context;
    }

    // Builds frame `n` into buffer n % 2, submits and flips it, and waits for
    // its flip event; false when a call refused or no event came.
    bool Frame(s64 n) {
        const u64 slot = static_cast<u64>(n % 2);
        CommandWriter cb{Commands + slot * CommandBytes};
        if (!BuildFrame(cb, *driver, scene, scene.json["frames"][0],
                        DisplayBuffers + slot * DisplayBufferStride, Geometry + slot * 0x1'0000)) {
            return false;
        }
        ReserveFlipRequest(cb);
        u32* dcb[] = {cb.Begin()};
        u32 bytes[] = {cb.Dwords() * 4};
        if (driver->submit_and_flip(1, dcb, bytes, nullptr, nullptr, VideoOutHandle,
                                   static_cast<u32>(slot), FlipModeVsync, n) != 0 ||
            driver->submit_done() != 0) {
            return false;
        }
        StandinEngine::GameEvent event{};
        int count = 0;
        // Pinned to one core, lavapipe's share of a frame alone takes seconds.
        u32 timeout_us = 60'000'000;
        s64 data = -1;
        return video->wait_queue(queue, &event, 1, &count, &timeout_us) == 0 && count == 1 &&
               video->event_data(&event, &data) == 0 && data == n;
    }

    bool ready = false;
    std::optional<DriverCalls> driver;
    std::optional<VideoOutCalls> video;
    Scene scene;
    s64 queue = 0;
    std::unique_ptr<Frontend::WindowSDL> bare_window;
    std::unique_ptr<Vulkan::Instance> bare_instance;
};

void BM_FrameRoad(benchmark::State& state) {
    Context& context = Context::Get();
    if (!context.ready) {
        state.SkipWithError("the library, the scene or video out could not be set up");
        return;
    }
    // The first frame into each buffer builds the pipelines and that
    // buffer's images in the caches.
    static s64 n = 0;
    for (s64 warm = 0; warm < 2 && n < 2; ++warm) {
        if (!context.Frame(n++)) {
            state.SkipWithError("a first frame was not flipped");
            return;
        }
    }
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        if (!context.Frame(n++)) {
            state.SkipWithError("a frame was not flipped");
            return;
        }
    }
    const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
    road_ms = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["ms_per_frame"] = road_ms;
}

void BM_BareClearFrame(benchmark::State& state) {
    Context& context = Context::Get();
    if (!context.ready) {
        state.SkipWithError("the library, the scene or video out could not be set up");
        return;
    }
    bare_ms = ZyrnBench::RunBareClearFrames(state, *context.bare_instance, *context.bare_window);
    state.counters["ms_per_frame"] = bare_ms;
}

BENCHMARK(BM_FrameRoad)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BareClearFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (road_ms > 0.0 && bare_ms > 0.0) {
        std::printf("frame road %.3f ms, bare acquire + clear + present %.3f ms: ratio %.2f "
                    "(target under 4)\n",
                    road_ms, bare_ms, road_ms / bare_ms);
    }
    std::fflush(stdout);
    // The library's threads run until the process ends, as under the engine.
    std::_Exit(0);
}

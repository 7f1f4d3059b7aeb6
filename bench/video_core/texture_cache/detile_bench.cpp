// Detiling guest surfaces on the CPU and with the GPU tile manager beside a
// memcpy of the same bytes. The GPU runs on the automatically chosen Vulkan
// device (lavapipe: set VK_ICD_FILENAMES), each iteration recording one
// detile, submitting it and waiting; the first-use variant builds a new tile
// manager each time, so its pipeline is created inside the measurement.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tile/cpu_tiling.h"
#include "tile/surface.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/tile_manager.h"

namespace {

using AmdGpu::TileMode;

// 16 MiB and 64 MiB of each kind.
constexpr auto Mode(TileMode mode) {
    // The surface table holds the mode as a plain number, so the enumerator is converted here.
    return static_cast<u32>(mode);
}

// 3D textures of 16 slices for the thick mode.
const TileTool::Surface Surfaces[] = {
    {Mode(TileMode::Thin2DThin), 32, 2048, 2048, 2048},
    {Mode(TileMode::Thin2DThin), 32, 4096, 4096, 4096},
    {Mode(TileMode::Thin1DThin), 8, 4096, 4096, 4096},
    {Mode(TileMode::Thin1DThin), 8, 8192, 8192, 8192},
    {Mode(TileMode::Thick2DThick), 128, 256, 256, 256, 16, 1, 1, 1, false, false, true},
    {Mode(TileMode::Thick2DThick), 128, 512, 512, 512, 16, 1, 1, 1, false, false, true},
};

// Turns a table entry into the image description that the CPU, memcpy and GPU benchmarks all start
// from. If DescribeSurface yields no description, value() throws and the text in error is not
// shown.
VideoCore::ImageInfo Describe(const TileTool::Surface& surface) {
    std::string error;
    return TileTool::DescribeSurface(surface, error).value();
}

void SetLabel(benchmark::State& state, const VideoCore::ImageInfo& info) {
    // The shift turns bytes into whole MiB: 16,777,216 >> 20 is 16. Throughput counts guest bytes
    // in every variant, so rates for the same surface can be compared directly.
    state.SetLabel(fmt::format("{} {}-bit {} MiB", AmdGpu::NameOf(info.tile_mode),
                               info.bits_per_block, info.guest_size >> 20));
    state.SetBytesProcessed(static_cast<s64>(state.iterations()) * info.guest_size);
}

void BM_DetileCpu(benchmark::State& state) {
    const VideoCore::ImageInfo info = Describe(Surfaces[state.range(0)]);
    const TileTool::Tiling tiling = TileTool::TilingOf(info);
    // Filling both vectors before the loop keeps first-touch page faults out of the timing.
    std::vector<u8> guest(info.guest_size, 0x5a);
    std::vector<u8> linear(info.guest_size);
    for (auto _ : state) {
        TileTool::Detile(tiling, guest, linear);
        benchmark::DoNotOptimize(linear.data());
        benchmark::ClobberMemory();
    }
    SetLabel(state, info);
}
// DenseRange includes its upper bound, hence the minus one: six surfaces give indices 0 to 5.
BENCHMARK(BM_DetileCpu)->DenseRange(0, std::size(Surfaces) - 1)->Unit(benchmark::kMillisecond);

void BM_DetileMemcpy(benchmark::State& state) {
    const VideoCore::ImageInfo info = Describe(Surfaces[state.range(0)]);
    std::vector<u8> guest(info.guest_size, 0x5a);
    std::vector<u8> linear(info.guest_size);
    for (auto _ : state) {
        std::memcpy(linear.data(), guest.data(), guest.size());
        benchmark::DoNotOptimize(linear.data());
        benchmark::ClobberMemory();
    }
    SetLabel(state, info);
}
BENCHMARK(BM_DetileMemcpy)->DenseRange(0, std::size(Surfaces) - 1)->Unit(benchmark::kMillisecond);

// One device for every GPU benchmark of the run.
struct Gpu {
    static constexpr u64 StreamBytes = 1_MiB;

    Vulkan::Instance instance{-1, false};
    // Passing false keeps the recorder thread off, so commands are recorded directly on the
    // benchmark thread.
    Vulkan::Scheduler scheduler{instance, false};
    Vulkan::Runtime runtime{instance, scheduler};
    VideoCore::StreamBuffer stream{instance, scheduler, VideoCore::MemoryType::Stream, StreamBytes};

    static Gpu& Get() {
        static Gpu gpu;
        return gpu;
    }
};

// Shared body of both GPU benchmarks. The input buffer and the first manager are made before the
// loop; with first_use set, each iteration replaces the manager before detiling, otherwise the
// first one serves the whole run.
void DetileGpu(benchmark::State& state, bool first_use) {
    const VideoCore::ImageInfo info = Describe(Surfaces[state.range(0)]);
    Gpu& gpu = Gpu::Get();
    const VideoCore::Buffer input{gpu.instance, 0, info.guest_size,
                                  VideoCore::MemoryType::DeviceLocal, "detile input"};
    auto manager = std::make_unique<VideoCore::TileManager>(gpu.instance, gpu.scheduler,
                                                            gpu.runtime, gpu.stream);
    // Requests the pipeline ahead of the loop, so that without first_use its creation is not
    // timed. With first_use this manager is dropped in the first iteration and the request has no
    // bearing on its successors.
    manager->GetTilingPipeline(info, false);
    for (auto _ : state) {
        if (first_use) {
            // The new manager is constructed before the assignment destroys the old one, and both
            // costs are timed. The Finish of the previous iteration has already waited for the
            // work that used the old one.
            manager = std::make_unique<VideoCore::TileManager>(gpu.instance, gpu.scheduler,
                                                               gpu.runtime, gpu.stream);
        }
        const auto [linear, offset] = manager->DetileImage(&input, 0, info);
        if (linear == nullptr) {
            state.SkipWithError("the tile manager refused the surface");
            // SkipWithError does not leave a range-based loop by itself, so the break is needed.
            break;
        }
        gpu.runtime.FlushBarriers();
        // Waiting here makes each iteration cover the device's work and not just its recording.
        gpu.scheduler.Finish();
    }
    // Runs once after the loop, so its cost stays out of the measurement.
    gpu.runtime.TickFrame();
    SetLabel(state, info);
}

void BM_DetileGpu(benchmark::State& state) {
    DetileGpu(state, false);
}
// Wall-clock time is used because the benchmark thread's CPU time would leave out the wait for the
// device.
BENCHMARK(BM_DetileGpu)
    ->DenseRange(0, std::size(Surfaces) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DetileGpuFirstUse(benchmark::State& state) {
    DetileGpu(state, true);
}
BENCHMARK(BM_DetileGpuFirstUse)
    ->DenseRange(0, std::size(Surfaces) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

// Upload and download throughput through the runtime's staging pool, beside
// a memcpy of the same size. Run with VK_ICD_FILENAMES selecting the device
// (lavapipe: /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using VideoCore::MemoryType;

// Times copies of host bytes into a device-local buffer and back through staging memory, beside a
// plain memcpy. Both transfer benchmarks share one Context and go through the same steps: request
// staging space, record the copy, flush barriers, finish the scheduler, then tick the runtime's
// frame. They differ in where the host touches the mapping: an upload writes it before the copy is
// recorded, a download reads it only after Finish. This constant sizes the shared device buffer,
// so it must be at least the largest size registered at the end.
constexpr u64 MaxTransferBytes = 16_MiB;

// One device, scheduler and runtime for the whole run, without validation.
struct Context {
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, true};
    Vulkan::Runtime runtime{instance, scheduler};
    VideoCore::Buffer device{instance, 0, MaxTransferBytes, MemoryType::DeviceLocal, "bench"};

    // Built on the first call, so a run filtered to BM_Memcpy creates no device. Members are
    // constructed in declaration order, which the later ones rely on for their references to
    // instance and scheduler.
    static Context& Get() {
        static Context context;
        return context;
    }
};

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<s64>(state.iterations()) * state.range(0));
}

void BM_Memcpy(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    // Both vectors are written here, so the first touch of their pages is not timed.
    std::vector<u8> src(size, 1);
    std::vector<u8> dst(size);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), size);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

// Host bytes into staging space, then a copy into a device-local buffer.
void BM_UploadThroughStaging(benchmark::State& state) {
    Context& context = Context::Get();
    const auto size = static_cast<u64>(state.range(0));
    std::vector<u8> src(size, 1);
    for (auto _ : state) {
        const auto ref = context.runtime.staging.Request(size, MemoryType::HostUncached);
        std::memcpy(ref.mapped, src.data(), size);
        // Must follow the memcpy and precede the submission: in non-coherent memory the device
        // could otherwise read old bytes.
        ref.buffer->Flush(ref.offset, size);
        const vk::BufferCopy region{ref.offset, 0, size};
        context.runtime.CopyBuffer(ref.buffer, &context.device, {&region, 1});
        context.runtime.FlushBarriers();
        context.scheduler.Finish();
        context.runtime.TickFrame();
    }
    SetBytes(state);
}

// A device-local buffer copied into staging space, then read by the host.
void BM_DownloadThroughStaging(benchmark::State& state) {
    Context& context = Context::Get();
    const auto size = static_cast<u64>(state.range(0));
    std::vector<u8> dst(size);
    for (auto _ : state) {
        const auto ref = context.runtime.staging.Request(size, MemoryType::HostCached);
        const vk::BufferCopy region{0, ref.offset, size};
        context.runtime.CopyBuffer(&context.device, ref.buffer, {&region, 1});
        context.runtime.FlushBarriers();
        // Waiting for the device does not by itself make its writes visible to the host, so this
        // barrier is recorded behind the copy, in the same command stream.
        context.scheduler.Record([](vk::CommandBuffer cmdbuf) {
            const vk::MemoryBarrier2 to_host{
                vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
                vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &to_host});
        });
        context.scheduler.Finish();
        // Discards stale host cache lines, so it belongs after Finish and before the memcpy.
        ref.buffer->Invalidate(ref.offset, size);
        std::memcpy(dst.data(), ref.mapped, size);
        benchmark::DoNotOptimize(dst.data());
        context.runtime.TickFrame();
    }
    SetBytes(state);
}

// Rates use wall-clock time, since much of a transfer runs outside the benchmark thread, whose CPU
// time would miss it.
BENCHMARK(BM_Memcpy)->Arg(64_KiB)->Arg(1_MiB)->Arg(16_MiB)->UseRealTime();
BENCHMARK(BM_UploadThroughStaging)->Arg(64_KiB)->Arg(1_MiB)->Arg(16_MiB)->UseRealTime();
BENCHMARK(BM_DownloadThroughStaging)->Arg(64_KiB)->Arg(1_MiB)->Arg(16_MiB)->UseRealTime();

} // namespace

// Command-processor throughput: register-write packets through the graphics
// ring with no rasterizer attached, from submission until the thread reports
// the GPU idle, beside a plain copy of the same buffer.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <time.h>

#include <benchmark/benchmark.h>

#include "common/singleton.h"
#include "common/zyrn_stats.h"
#include "core/platform.h"
#include "video_core/amdgpu/liverpool.h"

namespace {

using AmdGpu::PM4ItOpcode;

constexpr u32 PacketsPerBuffer = 200'000;

constexpr u32 Packet3(PM4ItOpcode opcode, u32 count) {
    return (3u << 30) | ((count & 0x3FFF) << 16) | (static_cast<u32>(opcode) << 8);
}

// Context and SH register writes of one to four values, as a frame sets state.
std::vector<u32> MakeBuffer() {
    std::vector<u32> dwords;
    for (u32 i = 0; i < PacketsPerBuffer; ++i) {
        const u32 values = 1 + i % 4;
        const bool context = i % 3 != 0;
        dwords.push_back(Packet3(context ? PM4ItOpcode::SetContextReg : PM4ItOpcode::SetShReg,
                                 values));
        dwords.push_back(context ? (i * 7) % 0x300 : 0x4C + (i % 16));
        for (u32 v = 0; v < values; ++v) {
            dwords.push_back(i + v);
        }
    }
    return dwords;
}

void BM_GraphicsRingRegisterPackets(benchmark::State& state) {
    const std::vector<u32> buffer = MakeBuffer();
    AmdGpu::Liverpool liverpool;
    // Sleep until the end-of-pass interrupt instead of competing for a core.
    std::atomic<u32> passes{0};
    auto* irqs = Common::Singleton<Platform::IrqController>::Instance();
    irqs->Register(
        Platform::InterruptId::GpuIdle,
        [&passes](Platform::InterruptId) {
            passes.fetch_add(1);
            passes.notify_all();
        },
        &passes);
    // The machine may be shared: also report the rate per second of the
    // command-processor thread's own CPU time.
    while (liverpool.GetWorkerTid() == 0) {
        std::this_thread::yield();
    }
    const auto thread_seconds = [] {
        timespec now{};
        clock_gettime(static_cast<clockid_t>(ZyrnStats::gpu_thread_clock.load()), &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    };
    const double cpu_start = thread_seconds();
    for (auto _ : state) {
        liverpool.SubmitGfx(buffer, {});
        while (!liverpool.IsGpuIdle()) {
            const u32 seen = passes.load();
            if (liverpool.IsGpuIdle()) {
                break;
            }
            passes.wait(seen);
        }
    }
    state.counters["packets_per_cp_cpu_second"] =
        static_cast<double>(state.iterations()) * PacketsPerBuffer /
        (thread_seconds() - cpu_start);
    irqs->Unregister(Platform::InterruptId::GpuIdle, &passes);
    state.SetItemsProcessed(state.iterations() * PacketsPerBuffer);
    state.SetBytesProcessed(state.iterations() * buffer.size() * sizeof(u32));
}
BENCHMARK(BM_GraphicsRingRegisterPackets)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MemcpyGraphicsRingBuffer(benchmark::State& state) {
    const std::vector<u32> buffer = MakeBuffer();
    std::vector<u32> copy(buffer.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), buffer.data(), buffer.size() * sizeof(u32));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * PacketsPerBuffer);
    state.SetBytesProcessed(state.iterations() * buffer.size() * sizeof(u32));
}
BENCHMARK(BM_MemcpyGraphicsRingBuffer)->Unit(benchmark::kMillisecond);

} // namespace

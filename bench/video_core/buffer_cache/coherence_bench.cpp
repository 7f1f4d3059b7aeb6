// CPU-GPU coherence on the buffer cache, with real faults: a game thread's
// read of a read-watched page the GPU wrote (the fault, ReadMemory handing
// the work to the command processor, the download of the 512 KiB window
// around it, the retried read), beside a memcpy of 512 KiB and a bare
// mprotect + signal round trip in the same run; and one fault-buffer pass
// over 1023 faulted pages (the parser dispatch, the wait for it, and the
// callback's ObtainBuffer calls on pages already resident). Reported without
// a target: lavapipe's GPU timing says little of a real GPU's. Run with
// ZYRN_READBACKS=2 (read watches) and VK_ICD_FILENAMES selecting the device
// (lavapipe: /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "buffer_cache_rasterizer.h"
#include "common/emulator_settings.h"
#include "engine_state.h"
#include "guest_memory.h"
#include "support/bare_fault_round_trip.h"

namespace {

constexpr u64 GuestStart = StandinEngine::GuestBase;
constexpr u64 GuestBytes = 80_MiB;
constexpr u64 WindowBytes = VideoCore::BufferCache::ReadbackWindowBytes;
constexpr u64 FaultedPagesAt = GuestStart + 8_MiB;
constexpr u32 FaultedPages = 1023;
constexpr u32 FillWord = 0x5eed1e55;

// One guest window, fault forwarding and buffer-cache rasterizer for the
// whole run, without validation. The rasterizer is built on a thread of its
// own: the benchmark's thread then faults as a game thread does.
struct Context {
    bool mapped = StandinEngine::MapGuest(GuestStart, GuestBytes, true);
    std::unique_ptr<StandinEngine::BufferCacheRasterizer> rasterizer;

    Context() {
        if (!mapped) {
            return;
        }
        StandinEngine::InstallFaultHandler();
        std::thread{[this] {
            rasterizer = std::make_unique<StandinEngine::BufferCacheRasterizer>();
        }}.join();
        rasterizer->RegisterMemory(GuestStart, GuestBytes);
        rasterizer->MapMemory(GuestStart, GuestBytes);
    }

    static Context& Get() {
        static Context context;
        return context;
    }
};

// Skips the benchmark unless guest memory is there and read watches are on.
bool Ready(benchmark::State& state, const Context& context) {
    if (!context.mapped) {
        state.SkipWithError("cannot map guest memory");
        return false;
    }
    if (EmulatorSettingsImpl::GetReadbacksMode() != 2) {
        state.SkipWithError("run with ZYRN_READBACKS=2");
        return false;
    }
    return true;
}

void BM_Memcpy512KiB(benchmark::State& state) {
    Context& context = Context::Get();
    if (!Ready(state, context)) {
        return;
    }
    std::vector<u8> destination(WindowBytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), reinterpret_cast<const void*>(GuestStart), WindowBytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * WindowBytes));
}
BENCHMARK(BM_Memcpy512KiB);

void BM_BareProtectFaultRoundTrip(benchmark::State& state) {
    Context& context = Context::Get();
    if (!Ready(state, context)) {
        return;
    }
    // A page no cache watches.
    ZyrnBench::BareFaultRoundTrips(state, GuestStart + GuestBytes - 4_KiB);
}
BENCHMARK(BM_BareProtectFaultRoundTrip);

// Each iteration, untimed: the GPU fills a 512 KiB-aligned window, which
// leaves its pages read-watched. Timed: the read and all it sets off.
void BM_ReadFaultDownload(benchmark::State& state) {
    Context& context = Context::Get();
    if (!Ready(state, context)) {
        return;
    }
    VideoCore::BufferCache& cache = context.rasterizer->GetBufferCache();
    Vulkan::Scheduler& scheduler = context.rasterizer->GetDrawScheduler();
    const u64 window = GuestStart + 2_MiB;
    const u64 faults = context.rasterizer->ReadFaults();
    u64 seen = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto [arena, offset] = cache.ObtainBuffer(window, WindowBytes, true, false);
        context.rasterizer->GetRuntime().FillBuffer(arena, offset, WindowBytes, FillWord);
        scheduler.Finish();
        state.ResumeTiming();
        seen = *reinterpret_cast<volatile u64*>(window + 104);
    }
    const u64 expected = u64{FillWord} << 32 | FillWord;
    if (seen != expected ||
        context.rasterizer->ReadFaults() - faults != static_cast<u64>(state.iterations())) {
        state.SkipWithError("a read did not fault once and see the GPU's bytes");
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * WindowBytes));
}
BENCHMARK(BM_ReadFaultDownload)->UseRealTime();

// Each iteration, untimed: the fault bits of 1023 consecutive sparse pages
// are set, as shaders would. Timed: the pass that makes them resident.
void BM_ParseFaults1023(benchmark::State& state) {
    Context& context = Context::Get();
    if (!Ready(state, context)) {
        return;
    }
    VideoCore::BufferCache& cache = context.rasterizer->GetBufferCache();
    Vulkan::Scheduler& scheduler = context.rasterizer->GetDrawScheduler();
    const u64 first_page = FaultedPagesAt >> cache.SparsePageBits();
    if (first_page % 32 != 0 ||
        FaultedPagesAt + (u64{FaultedPages} << cache.SparsePageBits()) > GuestStart + GuestBytes) {
        state.SkipWithError("the faulted pages do not fit the guest window");
        return;
    }
    const vk::Buffer fault_buffer = cache.FaultBuffer().Handle();
    for (auto _ : state) {
        state.PauseTiming();
        scheduler.Record([fault_buffer, first_page](vk::CommandBuffer cmdbuf) {
            constexpr u32 FullWords = FaultedPages / 32;
            constexpr u32 LastWord = (1u << (FaultedPages % 32)) - 1;
            cmdbuf.fillBuffer(fault_buffer, first_page / 8, FullWords * 4, ~u32{0});
            cmdbuf.updateBuffer(fault_buffer, first_page / 8 + FullWords * 4, 4, &LastWord);
            const vk::BufferMemoryBarrier2 barrier{
                vk::PipelineStageFlagBits2::eTransfer,     vk::AccessFlagBits2::eTransferWrite,
                vk::PipelineStageFlagBits2::eAllCommands,
                vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite,
                VK_QUEUE_FAMILY_IGNORED,                   VK_QUEUE_FAMILY_IGNORED,
                fault_buffer,                              0,
                VK_WHOLE_SIZE};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, barrier, {}});
        });
        state.ResumeTiming();
        cache.ProcessFaultBuffer();
        scheduler.Finish();
        scheduler.PopPendingOperations();
    }
    u64 resident = 0;
    for (const auto& range : cache.ResidentRanges()) {
        if (range.first_page >= first_page && range.end_page <= first_page + FaultedPages) {
            resident += range.end_page - range.first_page;
        }
    }
    if (resident != FaultedPages) {
        state.SkipWithError("the faulted pages did not become resident");
    }
}
BENCHMARK(BM_ParseFaults1023)->UseRealTime();

} // namespace

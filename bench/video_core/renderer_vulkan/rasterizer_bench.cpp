// The rasterizer's hot memory paths: the mapped-range query (nested inside
// a held read side, and as the outermost acquisition) beside a mutex lock
// and unlock; the CPU road of a fill beside memset of the same bytes; and a
// 4 KiB constant-ring allocation with its copy and flush beside memcpy of
// 4 KiB, into a cached buffer and into a ring as large as the constant ring.
// Run with VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/mutex_baseline.h"

#include "engine_state.h"
#include "guest_memory.h"
#include "video_core/renderer_vulkan/vk_constant_ring.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_mapped_ranges.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace {

constexpr u64 GuestStart = StandinEngine::GuestBase;
constexpr u64 GuestBytes = 16_MiB;
constexpr u64 RingCopyBytes = 4_KiB;
constexpr int MappedIntervals = 64;

// One device and rasterizer for the whole run, without validation, over
// guest memory the engine's map hook handed it.
struct Context {
    bool mapped = StandinEngine::MapGuest(GuestStart, GuestBytes, true);
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, true};
    Vulkan::Runtime runtime{instance, scheduler};
    Vulkan::VulkanRasterizer rasterizer{instance, scheduler, runtime, nullptr};
    Vulkan::ConstantRing ring{instance, scheduler};

    Context() {
        StandinEngine::Hooks().map(GuestStart, GuestBytes);
    }
    static Context& Get() {
        static Context context;
        return context;
    }
};

// Intervals apart from each other, as separate mappings leave them.
void MapIntervals(Vulkan::MappedRanges& ranges) {
    for (int i = 0; i < MappedIntervals; ++i) {
        ranges.Map(GuestStart + u64(i) * 2_MiB, 1_MiB);
    }
}

void BM_IsMappedNested(benchmark::State& state) {
    Vulkan::MappedRanges ranges;
    MapIntervals(ranges);
    ranges.LockShared();
    u64 i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ranges.Contains(GuestStart + (i++ % MappedIntervals) * 2_MiB, 64));
    }
    ranges.UnlockShared();
}
BENCHMARK(BM_IsMappedNested);

void BM_IsMappedOutermost(benchmark::State& state) {
    Vulkan::MappedRanges ranges;
    MapIntervals(ranges);
    u64 i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ranges.Contains(GuestStart + (i++ % MappedIntervals) * 2_MiB, 64));
    }
}
BENCHMARK(BM_IsMappedOutermost);

BENCHMARK(ZyrnBench::BM_MutexLockUnlock);

void SetBytes(benchmark::State& state, u64 bytes) {
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * bytes));
}

// Guest memory the GPU never wrote: the words are stored on the calling thread.
void BM_FillCpuRoad(benchmark::State& state) {
    Context& context = Context::Get();
    const auto size = static_cast<u32>(state.range(0));
    u32 value = 0;
    for (auto _ : state) {
        context.rasterizer.FillBuffer(GuestStart, size, ++value, false);
        benchmark::ClobberMemory();
    }
    SetBytes(state, size);
}
BENCHMARK(BM_FillCpuRoad)->Arg(256)->Arg(64 << 10)->Arg(1 << 20);

void BM_Memset(benchmark::State& state) {
    Context::Get();
    const auto size = static_cast<std::size_t>(state.range(0));
    int value = 0;
    for (auto _ : state) {
        std::memset(reinterpret_cast<void*>(GuestStart), ++value & 0xFF, size);
        benchmark::ClobberMemory();
    }
    SetBytes(state, size);
}
BENCHMARK(BM_Memset)->Arg(256)->Arg(64 << 10)->Arg(1 << 20);

// Allocation, copy and flush of the bytes. Every 1024 packets, outside the
// timing, the "draw thread" notes its use and the GPU gets a submission, so
// laps are reclaimed (inside Allocate) as in a game.
void BM_ConstantRingAllocate(benchmark::State& state) {
    Context& context = Context::Get();
    std::vector<u8> constants(RingCopyBytes, 7);
    u64 packets = 0;
    for (auto _ : state) {
        const std::optional<u64> offset = context.ring.Allocate(RingCopyBytes);
        if (!offset) {
            state.SkipWithError("the ring ran full");
            break;
        }
        std::memcpy(context.ring.Mapped() + *offset, constants.data(), RingCopyBytes);
        context.ring.GetBuffer().Flush(*offset, RingCopyBytes);
        if (++packets % 1024 == 0) {
            state.PauseTiming();
            context.ring.NoteUse(context.ring.WritePosition());
            context.scheduler.Finish();
            state.ResumeTiming();
        }
    }
    SetBytes(state, RingCopyBytes);
}
BENCHMARK(BM_ConstantRingAllocate);

void BM_Memcpy4KiB(benchmark::State& state) {
    std::vector<u8> src(RingCopyBytes, 7);
    std::vector<u8> dst(RingCopyBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), RingCopyBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    SetBytes(state, RingCopyBytes);
}
BENCHMARK(BM_Memcpy4KiB);

// The same copy into a ring of the constant ring's size at advancing offsets,
// as the ring's allocations write it: the floor for lines that are not cached.
void BM_Memcpy4KiBRing(benchmark::State& state) {
    std::vector<u8> src(RingCopyBytes, 7);
    std::vector<u8> ring(Vulkan::ConstantRing::RingBytes);
    u64 offset = 0;
    for (auto _ : state) {
        std::memcpy(ring.data() + offset, src.data(), RingCopyBytes);
        benchmark::DoNotOptimize(ring.data());
        benchmark::ClobberMemory();
        offset = (offset + RingCopyBytes) % ring.size();
    }
    SetBytes(state, RingCopyBytes);
}
BENCHMARK(BM_Memcpy4KiBRing);

} // namespace

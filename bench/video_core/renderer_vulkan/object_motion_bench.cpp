// The index-range cache of object motion on one indexed draw: a hit (the
// range validated this frame; target under 100 ns) and a miss (the range
// rescanned and rehashed; target within 1.5 times the baseline), beside
// the baseline of XXH3 plus a min/max scan over the same index bytes.
#include <algorithm>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include "engine_state.h"
#include "guest_memory.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"

namespace {

namespace Reg = Vulkan::Reg;

constexpr u64 GuestStart = StandinEngine::GuestBase;
constexpr u64 GuestBytes = 1_MiB;
constexpr u64 ConstantAddress = GuestStart + 0x1000;
constexpr u64 IndexAddress = GuestStart + 0x10000;
constexpr u32 IndexCount = 3000; // a mesh of 1000 triangles, 16-bit indices

// A draw that always reaches the range step: its 640-byte constant buffer
// marks it as prepared without the change test.
struct Context {
    bool mapped = StandinEngine::MapGuest(GuestStart, GuestBytes, true);
    std::unique_ptr<AmdGpu::Regs> regs = std::make_unique<AmdGpu::Regs>();
    Shader::Info vertex{};
    Vulkan::ObjectMotion tracker;

    Context() {
        auto* indices = reinterpret_cast<u16*>(IndexAddress);
        for (u32 i = 0; i < IndexCount; ++i) {
            indices[i] = static_cast<u16>((i * 7919) % 2000);
        }
        AmdGpu::Buffer sharp{};
        sharp.base_address = ConstantAddress;
        sharp.stride = 16;
        sharp.num_records = 40;
        Shader::BufferResource resource{};
        std::memcpy(resource.sharp_dwords.data(), &sharp, sizeof(sharp));
        resource.kind = Shader::BufferKind::Guest;
        static_cast<void>(vertex.buffers.push_back(resource)); // the first of 40 slots
        vertex.pgm_hash = 0xBEEF;
        auto& r = regs->reg_array;
        r[Reg::VgtDmaBase] = static_cast<u32>(IndexAddress);
        r[Reg::VgtDmaBaseHi] = static_cast<u32>(IndexAddress >> 32);
        r[Reg::VgtNumIndices] = IndexCount;
        r[Reg::VgtNumInstances] = 1;
    }

    u32 Select() {
        return Vulkan::Motion::SelectDraw(tracker, {.regs = *regs,
                                                    .vertex = vertex,
                                                    .vertex_offset = 0,
                                                    .first_instance = 0,
                                                    .position_address = GuestStart,
                                                    .index_offset = 0,
                                                    .indexed = true});
    }
};

void BM_IndexRangeHit(benchmark::State& state) {
    Context context;
    context.Select();
    const u64 hits = context.tracker.range_hits;
    for (auto _ : state) {
        benchmark::DoNotOptimize(context.Select());
        if (context.tracker.draw_count >= 4096) {
            state.PauseTiming();
            // Same frame number: the range stays validated.
            const u64 frame = context.tracker.frame;
            context.tracker.OnFrameStart();
            context.tracker.frame = frame;
            state.ResumeTiming();
        }
    }
    state.counters["hits"] = static_cast<double>(context.tracker.range_hits - hits);
}
BENCHMARK(BM_IndexRangeHit);

void BM_IndexRangeMiss(benchmark::State& state) {
    Context context;
    for (auto _ : state) {
        // 32 frames on: the entry is too old and is rescanned.
        context.tracker.frame += Vulkan::Motion::IndexRangeCache::MaxAgeFrames + 1;
        benchmark::DoNotOptimize(context.Select());
        if (context.tracker.draw_count >= 4096) {
            state.PauseTiming();
            context.tracker.OnFrameStart();
            state.ResumeTiming();
        }
    }
    state.counters["misses"] = static_cast<double>(context.tracker.range_misses);
}
BENCHMARK(BM_IndexRangeMiss);

void BM_HashAndScanBaseline(benchmark::State& state) {
    Context context;
    const auto* indices = reinterpret_cast<const u16*>(IndexAddress);
    for (auto _ : state) {
        const auto [smallest, largest] = std::minmax_element(indices, indices + IndexCount);
        benchmark::DoNotOptimize(*smallest);
        benchmark::DoNotOptimize(*largest);
        benchmark::DoNotOptimize(XXH3_64bits(indices, IndexCount * sizeof(u16)));
    }
}
BENCHMARK(BM_HashAndScanBaseline);

} // namespace

// Object motion per draw, in the steady state of a frame of 1000 draws:
// - PrepareDraw of a moving draw that has its history (target: under 100 ns
//   and within 3 times the baseline), beside one std::unordered_map find of
//   the same key;
// - the still test of a draw whose 480-byte constant buffer is hashed
//   (target: within 2 times the baseline), beside XXH3-64 of those bytes;
// - the index-range cache on one indexed draw: a hit (the range validated
//   this frame; target under 100 ns) and a miss (the range rescanned and
//   rehashed; target within 1.5 times the baseline), beside XXH3 plus a
//   min/max scan over the same index bytes.
// Frame starts are untimed. Run with VK_ICD_FILENAMES selecting the device
// (lavapipe: /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include "engine_state.h"
#include "guest_memory.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

namespace Motion = Vulkan::Motion;
namespace Reg = Vulkan::Reg;

constexpr u64 GuestStart = StandinEngine::GuestBase;
constexpr u64 GuestBytes = 1_MiB;
constexpr u64 LargeConstants = GuestStart + 0x1000;
constexpr u64 HashedConstants = GuestStart + 0x2000;
constexpr u32 HashedBytes = 480;
constexpr u64 IndexAddress = GuestStart + 0x10000;
constexpr u32 IndexCount = 3000; // a mesh of 1000 triangles, 16-bit indices
constexpr u32 DrawsPerFrame = 1000;

Shader::BufferResource ConstantBuffer(u64 address, u32 bytes) {
    AmdGpu::Buffer sharp{};
    sharp.base_address = address;
    sharp.stride = 16;
    sharp.num_records = bytes / 16;
    Shader::BufferResource resource{};
    std::memcpy(resource.sharp_dwords.data(), &sharp, sizeof(sharp));
    resource.kind = Shader::BufferKind::Guest;
    return resource;
}

// One device without validation, a tracker on a direct scheduler, and guest
// memory with constants and indices.
struct Context {
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, false};
    Vulkan::ObjectMotion tracker{instance, scheduler};
    bool mapped = StandinEngine::MapGuest(GuestStart, GuestBytes, true);
    std::unique_ptr<AmdGpu::Regs> regs = std::make_unique<AmdGpu::Regs>();
    Shader::Info moving{}; // a 640-byte constant buffer: moving without the still test
    Shader::Info hashed{}; // a 480-byte one: hashed for the still test

    Context() {
        auto* indices = reinterpret_cast<u16*>(IndexAddress);
        for (u32 i = 0; i < IndexCount; ++i) {
            indices[i] = static_cast<u16>((i * 7919) % 2000);
        }
        for (u32 i = 0; i < HashedBytes; ++i) {
            reinterpret_cast<u8*>(HashedConstants)[i] = static_cast<u8>(i * 13);
        }
        static_cast<void>(moving.buffers.push_back(ConstantBuffer(LargeConstants, 640)));
        static_cast<void>(hashed.buffers.push_back(ConstantBuffer(HashedConstants, HashedBytes)));
        moving.pgm_hash = 0xBEEF;
        hashed.pgm_hash = 0xF00D;
        auto& r = regs->reg_array;
        r[Reg::VgtDmaBase] = static_cast<u32>(IndexAddress);
        r[Reg::VgtDmaBaseHi] = static_cast<u32>(IndexAddress >> 32);
        r[Reg::VgtNumIndices] = IndexCount;
        r[Reg::VgtNumInstances] = 1;
    }

    static Context& Get(benchmark::State& state) {
        static Context context;
        if (!context.tracker.enabled) {
            state.SkipWithError("object motion is off on this device");
        }
        return context;
    }

    u32 Select(const Shader::Info& vertex, bool indexed) {
        return Motion::SelectDraw(tracker, {.regs = *regs,
                                            .vertex = vertex,
                                            .vertex_offset = 0,
                                            .first_instance = 0,
                                            .vb_hash = 0x7B7B,
                                            .index_offset = 0,
                                            .indexed = indexed});
    }
    // An untimed frame start.
    void NextFrame(benchmark::State& state) {
        state.PauseTiming();
        tracker.OnFrameStart();
        state.ResumeTiming();
    }
};

// Calls `draw(i)` once per iteration, i counting the frame's draws, with an
// untimed frame start after every DrawsPerFrame draws.
template <typename F>
void DrawFrames(benchmark::State& state, Context& context, F&& draw) {
    u32 drawn = 0;
    for (auto _ : state) {
        draw(drawn);
        if (++drawn == DrawsPerFrame) {
            drawn = 0;
            context.NextFrame(state);
        }
    }
}

// Reports how far a counter grew, per iteration, as `name`.
void PerIteration(benchmark::State& state, const char* name, u64 growth) {
    state.counters[name] =
        benchmark::Counter(static_cast<double>(growth), benchmark::Counter::kAvgIterations);
}

// Draw i of a frame: 3 vertices more than draw i - 1.
Motion::Draw FrameDraw(u32 i) {
    return {.vs_hash = 0xBEEF,
            .vb_hash = 0x7B7B,
            .index_address = 0,
            .index_hash = 0,
            .index_count = 3 + 3 * i,
            .instance_count = 1,
            .first_instance = 0,
            .first_vertex = 0,
            .vertex_count = 3 + 3 * i};
}

struct CaptureKeyHash {
    std::size_t operator()(const Motion::CaptureKey& key) const {
        return key.Hash();
    }
};

void BM_PrepareDraw(benchmark::State& state) {
    Context& context = Context::Get(state);
    std::vector<Motion::Draw> draws;
    for (u32 i = 0; i < DrawsPerFrame; ++i) {
        draws.push_back(FrameDraw(i % 100)); // 100 shapes, 10 occurrences each
    }
    // Two frames give every draw its history.
    for (int frame = 0; frame < 2; ++frame) {
        context.tracker.OnFrameStart();
        for (const Motion::Draw& draw : draws) {
            context.tracker.PrepareDraw(draw);
        }
    }
    const u64 with_history = context.tracker.draw_stats.with_history;
    context.tracker.OnFrameStart();
    DrawFrames(state, context, [&](u32 i) {
        benchmark::DoNotOptimize(context.tracker.PrepareDraw(draws[i]));
    });
    PerIteration(state, "with_history", context.tracker.draw_stats.with_history - with_history);
}
BENCHMARK(BM_PrepareDraw);

void BM_UnorderedMapFindBaseline(benchmark::State& state) {
    std::unordered_map<Motion::CaptureKey, u32, CaptureKeyHash> map;
    std::vector<Motion::CaptureKey> keys;
    for (u32 i = 0; i < DrawsPerFrame; ++i) {
        keys.push_back({FrameDraw(i % 100), i / 100});
        map.emplace(keys.back(), i + 1);
    }
    u32 next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(keys[next]));
        next = next + 1 == DrawsPerFrame ? 0 : next + 1;
    }
}
BENCHMARK(BM_UnorderedMapFindBaseline);

void BM_StillDraw(benchmark::State& state) {
    Context& context = Context::Get(state);
    context.regs->reg_array[Reg::VgtNumIndices] = 36;
    // The first frame sees every draw for the first time; from the second on
    // they are found unchanged.
    for (int frame = 0; frame < 2; ++frame) {
        context.tracker.OnFrameStart();
        for (u32 i = 0; i < DrawsPerFrame; ++i) {
            context.Select(context.hashed, false);
        }
    }
    context.tracker.OnFrameStart();
    const u64 still = context.tracker.draw_stats.still;
    DrawFrames(state, context,
               [&](u32) { benchmark::DoNotOptimize(context.Select(context.hashed, false)); });
    PerIteration(state, "still", context.tracker.draw_stats.still - still);
    context.regs->reg_array[Reg::VgtNumIndices] = IndexCount;
}
BENCHMARK(BM_StillDraw);

void BM_Xxh3ConstantsBaseline(benchmark::State& state) {
    Context& context = Context::Get(state);
    static_cast<void>(context);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            XXH3_64bits_withSeed(reinterpret_cast<const void*>(HashedConstants), HashedBytes, 0));
    }
}
BENCHMARK(BM_Xxh3ConstantsBaseline);

void BM_IndexRangeHit(benchmark::State& state) {
    Context& context = Context::Get(state);
    context.tracker.OnFrameStart();
    context.Select(context.moving, true);
    const u64 reused = context.tracker.range_stats.reused;
    DrawFrames(state, context,
               [&](u32) { benchmark::DoNotOptimize(context.Select(context.moving, true)); });
    PerIteration(state, "hits", context.tracker.range_stats.reused - reused);
}
BENCHMARK(BM_IndexRangeHit);

void BM_IndexRangeMiss(benchmark::State& state) {
    Context& context = Context::Get(state);
    context.tracker.OnFrameStart();
    const u64 scanned = context.tracker.range_stats.scanned;
    DrawFrames(state, context, [&](u32) {
        // 32 frames on: the entry is too old and is rescanned.
        context.tracker.frame += Motion::IndexRangeCache::MaxAgeFrames + 1;
        benchmark::DoNotOptimize(context.Select(context.moving, true));
    });
    PerIteration(state, "misses", context.tracker.range_stats.scanned - scanned);
}
BENCHMARK(BM_IndexRangeMiss);

void BM_HashAndScanBaseline(benchmark::State& state) {
    const Context& context = Context::Get(state);
    static_cast<void>(context);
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

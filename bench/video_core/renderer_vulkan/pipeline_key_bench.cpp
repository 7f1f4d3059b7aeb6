// The graphics key refresh of a vertex-plus-pixel draw whose programs are
// compiled already (each stage found through its last hit), per draw,
// beside XXH3-64 of the 352 key bytes. Target: under 1 us per draw. Run with
// VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <array>

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include "pipeline_cache_context.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"

namespace {

using ZyrnBench::Context;

void BM_RefreshGraphicsKeyHit(benchmark::State& state) {
    Context& context = Context::Get();
    if (!context.ready) {
        state.SkipWithError("the draw's programs could not be compiled");
        return;
    }
    for (auto _ : state) {
        const bool found = context.cache.RefreshGraphicsKey(*context.selection);
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(context.selection->key);
    }
    state.SetItemsProcessed(static_cast<s64>(state.iterations()));
}
BENCHMARK(BM_RefreshGraphicsKeyHit);

void BM_Xxh3Of352Bytes(benchmark::State& state) {
    std::array<u8, 352> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<u8>(i * 31);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(XXH3_64bits(bytes.data(), bytes.size()));
    }
    state.SetItemsProcessed(static_cast<s64>(state.iterations()));
}
BENCHMARK(BM_Xxh3Of352Bytes);

} // namespace

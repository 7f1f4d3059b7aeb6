// The recording thread's pipeline look-up on a hit, per draw: the key's hash
// and the graphics_pipelines probe alone (a prepared draw without stages),
// the prepared-draw road of a vertex-plus-pixel draw (register hash, trailer
// and flattened user data of both stages, then the probe), and the whole
// direct look-up with its key refresh; beside a std::unordered_map probe of a
// 352-byte key with the same hash. Target: under 200 ns per draw on a hit.
// Run with VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <memory>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "pipeline_cache_context.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"

namespace {

using ZyrnBench::Context;

// The context's draw with its pipeline built, and what a preparation worker
// would have recorded for it.
struct PreparedContext {
    Context& context = Context::Get();
    Vulkan::GraphicsPipeline* pipeline = nullptr;
    std::unique_ptr<Vulkan::PreparedDraw> prepared = std::make_unique<Vulkan::PreparedDraw>();
    std::vector<std::vector<u32>> flat;

    PreparedContext() {
        if (!context.ready) {
            return;
        }
        pipeline = context.cache.GetGraphicsPipeline({}, nullptr);
        const Vulkan::PipelineSelection& sel = context.cache.GetSelection();
        prepared->status = Vulkan::PreparedDraw::Ready;
        prepared->hash = context.liverpool.RegisterHash();
        prepared->key = sel.key;
        flat.reserve(2);
        for (const auto& [slot, stage, address, hash] :
             {std::tuple{3u, Shader::HwStage::Vertex, ZyrnBench::VsCode, u64{0x1111}},
              std::tuple{0u, Shader::HwStage::Fragment, ZyrnBench::PsCode, u64{0x2222}}}) {
            auto* info = const_cast<Shader::Info*>(sel.infos[slot]);
            flat.push_back(info->flat_user_data);
            prepared->stages[prepared->num_stages++] = {
                info, hash, static_cast<u32>(stage), address, flat.back().data(),
                static_cast<u32>(flat.back().size())};
        }
    }

    static PreparedContext& Get() {
        static PreparedContext prepared_context;
        return prepared_context;
    }
};

template <typename Lookup>
void RunLookup(benchmark::State& state, Lookup&& lookup) {
    PreparedContext& p = PreparedContext::Get();
    if (p.pipeline == nullptr) {
        state.SkipWithError("the draw's pipeline could not be built");
        return;
    }
    for (auto _ : state) {
        Vulkan::GraphicsPipeline* found = lookup(p);
        benchmark::DoNotOptimize(found);
    }
    if (lookup(p) != p.pipeline) {
        state.SkipWithError("the look-up missed");
    }
    state.SetItemsProcessed(static_cast<s64>(state.iterations()));
}

void BM_KeyHashAndMapHit(benchmark::State& state) {
    Vulkan::PreparedDraw no_stages{};
    RunLookup(state, [&no_stages](PreparedContext& p) {
        if (no_stages.status == 0) {
            no_stages = *p.prepared;
            no_stages.num_stages = 0;
        }
        return p.context.cache.TryPreparedPipeline(no_stages);
    });
}
BENCHMARK(BM_KeyHashAndMapHit);

void BM_TryPreparedPipelineHit(benchmark::State& state) {
    RunLookup(state,
              [](PreparedContext& p) { return p.context.cache.TryPreparedPipeline(*p.prepared); });
}
BENCHMARK(BM_TryPreparedPipelineHit);

void BM_GetGraphicsPipelineHit(benchmark::State& state) {
    RunLookup(state,
              [](PreparedContext& p) { return p.context.cache.GetGraphicsPipeline({}, nullptr); });
}
BENCHMARK(BM_GetGraphicsPipelineHit);

void BM_UnorderedMapOfKeyHit(benchmark::State& state) {
    PreparedContext& p = PreparedContext::Get();
    if (p.pipeline == nullptr) {
        state.SkipWithError("the draw's pipeline could not be built");
        return;
    }
    std::unordered_map<Vulkan::GraphicsPipelineKey, Vulkan::GraphicsPipeline*> map;
    map.emplace(p.prepared->key, p.pipeline);
    const Vulkan::GraphicsPipelineKey key = p.prepared->key;
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);
        const auto found = map.find(key);
        benchmark::DoNotOptimize(found->second);
    }
    state.SetItemsProcessed(static_cast<s64>(state.iterations()));
}
BENCHMARK(BM_UnorderedMapOfKeyHit);

} // namespace

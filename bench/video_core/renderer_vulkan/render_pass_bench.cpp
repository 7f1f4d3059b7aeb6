// The render-pass begin of a draw that continues the open pass: a memo hit
// (target: under 150 ns per draw) beside its floor, one begin-signature
// build plus a memcmp of two render-state records, in the same run. Four
// 64 x 64 RGBA8 colour targets and a 32-bit depth target. Run with
// VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "rasterizer_rig.h"

namespace {

struct Context : ZyrnBench::RasterizerRig {
    Context() {
        ZyrnBench::SetFourTargetsAndDepth(*regs);
    }

    ZyrnBench::FourTargetPipeline targets{*this, true};

    // One draw of the pass: its state built and its scope opened.
    Vulkan::RenderState OpenPass() {
        rasterizer.PrepareRenderState(*targets.pipeline);
        const Vulkan::RenderState state = rasterizer.BeginRendering(targets.pipeline.get());
        if (rasterizer.buffer_access_pending) {
            runtime.FlushBarriers();
        }
        scheduler.BeginRendering(state);
        return state;
    }

    static Context& Get() {
        static Context context;
        return context;
    }
};

void BM_BeginRenderingMemoHit(benchmark::State& state) {
    Context& context = Context::Get();
    Vulkan::VulkanRasterizer& rasterizer = context.rasterizer;
    // Until the images exist and the memo holds the pass, draws miss.
    for (int i = 0; i < 3; ++i) {
        context.OpenPass();
        rasterizer.ResetBindings(false);
    }
    const Vulkan::RenderState open = context.OpenPass();
    const u64 hits = rasterizer.memo_hits;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rasterizer.BeginRendering(context.targets.pipeline.get()));
    }
    if (rasterizer.memo_hits - hits != static_cast<u64>(state.iterations())) {
        state.SkipWithError("a draw missed the memo");
    }
    if (!(context.scheduler.CurrentRenderState() == open)) {
        state.SkipWithError("the scope changed");
    }
    rasterizer.ResetBindings(false);
}
BENCHMARK(BM_BeginRenderingMemoHit);

// The floor of the memo's test: the signature it builds and a bytewise
// comparison of the open state with the memoised one.
void BM_BeginSignatureAndStateMemcmp(benchmark::State& state) {
    Context& context = Context::Get();
    Vulkan::VulkanRasterizer& rasterizer = context.rasterizer;
    const Vulkan::RenderState open = context.OpenPass();
    const auto copy = std::make_unique<Vulkan::RenderState>(open);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rasterizer.MakeBeginSignature(*context.targets.pipeline));
        benchmark::DoNotOptimize(std::memcmp(&open, copy.get(), sizeof(open)));
        benchmark::ClobberMemory();
    }
    rasterizer.ResetBindings(false);
}
BENCHMARK(BM_BeginSignatureAndStateMemcmp);

} // namespace

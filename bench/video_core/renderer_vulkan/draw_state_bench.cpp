// The rasterizer's per-draw state on an unchanged draw: the dynamic-state
// update that records nothing beside a memcmp of the dynamic-state record
// (target: under 100 ns); render-state preparation of four colour targets
// and depth answered by the slot memos (target: under 150 ns); and the
// vertex resolve of eight interleaved buffers, from the pipeline and from a
// prepared vertex-input block. Run with VK_ICD_FILENAMES selecting the
// device (lavapipe: /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "rasterizer_rig.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/vk_vertex_ranges.h"

namespace {

using ZyrnBench::RigColorTargets;
using ZyrnBench::RigGuestStart;

constexpr u64 VertexTable = RigGuestStart + 0x8000;
constexpr u64 VertexData = RigGuestStart + 0x10000;
constexpr u32 VertexBuffers = 8;
constexpr u32 VertexStride = 16 * VertexBuffers; // one vertex of all eight, interleaved

// Four 64 x 64 RGBA8 targets and a 32-bit depth target, and eight vertex
// buffers interleaved in one vertex.
struct Context : ZyrnBench::RasterizerRig {
    Context() {
        ZyrnBench::SetFourTargetsAndDepth(*regs);
        SetViewport();
        BuildVertexBlock();
    }

    std::array<u32, Shader::MaxUserData> user_data{};
    std::array<AmdGpu::Buffer, VertexBuffers> sharps{};
    ZyrnBench::FourTargetPipeline targets{*this, false, VertexFetch(), user_data};
    std::array<vk::VertexInputAttributeDescription2EXT, VertexBuffers> block_attributes{};
    std::array<vk::VertexInputBindingDescription2EXT, VertexBuffers> block_bindings{};
    std::array<u8, VertexBuffers> block_range_index{};
    std::array<Vulkan::VertexRange, 1> block_ranges{};
    std::unique_ptr<Vulkan::PreparedDraw> prepared = std::make_unique<Vulkan::PreparedDraw>();

    // One viewport of 1920 x 1080, as every draw of a frame would have.
    void SetViewport() {
        auto& r = regs->reg_array;
        r[Vulkan::Reg::PaScScreenScissorBr] = 1920 | (1080u << 16);
        r[Vulkan::Reg::PaScWindowScissorBr] = 0x7FFF7FFF;
        r[Vulkan::Reg::PaScGenericScissorBr] = 1920 | (1080u << 16);
        const std::array<float, 6> viewport{960.0f, 960.0f, -540.0f, 540.0f, 0.5f, 0.5f};
        for (u32 i = 0; i < 6; ++i) {
            r[Vulkan::Reg::PaClVportXscale0 + i] = std::bit_cast<u32>(viewport[i]);
        }
        r[Vulkan::Reg::PaClVteCntl] = 0x3F;
        r[Vulkan::Reg::PaSuLineCntl] = 8;
        r[Vulkan::Reg::VgtPrimitiveType] = 4;
    }

    // The eight buffers' V#s in a table the vertex stage's user data points
    // at, and the fetch that reads one attribute from each.
    Shader::Gcn::FetchShaderData VertexFetch() {
        Shader::Gcn::FetchShaderData fetch;
        for (u32 i = 0; i < VertexBuffers; ++i) {
            AmdGpu::Buffer& sharp = sharps[i];
            sharp.base_address = VertexData + 16 * i;
            sharp.stride = VertexStride;
            sharp.num_records = 1024;
            sharp.data_format = static_cast<u64>(AmdGpu::DataFormat::Format32_32_32_32);
            sharp.num_format = static_cast<u64>(AmdGpu::NumberFormat::Float);
            Shader::Gcn::VertexAttribute attribute{};
            attribute.attribute_index = static_cast<u8>(i);
            attribute.component_count = 4;
            attribute.table_dword = static_cast<u8>(4 * i);
            fetch.attributes.push_back(attribute);
        }
        StandinEngine::WriteBacking(VertexTable, sharps.data(), sizeof(sharps));
        user_data[0] = static_cast<u32>(VertexTable);
        user_data[1] = static_cast<u32>(VertexTable >> 32);
        return fetch;
    }

    // What a preparation worker records for the same vertex input.
    void BuildVertexBlock() {
        for (u32 i = 0; i < VertexBuffers; ++i) {
            block_attributes[i].location = block_attributes[i].binding = i;
            block_attributes[i].format = vk::Format::eR32G32B32A32Sfloat;
            block_bindings[i].binding = i;
            block_bindings[i].stride = VertexStride;
            block_bindings[i].divisor = 1;
        }
        block_ranges[0] = {VertexData, VertexData + 16 * (VertexBuffers - 1) + VertexStride * 1024};
        prepared->vertex_input = {block_attributes.data(),
                                  block_bindings.data(),
                                  sharps.data(),
                                  block_range_index.data(),
                                  block_ranges.data(),
                                  VertexBuffers,
                                  1,
                                  1,
                                  true};
    }

    static Context& Get() {
        static Context context;
        return context;
    }
};

void BM_UpdateDynamicStateUnchanged(benchmark::State& state) {
    Context& context = Context::Get();
    context.rasterizer.UpdateDynamicState(*context.targets.pipeline, false);
    const Vulkan::DynamicState& current = context.scheduler.CurrentDynamicState();
    const auto before = std::make_unique<Vulkan::DynamicState>(current);
    for (auto _ : state) {
        context.rasterizer.UpdateDynamicState(*context.targets.pipeline, false);
    }
    // Nothing stored means nothing recorded: commands carry stored values.
    if (std::memcmp(before.get(), &current, sizeof(current)) != 0) {
        state.SkipWithError("the draw changed state");
    }
}
BENCHMARK(BM_UpdateDynamicStateUnchanged);

// The floor of any change test over the whole record.
void BM_DynamicStateRecordMemcmp(benchmark::State& state) {
    Context& context = Context::Get();
    const Vulkan::DynamicState& current = context.scheduler.CurrentDynamicState();
    const auto copy = std::make_unique<Vulkan::DynamicState>(current);
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(&current, copy.get(), sizeof(current)));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DynamicStateRecordMemcmp);

void BM_PrepareRenderStateMemoHits(benchmark::State& state) {
    Context& context = Context::Get();
    Vulkan::VulkanRasterizer& rasterizer = context.rasterizer;
    // Until the images exist and the generation settles, lookups miss.
    for (int i = 0; i < 3; ++i) {
        rasterizer.PrepareRenderState(*context.targets.pipeline);
        rasterizer.ResetBindings(false);
    }
    for (auto _ : state) {
        rasterizer.PrepareRenderState(*context.targets.pipeline);
        rasterizer.bound_images.clear();
    }
    const u64 generation = rasterizer.GetTextureCache().Generation();
    if (!rasterizer.depth_target.image_id ||
        rasterizer.target_memos[RigColorTargets - 1].generation != generation) {
        state.SkipWithError("targets not answered by the memos");
    }
    rasterizer.ResetBindings(false);
}
BENCHMARK(BM_PrepareRenderStateMemoHits);

// Argument: 0 asks the pipeline, 1 takes the prepared block.
void BM_ResolveEightInterleavedBuffers(benchmark::State& state) {
    Context& context = Context::Get();
    const Vulkan::PreparedDraw* prepared = state.range(0) != 0 ? context.prepared.get() : nullptr;
    Vulkan::VulkanRasterizer& rasterizer = context.rasterizer;
    rasterizer.ResolveVertexBuffers(*context.targets.pipeline, prepared);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            rasterizer.ResolveVertexBuffers(*context.targets.pipeline, prepared));
    }
    if (rasterizer.num_vertex_buffers != VertexBuffers) {
        state.SkipWithError("vertex buffers not resolved");
    }
}
BENCHMARK(BM_ResolveEightInterleavedBuffers)->Arg(0)->Arg(1);

} // namespace

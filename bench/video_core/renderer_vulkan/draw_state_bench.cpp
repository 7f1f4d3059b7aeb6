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

#include <cstdint>
#include "shaders/pipeline_plain_vert.h"
#include "shaders/pipeline_solid_frag.h"

#include "common/elf_info.h"
#include "common/singleton.h"
#include "engine_state.h"
#include "guest_memory.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/renderer_vulkan/vk_vertex_ranges.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace {

constexpr u64 GuestStart = StandinEngine::GuestBase;
constexpr u64 GuestBytes = 16_MiB;
constexpr u64 VertexTable = GuestStart + 0x8000;
constexpr u64 VertexData = GuestStart + 0x10000;
constexpr u32 ColorTargets = 4;
constexpr u32 VertexBuffers = 8;
constexpr u32 VertexStride = 16 * VertexBuffers; // one vertex of all eight, interleaved

// One device and rasterizer for the run, without validation, drawing with
// registers the benchmark owns: four 64 x 64 RGBA8 targets and a 32-bit
// depth target, and eight vertex buffers interleaved in one vertex.
struct Context {
    bool mapped = StandinEngine::MapGuest(GuestStart, GuestBytes, true);
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, true};
    Vulkan::Runtime runtime{instance, scheduler};
    std::unique_ptr<AmdGpu::Regs> regs = std::make_unique<AmdGpu::Regs>();
    Vulkan::VulkanRasterizer rasterizer{instance, scheduler, runtime, nullptr};
    Vulkan::DescriptorHeap desc_heap{instance, scheduler.GetMasterSemaphore(), PoolSizes, 64};
    Shader::Profile profile{};
    std::array<u32, Shader::MaxUserData> user_data{};
    Shader::Info vertex_info{};
    Shader::Info fragment_info{};
    vk::UniqueShaderModule vertex_module;
    vk::UniqueShaderModule fragment_module;
    Vulkan::GraphicsPipeline::SerializationSupport record;
    std::unique_ptr<Vulkan::GraphicsPipeline> pipeline;
    std::array<AmdGpu::Buffer, VertexBuffers> sharps{};
    std::array<vk::VertexInputAttributeDescription2EXT, VertexBuffers> block_attributes{};
    std::array<vk::VertexInputBindingDescription2EXT, VertexBuffers> block_bindings{};
    std::array<u8, VertexBuffers> block_range_index{};
    std::array<Vulkan::VertexRange, 1> block_ranges{};
    std::unique_ptr<Vulkan::PreparedDraw> prepared = std::make_unique<Vulkan::PreparedDraw>();

    static constexpr std::array<vk::DescriptorPoolSize, 1> PoolSizes{
        {{vk::DescriptorType::eStorageBuffer, 64}}};

    Context() {
        auto* game = Common::Singleton<Common::ElfInfo>::Instance();
        game->serial = "CUSA00001";
        game->initialized = true;
        StandinEngine::Hooks().map(GuestStart, GuestBytes);
        Vulkan::VulkanRasterizer::stage_regs = regs.get();
        SetTargets();
        BuildPipeline();
        BuildVertexBlock();
    }

    void SetTargets() {
        auto& r = regs->reg_array;
        r[Vulkan::Reg::CbColorControl] = 1u << 4;
        for (u32 n = 0; n < ColorTargets; ++n) {
            AmdGpu::ColorBuffer& buffer = regs->color_buffers[n];
            buffer.base_address = static_cast<u32>((GuestStart + (n + 1) * 1_MiB) >> 8);
            buffer.pitch = 64 / 8 - 1;
            buffer.slice = 64 * 64 / 64 - 1;
            buffer.info = static_cast<u32>(AmdGpu::DataFormat::Format8_8_8_8) << 2;
            r[Vulkan::Reg::CbTargetMask] |= 0xFu << (4 * n);
        }
        AmdGpu::DepthBuffer& depth = regs->depth_buffer;
        depth.z_info = static_cast<u32>(AmdGpu::DepthBuffer::ZFormat::Z32Float);
        depth.z_read_base = depth.z_write_base = static_cast<u32>((GuestStart + 8_MiB) >> 8);
        depth.depth_size = (64 / 8 - 1) | ((64 / 8 - 1) << 11);
        depth.depth_slice = 64 * 64 / 64 - 1;
        r[Vulkan::Reg::DbDepthControl] = (1u << 1) | (1u << 2) | (1u << 4); // test, write, less
        // One viewport of 1920 x 1080, as every draw of a frame would have.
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

    void BuildPipeline() {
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
        vertex_info.sw_stage = Shader::SwStage::Vertex;
        vertex_info.hw_stage = Shader::HwStage::Vertex;
        vertex_info.user_data = user_data;
        vertex_info.PrepareFlatBuf();
        fragment_info.sw_stage = Shader::SwStage::Fragment;
        fragment_info.hw_stage = Shader::HwStage::Fragment;
        const vk::Device device = instance.GetDevice();
        vertex_module =
            vk::UniqueShaderModule{Vulkan::CompileSPV(pipeline_plain_vert, device), device};
        fragment_module =
            vk::UniqueShaderModule{Vulkan::CompileSPV(pipeline_solid_frag, device), device};

        Vulkan::GraphicsPipelineKey key{};
        key.raster = 4 | (2 << 5); // triangle lists, filled
        for (u32 n = 0; n < ColorTargets; ++n) {
            key.color_buffers[n][0] = 10; // RGBA8 unorm
            key.write_masks[n] = 0xF;
            key.color_samples[n] = 1;
        }
        key.num_color_attachments = ColorTargets;
        key.mrt_mask = (1u << ColorTargets) - 1;
        key.cb_shader_mask = 0xFFFF;
        key.rop3 = 0xCC;
        key.num_samples = 1;
        key.depth_samples = 1;
        std::array<const Shader::Info*, Vulkan::NumStages> infos{};
        std::array<vk::ShaderModule, Vulkan::NumStages> modules{};
        infos[static_cast<std::size_t>(Shader::SwStage::Vertex)] = &vertex_info;
        infos[static_cast<std::size_t>(Shader::SwStage::Fragment)] = &fragment_info;
        modules[static_cast<std::size_t>(Shader::SwStage::Vertex)] = *vertex_module;
        modules[static_cast<std::size_t>(Shader::SwStage::Fragment)] = *fragment_module;
        pipeline = std::make_unique<Vulkan::GraphicsPipeline>(
            instance, scheduler, desc_heap, profile, key, vk::PipelineCache{}, infos,
            std::array<Shader::RuntimeInfo, Vulkan::NumStages>{}, fetch, modules, record, false);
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
    context.rasterizer.UpdateDynamicState(*context.pipeline, false);
    const Vulkan::DynamicState& current = context.scheduler.CurrentDynamicState();
    const auto before = std::make_unique<Vulkan::DynamicState>(current);
    for (auto _ : state) {
        context.rasterizer.UpdateDynamicState(*context.pipeline, false);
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
        rasterizer.PrepareRenderState(*context.pipeline);
        rasterizer.ResetBindings(false);
    }
    for (auto _ : state) {
        rasterizer.PrepareRenderState(*context.pipeline);
        rasterizer.bound_images.clear();
    }
    if (!rasterizer.depth_target.image_id || rasterizer.target_memos[ColorTargets - 1].generation !=
                                                 rasterizer.GetTextureCache().Generation()) {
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
    rasterizer.ResolveVertexBuffers(*context.pipeline, prepared);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rasterizer.ResolveVertexBuffers(*context.pipeline, prepared));
    }
    if (rasterizer.num_vertex_buffers != VertexBuffers) {
        state.SkipWithError("vertex buffers not resolved");
    }
}
BENCHMARK(BM_ResolveEightInterleavedBuffers)->Arg(0)->Arg(1);

} // namespace

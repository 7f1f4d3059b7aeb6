// The render-pass begin of a draw that continues the open pass: a memo hit
// (target: under 150 ns per draw) beside its floor, one begin-signature
// build plus a memcmp of two render-state records, in the same run. Four
// 64 x 64 RGBA8 colour targets and a 32-bit depth target. Run with
// VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <array>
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
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace {

constexpr u64 GuestStart = StandinEngine::GuestBase;
constexpr u64 GuestBytes = 16_MiB;
constexpr u32 ColorTargets = 4;

struct Context {
    bool mapped = StandinEngine::MapGuest(GuestStart, GuestBytes, true);
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, true};
    Vulkan::Runtime runtime{instance, scheduler};
    std::unique_ptr<AmdGpu::Regs> regs = std::make_unique<AmdGpu::Regs>();
    Vulkan::VulkanRasterizer rasterizer{instance, scheduler, runtime, nullptr};
    Vulkan::DescriptorHeap desc_heap{instance, scheduler.GetMasterSemaphore(), PoolSizes, 64};
    Shader::Profile profile{};
    Shader::Info vertex_info{};
    Shader::Info fragment_info{};
    vk::UniqueShaderModule vertex_module;
    vk::UniqueShaderModule fragment_module;
    Vulkan::GraphicsPipeline::SerializationSupport record;
    std::unique_ptr<Vulkan::GraphicsPipeline> pipeline;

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
    }

    void BuildPipeline() {
        vertex_info.sw_stage = Shader::SwStage::Vertex;
        vertex_info.hw_stage = Shader::HwStage::Vertex;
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
        key.depth_stencil = static_cast<u8>(AmdGpu::DepthBuffer::ZFormat::Z32Float);
        std::array<const Shader::Info*, Vulkan::NumStages> infos{};
        std::array<vk::ShaderModule, Vulkan::NumStages> modules{};
        infos[static_cast<std::size_t>(Shader::SwStage::Vertex)] = &vertex_info;
        infos[static_cast<std::size_t>(Shader::SwStage::Fragment)] = &fragment_info;
        modules[static_cast<std::size_t>(Shader::SwStage::Vertex)] = *vertex_module;
        modules[static_cast<std::size_t>(Shader::SwStage::Fragment)] = *fragment_module;
        pipeline = std::make_unique<Vulkan::GraphicsPipeline>(
            instance, scheduler, desc_heap, profile, key, vk::PipelineCache{}, infos,
            std::array<Shader::RuntimeInfo, Vulkan::NumStages>{}, std::nullopt, modules, record,
            false);
    }

    // One draw of the pass: its state built and its scope opened.
    Vulkan::RenderState OpenPass() {
        rasterizer.PrepareRenderState(*pipeline);
        const Vulkan::RenderState state = rasterizer.BeginRendering(pipeline.get());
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
        benchmark::DoNotOptimize(rasterizer.BeginRendering(context.pipeline.get()));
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
        benchmark::DoNotOptimize(rasterizer.MakeBeginSignature(*context.pipeline));
        benchmark::DoNotOptimize(std::memcmp(&open, copy.get(), sizeof(open)));
        benchmark::ClobberMemory();
    }
    rasterizer.ResetBindings(false);
}
BENCHMARK(BM_BeginSignatureAndStateMemcmp);

} // namespace

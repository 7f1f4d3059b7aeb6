// The CPU cost of one recorded draw, from DrawRecord to the bind-and-draw
// command in a chunk, on an unchanged draw (pipeline, render-target memos
// and render-state memo all hit), with the recorder thread replaying the
// chunks and nothing submitted per draw (target: under 2 us per draw);
// beside it, in the same run, the command processor's own cost per draw
// packet (register packets and DRAW_INDEX_AUTO through the graphics ring,
// no rasterizer attached). The ratio of the two is reported as a counter.
// Run with VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <cstdint>
#include "shaders/pipeline_plain_vert.h"
#include "shaders/pipeline_solid_frag.h"

#include "common/elf_info.h"
#include "common/singleton.h"
#include "core/platform.h"
#include "engine_state.h"
#include "guest_memory.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "video_core/amdgpu/liverpool.h"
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
constexpr u64 TargetAddress = GuestStart + 1_MiB;
// Draws between submissions, outside the timed part.
constexpr u32 DrawsPerSubmission = 4096;
constexpr u32 DrawPackets = 20'000;
constexpr u32 RegisterPacketsPerDraw = 6;

// Nanoseconds per draw packet of the command processor, for the ratio.
std::atomic<double> packet_ns{0.0};

// One device and rasterizer for the run, without validation: a 64 x 64
// RGBA8 target drawn with the full-screen triangle.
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

    static constexpr std::array<vk::DescriptorPoolSize, 1> PoolSizes{
        {{vk::DescriptorType::eStorageBuffer, 64}}};

    Context() {
        auto* game = Common::Singleton<Common::ElfInfo>::Instance();
        game->serial = "CUSA00001";
        game->initialized = true;
        StandinEngine::Hooks().map(GuestStart, GuestBytes);
        Vulkan::VulkanRasterizer::stage_regs = regs.get();
        auto& r = regs->reg_array;
        r[Vulkan::Reg::CbColorControl] = 1u << 4;
        AmdGpu::ColorBuffer& buffer = regs->color_buffers[0];
        buffer.base_address = static_cast<u32>(TargetAddress >> 8);
        buffer.pitch = 64 / 8 - 1;
        buffer.slice = 64 * 64 / 64 - 1;
        buffer.info = static_cast<u32>(AmdGpu::DataFormat::Format8_8_8_8) << 2;
        r[Vulkan::Reg::CbTargetMask] = 0xF;
        r[Vulkan::Reg::PaScScreenScissorBr] = 64 | (64u << 16);
        r[Vulkan::Reg::PaScWindowScissorBr] = 0x7FFF7FFF;
        r[Vulkan::Reg::PaScGenericScissorBr] = 64 | (64u << 16);
        const std::array<float, 6> viewport{32.0f, 32.0f, 32.0f, 32.0f, 0.5f, 0.5f};
        for (u32 i = 0; i < 6; ++i) {
            r[Vulkan::Reg::PaClVportXscale0 + i] = std::bit_cast<u32>(viewport[i]);
        }
        r[Vulkan::Reg::PaClVteCntl] = 0x3F;
        r[Vulkan::Reg::VgtPrimitiveType] = 4;
        r[Vulkan::Reg::VgtNumIndices] = 3;
        r[Vulkan::Reg::VgtNumInstances] = 1;
        BuildPipeline();
    }

    void BuildPipeline() {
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
        key.raster = 4 | (2 << 5);    // triangle lists, filled
        key.color_buffers[0][0] = 10; // RGBA8 unorm
        key.write_masks[0] = 0xF;
        key.color_samples[0] = 1;
        key.num_color_attachments = 1;
        key.mrt_mask = 1;
        key.cb_shader_mask = 0xF;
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
            std::array<Shader::RuntimeInfo, Vulkan::NumStages>{}, std::nullopt, modules, record,
            false);
    }

    static Context& Get() {
        static Context context;
        return context;
    }
};

constexpr u32 Packet3(AmdGpu::PM4ItOpcode opcode, u32 count) {
    return (3u << 30) | ((count & 0x3FFF) << 16) | (static_cast<u32>(opcode) << 8);
}

// Per draw: a few context and SH register writes, then DRAW_INDEX_AUTO.
std::vector<u32> MakeDrawPackets() {
    using AmdGpu::PM4ItOpcode;
    std::vector<u32> dwords;
    for (u32 draw = 0; draw < DrawPackets; ++draw) {
        for (u32 i = 0; i < RegisterPacketsPerDraw; ++i) {
            const bool context = i % 3 != 0;
            dwords.push_back(
                Packet3(context ? PM4ItOpcode::SetContextReg : PM4ItOpcode::SetShReg, 2));
            dwords.push_back(context ? (draw * 7 + i) % 0x300 : 0x4C + i);
            dwords.push_back(draw);
            dwords.push_back(draw + i);
        }
        dwords.push_back(Packet3(PM4ItOpcode::DrawIndexAuto, 1));
        dwords.push_back(3);
        dwords.push_back(2); // auto-index initiator
    }
    return dwords;
}

void BM_CommandProcessorDrawPacket(benchmark::State& state) {
    const std::vector<u32> buffer = MakeDrawPackets();
    AmdGpu::Liverpool liverpool;
    std::atomic<u32> passes{0};
    auto* irqs = Common::Singleton<Platform::IrqController>::Instance();
    irqs->Register(
        Platform::InterruptId::GpuIdle,
        [&passes](Platform::InterruptId) {
            passes.fetch_add(1);
            passes.notify_all();
        },
        &passes);
    while (liverpool.GetWorkerTid() == 0) {
        std::this_thread::yield();
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        liverpool.SubmitGfx(buffer, {});
        while (!liverpool.IsGpuIdle()) {
            const u32 seen = passes.load();
            if (liverpool.IsGpuIdle()) {
                break;
            }
            passes.wait(seen);
        }
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    irqs->Unregister(Platform::InterruptId::GpuIdle, &passes);
    const double per_packet = ns / (static_cast<double>(state.iterations()) * DrawPackets);
    packet_ns.store(per_packet);
    state.counters["ns_per_draw_packet"] = per_packet;
    state.SetItemsProcessed(state.iterations() * DrawPackets);
}
BENCHMARK(BM_CommandProcessorDrawPacket)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DrawRecordUnchanged(benchmark::State& state) {
    Context& context = Context::Get();
    Vulkan::VulkanRasterizer& rasterizer = context.rasterizer;
    // The first draw looks the target up and uploads it.
    rasterizer.DrawRecord(context.pipeline.get(), nullptr, false, 0);
    context.scheduler.Finish();
    u32 draws = 0;
    for (auto _ : state) {
        rasterizer.DrawRecord(context.pipeline.get(), nullptr, false, 0);
        if (++draws == DrawsPerSubmission) {
            state.PauseTiming();
            context.scheduler.Finish();
            draws = 0;
            state.ResumeTiming();
        }
    }
    context.scheduler.Finish();
    state.SetItemsProcessed(state.iterations());
    // Seconds per draw over seconds per draw packet.
    if (packet_ns.load() > 0.0) {
        state.counters["ratio_to_draw_packet"] = benchmark::Counter(
            packet_ns.load() * 1e-9,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}
BENCHMARK(BM_DrawRecordUnchanged)->Unit(benchmark::kNanosecond);

} // namespace

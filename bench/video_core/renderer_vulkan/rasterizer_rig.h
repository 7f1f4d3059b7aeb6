// What the rasterizer benchmarks share: one device, scheduler, runtime and
// rasterizer for the run, without validation, over 16 MiB of stand-in guest
// memory and a register file the benchmark owns; and the draw they time
// most: four 64 x 64 RGBA8 colour targets and a 32-bit depth target, drawn
// by a plain vertex and a solid-colour fragment shader.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "shaders/pipeline_plain_vert.h"
#include "shaders/pipeline_solid_frag.h"

#include "common/elf_info.h"
#include "common/singleton.h"
#include "engine_state.h"
#include "guest_memory.h"
#include "shader_recompiler/frontend/fetch_shader.h"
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

namespace ZyrnBench {

inline constexpr u64 RigGuestStart = StandinEngine::GuestBase;
inline constexpr u64 RigGuestBytes = 16_MiB;

struct RasterizerRig {
    RasterizerRig() {
        auto* game = Common::Singleton<Common::ElfInfo>::Instance();
        game->serial = "CUSA00001";
        game->initialized = true;
        StandinEngine::Hooks().map(RigGuestStart, RigGuestBytes);
        Vulkan::VulkanRasterizer::stage_regs = regs.get();
    }

    bool mapped = StandinEngine::MapGuest(RigGuestStart, RigGuestBytes, true);
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, true};
    Vulkan::Runtime runtime{instance, scheduler};
    std::unique_ptr<AmdGpu::Regs> regs = std::make_unique<AmdGpu::Regs>();
    Vulkan::VulkanRasterizer rasterizer{instance, scheduler, runtime, nullptr};
};

inline constexpr u32 RigColorTargets = 4;

// The four colour targets at 1 MiB steps into guest memory, and the depth
// target at 8 MiB, with depth test and write on.
inline void SetFourTargetsAndDepth(AmdGpu::Regs& regs) {
    auto& r = regs.reg_array;
    r[Vulkan::Reg::CbColorControl] = 1u << 4;
    for (u32 n = 0; n < RigColorTargets; ++n) {
        AmdGpu::ColorBuffer& buffer = regs.color_buffers[n];
        buffer.base_address = static_cast<u32>((RigGuestStart + (n + 1) * 1_MiB) >> 8);
        buffer.pitch = 64 / 8 - 1;
        buffer.slice = 64 * 64 / 64 - 1;
        buffer.info = static_cast<u32>(AmdGpu::DataFormat::Format8_8_8_8) << 2;
        r[Vulkan::Reg::CbTargetMask] |= 0xFu << (4 * n);
    }
    AmdGpu::DepthBuffer& depth = regs.depth_buffer;
    depth.z_info = static_cast<u32>(AmdGpu::DepthBuffer::ZFormat::Z32Float);
    depth.z_read_base = depth.z_write_base = static_cast<u32>((RigGuestStart + 8_MiB) >> 8);
    depth.depth_size = (64 / 8 - 1) | ((64 / 8 - 1) << 11);
    depth.depth_slice = 64 * 64 / 64 - 1;
    r[Vulkan::Reg::DbDepthControl] = (1u << 1) | (1u << 2) | (1u << 4); // test, write, less
}

// The plain vertex and solid-colour fragment pipeline over the four RGBA8
// targets, with the Z32 depth target when `depth`, and the vertex fetch
// `fetch` describes.
struct FourTargetPipeline {
    FourTargetPipeline(RasterizerRig& rig, bool depth,
                       std::optional<Shader::Gcn::FetchShaderData> fetch = std::nullopt,
                       std::span<const u32> vertex_user_data = {})
        : desc_heap{rig.instance, rig.scheduler.GetMasterSemaphore(), PoolSizes, 64} {
        vertex_info.sw_stage = Shader::SwStage::Vertex;
        vertex_info.hw_stage = Shader::HwStage::Vertex;
        if (!vertex_user_data.empty()) {
            vertex_info.user_data = vertex_user_data;
            vertex_info.PrepareFlatBuf();
        }
        fragment_info.sw_stage = Shader::SwStage::Fragment;
        fragment_info.hw_stage = Shader::HwStage::Fragment;
        const vk::Device device = rig.instance.GetDevice();
        vertex_module =
            vk::UniqueShaderModule{Vulkan::CompileSPV(pipeline_plain_vert, device), device};
        fragment_module =
            vk::UniqueShaderModule{Vulkan::CompileSPV(pipeline_solid_frag, device), device};
        Vulkan::GraphicsPipelineKey key{};
        key.raster = 4 | (2 << 5); // triangle lists, filled
        for (u32 n = 0; n < RigColorTargets; ++n) {
            key.color_buffers[n][0] = 10; // RGBA8 unorm
            key.write_masks[n] = 0xF;
            key.color_samples[n] = 1;
        }
        key.num_color_attachments = RigColorTargets;
        key.mrt_mask = (1u << RigColorTargets) - 1;
        key.cb_shader_mask = 0xFFFF;
        key.rop3 = 0xCC;
        key.num_samples = 1;
        key.depth_samples = 1;
        if (depth) {
            key.depth_stencil = static_cast<u8>(AmdGpu::DepthBuffer::ZFormat::Z32Float);
        }
        std::array<const Shader::Info*, Vulkan::NumStages> infos{};
        std::array<vk::ShaderModule, Vulkan::NumStages> modules{};
        infos[static_cast<std::size_t>(Shader::SwStage::Vertex)] = &vertex_info;
        infos[static_cast<std::size_t>(Shader::SwStage::Fragment)] = &fragment_info;
        modules[static_cast<std::size_t>(Shader::SwStage::Vertex)] = *vertex_module;
        modules[static_cast<std::size_t>(Shader::SwStage::Fragment)] = *fragment_module;
        pipeline = std::make_unique<Vulkan::GraphicsPipeline>(
            rig.instance, rig.scheduler, desc_heap, profile, key, vk::PipelineCache{}, infos,
            std::array<Shader::RuntimeInfo, Vulkan::NumStages>{}, fetch, modules, record, false);
    }

    static constexpr std::array<vk::DescriptorPoolSize, 1> PoolSizes{
        {{vk::DescriptorType::eStorageBuffer, 64}}};

    Vulkan::DescriptorHeap desc_heap;
    Shader::Profile profile{};
    Shader::Info vertex_info{};
    Shader::Info fragment_info{};
    vk::UniqueShaderModule vertex_module;
    vk::UniqueShaderModule fragment_module;
    Vulkan::GraphicsPipeline::SerializationSupport record;
    std::unique_ptr<Vulkan::GraphicsPipeline> pipeline;
};

} // namespace ZyrnBench

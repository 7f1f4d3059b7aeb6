// A rasterizer over stand-in guest memory whose bindings are examined
// directly: registers come from the test's own register file (the draw's
// snapshot), stage descriptions and descriptors are built by hand, and the
// descriptor writes can be recorded against a layout built from the same
// descriptions, so that the validation layer checks them.
#pragma once

#include <array>
#include <bit>
#include <chrono>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_state.h"
#include "guest_memory.h"
#include "shader_recompiler/info.h"
#include "support/stderr_capture.h"
#include "shader_recompiler/profile.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_runtime_fixture.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"
#include "video_core/texture_cache/guest_descriptors.h"

namespace ZyrnTest {

// A pipeline with the set and pipeline layouts of its stages and no shaders.
class LayoutPipeline : public Vulkan::Pipeline {
public:
    LayoutPipeline(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                   Vulkan::DescriptorHeap& heap, const Shader::Profile& profile,
                   const std::array<Shader::Info*, 6>& stages)
        : Pipeline(instance, scheduler, heap, profile, vk::PipelineCache{}, stages[5] != nullptr) {
        std::copy(stages.begin(), stages.end(), infos.begin());
        CreateDescSetLayout();
        CreatePipelineLayout("binding test");
    }
};

class BindingTest : public RuntimeTest {
protected:
    static constexpr u64 GuestStart = StandinEngine::GuestBase;
    static constexpr u64 GuestWindow = 16_MiB;

    void SetUp() override {
        RuntimeTest::SetUp();
        StandinEngine::InstallFaultHandler();
        ASSERT_TRUE(StandinEngine::MapGuest(GuestStart, GuestWindow, true));
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        rasterizer = std::make_unique<Vulkan::VulkanRasterizer>(GetInstance(), *scheduler,
                                                                *runtime, liverpool.get());
        StandinEngine::Hooks().map(GuestStart, GuestWindow);
        Vulkan::VulkanRasterizer::stage_regs = &regs;
    }
    void TearDown() override {
        Vulkan::VulkanRasterizer::stage_regs = nullptr;
        rasterizer->SetPreparedDraw(nullptr);
        rasterizer->ResetBindings(false);
        runtime->FlushBarriers();
        scheduler->Finish();
        pipeline.reset();
        desc_heap.reset();
        rasterizer.reset();
        liverpool.reset();
        StandinEngine::UnmapAllGuest();
        __atomic_store_n(&runtime_disabled_optimizations, 0, __ATOMIC_RELAXED);
        RuntimeTest::TearDown();
    }

    // Queues a graphics command buffer and returns once the command processor
    // has run all of it: commands sent to its thread run between packets, so
    // only its going idle shows that the last packet is done.
    void SubmitAndWait(std::span<const u32> dcb) {
        liverpool->SubmitGfx(dcb, {});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{60};
        while (!liverpool->IsGpuIdle()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the command processor never went idle";
            std::this_thread::sleep_for(std::chrono::microseconds{100});
        }
    }

    static Shader::Info StageInfo(Shader::SwStage stage, u64 hash) {
        Shader::Info info{};
        info.sw_stage = stage;
        info.pgm_hash = hash;
        return info;
    }

    // A buffer resource whose four words are given inline.
    static Shader::BufferResource InlineBuffer(const AmdGpu::Buffer& sharp,
                                               Shader::BufferKind kind = Shader::BufferKind::Guest,
                                               bool written = false) {
        Shader::BufferResource resource{};
        resource.sharp_dwords = std::bit_cast<std::array<u32, 4>>(sharp);
        resource.kind = kind;
        resource.written = written;
        return resource;
    }
    static AmdGpu::Buffer BufferSharp(u64 address, u32 stride, u32 records) {
        auto sharp = std::bit_cast<AmdGpu::Buffer>(std::array<u32, 4>{});
        sharp.base_address = address;
        sharp.stride = stride;
        sharp.num_records = records;
        return sharp;
    }
    // An image resource whose eight words are given inline.
    static Shader::ImageResource InlineImage(const AmdGpu::Image& image, bool written = false,
                                             bool depth = false) {
        Shader::ImageResource resource = Resource(depth, false, written);
        resource.sharp_dwords = std::bit_cast<std::array<u32, 8>>(image);
        return resource;
    }
    // A linear texture in guest memory.
    static AmdGpu::Image GuestTexture(u64 address, u32 size = 16,
                                      AmdGpu::DataFormat format = AmdGpu::DataFormat::Format8_8_8_8,
                                      AmdGpu::NumberFormat number =
                                          AmdGpu::NumberFormat::Unorm) {
        TextureFields fields;
        fields.address = address;
        fields.width = size;
        fields.height = size;
        fields.data_format = format;
        fields.number_format = number;
        fields.tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
        fields.swizzle = {AmdGpu::CompSwizzle::Red, AmdGpu::CompSwizzle::Green,
                          AmdGpu::CompSwizzle::Blue, AmdGpu::CompSwizzle::Alpha};
        return Texture(fields);
    }

    // Graphics stages (slots 0 to 4) of `infos`, bound as one pipeline.
    bool Bind(std::array<Shader::Info*, 6> infos, u32 mrt_mask = 0) {
        std::array<const Shader::Info*, 6> stages{};
        std::copy(infos.begin(), infos.end(), stages.begin());
        rasterizer->ResetBindings(false);
        return rasterizer->BindStages(stages, stages[5] != nullptr, mrt_mask);
    }

    // Records what the last bind wrote through a pipeline whose set layout
    // is built from the same stages, as the recorders would.
    void RecordThroughPipeline(const std::array<Shader::Info*, 6>& infos) {
        if (!desc_heap) {
            static constexpr std::array<vk::DescriptorPoolSize, 4> PoolSizes{{
                {vk::DescriptorType::eStorageBuffer, 256},
                {vk::DescriptorType::eSampledImage, 256},
                {vk::DescriptorType::eStorageImage, 64},
                {vk::DescriptorType::eSampler, 64},
            }};
            desc_heap = std::make_unique<Vulkan::DescriptorHeap>(
                GetInstance(), scheduler->GetMasterSemaphore(), PoolSizes, 16);
        }
        pipeline = std::make_unique<LayoutPipeline>(GetInstance(), *scheduler, *desc_heap,
                                                    profile, infos);
        runtime->FlushBarriers();
        pipeline->BindResources(rasterizer->DescriptorWrites(), rasterizer->PushData());
        scheduler->Finish();
    }

    const std::vector<vk::WriteDescriptorSet>& Writes() {
        return rasterizer->DescriptorWrites();
    }
    u8 PushOffset(u32 buffer_number) const {
        return reinterpret_cast<const u8*>(rasterizer->PushData().words.data())[80 +
                                                                                 buffer_number];
    }

    AmdGpu::Regs regs{};
    Vulkan::PreparedDraw draw{}; // the draw's prepared stages, when a test sets it
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<Vulkan::VulkanRasterizer> rasterizer;
    std::unique_ptr<Vulkan::DescriptorHeap> desc_heap;
    std::unique_ptr<Vulkan::Pipeline> pipeline;
    Shader::Profile profile{};
};

} // namespace ZyrnTest

// CPU cost of one recorded dispatch with warm caches: DispatchRecord of a
// compute pipeline over 4 guest buffers and 2 textures (the meta-operation
// tests, the binding, the pipeline's descriptor push and the deferred
// dispatch command; target: under 2 us), beside vkCmdBindPipeline and
// vkCmdDispatch recorded directly into a command buffer in the same run.
// Run with VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <array>
#include <bit>
#include <memory>
#include <utility>

#include <benchmark/benchmark.h>

#include <cstdint>
#include "shaders/bind_store_comp.h"

#include "rasterizer_rig.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_program_registers.h"
#include "video_core/texture_cache/guest_descriptors.h"

namespace {

using ZyrnBench::RigGuestStart;

constexpr u32 Buffers = 4;
constexpr u32 Textures = 2;
// Recorded work is submitted this often.
constexpr u64 FlushEvery = 4096;

// The pipeline's layout holds the 4 buffers and 2 textures of its
// description; its module uses the first two buffers.
struct Context : ZyrnBench::RasterizerRig {
    Vulkan::DescriptorHeap desc_heap{instance, scheduler.GetMasterSemaphore(), PoolSizes, 64};
    Shader::Profile profile{};
    Shader::Info info{};
    vk::UniqueShaderModule module;
    Vulkan::ComputePipeline::SerializationSupport record;
    std::unique_ptr<Vulkan::ComputePipeline> pipeline;
    AmdGpu::ComputeProgram program{};
    u64 dispatches = 0;
    u64 submitted = 0; // the tick of the last batch

    static constexpr std::array<vk::DescriptorPoolSize, 2> PoolSizes{
        {{vk::DescriptorType::eStorageBuffer, 64}, {vk::DescriptorType::eSampledImage, 64}}};

    Context() {
        info.sw_stage = Shader::SwStage::Compute;
        info.hw_stage = Shader::HwStage::Compute;
        info.pgm_hash = 0xD15A7C4;
        for (u32 i = 0; i < Buffers; ++i) {
            auto sharp = std::bit_cast<AmdGpu::Buffer>(std::array<u32, 4>{});
            // 32 KiB each: above the stream road's limit, so that read-only
            // ranges stay in the buffer arena as a game's large buffers do,
            // rather than being copied again at every dispatch.
            sharp.base_address = RigGuestStart + 8_MiB + i * 64_KiB;
            sharp.stride = 16;
            sharp.num_records = 2048;
            Shader::BufferResource resource{};
            resource.sharp_dwords = std::bit_cast<std::array<u32, 4>>(sharp);
            resource.written = i == 0;
            (void)info.buffers.push_back(resource);
        }
        for (u32 i = 0; i < Textures; ++i) {
            ZyrnTest::TextureFields fields;
            fields.address = RigGuestStart + i * 64_KiB;
            fields.width = 64;
            fields.height = 64;
            fields.tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
            fields.swizzle = {AmdGpu::CompSwizzle::Red, AmdGpu::CompSwizzle::Green,
                              AmdGpu::CompSwizzle::Blue, AmdGpu::CompSwizzle::Alpha};
            Shader::ImageResource resource{};
            resource.sharp_dwords = std::bit_cast<std::array<u32, 8>>(ZyrnTest::Texture(fields));
            (void)info.images.push_back(resource);
        }
        const vk::Device device = instance.GetDevice();
        module = vk::UniqueShaderModule{Vulkan::CompileSPV(bind_store_comp, device), device};
        pipeline = std::make_unique<Vulkan::ComputePipeline>(
            instance, scheduler, desc_heap, profile, vk::PipelineCache{},
            Vulkan::ComputePipelineKey{info.pgm_hash}, info, *module, record, false);
        program.reg_array[Vulkan::Cs::NumThreadX] = 64;
        program.dim_x = 1;
        program.dim_y = 1;
        program.dim_z = 1;
    }
    // The GPU is done with the pipeline and buffers before they go.
    ~Context() {
        scheduler.Finish();
    }
    static Context& Get() {
        static Context context;
        return context;
    }

    // The periodic submission waits for the recorder thread to replay what
    // was recorded and for the device (the driver's own work): it is kept
    // out of the timing.
    void Dispatch(benchmark::State* state) {
        Vulkan::VulkanRasterizer::stage_cs = &program;
        rasterizer.DispatchRecord(pipeline.get());
        if (++dispatches % FlushEvery == 0) {
            if (state != nullptr) {
                state->PauseTiming();
            }
            runtime.FlushBarriers();
            // At most one batch in flight: the device keeps up with the run.
            if (submitted != 0) {
                scheduler.Wait(submitted);
            }
            submitted = scheduler.CurrentTick();
            scheduler.Flush();
            if (state != nullptr) {
                state->ResumeTiming();
            }
        }
    }
};

void BM_DispatchRecord4Buffers2Textures(benchmark::State& state) {
    Context& context = Context::Get();
    // Warm: buffers obtained, images created and uploaded, descriptions cached.
    for (int i = 0; i < 16; ++i) {
        context.Dispatch(nullptr);
    }
    for (auto _ : state) {
        context.Dispatch(&state);
    }
}
BENCHMARK(BM_DispatchRecord4Buffers2Textures);

// The driver's own recording of the same pipeline bind and dispatch.
void BM_VkCmdDispatchDirect(benchmark::State& state) {
    Context& context = Context::Get();
    const vk::Device device = context.instance.GetDevice();
    const vk::UniqueCommandPool pool =
        std::move(device
                      .createCommandPoolUnique({vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                                context.instance.GetGraphicsQueueFamilyIndex()})
                      .value);
    const vk::CommandBuffer cmdbuf =
        device.allocateCommandBuffers({*pool, vk::CommandBufferLevel::ePrimary, 1}).value.front();
    const vk::Pipeline handle = *context.pipeline->pipeline;
    (void)cmdbuf.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
    u64 recorded = 0;
    for (auto _ : state) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
        cmdbuf.dispatch(1, 1, 1);
        if (++recorded % FlushEvery == 0) {
            state.PauseTiming();
            (void)cmdbuf.end();
            (void)cmdbuf.reset();
            (void)cmdbuf.begin(
                vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
            state.ResumeTiming();
        }
    }
    (void)cmdbuf.end();
    device.freeCommandBuffers(*pool, cmdbuf);
}
BENCHMARK(BM_VkCmdDispatchDirect);

} // namespace

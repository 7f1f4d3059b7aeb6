// A pipeline's resource binding per draw on the deferred push road: the
// push constants and a pushed set of 8 storage-buffer writes copied into the
// recording chunk, with the recorder thread replaying them into a real
// command buffer; beside a memcpy of the same bytes (write array, buffer
// infos, push constants) into a chunk-sized ring. thread_allocs_per_op counts
// the recording thread's heap allocations (binding must make none);
// allocs_per_op counts the whole process, the driver's replay included.
// Run with VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/push_data.h"
#include "shader_recompiler/profile.h"
#include "support/allocation_counter.h"
#include "video_core/renderer_vulkan/vk_descriptor_layout.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

constexpr u32 NumWrites = 8;
constexpr u64 DrawsPerKick = 1;
// Submitting now and then keeps the command buffer from growing without end.
constexpr u64 DrawsPerSubmit = 4096;
constexpr u64 CopiedBytes = NumWrites * (sizeof(vk::WriteDescriptorSet) +
                                         sizeof(vk::DescriptorBufferInfo)) +
                            Shader::PushData::SizeBytes;

struct Context {
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, true};
    std::array<vk::DescriptorPoolSize, 1> pool_sizes{{{vk::DescriptorType::eStorageBuffer, 64}}};
    Vulkan::DescriptorHeap heap{instance, scheduler.GetMasterSemaphore(), pool_sizes, 16};
    Shader::Profile profile{};
    Shader::Info info{};
    Vulkan::Pipeline pipeline{instance, scheduler, heap, profile, {}, true};
    vk::UniqueBuffer buffer;
    vk::UniqueDeviceMemory memory;

    Context() {
        const vk::Device device = instance.GetDevice();
        info.sw_stage = Shader::SwStage::Compute;
        for (u32 i = 0; i < NumWrites; ++i) {
            (void)info.buffers.push_back({});
        }
        pipeline.infos[static_cast<std::size_t>(Shader::SwStage::Compute)] = &info;
        auto layout = Vulkan::CreateDescSetLayout(
            device, pipeline.infos, "compute",
            instance.GetPushDescriptorProperties().maxPushDescriptors);
        pipeline.desc_set_layout = std::move(layout.layout);
        pipeline.uses_push_descriptors = layout.uses_push_descriptors;
        vk::PushConstantRange range{vk::ShaderStageFlagBits::eCompute, 0,
                                    Shader::PushData::SizeBytes};
        const vk::DescriptorSetLayout set_layout = *pipeline.desc_set_layout;
        pipeline.pipeline_layout =
            device.createPipelineLayoutUnique({{}, set_layout, range}).value;
        vk::BufferCreateInfo buffer_info;
        buffer_info.size = 4096;
        buffer_info.usage = vk::BufferUsageFlagBits::eStorageBuffer;
        buffer = device.createBufferUnique(buffer_info).value;
        const auto needs = device.getBufferMemoryRequirements(*buffer);
        u32 type = 0;
        while (((needs.memoryTypeBits >> type) & 1) == 0) {
            ++type;
        }
        memory = device.allocateMemoryUnique({needs.size, type}).value;
        (void)device.bindBufferMemory(*buffer, *memory, 0);
    }
};

void BM_BindResourcesDeferredPush(benchmark::State& state) {
    static Context context;
    Vulkan::Scheduler& scheduler = context.scheduler;
    if (scheduler.IsRecordingDirect() || !context.pipeline.uses_push_descriptors) {
        state.SkipWithError("needs the recorder thread and push descriptors");
        return;
    }
    std::array<vk::DescriptorBufferInfo, NumWrites> infos{};
    std::vector<vk::WriteDescriptorSet> writes(NumWrites);
    for (u32 i = 0; i < NumWrites; ++i) {
        infos[i] = vk::DescriptorBufferInfo{*context.buffer, vk::DeviceSize{256} * i, 256};
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = vk::DescriptorType::eStorageBuffer;
        writes[i].pBufferInfo = &infos[i];
    }
    Shader::PushData push{};
    u64 draws = 0;
    // Warm up: chunks and command-buffer storage exist before counting.
    for (u64 i = 0; i < DrawsPerSubmit; ++i) {
        context.pipeline.BindResources(writes, push);
        scheduler.KickRecording(false);
    }
    scheduler.Finish();
    const u64 allocations = ZyrnBench::Allocations();
    const u64 thread_allocations = ZyrnBench::ThreadAllocations();
    for (auto _ : state) {
        push.words[0] = static_cast<u32>(draws);
        context.pipeline.BindResources(writes, push);
        if (++draws % DrawsPerKick == 0) {
            scheduler.KickRecording(false);
        }
        if (draws % DrawsPerSubmit == 0) {
            state.PauseTiming();
            scheduler.Finish();
            state.ResumeTiming();
        }
    }
    ZyrnBench::ReportAllocations(state, allocations);
    ZyrnBench::ReportThreadAllocations(state, thread_allocations);
    scheduler.Finish();
}

void BM_BindBytesMemcpy(benchmark::State& state) {
    std::vector<u8> ring(Vulkan::RecordChunk::PayloadSize);
    std::array<u8, CopiedBytes> source{};
    u64 offset = 0;
    for (auto _ : state) {
        if (offset + CopiedBytes > ring.size()) {
            offset = 0;
        }
        source[0] = static_cast<u8>(offset);
        std::memcpy(ring.data() + offset, source.data(), CopiedBytes);
        benchmark::DoNotOptimize(ring.data() + offset);
        offset += (CopiedBytes + 7) & ~u64{7};
    }
}

BENCHMARK(BM_BindResourcesDeferredPush);
BENCHMARK(BM_BindBytesMemcpy);

} // namespace

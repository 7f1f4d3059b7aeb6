/*
 * Sets up and tears down what pipeline building depends on, and supplies the runtime info of
 * shader stages. The constructor goes from the descriptor heap through the shader profile to the
 * Vulkan caches and starts the two worker pools last, when the state made before them is complete.
 * The destructor ends the workers first, then destroys the shader modules by hand and leaves the
 * rest to the members.
 */
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"

#include <array>
#include <string>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/thread.h"
#include "shader_recompiler/pools.h"
#include "shim/zyrn_settings.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_lookup.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_runtime_info.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_compilation.h"
#include "video_core/renderer_vulkan/vk_shader_profile.h"
#include "video_core/renderer_vulkan/vk_shader_program.h"

namespace Vulkan {

namespace {

constexpr u32 DescriptorSetsPerPool = 1024;
// The heap keeps a view of these: they must live as long as the process.
constexpr std::array<vk::DescriptorPoolSize, 5> DescriptorPoolSizes{{
    {vk::DescriptorType::eUniformBuffer, 512},
    {vk::DescriptorType::eStorageBuffer, 8192},
    {vk::DescriptorType::eSampledImage, 8192},
    {vk::DescriptorType::eStorageImage, 1024},
    {vk::DescriptorType::eSampler, 1024},
}};

constexpr u64 MaxPendingCaptures = 8;
constexpr u64 MaxPendingCompiles = 64;

// The returned function keeps the pointer `name`, not a copy of the text, so callers must pass
// something that outlives the pool, as a string literal does. Worker 2 of "zyrn:ShaderCompile" is
// named "zyrn:ShaderCompile2".
AsyncCompiler::StartFunc NamedWorker(const char* name, Common::ThreadPriority priority) {
    return [name, priority](u32 worker) {
        const std::string thread_name = fmt::format("{}{}", name, worker);
        Common::SetCurrentThreadName(thread_name.c_str());
        Common::SetCurrentThreadPriority(priority);
    };
}

} // namespace

PipelineCache::PipelineCache(const Instance& instance_, Scheduler& scheduler_,
                             AmdGpu::Liverpool* liverpool_, unsigned int sparse_page_bits)
    : instance{instance_}, scheduler{scheduler_}, liverpool{liverpool_} {
    desc_heap = std::make_unique<DescriptorHeap>(instance, scheduler.GetMasterSemaphore(),
                                                 DescriptorPoolSizes, DescriptorSetsPerPool);
    pools = std::make_unique<Shader::Pools>();
    // Robin Hood maps stay short at half load.
    async_graphics.max_load_factor(0.5f);
    programs.max_load_factor(0.5f);
    compute_pipelines.max_load_factor(0.5f);
    graphics_pipelines.max_load_factor(0.5f);
    // The selection points at the command processor's own register file, so it sees later register
    // writes without a copy. Without a command processor the pointer is null.
    selection.regs = liverpool != nullptr ? &liverpool->RegisterFile() : nullptr;

    profile = BuildShaderProfile(ShaderProfileSourceOf(instance), sparse_page_bits);

    const vk::Device device = instance.GetDevice();
    auto [result, cache] = device.createPipelineCacheUnique({});
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create pipeline cache: {}",
               vk::to_string(result));
    pipeline_cache = std::move(cache);

    const u32 compile_workers = CompileWorkerCount(CountUsableProcessors());
    const u32 capture_workers = CaptureWorkerCount(CountUsableProcessors());
    worker_caches.reserve(compile_workers);
    // One cache for each compile worker, made before the pool starts so that the vector no longer
    // grows once workers run. Capture workers get none: they translate shaders and create no
    // pipelines.
    for (u32 i = 0; i < compile_workers; ++i) {
        auto [worker_result, worker_cache] = device.createPipelineCacheUnique({});
        ASSERT_MSG(worker_result == vk::Result::eSuccess,
                   "Failed to create compiler pipeline cache");
        worker_caches.push_back(std::move(worker_cache));
    }

    // The command thread waits while a capture worker translates, so capture runs at high
    // priority. Emission and module creation happen without that wait and get low priority.
    capture_pool =
        std::make_unique<AsyncCompiler>(capture_workers, MaxPendingCaptures,
                                        NamedWorker("zyrn:ShaderCapture", Common::ThreadPriority::High));
    compile_pool =
        std::make_unique<AsyncCompiler>(compile_workers, MaxPendingCompiles,
                                        NamedWorker("zyrn:ShaderCompile", Common::ThreadPriority::Low));
    LOG_INFO(Render_Vulkan, "zyrn: async graphics compilation ready ({} capture, {} compile workers)",
             capture_workers, compile_workers);
}

PipelineCache::~PipelineCache() {
    StopWarmUp();
    // Workers may still use the members below; they end before any is freed.
    FinishCompilations();
    const vk::Device device = instance.GetDevice();
    // The modules are raw handles, so they are destroyed here, while the map still lists them.
    // FinishCompilations has by now published late results, which puts modules finished during
    // shutdown in reach of this loop too.
    for (const auto& [hash, program] : programs) {
        for (const Program::Module& module : program->modules) {
            device.destroyShaderModule(module.module);
        }
    }
}

// Relaxed order is enough because the flag guards no other data: a change of the setting only has
// to show up at some later call.
bool PipelineCache::AsyncCompilation() const {
    return compile_pool != nullptr &&
           ZyrnSettings::Get()->async_shaders.load(std::memory_order_relaxed);
}

Shader::RuntimeInfo* PipelineCache::BuildRuntimeInfo(PipelineSelection& sel,
                                                     Shader::HwStage hw_stage,
                                                     Shader::SwStage sw_stage) const {
    // Only compute reads the command processor's queue: draw-preparation
    // workers build graphics stages while that thread switches queues.
    const AmdGpu::ComputeProgram* compute = nullptr;
    if (hw_stage == Shader::HwStage::Compute) {
        if (liverpool == nullptr) {
            LOG_ERROR(Render_Vulkan, "Compute stage without a command processor");
            return nullptr;
        }
        compute = &liverpool->CurrentComputeProgram();
    }
    // The sources carry the address of the `profile` member, not a copy, so the profile has to
    // stay unchanged while stages are being built on several threads.
    const RuntimeInfoSources sources{&profile, instance.IsDepthClipControlSupported(), compute};
    // The qualifier is needed: inside the class the member of the same name hides the free
    // function.
    return Vulkan::BuildRuntimeInfo(sources, sel, hw_stage, sw_stage);
}

void PipelineCache::StopWarmUp() {}

void PipelineCache::PumpWarmUp() {}

void PipelineCache::StartOnDemand() {
    LOG_INFO(Render_Vulkan, "Pipeline startup: on demand, no bulk warm-up");
}

bool PipelineCache::StartBackgroundWarmUp() {
    return false;
}

void PipelineCache::WarmUp(const std::function<void(unsigned, unsigned)>& /*progress*/) {}

} // namespace Vulkan

// The pipeline cache: turns the register state of draws and dispatches into
// Vulkan pipelines. This unit holds what the cache is built from and with:
// the host shader profile, the Vulkan pipeline caches, the capture and
// compile worker pools, the descriptor heap, the IR pools and the working
// selection of the command-processor thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/profile.h"
#include "video_core/renderer_vulkan/vk_async_compiler.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace AmdGpu {
class Liverpool;
}

namespace Shader {
struct Pools;
}

namespace Vulkan {

class DescriptorHeap;
class Instance;
class Scheduler;

// Compiler statistics, process-wide, added to with relaxed atomic adds.
inline std::atomic<u32> g_zyrn_compiles{0};
inline std::atomic<u64> g_zyrn_compile_ns{0};
inline std::atomic<u32> g_zyrn_pending_draws{0};
inline std::atomic<u64> g_zyrn_async_ns{0};
inline std::atomic<u64> g_zyrn_snapshot_ns{0};
inline std::atomic<u64> g_zyrn_guest_wait_ns{0};
inline std::atomic<u64> g_zyrn_capture_ns{0};
inline std::atomic<u64> g_zyrn_compile_wait_ns{0};
inline std::atomic<u32> g_zyrn_pool_reuses{0};
inline std::atomic<u32> g_zyrn_pipelines_built{0};
inline std::atomic<u64> g_zyrn_pipeline_total_ns{0};
inline std::atomic<u64> g_zyrn_pipeline_driver_ns{0};

class PipelineCache {
public:
    // Builds the profile, the Vulkan pipeline caches and starts the worker
    // pools. Ends the process when a Vulkan pipeline cache cannot be made.
    // `liverpool` may be null where no command processor runs.
    PipelineCache(const Instance& instance, Scheduler& scheduler, AmdGpu::Liverpool* liverpool,
                  unsigned int sparse_page_bits);
    // Stops the warm-up and both pools, then frees everything.
    ~PipelineCache();

    PipelineCache(const PipelineCache&) = delete;
    PipelineCache& operator=(const PipelineCache&) = delete;

    // The compile pool exists and the async_shaders setting is on; the
    // setting is read afresh at every call.
    bool AsyncCompilation() const;

    // Fills the selection's runtime info of `sw_stage` from its registers;
    // null when the registers describe a stage that is refused.
    Shader::RuntimeInfo* BuildRuntimeInfo(PipelineSelection& selection, Shader::HwStage hw_stage,
                                          Shader::SwStage sw_stage) const;

    // "vs_0x0000000000001234_2": the stage's short name, the program hash and,
    // when given, the permutation number.
    static std::string GetShaderName(Shader::HwStage stage, u64 hash,
                                     std::optional<u64> permutation);

    // The on-disk store's background warm-up; nothing runs one yet, so both
    // return at once.
    void StopWarmUp();
    void PumpWarmUp();

    const Shader::Profile& GetProfile() const {
        return profile;
    }
    u32 NumCaptureWorkers() const {
        return capture_pool->NumWorkers();
    }
    u32 NumCompileWorkers() const {
        return compile_pool->NumWorkers();
    }
    std::size_t NumWorkerCaches() const {
        return worker_caches.size();
    }

private:
    const Instance& instance;
    Scheduler& scheduler;
    AmdGpu::Liverpool* liverpool;
    // Destroyed in reverse order: the worker caches before the pools, the
    // capture pool before the compile pool, the main cache before the heap.
    std::unique_ptr<DescriptorHeap> desc_heap;
    vk::UniquePipelineCache pipeline_cache;
    std::unique_ptr<Shader::Pools> pools;
    Shader::Profile profile{};
    std::unique_ptr<AsyncCompiler> compile_pool;
    std::unique_ptr<AsyncCompiler> capture_pool;
    std::vector<vk::UniquePipelineCache> worker_caches; // one per compile worker
    PipelineSelection selection{}; // command-processor thread
};

} // namespace Vulkan

// The pipeline cache: turns the register state of draws and dispatches into
// Vulkan pipelines. This unit holds what the cache is built from and with:
// the host shader profile, the Vulkan pipeline caches, the capture and
// compile worker pools, the descriptor heap, the IR pools and the working
// selection of the command-processor thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <tsl/robin_map.h>

#include "common/types.h"
#include "shader_recompiler/profile.h"
#include "video_core/renderer_vulkan/vk_async_compiler.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace AmdGpu {
class Liverpool;
}

namespace Shader {
struct Info;
struct Pools;
struct ShaderParams;
namespace Backend {
struct Bindings;
}
} // namespace Shader

namespace Vulkan {

class DescriptorHeap;
class Instance;
class Scheduler;
struct Program;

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

    // Computes the selection's key, stage modules and infos and its object
    // motion from the selection's register file. False when a stage is
    // missing, not ready (the selection's `pending` is then set) or
    // unsupported: the draw is skipped. Runs on the command thread with the
    // cache's own selection and on preparation workers with theirs.
    bool RefreshGraphicsKey(PipelineSelection& sel);
    // Resolves the current dispatch's compute stage into slot 0 of the
    // cache's selection and sets `compute_key`; true when it is available.
    bool RefreshComputeKey();

    // What GetProgram found: the stage's description, its module, the
    // module's fetch-shader data and its permutation hash. All empty (null,
    // null, none, 0) when no module is available now.
    using ProgramResult = std::tuple<const Shader::Info*, vk::ShaderModule,
                                     std::optional<Shader::Gcn::FetchShaderData>, u64>;
    // The module of one stage for the current guest state. On the command
    // thread a miss compiles it; a selection with a preparation context only
    // looks up published programs and marks the context pending on a miss.
    // On success `bindings` is advanced past the stage's resources.
    ProgramResult GetProgram(PipelineSelection& sel, Shader::HwStage hw_stage,
                             Shader::SwStage sw_stage, const Shader::ShaderParams& params,
                             Shader::Backend::Bindings& bindings);

    // Translates `code`, emits SPIR-V and creates the module, filling `info`
    // and advancing `bindings`; command thread only. Translation and
    // emission failures throw.
    vk::ShaderModule CompileModule(Shader::Info& info, Shader::RuntimeInfo& runtime_info,
                                   const std::span<const u32>& code, u64 permutation,
                                   Shader::Backend::Bindings& bindings);

    // "vs_0x0000000000001234_2", or without the permutation "vs_0x0000000000001234".
    static std::string GetShaderName(Shader::HwStage stage, u64 hash,
                                     std::optional<u64> permutation);
    // Writes `words` to <shader dir>/dumps/<name>.<extension> when ZYRN_DUMP_SHADERS
    // is on; a file that cannot be written is logged and skipped.
    static void DumpShader(std::span<const u32> words, u64 hash, Shader::HwStage stage,
                           u64 permutation, std::string_view extension);

    // Rebuilds every module that is `module` from `spirv`; the new module,
    // or none when no program held `module`. Pipelines built before keep
    // the old code. Command thread only.
    std::optional<vk::ShaderModule> ReplaceShader(vk::ShaderModule module,
                                                  std::span<const u32> spirv);

    // The command thread's working selection and compute key.
    PipelineSelection& GetSelection() {
        return selection;
    }
    ComputePipelineKey GetComputeKey() const {
        return compute_key;
    }

    // The on-disk store's background warm-up; nothing runs one yet, so both
    // return at once.
    void StopWarmUp();
    void PumpWarmUp();

    // Start-up without a bulk warm-up: pipelines are compiled when first needed.
    void StartOnDemand();
    // Starts the background warm-up; false, with nothing started, when it
    // cannot run. No store serves concurrent reads yet, so always false.
    bool StartBackgroundWarmUp();
    // Rebuilds every stored pipeline, reporting (done, total) as it goes;
    // with no store behind the cache there is nothing to rebuild.
    void WarmUp(const std::function<void(unsigned, unsigned)>& progress);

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
    bool RefreshGraphicsStages(PipelineSelection& sel);
    ProgramResult LookUpPublished(PipelineSelection& sel, const Shader::RuntimeInfo& runtime_info,
                                  const Shader::ShaderParams& params,
                                  Shader::Backend::Bindings& bindings);
    ProgramResult CompileFirstModule(Shader::HwStage hw_stage, Shader::SwStage sw_stage,
                                     Shader::RuntimeInfo& runtime_info,
                                     const Shader::ShaderParams& params,
                                     Shader::Backend::Bindings& bindings);
    // False, logged once per shader, when the stage's fetch shader has more
    // attributes than the key holds and the device has no dynamic vertex input.
    bool FillVertexFormats(PipelineSelection& sel) const;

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
    ComputePipelineKey compute_key{}; // command-processor thread
    // Written by the command thread under programs_mutex held for writing, and
    // read by it without the lock; workers read under it held for reading.
    tsl::robin_map<u64, std::unique_ptr<Program>> programs;
    mutable std::shared_mutex programs_mutex;
};

} // namespace Vulkan

// The pipeline cache: turns the register state of draws and dispatches into
// Vulkan pipelines. This unit holds what the cache is built from and with:
// the host shader profile, the Vulkan pipeline caches, the capture and
// compile worker pools, the descriptor heap, the IR pools, the maps of
// programs and pipelines and the working selection of the command-processor
// thread. The look-ups are in vk_pipeline_lookup.cpp, the asynchronous shader
// compilation in vk_shader_compilation.cpp.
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
#include "video_core/renderer_vulkan/vk_compiler_stats.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"
#include "video_core/renderer_vulkan/vk_pool_recycler.h"

namespace AmdGpu {
class Liverpool;
}

namespace Shader {
struct Info;
struct Pools;
struct ShaderParams;
struct StageSpecialization;
namespace Backend {
struct Bindings;
}
} // namespace Shader

namespace Vulkan {

class ComputePipeline;
class DescriptorHeap;
class GraphicsPipeline;
class Instance;
class Scheduler;
struct AsyncGraphicsCompilation;
struct PreparedDraw;
struct Program;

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

    // The pipeline of the current draw: the prepared draw's when it still
    // matches the live registers, else from the map, built on this thread
    // (no asynchronous compilation, tessellation) or queued on the compile
    // workers. Null skips the draw; nothing here waits for a worker.
    // Recording thread only.
    GraphicsPipeline* GetGraphicsPipeline(DrawIndirectParams params, const PreparedDraw* prepared);
    // The prepared draw whose pipeline the last GetGraphicsPipeline
    // returned; null when that came from the live registers.
    const PreparedDraw* GetPreparedDraw() const {
        return prepared_draw;
    }
    // On a draw-preparation worker: true when `sel` now holds the complete
    // key and stages of its draw. Never for tessellation.
    bool PrepareGraphicsPipeline(PipelineSelection& sel);
    // The published pipeline of `prepared` when it is ready, its register
    // hash is the live one and every stage's program, code address and
    // flattened user data are unchanged; else null.
    GraphicsPipeline* TryPreparedPipeline(const PreparedDraw& prepared);
    // The pipeline of the current dispatch, always built on this thread.
    // Null skips the dispatch.
    ComputePipeline* GetComputePipeline();
    // Moves finished asynchronous graphics pipelines into the map; with
    // `wait`, waits for every one first. Failures are logged once.
    void PublishGraphics(bool wait);
    // Copies the main Vulkan pipeline cache into every worker cache, once.
    void SeedWorkerCaches();

    // Starts the asynchronous compilation of one stage of `program`: the
    // translation runs on a capture worker while this thread waits, the
    // emission and module creation on a compile worker. True when the
    // program's `pending` now holds the compilation. Command thread only.
    bool QueueShader(Program& program, Shader::HwStage stage, Shader::SwStage sw_stage,
                     const Shader::ShaderParams& params, Shader::RuntimeInfo runtime_info,
                     Shader::Backend::Bindings bindings, u64 perm, bool new_program,
                     std::optional<Shader::StageSpecialization> spec);
    // Hands finished shader compilations to their programs or records their
    // failure; with `wait`, waits for every one first. Command thread only.
    void PublishShaders(bool wait);
    // Stops both pools, publishes everything and merges the worker caches
    // into the main one. Not from a pool worker.
    void FinishCompilations();
    // Prints the queue lengths, queue waits and recycled pools to standard
    // output, resetting the waits and the reuse count. Any thread.
    void ReportCompilerStats();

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

    // Publishes every compilation in flight, waiting for it, then rebuilds
    // every module that is `module` from `spirv`; the new module, or none
    // when no program held `module`. Pipelines built before keep the old
    // code. Command thread only.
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
    // The pools, for what submits to or holds them from outside.
    AsyncCompiler& CompilePool() {
        return *compile_pool;
    }
    PoolRecycler& GetPoolRecycler() {
        return pool_recycler;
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
    // A new program whose first module is queued on the workers.
    void QueueFirstModule(Shader::HwStage hw_stage, Shader::SwStage sw_stage,
                          const Shader::RuntimeInfo& runtime_info,
                          const Shader::ShaderParams& params,
                          const Shader::Backend::Bindings& bindings);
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
    // Destroyed in reverse order: the pipelines before the programs whose
    // descriptions they point at, the programs and in-flight records before
    // the pools and the recycler their compilations use, the worker caches
    // before the pools, the capture pool before the compile pool, the main
    // cache before the heap.
    std::unique_ptr<DescriptorHeap> desc_heap;
    vk::UniquePipelineCache pipeline_cache;
    std::unique_ptr<Shader::Pools> pools;
    PoolRecycler pool_recycler;
    Shader::Profile profile{};
    std::unique_ptr<AsyncCompiler> compile_pool;
    std::unique_ptr<AsyncCompiler> capture_pool;
    std::vector<vk::UniquePipelineCache> worker_caches; // one per compile worker
    bool worker_caches_seeded{};
    // The maps below belong to the recording thread, except `programs`.
    tsl::robin_map<GraphicsPipelineKey, std::shared_ptr<AsyncGraphicsCompilation>> async_graphics;
    // Written by the command thread under programs_mutex held for writing, and
    // read by it without the lock; workers read under it held for reading.
    tsl::robin_map<u64, std::unique_ptr<Program>> programs;
    std::vector<Program*> pending_programs; // programs whose `pending` is set
    mutable std::shared_mutex programs_mutex;
    const PreparedDraw* prepared_draw{};
    tsl::robin_map<ComputePipelineKey, std::unique_ptr<ComputePipeline>> compute_pipelines;
    // A null value: the build failed, and draws with the key are skipped.
    tsl::robin_map<GraphicsPipelineKey, std::unique_ptr<GraphicsPipeline>> graphics_pipelines;
    PipelineSelection selection{};    // command-processor thread
    ComputePipelineKey compute_key{}; // command-processor thread
};

} // namespace Vulkan

// Pipeline look-up: the prepared-draw road, the maps, building a missing
// graphics pipeline on the calling thread or on the compile workers while its
// draws are skipped, and publishing what the workers built.
#include "video_core/renderer_vulkan/vk_pipeline_lookup.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/amdgpu/binary_info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_pipeline_store.h"
#include "video_core/renderer_vulkan/vk_preparation_context.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/vk_program_registers.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_shader_compilation.h"

namespace Vulkan {

namespace {

namespace vk_pipeline_lookup {
// Indexes the per-stage arrays of a compile record; only this slot's fetch snapshot is put in
// force during a worker build.
constexpr u32 VertexSlot = static_cast<u32>(Shader::SwStage::Vertex);
} // namespace vk_pipeline_lookup

// Reads bit 2 of the stage-enable register. A draw with it set is built on the calling thread in
// GetGraphicsPipeline and refused by PrepareGraphicsPipeline.
bool TessellationOn(const AmdGpu::Regs& regs) {
    return Bit(regs.reg_array[Reg::VgtShaderStagesEn], 2);
}

// Runs on the recording thread with the live selection and the main cache, or on a worker with a
// record's private selection and that worker's own cache. It reads `sel` only, and `sdata` comes
// back filled for RegisterPipelineData.
std::unique_ptr<GraphicsPipeline> MakeGraphicsPipeline(
    const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
    const Shader::Profile& profile, vk::PipelineCache cache, const PipelineSelection& sel,
    GraphicsPipeline::SerializationSupport& sdata) {
    return std::make_unique<GraphicsPipeline>(instance, scheduler, desc_heap, profile, sel.key,
                                              cache, sel.infos, sel.runtime_infos,
                                              sel.fetch_shader, sel.modules, sdata, false);
}

// Logs the exception being handled as the failure of the pipeline `hash`.
void LogPipelineFailure(u64 hash) {
    LOG_ERROR(Render_Vulkan, "zyrn: pipeline {:#x} compilation failed: {}", hash,
              CompilerErrorText());
}

} // namespace

// Tries the prepared draw first, then the key computed from the registers, and builds only when
// the maps have nothing. Null means the caller has to skip the draw, either because the build
// failed or because it is still pending; only the pending cases add to g_zyrn_pending_draws.
GraphicsPipeline* PipelineCache::GetGraphicsPipeline(DrawIndirectParams params,
                                                     const PreparedDraw* prepared) {
    // Comes before the Enqueue below, so the merge does not write a worker's cache while a build
    // queued here is using it.
    SeedWorkerCaches();
    // Finished work enters the maps before they are searched, so a pipeline completed since the
    // last draw is found by this one.
    PublishShaders(false);
    PublishGraphics(false);
    PumpWarmUp();

    // Cleared first, so a draw that falls through to the key path does not keep the previous
    // draw's prepared data.
    prepared_draw = nullptr;
    if (prepared != nullptr) {
        if (GraphicsPipeline* pipeline = TryPreparedPipeline(*prepared)) {
            prepared_draw = prepared;
            return pipeline;
        }
    }

    selection.draw_params = params;
    if (!RefreshGraphicsKey(selection)) {
        if (selection.pending) {
            g_zyrn_pending_draws.fetch_add(1, std::memory_order_relaxed);
        }
        return nullptr;
    }
    const GraphicsPipelineKey& key = selection.key;

    // The synchronous road: the draw waits for its pipeline instead of being skipped.
    if (!AsyncCompilation() || TessellationOn(*selection.regs)) {
        // The null placeholder goes in before the build, which is how a failure is remembered.
        // Nothing may insert into this map until `entry` is filled below, since a rehash could
        // invalidate the iterator.
        auto [entry, inserted] = graphics_pipelines.try_emplace(key, nullptr);
        if (!inserted) {
            return entry->second.get();
        }
        const u64 hash = key.Hash();
        LOG_INFO(Render_Vulkan, "Compiling graphics pipeline {:#x}", hash);
        GraphicsPipeline::SerializationSupport sdata;
        std::unique_ptr<GraphicsPipeline> pipeline;
        {
            const ScopedCompileCounter count;
            try {
                pipeline = MakeGraphicsPipeline(instance, scheduler, *desc_heap, profile,
                                                *pipeline_cache, selection, sdata);
            } catch (...) {
                // The null entry stays: later draws with this key are skipped.
                LogPipelineFailure(hash);
            }
        }
        selection.fetch_shader.reset();
        if (pipeline == nullptr) {
            return nullptr;
        }
        // Reached only after a successful build, so data of a failed one is not registered.
        RegisterPipelineData(key, hash, sdata);
        entry.value() = std::move(pipeline);
        return entry->second.get();
    }

    // The found pointer may be null, left by a synchronous build that failed; the draw is then
    // skipped without being counted as pending.
    if (const auto found = graphics_pipelines.find(key); found != graphics_pipelines.end()) {
        return found->second.get();
    }
    // A key stays in async_graphics while its build runs and also after it has failed, so it is
    // not queued twice. With a full pool nothing is recorded, and a later draw with the same key
    // tries again.
    if (async_graphics.contains(key) || !compile_pool->CanAccept()) {
        g_zyrn_pending_draws.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }

    // Shared between the map and the build task, so the record outlives whichever lets go first.
    auto record = std::make_shared<AsyncGraphicsCompilation>();
    {
        const ScopedNsCounter time{g_zyrn_snapshot_ns};
        record->selection = selection;
        // The registers keep changing on the recording thread, so the worker gets no pointer to
        // them.
        record->selection.regs = nullptr;
        for (std::size_t i = 0; i < NumStages; ++i) {
            const Shader::Info* info = selection.infos[i];
            if (info == nullptr) {
                continue;
            }
            auto copy = std::make_unique<Shader::Info>(*info);
            record->user_data[i].assign(info->user_data.begin(), info->user_data.end());
            // The copied description still refers to the live user data. It is pointed at the
            // record's own vector before Capture reads it, and that vector must not be resized
            // afterwards.
            copy->user_data = record->user_data[i];
            record->infos[i] = info;
            record->selection.infos[i] = copy.get();
            record->fetch_snapshots[i].Capture(*copy);
            record->private_infos[i] = std::move(copy);
        }
    }
    // A packaged_task cannot be copied, so the queued lambda holds it through a shared pointer. An
    // exception thrown by the build is stored in the future and surfaces in PublishGraphics.
    auto build = std::make_shared<std::packaged_task<std::shared_ptr<AsyncGraphicsCompilation>()>>(
        [this, record] {
            const ScopedNsCounter time{g_zyrn_async_ns};
            const Shader::Gcn::ScopedFetchShaderSnapshot snapshot{
                record->fetch_snapshots[vk_pipeline_lookup::VertexSlot]};
            // Each worker index has its own cache, so parallel builds do not contend for one.
            const vk::PipelineCache cache = *worker_caches[AsyncCompiler::worker_index];
            record->pipeline = MakeGraphicsPipeline(instance, scheduler, *desc_heap, profile,
                                                    cache, record->selection, record->sdata);
            return record;
        });
    auto future = build->get_future();
    // If the pool refuses the job, the record is dropped and no map entry is made, so the key
    // stays free for the next draw.
    if (compile_pool->Enqueue([build] { (*build)(); }, false)) {
        record->future = std::move(future);
        record->queued = true;
        async_graphics.emplace(key, std::move(record));
    }
    g_zyrn_pending_draws.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

// Moves finished builds into graphics_pipelines on the calling thread; the workers never touch the
// maps. With `wait` it blocks on each outstanding build in turn, otherwise it only polls.
void PipelineCache::PublishGraphics(bool wait) {
    for (auto entry = async_graphics.begin(); entry != async_graphics.end();) {
        AsyncGraphicsCompilation& record = *entry->second;
        if (wait && record.future.valid()) {
            record.future.wait();
        }
        if (record.future.valid() &&
            record.future.wait_for(std::chrono::seconds{0}) == std::future_status::ready) {
            // get() rethrows what the build threw and leaves the future invalid, so a failed
            // record is not fetched again on later calls. It also drops the shared state, whose
            // result points back at the record.
            try {
                (void)record.future.get();
            } catch (...) {
                record.error = CompilerErrorText();
                record.failed = true;
            }
            if (!record.failed) {
                const GraphicsPipelineKey key = entry->first;
                // The pipeline was built against the private copies, which go away with the
                // record, so it is switched to the programs' lasting descriptions first.
                record.pipeline->infos = record.infos;
                RegisterPipelineData(key, key.Hash(), record.sdata);
                std::unique_ptr<GraphicsPipeline> pipeline = std::move(record.pipeline);
                // A pipeline built meanwhile on the calling thread stays.
                if (!graphics_pipelines.contains(key)) {
                    graphics_pipelines.emplace(key, std::move(pipeline));
                }
                // `record` may dangle after this, hence the direct jump to the next entry.
                entry = async_graphics.erase(entry);
                continue;
            }
        }
        // The failed record stays in the map to block a retry, and the flag keeps its error from
        // being logged at every publish.
        if (record.failed && !record.failure_logged) {
            LOG_ERROR(Render_Vulkan, "zyrn: pipeline {:#x} compilation failed: {}",
                      entry->first.Hash(), record.error);
            record.failure_logged = true;
        }
        ++entry;
    }
}

// Accepts the prepared key only if the register hash, each stage's program and its flattened user
// data still match the present state. Null sends the caller to the ordinary key path.
GraphicsPipeline* PipelineCache::TryPreparedPipeline(const PreparedDraw& prepared) {
    if (prepared.LoadStatus() != PreparedDraw::Ready || liverpool == nullptr ||
        prepared.hash != liverpool->RegisterHash() || prepared.num_stages > NumStages) {
        return nullptr;
    }
    const u32* r = selection.regs->reg_array.data();
    for (u32 i = 0; i < prepared.num_stages; ++i) {
        const PreparedStage& stage = prepared.stages[i];
        if (stage.stage > static_cast<u32>(Shader::HwStage::Local) || stage.info == nullptr) {
            return nullptr;
        }
        const u32 block = ProgramBlock(static_cast<Shader::HwStage>(stage.stage));
        const u64 address = ProgramAddress(r[block + PgmLoOffset], r[block + PgmHiOffset]);
        if (address == 0) {
            return nullptr;
        }
        const AmdGpu::BinaryInfo* binary =
            AmdGpu::SearchBinaryInfo(reinterpret_cast<const u32*>(address));
        // The address alone is not enough: other code may have been loaded at the same place,
        // which the hash reveals.
        if (binary == nullptr || binary->ShaderHash() != stage.shader_hash) {
            return nullptr;
        }
        Shader::Info& info = *stage.info;
        // The description is aimed at the current registers before RefreshFlatBuf, so the data
        // compared below is this draw's and not that of the preparation.
        info.user_data = {&r[block + UserDataOffset], Shader::MaxUserData};
        info.pgm_base = address;
        info.RefreshFlatBuf();
        // The size test must come first, because this form of std::equal takes no end for
        // `flat_ud` and would read past it.
        if (address != stage.pgm_base || info.flat_user_data.size() != stage.flat_ud_size ||
            !std::equal(info.flat_user_data.begin(), info.flat_user_data.end(), stage.flat_ud)) {
            return nullptr;
        }
    }
    const auto found = graphics_pipelines.find(prepared.key);
    return found != graphics_pipelines.end() ? found->second.get() : nullptr;
}

// Computes the key in the caller's own selection and builds nothing. With a preparation context,
// its pending flag is read after the refresh and also makes the result false.
bool PipelineCache::PrepareGraphicsPipeline(PipelineSelection& sel) {
    if (TessellationOn(*sel.regs) || !RefreshGraphicsKey(sel)) {
        return false;
    }
    return sel.prep_context == nullptr || !sel.prep_context->pending;
}

// Compute pipelines are always built on the calling thread. The shader sits in slot 0 of the
// shared selection, and a failed build leaves a null entry, so the key is not compiled again.
ComputePipeline* PipelineCache::GetComputePipeline() {
    PublishShaders(false);
    PublishGraphics(false);
    PumpWarmUp();
    if (!RefreshComputeKey()) {
        return nullptr;
    }
    auto [entry, inserted] = compute_pipelines.try_emplace(compute_key, nullptr);
    if (!inserted) {
        return entry->second.get();
    }
    LOG_INFO(Render_Vulkan, "Compiling compute pipeline {:#x}", compute_key.value);
    ComputePipeline::SerializationSupport sdata;
    std::unique_ptr<ComputePipeline> pipeline;
    {
        const ScopedCompileCounter count;
        try {
            pipeline = std::make_unique<ComputePipeline>(
                instance, scheduler, *desc_heap, profile, *pipeline_cache, compute_key,
                *selection.infos[0], selection.modules[0], sdata, false);
        } catch (...) {
            LogPipelineFailure(compute_key.value);
        }
    }
    if (pipeline == nullptr) {
        return nullptr;
    }
    RegisterPipelineData(compute_key, sdata);
    entry.value() = std::move(pipeline);
    return entry->second.get();
}

// Copies the main cache's contents into every worker cache, once. Without a compile pool the flag
// stays false, so a pool that appears later would still be seeded.
void PipelineCache::SeedWorkerCaches() {
    if (compile_pool == nullptr || worker_caches_seeded) {
        return;
    }
    const vk::Device device = instance.GetDevice();
    for (const vk::UniquePipelineCache& cache : worker_caches) {
        const vk::Result result = device.mergePipelineCaches(*cache, *pipeline_cache);
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to seed compiler pipeline cache");
    }
    worker_caches_seeded = true;
}

} // namespace Vulkan

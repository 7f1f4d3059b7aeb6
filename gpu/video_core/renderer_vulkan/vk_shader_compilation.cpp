// Asynchronous shader compilation: the capture and compile tasks of one stage,
// their publication on the command thread, the final stop of the pools and
// the compiler statistics line.
#include "video_core/renderer_vulkan/vk_shader_compilation.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/recompiler.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_pipeline_store.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_shader_program.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan {

namespace {

using Record = AsyncShaderCompilation;

template <typename T>
bool IsReady(const std::future<T>& future) {
    // A zero wait polls without blocking. The future must be valid, which PublishShaders checks
    // first.
    return future.wait_for(std::chrono::seconds{0}) == std::future_status::ready;
}

// Translates the copied code, builds the specialization and captures what
// the fetch shader reads; the asking thread waits meanwhile.
void Capture(Record& record, const Shader::Profile& profile) {
    const ScopedNsCounter time{g_zyrn_capture_ns};
    // The pools stay with the record after this task, because the translated program is still
    // needed by Compile, which hands them back.
    record.pools = record.recycler.Acquire();
    record.info.RefreshFlatBuf();
    record.program.emplace(Shader::TranslateProgram(record.code, *record.pools, record.info,
                                                    record.runtime_info, profile));
    // The translation may have sized the flat buffer for its walker.
    record.info.RefreshFlatBuf();
    // Built from the record's own info, so its info pointer has to be moved to the program's
    // before the record goes away.
    record.spec.emplace(record.info, record.runtime_info, profile, record.bindings);
    record.fetch_snapshot.Capture(record.info);
}

// Emits the SPIR-V and creates the module; reads only the record, the
// profile and the device.
void Compile(Record& record, const Shader::Profile& profile) {
    const ScopedNsCounter time{g_zyrn_async_ns};
    // Lives to the end of the function, so it covers the whole SPIR-V emission below.
    const Shader::Gcn::ScopedFetchShaderSnapshot snapshot{record.fetch_snapshot};
    std::vector<u32> spirv = Shader::Backend::SPIRV::EmitSPIRV(profile, record.runtime_info,
                                                               *record.program, record.bindings);
    const u64 hash = record.info.pgm_hash;
    PipelineCache::DumpShader(record.code, hash, record.info.hw_stage, record.perm, "bin");
    PipelineCache::DumpShader(spirv, hash, record.info.hw_stage, record.perm, "spv");
    record.module = CompileSPV(spirv, record.device);
    record.spirv = std::move(spirv);
    // The program was translated with these pools, so it is destroyed before they go back to the
    // recycler for another shader to use.
    record.program.reset();
    record.recycler.Release(record.pools);
    record.pools.reset();
}

} // namespace

AsyncShaderCompilation::AsyncShaderCompilation(PoolRecycler& recycler_, vk::Device device_)
    : recycler{recycler_}, device{device_} {}

// Cleans up whatever stage the record reached. After a failed capture or compile it still holds
// the pools, and the program goes before them as in Compile. The module is non-null here only if
// it was never published, since PublishShaders clears the handle when the program takes it over.
AsyncShaderCompilation::~AsyncShaderCompilation() {
    program.reset();
    recycler.Release(pools);
    pools.reset();
    if (module) {
        device.destroyShaderModule(module);
    }
}

// Call only from inside a catch block: it rethrows the exception being handled to find its type,
// and with none in flight the bare throw would terminate the process.
std::string CompilerErrorText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown compiler error";
    }
}

// Copies the inputs into a record, runs Capture on one pool while this thread waits, then leaves
// Compile to the other. True means the program now has a pending record for PublishShaders to
// collect. False means nothing is pending; only a failed capture also marks the program or the
// permutation as failed, while a pool that takes no more work leaves no mark.
bool PipelineCache::QueueShader(Program& program, Shader::HwStage stage,
                                Shader::SwStage sw_stage, const Shader::ShaderParams& params,
                                Shader::RuntimeInfo runtime_info,
                                Shader::Backend::Bindings bindings, u64 perm, bool new_program,
                                std::optional<Shader::StageSpecialization> spec) {
    // Asked first, so that a full compile pool costs neither the copies nor a capture.
    if (!compile_pool->CanAccept()) {
        return false;
    }
    auto record = std::make_shared<Record>(pool_recycler, instance.GetDevice());
    {
        const ScopedNsCounter time{g_zyrn_snapshot_ns};
        auto& words = record->user_data.emplace_back();
        std::copy_n(params.user_data, words.size(), words.begin());
        record->info = Shader::Info{stage, sw_stage, params};
        // The info was just built from the caller's parameters; from here it uses the record's
        // copy of the user data, which lasts as long as the compile task needs it.
        record->info.user_data = words;
        record->code.assign(params.code.begin(), params.code.end());
        record->runtime_info = runtime_info;
        const std::span<const u32> copy_code = runtime_info.gs_info.copy_shader_code;
        if (stage == Shader::HwStage::Geometry && !copy_code.empty()) {
            record->copy_shader_code.assign(copy_code.begin(), copy_code.end());
            // The copied runtime info still views the caller's copy shader, so it is pointed at
            // the record's own words.
            record->runtime_info.gs_info.copy_shader_code = record->copy_shader_code;
        }
        record->bindings = bindings;
        record->perm = perm;
        record->new_program = new_program;
    }

    // A packaged task cannot be copied, so it is shared to make the lambda below copyable. It also
    // carries anything Capture throws to the future.
    auto capture = std::make_shared<std::packaged_task<void()>>(
        [this, record] { Capture(*record, profile); });
    std::future<void> captured = capture->get_future();
    if (!capture_pool->Enqueue([capture] { (*capture)(); }, false)) {
        return false;
    }
    {
        const ScopedNsCounter time{g_zyrn_guest_wait_ns};
        // Blocking here keeps the caller's data in place while Capture reads it. The time is
        // counted apart from the capture itself, so it includes the time spent queued.
        captured.wait();
    }
    std::string error;
    bool capture_failed = false;
    try {
        captured.get();
    } catch (...) {
        error = CompilerErrorText();
        capture_failed = true;
    }
    if (!capture_failed) {
        auto compile = std::make_shared<std::packaged_task<std::shared_ptr<Record>()>>(
            [this, record] {
                Compile(*record, profile);
                return record;
            });
        std::future<std::shared_ptr<Record>> compiled = compile->get_future();
        if (!compile_pool->Enqueue([compile] { (*compile)(); }, true)) {
            return false;
        }
        // The worker may already be running, but Compile touches neither of these two fields.
        record->future = std::move(compiled);
        record->queued = true;
        program.pending = std::move(record);
        // The list holds a plain pointer, so the program must keep its address until
        // PublishShaders removes it. Each entry needs its pending record set, as that is read
        // without a check.
        pending_programs.push_back(&program);
        return true;
    }

    // A first permutation that fails marks the whole program; a later one only adds its
    // specialization to the failed list. The caller's copy is used because Capture may have thrown
    // before building the record's.
    if (new_program) {
        program.async_failed = true;
    } else if (spec) {
        spec->info = &program.info;
        program.failed_specs.push_back(std::move(*spec));
    }
    LOG_ERROR(Render_Vulkan, "zyrn: shader {:#x}/{} capture failed: {}", params.hash, perm, error);
    return false;
}

// Moves finished records into their programs. Without `wait` it only polls and leaves unfinished
// ones in the list; with it, each queued compile is waited for.
void PipelineCache::PublishShaders(bool wait) {
    const vk::Device device = instance.GetDevice();
    std::size_t i = 0;
    while (i < pending_programs.size()) {
        Program& program = *pending_programs[i];
        // This extra reference keeps the record alive after program.pending is reset, since the
        // error text is still logged from it.
        const std::shared_ptr<Record> record = program.pending;
        if (wait && record->future.valid()) {
            record->future.wait();
        }
        if (record->future.valid() && IsReady(record->future)) {
            try {
                // The result is the record itself; taking it ends the cycle
                // through the future.
                (void)record->future.get();
            } catch (...) {
                record->error = CompilerErrorText();
                record->failed = true;
            }
        } else if (!record->failed) {
            ++i;
            continue;
        }

        // Read now because the info may be moved out of the record below.
        const u64 hash = record->info.pgm_hash;
        const u64 perm = record->perm;
        if (!record->failed) {
            SetObjectName(device, record->module, "{}",
                          GetShaderName(record->info.hw_stage, hash, perm));
            RegisterShaderBinary(std::move(record->spirv), hash, perm);
            const std::unique_lock lock{programs_mutex};
            // Only the first permutation supplies the program's description; later ones keep the
            // one already there.
            if (record->new_program) {
                program.info = std::move(record->info);
                // The record's copy of the user data dies with it; look-ups
                // point the description at each draw's own.
                program.info.user_data = {};
                program.published_info = std::make_unique<Shader::Info>(program.info);
            }
            Shader::StageSpecialization& spec = *record->spec;
            spec.info = &program.info;
            // Registered before the specialization is moved into the module list, which would
            // leave this reference empty.
            RegisterShaderMeta(program.info, spec.fetch_shader_data, spec,
                               PermutationHash(hash, perm), perm);
            program.modules.push_back({record->module, std::move(spec)});
            // The program has the module now; a handle left here would be destroyed with the
            // record.
            record->module = vk::ShaderModule{};
            program.pending.reset();
        } else {
            if (record->new_program) {
                program.async_failed = true;
            } else if (record->spec) {
                record->spec->info = &program.info;
                program.failed_specs.push_back(std::move(*record->spec));
            }
            program.pending.reset();
            LOG_ERROR(Render_Vulkan, "zyrn: shader {:#x}/{} compilation failed: {}", hash, perm,
                      record->error);
        }
        // The last entry fills the gap and `i` stays, so that entry is looked at next. With A, B,
        // C pending and A done, the list becomes C, B and C is checked at index 0.
        pending_programs[i] = pending_programs.back();
        pending_programs.pop_back();
    }
}

// Stops both pools before publishing, so no new result appears while the lists are emptied. A
// compile task destroyed without running breaks its promise, which makes its future ready with an
// exception, so it is published as failed.
void PipelineCache::FinishCompilations() {
    if (compile_pool == nullptr) {
        return;
    }
    capture_pool->Stop();
    compile_pool->Stop();
    PublishShaders(true);
    PublishGraphics(true);
    std::vector<vk::PipelineCache> sources;
    sources.reserve(worker_caches.size());
    for (const vk::UniquePipelineCache& cache : worker_caches) {
        // Only handles are gathered; worker_caches keeps ownership. A failed merge is logged and
        // otherwise ignored.
        sources.push_back(*cache);
    }
    const vk::Result result = instance.GetDevice().mergePipelineCaches(*pipeline_cache, sources);
    if (result != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "zyrn: compiler cache merge failed: {}", vk::to_string(result));
    }
}

void PipelineCache::ReportCompilerStats() {
    if (compile_pool == nullptr) {
        return;
    }
    // Reading also sets the counter to zero, so each report gives the reuses since the one before.
    const u32 reuses = g_zyrn_pool_reuses.exchange(0, std::memory_order_relaxed);
    const std::size_t retained = pool_recycler.NumRetained();
    // Nanoseconds to milliseconds: 2500000 is printed as 2.5.
    const double compile_wait_ms = static_cast<double>(compile_pool->TakeWaitNs()) / 1000000.0;
    const double capture_wait_ms = static_cast<double>(capture_pool->TakeWaitNs()) / 1000000.0;
    const std::size_t compile_queue = compile_pool->QueuedTasks();
    const std::size_t capture_queue = capture_pool->QueuedTasks();
    std::printf("Compiler stats: capture queue %zu, compile queue %zu; queue waits: capture "
                "%.1f ms, compile %.1f ms; pools retained %zu, reused %u\n",
                capture_queue, compile_queue, capture_wait_ms, compile_wait_ms, retained, reuses);
    std::fflush(stdout);
}

} // namespace Vulkan

// The pipeline cache's shader programs: finding or compiling the module of one
// stage (GetProgram), the inline compilation road (CompileModule), shader
// names and dumps, and module replacement.
#include "video_core/renderer_vulkan/vk_shader_program.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <string>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/emulator_settings.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/ir/passes/srt_walker_fault.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/recompiler.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_pipeline_store.h"
#include "video_core/renderer_vulkan/vk_preparation_context.h"
#include "video_core/renderer_vulkan/vk_program_registers.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_shader_compilation.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan {

namespace {

using Shader::Backend::Bindings;

// Returned for a stage that is queued, failed or cannot be read. The null description tells it
// apart from a result built by Found.
const PipelineCache::ProgramResult EmptyResult{nullptr, vk::ShaderModule{}, std::nullopt, 0};

u64 CodeAddress(const Shader::ShaderParams& params) {
    return reinterpret_cast<u64>(params.code.data());
}

// Points a description at one draw's user data and code.
void PointAt(Shader::Info& info, const Shader::ShaderParams& params) {
    // The same program can be drawn with other user data and from another address, so both are set
    // before descriptors are read through the description.
    info.user_data = {params.user_data, Shader::MaxUserData};
    info.pgm_base = CodeAddress(params);
}

// What a hit adds to the bindings: what the emitter declared for the stage.
void AdvanceBindings(Bindings& bindings, const Shader::Info& info) {
    // No emitter runs on a hit, yet the next stage must start where this one ends. With 2 buffers,
    // 3 images, 1 sampler and a user_data_mask of 0b1011, unified grows by 6, buffer by 2 and
    // user_data by 3.
    const auto buffers = static_cast<u32>(info.buffers.size());
    bindings.unified +=
        buffers + static_cast<u32>(info.images.size() + info.samplers.size());
    bindings.buffer += buffers;
    bindings.user_data += static_cast<u32>(std::popcount(info.user_data_mask));
}

// The result holds the address of `info`, so that description must outlive it: the program's own
// on the command thread, the worker's private copy in LookUpPublished.
PipelineCache::ProgramResult Found(const Shader::Info& info, const Program::Module& module,
                                   u64 hash, u64 index) {
    return {&info, module.module, module.spec.fetch_shader_data, PermutationHash(hash, index)};
}

// Logs the exception being handled, once per shader and permutation.
void LogCompileFailure(u64 hash, u64 permutation) {
    // Call this only from inside a catch block. The text is fetched before the lock is taken, so
    // the mutex covers just the set and the log line.
    const std::string what = CompilerErrorText();
    static std::mutex mutex;
    static std::set<std::pair<u64, u64>> logged;
    const std::scoped_lock lock{mutex};
    // emplace reports true only for a new pair: a second failure of permutation 0 stays silent,
    // while permutation 1 of the same shader is still logged.
    if (logged.emplace(hash, permutation).second) {
        LOG_ERROR(Render_Vulkan, "zyrn: shader {:#x}/{} compilation failed: {}", hash,
                  permutation, what);
    }
}

} // namespace

bool WalkSrtGuarded(Shader::Info& info) {
    // The counter belongs to the thread and keeps its value between runs, so it is compared with
    // its value before the walk and not with zero.
    const u64 recovered = Shader::Optimization::RecoveredWalkerFaultsOnThisThread();
    info.RunWalker();
    return Shader::Optimization::RecoveredWalkerFaultsOnThisThread() == recovered;
}

// Draw-preparation workers leave early for LookUpPublished and compile nothing. The command thread
// looks for a matching permutation and otherwise queues or compiles one. `bindings` enters as the
// stage's first free slots and is advanced when a module is returned.
PipelineCache::ProgramResult PipelineCache::GetProgram(PipelineSelection& sel,
                                                       Shader::HwStage hw_stage,
                                                       Shader::SwStage sw_stage,
                                                       const Shader::ShaderParams& params,
                                                       Bindings& bindings) {
    const Shader::RuntimeInfo* built = BuildRuntimeInfo(sel, hw_stage, sw_stage);
    if (built == nullptr) {
        return EmptyResult;
    }
    // A copy, because the inline compilation takes the runtime info by mutable reference while
    // BuildRuntimeInfo hands out a const one.
    Shader::RuntimeInfo runtime_info = *built;
    if (sel.prep_context != nullptr) {
        return LookUpPublished(sel, runtime_info, params, bindings);
    }

    // Tessellation and compute are always compiled on this thread.
    const bool async = AsyncCompilation() && hw_stage != Shader::HwStage::Compute &&
                       !Bit(sel.regs->reg_array[Reg::VgtShaderStagesEn], 2);
    // Only this thread changes the map, so it reads it without the lock.
    const auto found = programs.find(params.hash);
    Program* program = found != programs.end() ? found->second.get() : nullptr;
    if (program != nullptr && !async) {
        // An earlier asynchronous draw may have queued this program. A synchronous stage waits for
        // that compilation and has it published before it looks at the module list.
        if (program->pending != nullptr) {
            {
                // The inner scope ends the timer before publishing starts, so only the wait is
                // counted.
                const ScopedNsCounter wait{g_zyrn_compile_wait_ns};
                program->pending->future.wait();
            }
            PublishShaders(false);
        }
        // A program left with neither a module nor a recorded failure is dropped, and
        // CompileFirstModule below starts afresh. A failed one stays, so that it is not compiled
        // again.
        if (program->modules.empty() && !program->async_failed) {
            // Workers search the map under the shared lock, so erasing needs the exclusive one.
            // The erase also frees the Program, which is why the pointer is cleared.
            const std::unique_lock lock{programs_mutex};
            programs.erase(params.hash);
            program = nullptr;
        }
    }
    if (program == nullptr) {
        if (async) {
            QueueFirstModule(hw_stage, sw_stage, runtime_info, params, bindings);
            return EmptyResult;
        }
        return CompileFirstModule(hw_stage, sw_stage, runtime_info, params, bindings);
    }
    // Tested before the empty module list: a program whose first compilation failed has no modules
    // either and would be queued again on the next draw.
    if (program->async_failed) {
        return EmptyResult;
    }
    if (program->modules.empty()) {
        // Nothing is queued while a compilation is in flight. The first module goes out without a
        // specialization, because the resource lists that one is built from are filled by
        // translation.
        if (program->pending == nullptr) {
            QueueShader(*program, hw_stage, sw_stage, params, runtime_info, bindings, 0, true,
                        std::nullopt);
        }
        return EmptyResult;
    }
    // Workers copy from this snapshot and never read program->info, which the lines below rewrite
    // for each draw without holding the lock.
    if (program->published_info == nullptr) {
        const std::unique_lock lock{programs_mutex};
        program->published_info = std::make_unique<Shader::Info>(program->info);
    }

    // The order matters: the description is pointed at this draw, the flat buffer is refreshed
    // from it, and only then does the specialization read descriptors. Otherwise the key would
    // describe an earlier draw.
    PointAt(program->info, params);
    program->info.RefreshFlatBuf();
    Shader::StageSpecialization spec{program->info, runtime_info, profile, bindings};
    const auto& modules = program->modules;
    // The specialization has already taken the starting bindings by value, so advancing them here
    // does not disturb the comparison.
    const auto hit = [&](u64 index) {
        program->last_hit = index;
        AdvanceBindings(bindings, program->info);
        return Found(program->info, modules[index], params.hash, index);
    };
    // The stored specialization stands on the left on purpose: operator== takes the set of bound
    // resources from its right side, which must be the current draw.
    if (program->last_hit < modules.size() && modules[program->last_hit].spec == spec) {
        return hit(program->last_hit);
    }
    for (u64 i = 0; i < modules.size(); ++i) {
        if (modules[i].spec == spec) {
            return hit(i);
        }
    }
    // One permutation per program is in flight at a time, so a miss during a compilation returns
    // empty even if it needs another permutation. Specializations that failed before are not tried
    // again.
    if (program->pending != nullptr ||
        std::find(program->failed_specs.begin(), program->failed_specs.end(), spec) !=
            program->failed_specs.end()) {
        return EmptyResult;
    }

    // The number of the new permutation is the position it will take in the list: with modules 0
    // and 1 present it is 2. This holds because only this thread appends.
    const u64 index = modules.size();
    if (async) {
        QueueShader(*program, hw_stage, sw_stage, params, runtime_info, bindings, index, false,
                    std::move(spec));
        return EmptyResult;
    }
    vk::ShaderModule module;
    try {
        // Translation writes into the description it is given. A fresh one keeps the resource
        // lists of program->info, which the stored specializations were built from, unchanged.
        Shader::Info fresh{hw_stage, sw_stage, params};
        fresh.RefreshFlatBuf();
        // The emitter advances `bindings` itself here, so AdvanceBindings is not called on this
        // road.
        module = CompileModule(fresh, runtime_info, params.code, index, bindings);
    } catch (...) {
        LogCompileFailure(params.hash, index);
        // Later draws with the same state find this entry in the check above and return without
        // compiling.
        program->failed_specs.push_back(std::move(spec));
        return EmptyResult;
    }
    // Must run before the specialization is moved into the module list below.
    RegisterShaderMeta(program->info, spec.fetch_shader_data, spec,
                       PermutationHash(params.hash, index), index);
    {
        // Workers iterate over the list under the shared lock, and an append beyond the eight
        // inline entries moves the whole list to new storage.
        const std::unique_lock lock{programs_mutex};
        program->modules.push_back({module, std::move(spec)});
    }
    return Found(program->info, program->modules.back(), params.hash, index);
}

// The bindings are not advanced, since no module is returned. The Program lives on the heap, so
// the reference given to QueueShader stays valid when the pointer moves into the map.
void PipelineCache::QueueFirstModule(Shader::HwStage hw_stage, Shader::SwStage sw_stage,
                                     const Shader::RuntimeInfo& runtime_info,
                                     const Shader::ShaderParams& params,
                                     const Bindings& bindings) {
    auto program = std::make_unique<Program>(Shader::Info{hw_stage, sw_stage, params});
    QueueShader(*program, hw_stage, sw_stage, params, runtime_info, bindings, 0, true,
                std::nullopt);
    // The lock covers only the insertion. A worker that finds the program before publication sees
    // no published_info and reports the draw as pending.
    const std::unique_lock lock{programs_mutex};
    programs.insert_or_assign(params.hash, std::move(program));
}

// Compiles permutation 0 on the calling thread and puts the program into the map whether or not
// that worked. The program is outside the map until the end, so it is filled without the lock.
PipelineCache::ProgramResult PipelineCache::CompileFirstModule(Shader::HwStage hw_stage,
                                                               Shader::SwStage sw_stage,
                                                               Shader::RuntimeInfo& runtime_info,
                                                               const Shader::ShaderParams& params,
                                                               Bindings& bindings) {
    auto program = std::make_unique<Program>(Shader::Info{hw_stage, sw_stage, params});
    Shader::Info& info = program->info;
    // CompileModule advances `bindings`, but the specialization must record where the module
    // starts. If the stage begins at unified slot 5 and ends at 9, the key keeps 5, which is what
    // the next draw brings.
    const Bindings start_bindings = bindings;
    ProgramResult result = EmptyResult;
    vk::ShaderModule module;
    try {
        info.RefreshFlatBuf();
        module = CompileModule(info, runtime_info, params.code, 0, bindings);
        // The translation may have sized the flat buffer for its walker.
        info.RefreshFlatBuf();
        // Built only after translation, which fills the buffer, image and sampler lists that the
        // constructor walks.
        Shader::StageSpecialization spec{info, runtime_info, profile, start_bindings};
        RegisterShaderMeta(info, spec.fetch_shader_data, spec, PermutationHash(params.hash, 0),
                           0);
        program->modules.push_back({module, std::move(spec)});
        program->published_info = std::make_unique<Shader::Info>(info);
        result = Found(info, program->modules.back(), params.hash, 0);
    } catch (...) {
        // Failed like an asynchronous compilation: not tried again.
        LogCompileFailure(params.hash, 0);
        // The failed program is still inserted below, and this flag makes GetProgram return empty
        // for it from then on.
        program->async_failed = true;
        // The emitter may have advanced the bindings before the exception. They are put back so
        // that the following stage does not start behind a stage that is absent.
        bindings = start_bindings;
        if (module) {
            // The specialization of a compiled module could not be built.
            instance.GetDevice().destroyShaderModule(module);
        }
    }
    const std::unique_lock lock{programs_mutex};
    programs.insert_or_assign(params.hash, std::move(program));
    return result;
}

// The workers' look-up: it searches published modules only and sets context.pending whenever the
// draw cannot be resolved here. The bindings change only on a hit.
PipelineCache::ProgramResult PipelineCache::LookUpPublished(PipelineSelection& sel,
                                                            const Shader::RuntimeInfo& runtime_info,
                                                            const Shader::ShaderParams& params,
                                                            Bindings& bindings) {
    PreparationContext& context = *sel.prep_context;
    // Held until the return, so neither the map nor a module list changes during the search.
    const std::shared_lock lock{programs_mutex};
    const auto found = programs.find(params.hash);
    if (found == programs.end() || found->second->published_info == nullptr) {
        context.pending = true;
        return EmptyResult;
    }
    const Program& program = *found->second;
    // Each context keeps one private copy per program, keyed by the address of the shared
    // description. PointAt and the walker write to it, so workers cannot share one.
    std::unique_ptr<Shader::Info>& copy = context.private_infos[&program.info];
    if (copy == nullptr) {
        copy = std::make_unique<Shader::Info>(*program.published_info);
    }
    Shader::Info& info = *copy;
    PointAt(info, params);
    info.PrepareFlatBuf();
    // A recovered fault leaves a zero in the flat buffer, and a specialization built from it could
    // select the wrong module, so the draw is left pending.
    if (!WalkSrtGuarded(info)) {
        context.pending = true;
        return EmptyResult;
    }
    std::optional<Shader::StageSpecialization> spec;
    // The constructor throws when, for example, tessellation constants cannot be read or a format
    // has no number conversion. That leaves the draw pending and does not end the worker's run.
    try {
        // Reads of the fetch shader and tessellation constants are bounded by
        // the mapped guest ranges.
        spec.emplace(info, runtime_info, profile, bindings);
    } catch (...) {
        context.pending = true;
        return EmptyResult;
    }
    // Searches from the start and leaves last_hit alone: the command thread changes that field
    // without the lock.
    for (u64 i = 0; i < program.modules.size(); ++i) {
        if (program.modules[i].spec != *spec) {
            continue;
        }
        // The records are a fixed array, so the limit is tested before the write.
        if (context.num_stage_records == PreparationContext::MaxStageRecords) {
            throw std::bad_alloc{};
        }
        // The record names the shared description, but its flat data pointer leads into the
        // private copy that was just walked.
        context.stage_records[context.num_stage_records++] = {
            &program.info, params.hash, info.hw_stage, CodeAddress(params),
            info.flat_user_data.data()};
        AdvanceBindings(bindings, info);
        return Found(info, program.modules[i], params.hash, i);
    }
    context.pending = true;
    return EmptyResult;
}

// Takes guest code through the intermediate program and SPIR-V to a host module. Translation fills
// `info`, and the emitter reads its resources and advances `bindings`. Exceptions pass through, so
// callers must catch them.
vk::ShaderModule PipelineCache::CompileModule(Shader::Info& info,
                                              Shader::RuntimeInfo& runtime_info,
                                              const std::span<const u32>& code, u64 permutation,
                                              Bindings& bindings) {
    const u64 hash = info.pgm_hash;
    const Shader::HwStage stage = info.hw_stage;
    LOG_INFO(Render_Vulkan, "Compiling {} shader {:#x} {}", stage, hash,
             permutation != 0 ? "(permutation)" : "");
    // Written before translation, so the guest code of a shader that cannot be translated is still
    // on disk.
    DumpShader(code, hash, stage, permutation, "bin");

    // Counted even when a step throws.
    const ScopedCompileCounter count;

    const Shader::IR::Program program =
        Shader::TranslateProgram(code, *pools, info, runtime_info, profile);
    std::vector<u32> spirv =
        Shader::Backend::SPIRV::EmitSPIRV(profile, runtime_info, program, bindings);
    // Written before the module is created, because a creation failure in CompileSPV stops the
    // process.
    DumpShader(spirv, hash, stage, permutation, "spv");
    const vk::Device device = instance.GetDevice();
    const vk::ShaderModule module = CompileSPV(spirv, device);
    // The words are moved away here, so this has to follow the dump and CompileSPV, which both
    // read them.
    RegisterShaderBinary(std::move(spirv), hash, permutation);
    SetObjectName(device, module, "{}", GetShaderName(stage, hash, permutation));
    return module;
}

// The width of 18 includes the 0x prefix, so the hash always shows 16 digits: 0x1234 with
// permutation 2 ends in _0x0000000000001234_2.
std::string PipelineCache::GetShaderName(Shader::HwStage stage, u64 hash,
                                         std::optional<u64> permutation) {
    if (permutation) {
        return fmt::format("{}_{:#018x}_{}", stage, hash, *permutation);
    }
    return fmt::format("{}_{:#018x}", stage, hash);
}

void PipelineCache::DumpShader(std::span<const u32> words, u64 hash, Shader::HwStage stage,
                               u64 permutation, std::string_view extension) {
    if (!EmulatorSettingsImpl::IsDumpShaders()) {
        return;
    }
    const std::filesystem::path directory =
        Common::FS::GetUserPath(Common::FS::PathType::Shader) / "dumps";
    std::error_code error;
    // The error_code overload does not throw, and a folder that already exists is no error. A
    // failure costs the dump, not the compilation.
    std::filesystem::create_directories(directory, error);
    if (error) {
        LOG_ERROR(Render_Vulkan, "Cannot create the dump folder {}: {}", directory.string(),
                  error.message());
        return;
    }
    const std::filesystem::path path =
        directory / fmt::format("{}.{}", GetShaderName(stage, hash, permutation), extension);
    const Common::FS::IOFile file{path, Common::FS::FileAccessMode::Create,
                                  Common::FS::FileType::Binary};
    (void)file.TryWriteSpan(words);
}

std::optional<vk::ShaderModule> PipelineCache::ReplaceShader(vk::ShaderModule module,
                                                             std::span<const u32> spirv) {
    // A module still being compiled is replaced too once it is in its list.
    PublishShaders(true);
    PublishGraphics(true);
    const vk::Device device = instance.GetDevice();
    std::optional<vk::ShaderModule> replacement;
    // Workers read the module lists under the lock: they never see a
    // destroyed handle.
    const std::unique_lock lock{programs_mutex};
    for (const auto& [hash, program] : programs) {
        for (Program::Module& entry : program->modules) {
            if (entry.module == module) {
                entry.module = CompileSPV(spirv, device);
                replacement = entry.module;
            }
        }
    }
    // The old handle is destroyed only after every list has been searched, and only if it was
    // found. An unknown module is left as it is and the result is empty.
    if (replacement) {
        device.destroyShaderModule(module);
    }
    return replacement;
}

} // namespace Vulkan

// The shader front end per shader on one core, as gcn-exec runs it:
// TranslateProgram (decoding, the graph, translation and every pass) and
// EmitSPIRV, for the profile of the Vulkan device, over three sets: the
// gcn-exec conformance suite's programs and generated compute programs of
// about 1,000 and 5,000 instructions (straight-line, branches with EXEC
// scopes and loops, memory-heavy). Reports the median and 99th percentile per
// shader (aim for the 1,000 set: median under 1 ms, p99 under 5 ms), the mean
// time of each step, and the chunks the IR pools add after warm-up (0
// expected); beside decoding alone and SPIRV-Tools validating the modules.
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spirv-tools/libspirv.hpp>

#include "compute_stage.h"
#include "recompiler_programs.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_shader_profile.h"

namespace {

using Clock = std::chrono::steady_clock;
using Shader::TranslationStep;
using ZyrnBench::RecompilerPrograms::Program;

// The sets, then each kind of generated program on its own: a program is in
// a set when its set or the start of its name is the set's name.
constexpr std::array<std::string_view, 9> Sets{
    "suite",        "1000",        "5000",        "straight_1000", "branchy_1000",
    "memory_1000", "straight_5000", "branchy_5000", "memory_5000"};
constexpr u64 ProgramHash = 0xbe7c;
constexpr std::size_t StepCount = static_cast<std::size_t>(TranslationStep::Count);

const Shader::Profile& DeviceProfile() {
    static const Shader::Profile profile = [] {
        const Vulkan::Instance instance{-1, false};
        return Vulkan::BuildShaderProfile(Vulkan::ShaderProfileSourceOf(instance), 0);
    }();
    return profile;
}

std::vector<const Program*> ProgramsOf(std::string_view set) {
    std::vector<const Program*> programs;
    for (const Program& program : ZyrnBench::RecompilerPrograms::Programs) {
        if (program.set == set || program.name.starts_with(set)) {
            programs.push_back(&program);
        }
    }
    return programs;
}

Shader::RuntimeInfo RuntimeInfoOf(const Program& program) {
    GcnExec::ExecOptions options;
    options.user_sgprs.assign(program.user_sgprs.begin(), program.user_sgprs.end());
    options.float_mode = program.float_mode;
    options.tgid_enable = program.tgid_enable;
    return GcnExec::ComputeRuntimeInfo(options, DeviceProfile());
}

// What a compile thread keeps from shader to shader, and where the time of
// the shaders translated so far went.
class FrontEnd final : public Shader::TranslationObserver {
public:
    std::vector<u32> Run(const Program& program) {
        std::array<u32, Shader::MaxUserData> user_data{};
        std::ranges::copy(program.user_sgprs, user_data.begin());
        Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute,
                          Shader::ShaderParams{user_data.data(), program.words, ProgramHash}};
        Shader::RuntimeInfo runtime_info = RuntimeInfoOf(program);
        last = Clock::now();
        const Shader::IR::Program translated = Shader::TranslateProgram(
            program.words, pools, info, runtime_info, DeviceProfile(), this);
        Shader::Backend::Bindings bindings{};
        std::vector<u32> spirv =
            Shader::Backend::SPIRV::EmitSPIRV(DeviceProfile(), runtime_info, translated, bindings);
        emit_us += Lap();
        return spirv;
    }

    void Finished(TranslationStep step) override {
        step_us[static_cast<std::size_t>(step)] += Lap();
    }

    // Room the pools have grown by since `Settle`: a chunk was allocated.
    // (The chunks they hold may include a spare kept from warm-up.)
    bool AddedChunks() const {
        return pools.inst_pool.Capacity() != inst_capacity ||
               pools.block_pool.Capacity() != block_capacity;
    }
    // After warm-up: the pools' room as it stands, the times cleared.
    void Settle() {
        pools.ReleaseContents();
        inst_capacity = pools.inst_pool.Capacity();
        block_capacity = pools.block_pool.Capacity();
        step_us = {};
        emit_us = 0;
    }

    void Report(benchmark::State& state) const {
        const auto shaders = static_cast<double>(state.iterations());
        for (std::size_t i = 0; i < StepCount; ++i) {
            if (step_us[i] != 0) {
                const std::string name{Shader::NameOf(static_cast<TranslationStep>(i))};
                state.counters[name + "_us"] = step_us[i] / shaders;
            }
        }
        state.counters["EmitSpirv_us"] = emit_us / shaders;
    }

private:
    double Lap() {
        const Clock::time_point now = Clock::now();
        const double us = std::chrono::duration<double, std::micro>(now - last).count();
        last = now;
        return us;
    }

    Shader::Pools pools;
    Clock::time_point last;
    std::array<double, StepCount> step_us{};
    double emit_us = 0;
    std::size_t inst_capacity = 0;
    std::size_t block_capacity = 0;
};

double InstructionsPerShader(const std::vector<const Program*>& programs) {
    std::vector<Shader::Gcn::GcnInst> instructions;
    std::size_t count = 0;
    for (const Program* program : programs) {
        instructions.clear();
        Shader::Gcn::DecodeProgram(program->words, instructions);
        count += instructions.size();
    }
    return static_cast<double>(count) / static_cast<double>(programs.size());
}

// Each iteration translates the next shader of the set; the per-shader times
// give the median and the 99th percentile.
void BM_RecompilePerShader(benchmark::State& state) {
    const std::vector<const Program*> programs = ProgramsOf(Sets[state.range(0)]);
    FrontEnd front_end;
    for (const Program* program : programs) {
        front_end.Run(*program); // sizes the pools
    }
    front_end.Settle();
    std::vector<double> times_us;
    std::size_t next = 0;
    u64 shaders_adding_chunks = 0;
    for (auto _ : state) {
        const Program& program = *programs[next];
        next = (next + 1) % programs.size();
        const Clock::time_point start = Clock::now();
        const std::vector<u32> spirv = front_end.Run(program);
        times_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        benchmark::DoNotOptimize(spirv.data());
        shaders_adding_chunks += front_end.AddedChunks() ? 1 : 0;
    }
    std::ranges::sort(times_us);
    const auto at = [&](double fraction) {
        return times_us[static_cast<std::size_t>(fraction * static_cast<double>(times_us.size() - 1))];
    };
    state.SetLabel(std::string{Sets[state.range(0)]});
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["shaders"] = static_cast<double>(programs.size());
    state.counters["gcn_instructions"] = InstructionsPerShader(programs);
    state.counters["new_pool_chunks"] = static_cast<double>(shaders_adding_chunks);
    front_end.Report(state);
}
BENCHMARK(BM_RecompilePerShader)
    ->DenseRange(0, Sets.size() - 1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

// Decoding alone, over the same shaders: microseconds per shader.
void BM_DecodePerShader(benchmark::State& state) {
    const std::vector<const Program*> programs = ProgramsOf(Sets[state.range(0)]);
    std::vector<Shader::Gcn::GcnInst> instructions;
    std::size_t next = 0;
    for (auto _ : state) {
        instructions.clear();
        Shader::Gcn::DecodeProgram(programs[next]->words, instructions);
        benchmark::DoNotOptimize(instructions.data());
        next = (next + 1) % programs.size();
    }
    state.SetLabel(std::string{Sets[state.range(0)]});
}
BENCHMARK(BM_DecodePerShader)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// SPIRV-Tools validating the modules of the same shaders, per shader.
void BM_ValidateSpirvPerShader(benchmark::State& state) {
    const std::vector<const Program*> programs = ProgramsOf(Sets[state.range(0)]);
    FrontEnd front_end;
    std::vector<std::vector<u32>> modules;
    for (const Program* program : programs) {
        modules.push_back(front_end.Run(*program));
    }
    const spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    std::size_t next = 0;
    for (auto _ : state) {
        const std::vector<u32>& module = modules[next];
        if (!tools.Validate(module.data(), module.size())) {
            state.SkipWithError("a module does not validate");
            break;
        }
        next = (next + 1) % modules.size();
    }
    state.SetLabel(std::string{Sets[state.range(0)]});
}
BENCHMARK(BM_ValidateSpirvPerShader)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

} // namespace

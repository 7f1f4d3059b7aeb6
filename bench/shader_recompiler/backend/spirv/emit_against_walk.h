// What the emitter-family benchmarks share: EmitSPIRV timed beside one
// linear walk of the same program (the walk of the pass benchmarks, which
// reads every argument), the size of the module it gives, and the module's
// validation, which emitting should beat.
#pragma once

#include <ctime>
#include <span>

#include <benchmark/benchmark.h>
#include <spirv-tools/libspirv.hpp>

#include "shader_recompiler/ir/pass_walk.h"
#include "shader_recompiler/ir/program.h"

namespace ZyrnBench {

// The calling thread's CPU time in nanoseconds: the machine is shared, and
// time the thread spends descheduled belongs to neither side.
inline double ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Each iteration walks the program, then emits it, both on the thread's CPU
// clock; the emission is the iteration's time. Reports pass_ns_per_inst
// (the emission), walk_ns_per_inst and times_walk over `instructions`.
template <typename Emit>
void EmitBesideWalk(benchmark::State& state, const Shader::IR::Program& program,
                    double instructions, Emit&& emit) {
    double emit_ns = 0;
    double walk_ns = 0;
    for (auto _ : state) {
        const double walk_start = ThreadCpuNs();
        benchmark::DoNotOptimize(WalkInstructions(program));
        const double start = ThreadCpuNs();
        benchmark::DoNotOptimize(emit().data());
        const double elapsed = ThreadCpuNs() - start;
        state.SetIterationTime(elapsed * 1e-9);
        emit_ns += elapsed;
        walk_ns += start - walk_start;
    }
    ReportAgainstWalk(state, emit_ns, walk_ns,
                      instructions * static_cast<double>(state.iterations()));
}

// The instructions of a module: its words after the five of the header, an
// instruction's word count in the high half of its first word.
inline u32 CountSpirvInstructions(std::span<const u32> words) {
    u32 count = 0;
    for (std::size_t at = 5; at < words.size() && (words[at] >> 16) != 0;
         at += words[at] >> 16) {
        ++count;
    }
    return count;
}

// libSPIRV-Tools validating `words` every iteration, reported per IR
// instruction of the module (per_instruction).
inline void ValidateEachIteration(benchmark::State& state, std::span<const u32> words,
                                  double instructions) {
    const spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    if (!tools.Validate(words.data(), words.size())) {
        state.SkipWithError("the emitted module does not validate");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tools.Validate(words.data(), words.size()));
    }
    state.counters["per_instruction"] = benchmark::Counter(
        instructions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace ZyrnBench

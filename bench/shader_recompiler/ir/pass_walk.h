// What the pass benchmarks measure a pass against: one linear walk over every
// instruction of the program and its arguments, and the counters that put
// the two side by side.
#pragma once

#include <benchmark/benchmark.h>

#include "shader_recompiler/ir/program.h"

namespace ZyrnBench {

inline u64 WalkInstructions(const Shader::IR::Program& program) {
    u64 sum = 0;
    for (const Shader::IR::Block* block : program.blocks) {
        for (const Shader::IR::Inst& inst : *block) {
            sum += static_cast<u64>(inst.GetOpcode());
            for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
                sum += inst.Arg(i).IsImmediate() ? 1 : 2;
            }
        }
    }
    return sum;
}

// pass_ns_per_inst, walk_ns_per_inst, times_walk and the mean program size.
inline void ReportAgainstWalk(benchmark::State& state, double pass_ns, double walk_ns,
                              double instructions) {
    state.counters["pass_ns_per_inst"] = pass_ns / instructions;
    state.counters["walk_ns_per_inst"] = walk_ns / instructions;
    state.counters["times_walk"] = pass_ns / walk_ns;
    state.counters["instructions"] = instructions / static_cast<double>(state.iterations());
}

} // namespace ZyrnBench

// Buffer-format lowering of 5,000 formatted accesses (loads and stores in
// turn) for each data format: the pass time per access (items_per_second)
// and the IR instructions it emits per access (counter "insts_per_access",
// the generated-code cost), beside one linear walk of the same program.
// Building the program is not timed.
#include <array>

#include <benchmark/benchmark.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"

namespace {

using namespace Shader::IR;

constexpr u32 Accesses = 5'000;
constexpr u32 AccessesPerBlock = 100;
constexpr u32 NumberFormatUnorm = 0;
constexpr u32 NumberFormatFloat = 7;

// A number format every data format accepts: Float for the 32-bit and
// packed-float formats, Unorm for the others.
u32 NumberFormatFor(u32 data_format) {
    switch (data_format) {
    case 4:
    case 6:
    case 7:
    case 11:
    case 13:
    case 14:
        return NumberFormatFloat;
    default:
        return NumberFormatUnorm;
    }
}

void BuildProgram(Shader::Pools& pools, Program& program, Shader::Info& info, u32 data_format) {
    Shader::BufferResource entry{};
    entry.sharp_dwords = {0x1000, 0, 1024,
                          data_format << 15 | NumberFormatFor(data_format) << 12 | 0xfac};
    info.buffers = {};
    (void)info.buffers.push_back(entry);
    program.blocks.clear();
    for (u32 i = 0; i < Accesses; ++i) {
        if (i % AccessesPerBlock == 0) {
            program.blocks.push_back(pools.block_pool.Create(pools.inst_pool));
        }
        IREmitter ir{*program.blocks.back()};
        const U32 address = ir.GetUserData(static_cast<ScalarReg>(i % 16));
        if (i % 2 == 0) {
            const Value texel = ir.LoadBufferFormat(ir.Imm32(0u), address, {});
            ir.SetVectorReg(static_cast<VectorReg>(i % 64), F32{ir.CompositeExtract(texel, 0)});
        } else {
            const F32 value = ir.GetVectorReg<F32>(static_cast<VectorReg>(i % 64));
            ir.StoreBufferFormat(ir.Imm32(0u), address,
                                 ir.CompositeConstruct(value, value, value, value), {});
        }
    }
    program.post_order_blocks = program.blocks;
}

u64 CountInstructions(const Program& program) {
    u64 count = 0;
    for (const Block* block : program.blocks) {
        for (const Inst& inst : *block) {
            count += inst.GetOpcode() != Opcode::Void ? 1 : 0;
        }
    }
    return count;
}

void BM_LowerBufferFormatToRaw(benchmark::State& state) {
    const u32 data_format = static_cast<u32>(state.range(0));
    Shader::Pools pools;
    Shader::Info info;
    Program program;
    program.info = &info;
    u64 emitted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        pools.ReleaseContents();
        BuildProgram(pools, program, info, data_format);
        const u64 before = CountInstructions(program);
        state.ResumeTiming();
        Shader::Optimization::LowerBufferFormatToRaw(program);
        state.PauseTiming();
        // The two formatted instructions are gone; the rest is new.
        emitted = CountInstructions(program) + Accesses - before;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * Accesses);
    state.counters["insts_per_access"] = static_cast<double>(emitted) / Accesses;
}
BENCHMARK(BM_LowerBufferFormatToRaw)
    ->DenseRange(1, 14)
    ->ArgName("data_format")
    ->Unit(benchmark::kMicrosecond);

void BM_FormattedProgramWalk(benchmark::State& state) {
    Shader::Pools pools;
    Shader::Info info;
    Program program;
    BuildProgram(pools, program, info, 10);
    for (auto _ : state) {
        u64 sum = 0;
        for (const Block* block : program.blocks) {
            for (const Inst& inst : *block) {
                sum += static_cast<u64>(inst.GetOpcode()) + inst.NumArgs();
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * Accesses);
}
BENCHMARK(BM_FormattedProgramWalk)->Unit(benchmark::kMicrosecond);

} // namespace

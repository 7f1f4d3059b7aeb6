// SSA construction, SSA repair and phi simplification on synthetic programs
// of about 10,000 IR instructions: chains of counted loops whose bodies hold
// ifs and register arithmetic. Each pass runs on a fresh copy of the program;
// its time per instruction is reported beside one linear walk over the same
// instructions in the same run (pass_ns_per_inst, walk_ns_per_inst and
// times_walk; aim: times_walk under 20).
#include <chrono>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/ir/pass_walk.h"

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"

namespace {

namespace IR = Shader::IR;
using Clock = std::chrono::steady_clock;

constexpr std::size_t TargetInstructions = 10'000;
constexpr u32 ScalarRegs = 24;
constexpr u32 VectorRegs = 32;
constexpr u32 OpsPerBlock = 20; // about 500 instructions per loop

struct SyntheticProgram {
    Shader::Pools& pools;
    IR::Program program;
    // For the repair case: the block before each loop and the loop's exit.
    std::vector<std::pair<IR::Block*, IR::Block*>> loop_bypasses;
    std::size_t instructions = 0;

    IR::Block* NewBlock() {
        IR::Block* block = pools.block_pool.Create(pools.inst_pool);
        program.blocks.push_back(block);
        return block;
    }

    void Work(IR::Block* block, std::mt19937& random) {
        IR::IREmitter ir{*block};
        for (u32 i = 0; i < OpsPerBlock; ++i) {
            const auto s = static_cast<IR::ScalarReg>(random() % ScalarRegs);
            const auto v = static_cast<IR::VectorReg>(random() % VectorRegs);
            const auto d = static_cast<IR::VectorReg>(random() % VectorRegs);
            const IR::U32 sum = ir.IAdd(ir.GetScalarReg(s), ir.GetVectorReg(v));
            if (random() % 3 == 0) {
                const IR::F32 scaled = IR::F32{ir.FPMul(ir.BitCast<IR::F32>(sum), ir.Imm32(0.5f))};
                ir.SetVectorReg(d, ir.BitCast<IR::U32>(scaled));
            } else {
                ir.SetVectorReg(d, sum);
            }
            if (random() % 4 == 0) {
                ir.SetScc(ir.ILessThan(sum, ir.GetScalarReg(s), false));
            }
        }
    }

    // Built in `pools_`, emptied first, as a compile thread reuses its pools.
    SyntheticProgram(Shader::Pools& pools_, u32 seed) : pools{pools_} {
        pools.ReleaseContents();
        std::mt19937 random{seed};
        IR::Block* current = NewBlock();
        {
            IR::IREmitter ir{*current};
            for (u32 r = 0; r < ScalarRegs; ++r) {
                ir.SetScalarReg(static_cast<IR::ScalarReg>(r), ir.Imm32(r));
            }
            for (u32 r = 0; r < VectorRegs; ++r) {
                ir.SetVectorReg(static_cast<IR::VectorReg>(r), ir.Imm32(r));
            }
        }
        while (Count() < TargetInstructions) {
            // current -> header -> (then | else) -> latch -> header | exit
            IR::Block* header = NewBlock();
            IR::Block* then_block = NewBlock();
            IR::Block* else_block = NewBlock();
            IR::Block* latch = NewBlock();
            IR::Block* exit = NewBlock();
            current->AddBranch(header);
            header->AddBranch(then_block);
            header->AddBranch(else_block);
            then_block->AddBranch(latch);
            else_block->AddBranch(latch);
            latch->AddBranch(header);
            latch->AddBranch(exit);
            for (IR::Block* block : {header, then_block, else_block, latch, exit}) {
                Work(block, random);
            }
            loop_bypasses.emplace_back(current, exit);
            current = exit;
        }
        instructions = Count();
        program.post_order_blocks = IR::PostOrder(program.blocks.front());
    }

    std::size_t Count() const {
        std::size_t count = 0;
        for (const IR::Block* block : program.blocks) {
            count += block->Instructions().size();
        }
        return count;
    }

    // After restructuring, control may skip a loop: the values the loop
    // defines no longer dominate their uses after it.
    void AddBypasses() {
        for (const auto& [before, exit] : loop_bypasses) {
            before->AddBranch(exit);
        }
        program.post_order_blocks = IR::PostOrder(program.blocks.front());
    }
};

enum class Case { Rewrite, Repair, PhiSimplification };

template <Case which>
void BM_SsaPass(benchmark::State& state) {
    double pass_ns = 0;
    double walk_ns = 0;
    double instructions = 0;
    u32 seed = 1;
    Shader::Pools pools;
    for (u32 warm = 0; warm < 2; ++warm) {
        // Sizes the pools as a run of similar shaders would.
        SyntheticProgram synthetic{pools, seed};
        Shader::Optimization::SsaRewritePass(synthetic.program);
    }
    for (auto _ : state) {
        SyntheticProgram synthetic{pools, seed++};
        IR::Program& program = synthetic.program;
        if constexpr (which != Case::Rewrite) {
            Shader::Optimization::SsaRewritePass(program);
        }
        if constexpr (which == Case::Repair) {
            synthetic.AddBypasses();
        }
        const Clock::time_point walk_start = Clock::now();
        benchmark::DoNotOptimize(ZyrnBench::WalkInstructions(program));
        const Clock::time_point start = Clock::now();
        if constexpr (which == Case::Rewrite) {
            Shader::Optimization::SsaRewritePass(program);
        } else if constexpr (which == Case::Repair) {
            Shader::Optimization::SsaRepairPass(program);
        } else {
            Shader::Optimization::PhiSimplificationPass(program);
        }
        const Clock::time_point stop = Clock::now();
        const double elapsed = std::chrono::duration<double, std::nano>(stop - start).count();
        state.SetIterationTime(elapsed * 1e-9);
        pass_ns += elapsed;
        walk_ns += std::chrono::duration<double, std::nano>(start - walk_start).count();
        instructions += static_cast<double>(synthetic.instructions);
    }
    ZyrnBench::ReportAgainstWalk(state, pass_ns, walk_ns, instructions);
}

BENCHMARK(BM_SsaPass<Case::Rewrite>)->Name("BM_SsaRewrite")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SsaPass<Case::Repair>)->Name("BM_SsaRepair")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SsaPass<Case::PhiSimplification>)
    ->Name("BM_PhiSimplification")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

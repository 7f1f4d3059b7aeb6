// Building a synthetic program of 10,000 instructions in 1,000 blocks, with
// nested loops and branches, and computing its immediate dominators, reported
// as instructions per second (items_per_second); beside one linear walk of the
// same instructions.
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/pools.h"

namespace {

using namespace Shader::IR;

constexpr std::size_t ProgramBlocks = 1'000;
constexpr std::size_t InstructionsPerBlock = 10;
// The graph is a chain of five-block motifs, alternately a branch (if/else
// with a merge) and a loop (header, latch with its back edge, exit); every
// OuterLoopMotifs motifs an outer loop closes around them.
constexpr std::size_t MotifBlocks = 5;
constexpr std::size_t OuterLoopMotifs = 10;
static_assert(ProgramBlocks % (MotifBlocks * OuterLoopMotifs) == 0);

// Blocks of ten dependent additions each, joined into the graph above.
std::vector<Block*> BuildProgram(Shader::Pools& pools) {
    std::vector<Block*> blocks;
    blocks.reserve(ProgramBlocks);
    for (std::size_t i = 0; i < ProgramBlocks; ++i) {
        Block* const block = pools.block_pool.Create(pools.inst_pool);
        Value value{static_cast<u32>(i)};
        for (std::size_t n = 0; n < InstructionsPerBlock; ++n) {
            const auto inst =
                block->PrependNewInst(block->end(), Opcode::IAdd32, {value, Value{1u}});
            value = Value{&*inst};
        }
        blocks.push_back(block);
    }
    for (std::size_t motif = 0; motif * MotifBlocks < ProgramBlocks; ++motif) {
        Block* const* const b = &blocks[motif * MotifBlocks];
        if (motif % 2 == 0) {
            b[0]->AddBranch(b[1]); // if
            b[0]->AddBranch(b[2]); // else
            b[1]->AddBranch(b[3]);
            b[2]->AddBranch(b[3]); // merge
        } else {
            b[0]->AddBranch(b[1]); // loop header
            b[1]->AddBranch(b[2]);
            b[2]->AddBranch(b[1]); // back edge
            b[2]->AddBranch(b[3]); // loop exit
        }
        b[3]->AddBranch(b[4]);
        if ((motif + 1) % OuterLoopMotifs == 0) {
            b[4]->AddBranch(blocks[(motif + 1 - OuterLoopMotifs) * MotifBlocks]);
        }
        if ((motif + 1) * MotifBlocks < ProgramBlocks) {
            b[4]->AddBranch(b[MotifBlocks]);
        }
    }
    return blocks;
}

void BM_DominatorTree(benchmark::State& state) {
    Shader::Pools pools;
    for (auto _ : state) {
        pools.ReleaseContents();
        const std::vector<Block*> blocks = BuildProgram(pools);
        const BlockList post_order = PostOrder(blocks.front());
        if (post_order.size() != ProgramBlocks) {
            state.SkipWithError("a block is unreachable");
            break;
        }
        ComputeDominators(post_order);
        benchmark::DoNotOptimize(post_order.front()->ImmediateDominator());
    }
    state.SetItemsProcessed(state.iterations() * ProgramBlocks * InstructionsPerBlock);
}
BENCHMARK(BM_DominatorTree)->Unit(benchmark::kMicrosecond);

void BM_LinearInstructionWalk(benchmark::State& state) {
    Shader::Pools pools;
    const std::vector<Block*> blocks = BuildProgram(pools);
    for (auto _ : state) {
        u64 sum = 0;
        for (const Block* block : blocks) {
            for (const Inst& inst : *block) {
                sum += static_cast<u64>(inst.GetOpcode()) + inst.NumArgs();
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * ProgramBlocks * InstructionsPerBlock);
}
BENCHMARK(BM_LinearInstructionWalk)->Unit(benchmark::kMicrosecond);

} // namespace

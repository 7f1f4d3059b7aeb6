// Structuring programs of 500 to 4,000 blocks of nested loops and ifs into
// the abstract syntax list, beside building their control-flow graphs in the
// same run. Aims: at 2,000 blocks structuring takes at most ten times as long
// as the graph; doubling the blocks costs at most about 2.5 times the time.
// Both report graph blocks per second (items_per_second).
#include <algorithm>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/frontend/structured_control_flow_fixture.h"
#include "shader_recompiler/frontend/translate/gcn_program.h"

namespace {

using ZyrnTest::BlockEnd;
using ZyrnTest::TestBlock;

constexpr u32 MaxNesting = 4;
constexpr u32 MaxConstructBlocks = 24;
constexpr std::size_t GraphBlocksPerChunk = 32;

// Appends `count` blocks: a sequence of ifs (a branch over the then-part),
// loops (the last block branches back to the first), loops with a break out
// of their middle, and single blocks, nested up to MaxNesting deep. Every
// block ends in a branch, so each is a graph block of its own.
void AppendConstructs(std::vector<TestBlock>& blocks, u32 count, u32 depth,
                      std::mt19937& random) {
    while (count > 0) {
        const u32 kind = depth < MaxNesting && count >= 4 ? static_cast<u32>(random() % 4) : 3;
        const u32 inner = kind == 3 ? 0 : std::min<u32>(count - 2, 2 + random() % MaxConstructBlocks);
        const u32 first = static_cast<u32>(blocks.size());
        switch (kind) {
        case 0: // if
            blocks.push_back({BlockEnd::Scc1, 0});
            AppendConstructs(blocks, inner, depth + 1, random);
            blocks[first].target = static_cast<u32>(blocks.size());
            count -= inner + 1;
            break;
        case 1: // loop
            AppendConstructs(blocks, inner, depth + 1, random);
            blocks.push_back({BlockEnd::Scc1, first});
            count -= inner + 1;
            break;
        case 2: { // loop with a break in the middle
            const u32 head = inner / 2;
            AppendConstructs(blocks, head, depth + 1, random);
            const u32 exit = static_cast<u32>(blocks.size());
            blocks.push_back({BlockEnd::Scc0, 0});
            AppendConstructs(blocks, inner - head, depth + 1, random);
            blocks.push_back({BlockEnd::Scc1, first});
            blocks[exit].target = static_cast<u32>(blocks.size());
            count -= inner + 2;
            break;
        }
        default:
            blocks.push_back({BlockEnd::Branch, first + 1});
            --count;
            break;
        }
    }
}

std::vector<u32> NestedProgram(u32 block_count) {
    std::mt19937 random{block_count};
    std::vector<TestBlock> blocks;
    AppendConstructs(blocks, block_count - 1, 0, random);
    blocks.push_back({BlockEnd::End});
    return ZyrnTest::AssembleBlocks(blocks);
}

void BM_BuildControlFlowGraph(benchmark::State& state) {
    std::vector<Shader::Gcn::GcnInst> instructions;
    Shader::Gcn::DecodeProgram(NestedProgram(static_cast<u32>(state.range(0))), instructions);
    Common::ObjectPool<Shader::Gcn::Block> pool{GraphBlocksPerChunk};
    u32 block_count = 0;
    for (auto _ : state) {
        pool.ReleaseContents();
        const Shader::Gcn::CFG cfg(pool, instructions);
        block_count = cfg.block_count;
        benchmark::DoNotOptimize(cfg.blocks.begin());
    }
    state.SetItemsProcessed(state.iterations() * block_count);
    state.counters["blocks"] = block_count;
}
BENCHMARK(BM_BuildControlFlowGraph)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)
    ->Unit(benchmark::kMicrosecond);

// Each run structures a freshly translated program in pools kept from the
// run before; the translation is not timed.
void BM_StructureControlFlow(benchmark::State& state) {
    Shader::Info info = ZyrnTest::ComputeInfo();
    const Shader::RuntimeInfo runtime_info = ZyrnTest::ComputeRuntimeInfo(0);
    const Shader::Profile profile{};
    ZyrnTest::GcnProgram program(NestedProgram(static_cast<u32>(state.range(0))), info,
                                 runtime_info, profile);
    std::size_t nodes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        program.Retranslate(info, runtime_info, profile);
        state.ResumeTiming();
        const Shader::IR::AbstractSyntaxList syntax_list =
            Shader::Gcn::BuildASL(program.pools, *program.cfg, info);
        nodes = syntax_list.size();
    }
    state.SetItemsProcessed(state.iterations() * program.cfg->block_count);
    state.counters["blocks"] = program.cfg->block_count;
    state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_StructureControlFlow)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)
    ->Unit(benchmark::kMicrosecond);

} // namespace

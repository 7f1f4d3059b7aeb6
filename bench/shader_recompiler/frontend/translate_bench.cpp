// Translating programs into IR beside decoding the same words, in one run:
// - 100,000 scalar ALU and scalar-memory instructions: the translation should
//   take at most three times as long as the decoding;
// - 2,000 vector-ALU instructions: at most four times as long;
// - 2,000 buffer, image and export instructions of a fragment shader: at most
//   four times as long;
// - 2,000 data-share, swizzle and packed 16-bit instructions of a compute
//   shader: at most four times as long.
// All report instructions per second (items_per_second). One M0-relative
// read over 256 VGPRs, the largest single expansion, is timed on its own.
#include <array>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/pools.h"

#include "scalar_instruction_mix.h"
#include "translate_programs.h"

namespace {

using namespace Shader::Gcn;

using namespace ZyrnBench;

const InstructionMix& ScalarMix = ScalarInstructionMix;
constexpr std::size_t ScalarProgramInstructions = 100'000;
constexpr std::size_t VectorProgramInstructions = 2'000;
constexpr std::size_t MemoryProgramInstructions = 2'000;
constexpr std::size_t DataShareProgramInstructions = 2'000;
constexpr std::size_t GraphBlocksPerChunk = 32;

std::vector<u32> ScalarProgram() {
    return SyntheticProgram(ScalarMix, ScalarProgramInstructions);
}

std::vector<u32> VectorProgram() {
    return SyntheticProgram(VectorMix, VectorProgramInstructions);
}

std::vector<u32> MemoryProgram() {
    return SyntheticProgram(MemoryMix, MemoryProgramInstructions);
}

std::vector<u32> DataShareProgram() {
    return SyntheticProgram(DataShareMix, DataShareProgramInstructions);
}

std::vector<GcnInst> DecodeAll(const std::vector<u32>& words) {
    std::vector<GcnInst> instructions;
    DecodeProgram(words, instructions);
    return instructions;
}

// The driver's decoding loop, into a list kept from run to run.
void DecodeBenchmark(benchmark::State& state, const std::vector<u32>& words) {
    std::vector<GcnInst> instructions;
    for (auto _ : state) {
        DecodeProgram(words, instructions);
        benchmark::DoNotOptimize(instructions.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<s64>(instructions.size()));
}

void BM_DecodeScalarProgram(benchmark::State& state) {
    DecodeBenchmark(state, ScalarProgram());
}
BENCHMARK(BM_DecodeScalarProgram)->Unit(benchmark::kMillisecond);

void BM_DecodeVectorProgram(benchmark::State& state) {
    DecodeBenchmark(state, VectorProgram());
}
BENCHMARK(BM_DecodeVectorProgram)->Unit(benchmark::kMicrosecond);

void BM_DecodeMemoryProgram(benchmark::State& state) {
    DecodeBenchmark(state, MemoryProgram());
}
BENCHMARK(BM_DecodeMemoryProgram)->Unit(benchmark::kMicrosecond);

void BM_DecodeDataShareProgram(benchmark::State& state) {
    DecodeBenchmark(state, DataShareProgram());
}
BENCHMARK(BM_DecodeDataShareProgram)->Unit(benchmark::kMicrosecond);

// The driver's translation of every block; returns the number of IR
// instructions.
std::size_t TranslateProgram(const CFG& cfg, std::span<const GcnInst> instructions,
                             Shader::Pools& pools, const Stage& stage) {
    const std::vector<Shader::IR::Block*> blocks =
        TranslateBlocks(cfg, instructions, pools, stage);
    benchmark::DoNotOptimize(blocks.front());
    std::size_t count = 0;
    for (const Shader::IR::Block* block : blocks) {
        count += block->Instructions().size();
    }
    return count;
}

// A compile thread keeps its pools from shader to shader. Two untimed
// translations size them (the second fills the one chunk the first one's
// chunks were merged into); each timed one empties them first.
void TranslateBenchmark(benchmark::State& state, const std::vector<u32>& words,
                        const Stage& stage = ComputeStage()) {
    const std::vector<GcnInst> instructions = DecodeAll(words);
    Common::ObjectPool<Block> graph_pool{GraphBlocksPerChunk};
    const CFG cfg(graph_pool, instructions);
    Shader::Pools pools;
    for (int warm_up = 0; warm_up < 2; ++warm_up) {
        pools.ReleaseContents();
        TranslateProgram(cfg, instructions, pools, stage);
    }
    std::size_t ir_instructions = 0;
    for (auto _ : state) {
        pools.ReleaseContents();
        ir_instructions = TranslateProgram(cfg, instructions, pools, stage);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<s64>(instructions.size()));
    // How much IR one guest instruction costs, beside the time.
    state.counters["ir_per_instruction"] =
        static_cast<double>(ir_instructions) / static_cast<double>(instructions.size());
}

void BM_TranslateScalarProgram(benchmark::State& state) {
    TranslateBenchmark(state, ScalarProgram());
}
BENCHMARK(BM_TranslateScalarProgram)->Unit(benchmark::kMillisecond);

void BM_TranslateVectorProgram(benchmark::State& state) {
    TranslateBenchmark(state, VectorProgram());
}
BENCHMARK(BM_TranslateVectorProgram)->Unit(benchmark::kMicrosecond);

void BM_TranslateMemoryProgram(benchmark::State& state) {
    TranslateBenchmark(state, MemoryProgram(), FragmentStage());
}
BENCHMARK(BM_TranslateMemoryProgram)->Unit(benchmark::kMicrosecond);

void BM_TranslateDataShareProgram(benchmark::State& state) {
    TranslateBenchmark(state, DataShareProgram());
}
BENCHMARK(BM_TranslateDataShareProgram)->Unit(benchmark::kMicrosecond);

// One V_MOVRELS_B32 from v0 in a stage of 256 VGPRs: 768 IR instructions.
void BM_TranslateMovRelsOver256Vgprs(benchmark::State& state) {
    TranslateBenchmark(state, {MovRelsV1V0, EndProgram});
}
BENCHMARK(BM_TranslateMovRelsOver256Vgprs)->Unit(benchmark::kMicrosecond);

} // namespace

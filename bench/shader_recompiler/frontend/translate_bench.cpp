// Translating a 100,000-instruction program of scalar ALU and scalar-memory
// instructions into IR, beside decoding the same words, in one run: the
// translation should take at most three times as long as the decoding.
// Both report instructions per second (items_per_second).
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/pools.h"

#include "scalar_instruction_mix.h"

namespace {

using namespace Shader::Gcn;

using ZyrnBench::ScalarInstructionMix;
constexpr std::size_t ProgramInstructions = 100'000;
constexpr std::size_t GraphBlocksPerChunk = 32;
constexpr u32 UserDataWords = 16;

std::vector<u32> SyntheticProgram() {
    std::vector<u32> words;
    for (std::size_t i = 0; i < ProgramInstructions - 1; ++i) {
        const std::vector<u32>& inst = ScalarInstructionMix[i % ScalarInstructionMix.size()];
        words.insert(words.end(), inst.begin(), inst.end());
    }
    words.push_back(0xBF810000); // s_endpgm
    return words;
}

std::vector<GcnInst> DecodeAll(const std::vector<u32>& words) {
    std::vector<GcnInst> instructions;
    instructions.reserve(words.size());
    GcnCodeSlice slice(words);
    GcnDecodeContext decoder;
    while (!slice.atEnd()) {
        instructions.push_back(decoder.decodeInstruction(slice));
    }
    return instructions;
}

void BM_DecodeScalarProgram(benchmark::State& state) {
    const std::vector<u32> words = SyntheticProgram();
    std::size_t count = 0;
    for (auto _ : state) {
        const std::vector<GcnInst> instructions = DecodeAll(words);
        count = instructions.size();
        benchmark::DoNotOptimize(instructions.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<s64>(count));
}
BENCHMARK(BM_DecodeScalarProgram)->Unit(benchmark::kMillisecond);

// Every graph block into a fresh IR block, then the prologue, as the
// recompiler's driver does.
void TranslateProgram(const CFG& cfg, std::span<const GcnInst> instructions, Shader::Pools& pools) {
    Shader::RuntimeInfo runtime_info{};
    runtime_info.sw_stage = Shader::SwStage::Compute;
    runtime_info.hw_stage = Shader::HwStage::Compute;
    runtime_info.user_sgpr_count = UserDataWords;
    runtime_info.vgpr_count = 256;
    const Shader::Profile profile{};
    Shader::Info info{};
    info.sw_stage = Shader::SwStage::Compute;
    info.hw_stage = Shader::HwStage::Compute;
    Translator translator(info, runtime_info, profile);
    Shader::IR::Block* first = nullptr;
    for (const Block& node : cfg.blocks) {
        Shader::IR::Block* block = pools.block_pool.Create(pools.inst_pool);
        first = first ? first : block;
        translator.Translate(
            block, node.start_pc, node.condition,
            instructions.subspan(node.first_index, node.last_index - node.first_index + 1));
    }
    translator.EmitPrologue(first);
    benchmark::DoNotOptimize(first);
}

// A compile thread keeps its pools from shader to shader. Two untimed
// translations size them (the second fills the one chunk the first one's
// chunks were merged into); each timed one empties them first.
void BM_TranslateScalarProgram(benchmark::State& state) {
    const std::vector<GcnInst> instructions = DecodeAll(SyntheticProgram());
    Common::ObjectPool<Block> graph_pool{GraphBlocksPerChunk};
    const CFG cfg(graph_pool, instructions);
    Shader::Pools pools;
    for (int warm_up = 0; warm_up < 2; ++warm_up) {
        pools.ReleaseContents();
        TranslateProgram(cfg, instructions, pools);
    }
    for (auto _ : state) {
        pools.ReleaseContents();
        TranslateProgram(cfg, instructions, pools);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<s64>(instructions.size()));
}
BENCHMARK(BM_TranslateScalarProgram)->Unit(benchmark::kMillisecond);

} // namespace

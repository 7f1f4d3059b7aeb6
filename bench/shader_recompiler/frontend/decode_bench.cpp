// Decoding throughput over a large synthetic program, reported as
// instructions per second (items_per_second), and the graph built over it.
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"

namespace {

using namespace Shader::Gcn;

// A mix of scalar, vector, memory and export instructions as llvm-mc encodes
// them (one to three words each).
const std::vector<std::vector<u32>> InstructionMix = {
    {0xBEEB03FF, 0x00001234},  // s_mov_b32 vcc_hi, 0x1234
    {0xC0800510},              // s_load_dwordx4 s[0:3], s[4:5], 0x10
    {0xBF8C0070},              // s_waitcnt vmcnt(0) lgkmcnt(0)
    {0x8001C302},              // s_add_u32 s1, s2, -3
    {0x06020702},              // v_add_f32 v1, v2, v3
    {0xD2820001, 0x04120702},  // v_mad_f32 v1, v2, v3, v4
    {0xD2060801, 0x08020602},  // v_add_f32_e64 v1, s2, v3 clamp mul:2
    {0x42020702, 0x41200000},  // v_madak_f32 v1, v2, v3, 0x41200000
    {0x7C280501},              // v_cmpx_gt_f32 vcc, v1, v2
    {0x7E0402F2},              // v_mov_b32 v2, 1.0
    {0xC8040D02},              // v_interp_p1_f32 v1, v2, attr3.y
    {0xE0301010, 0x80010102},  // buffer_load_dword v1, v2, s[4:7], 0 offen offset:16
    {0xF0800F00, 0x00820004},  // image_sample v[0:3], v[4:5], s[8:15], s[16:19] dmask:0xf
    {0xD8380804, 0x00030201},  // ds_write2_b32 v1, v2, v3 offset0:4 offset1:8
    {0xF80008CF, 0x04030201},  // exp pos0 v1, v2, v3, v4 done
};
constexpr std::size_t ProgramInstructions = 100'000;
constexpr std::size_t BlocksPerChunk = 32;

std::vector<u32> SyntheticProgram() {
    std::vector<u32> words;
    for (std::size_t i = 0; i < ProgramInstructions - 1; ++i) {
        const std::vector<u32>& inst = InstructionMix[i % InstructionMix.size()];
        words.insert(words.end(), inst.begin(), inst.end());
    }
    words.push_back(0xBF810000); // s_endpgm
    return words;
}

void BM_DecodeProgram(benchmark::State& state) {
    const std::vector<u32> words = SyntheticProgram();
    std::vector<GcnInst> instructions;
    for (auto _ : state) {
        DecodeProgram(words, instructions);
        benchmark::DoNotOptimize(instructions.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<s64>(instructions.size()));
}
BENCHMARK(BM_DecodeProgram)->Unit(benchmark::kMillisecond);

void BM_BuildControlFlowGraph(benchmark::State& state) {
    std::vector<GcnInst> instructions;
    DecodeProgram(SyntheticProgram(), instructions);
    for (auto _ : state) {
        Common::ObjectPool<Block> pool{BlocksPerChunk};
        const CFG cfg(pool, instructions);
        benchmark::DoNotOptimize(cfg.block_count);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<s64>(instructions.size()));
}
BENCHMARK(BM_BuildControlFlowGraph)->Unit(benchmark::kMillisecond);

} // namespace

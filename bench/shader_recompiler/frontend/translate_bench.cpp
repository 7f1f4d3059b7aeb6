// Translating programs into IR beside decoding the same words, in one run:
// a 100,000-instruction program of scalar ALU and scalar-memory instructions,
// whose translation should take at most three times as long as its
// decoding, and a 2,000-instruction vector-ALU program, at most four times.
// All report instructions per second (items_per_second). One M0-relative
// read over 256 VGPRs, the largest single expansion, is timed on its own.
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/pools.h"

namespace {

using namespace Shader::Gcn;

// Scalar and scalar-memory instructions as llvm-mc encodes them.
const std::vector<std::vector<u32>> InstructionMix = {
    {0xC0800510},             // s_load_dwordx4 s[0:3], s[4:5], 0x10
    {0xC2030904},             // s_buffer_load_dword s6, s[8:11], 0x4
    {0xC2460807},             // s_buffer_load_dwordx2 s[12:13], s[8:11], s7
    {0x800E0C06},             // s_add_u32 s14, s6, s12
    {0x820F800D},             // s_addc_u32 s15, s13, 0
    {0x93100F0E},             // s_mul_i32 s16, s14, s15
    {0x8F928200},             // s_lshl_b64 s[18:19], s[0:1], 2
    {0x9391FF02, 0x00080004}, // s_bfe_u32 s17, s2, 0x80004
    {0x87940012},             // s_and_b64 s[20:21], s[18:19], s[0:1]
    {0xBF0A8C11},             // s_cmp_lt_u32 s17, 12
    {0x85160311},             // s_cselect_b32 s22, s17, s3
    {0xB0171234},             // s_movk_i32 s23, 0x1234
    {0xBE981516},             // s_flbit_i32_b32 s24, s22
    {0xBE9A0414},             // s_mov_b64 s[26:27], s[20:21]
    {0xC00E0416},             // s_load_dword s28, s[4:5], s22
    {0xBF8C007F},             // s_waitcnt lgkmcnt(0)
};
// A vertex or pixel shader's arithmetic as llvm-mc encodes it.
const std::vector<std::vector<u32>> VectorInstructionMix = {
    {0x10080202},             // v_mul_f32 v4, s2, v1
    {0xD2820005, 0x03CA0504}, // v_mad_f32 v5, v4, v2, 1.0
    {0x060C0705},             // v_add_f32 v6, v5, v3
    {0xD2960007, 0x84160906}, // v_fma_f32 v7, v6, v4, -v5
    {0x7C020F06},             // v_cmp_lt_f32 vcc, v6, v7
    {0x00100F06},             // v_cndmask_b32 v8, v6, v7, vcc
    {0x20120708},             // v_max_f32 v9, v8, v3
    {0x1E1412F2},             // v_min_f32 v10, 1.0, v9
    {0x3E140B04},             // v_mac_f32 v10, v4, v5
    {0x7E16550A},             // v_rcp_f32 v11, v10
    {0x7E18670B},             // v_sqrt_f32 v12, v11
    {0x7E1A110C},             // v_cvt_i32_f32 v13, v12
    {0x7E1C0D0D},             // v_cvt_f32_u32 v14, v13
    {0xD290000F, 0x0221110D}, // v_bfe_u32 v15, v13, 8, 8
    {0x34201E82},             // v_lshlrev_b32 v16, 2, v15
    {0x362220FF, 0x000000FF}, // v_and_b32 v17, 0xff, v16
    {0x4A240111},             // v_add_i32 v18, vcc, v17, v0
    {0x50261A80},             // v_addc_u32 v19, vcc, 0, v13, vcc
    {0xD2D20014, 0x00022712}, // v_mul_lo_u32 v20, v18, v19
    {0xD1880004, 0x00020114}, // v_cmp_gt_u32_e64 s[4:5], v20, v0
    {0x7E2A0203},             // v_mov_b32 v21, s3
    {0x7E2C4909},             // v_floor_f32 v22, v9
    {0x7E2E4B16},             // v_exp_f32 v23, v22
    {0x5E302D17},             // v_cvt_pkrtz_f16_f32 v24, v23, v22
    {0xD2100919, 0x40020718}, // v_mul_f32_e64 v25, |v24|, -v3 clamp
};
constexpr std::size_t ScalarProgramInstructions = 100'000;
constexpr std::size_t VectorProgramInstructions = 2'000;
constexpr std::size_t GraphBlocksPerChunk = 32;
constexpr u32 UserDataWords = 16;
constexpr u32 AllVgprs = 256;
constexpr u32 MovRelsV1V0 = 0x7E028700; // v_movrels_b32 v1, v0
constexpr u32 EndProgram = 0xBF810000;  // s_endpgm

// `count` instructions: the mix over and over, then s_endpgm.
std::vector<u32> SyntheticProgram(const std::vector<std::vector<u32>>& mix, std::size_t count) {
    std::vector<u32> words;
    for (std::size_t i = 0; i < count - 1; ++i) {
        const std::vector<u32>& inst = mix[i % mix.size()];
        words.insert(words.end(), inst.begin(), inst.end());
    }
    words.push_back(EndProgram);
    return words;
}

std::vector<u32> ScalarProgram() {
    return SyntheticProgram(InstructionMix, ScalarProgramInstructions);
}

std::vector<u32> VectorProgram() {
    return SyntheticProgram(VectorInstructionMix, VectorProgramInstructions);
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

// Every graph block into a fresh IR block, then the prologue, as the
// recompiler's driver does. Returns the number of IR instructions.
std::size_t TranslateProgram(const CFG& cfg, std::span<const GcnInst> instructions,
                             Shader::Pools& pools) {
    Shader::RuntimeInfo runtime_info{};
    runtime_info.sw_stage = Shader::SwStage::Compute;
    runtime_info.hw_stage = Shader::HwStage::Compute;
    runtime_info.user_sgpr_count = UserDataWords;
    runtime_info.vgpr_count = AllVgprs;
    const Shader::Profile profile{};
    Shader::Info info{};
    info.sw_stage = Shader::SwStage::Compute;
    info.hw_stage = Shader::HwStage::Compute;
    Translator translator(info, runtime_info, profile);
    std::vector<Shader::IR::Block*> blocks;
    for (const Block& node : cfg.blocks) {
        Shader::IR::Block* block = pools.block_pool.Create(pools.inst_pool);
        blocks.push_back(block);
        translator.Translate(
            block, node.start_pc, node.condition,
            instructions.subspan(node.first_index, node.last_index - node.first_index + 1));
    }
    translator.EmitPrologue(blocks.front());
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
void TranslateBenchmark(benchmark::State& state, const std::vector<u32>& words) {
    const std::vector<GcnInst> instructions = DecodeAll(words);
    Common::ObjectPool<Block> graph_pool{GraphBlocksPerChunk};
    const CFG cfg(graph_pool, instructions);
    Shader::Pools pools;
    for (int warm_up = 0; warm_up < 2; ++warm_up) {
        pools.ReleaseContents();
        TranslateProgram(cfg, instructions, pools);
    }
    std::size_t ir_instructions = 0;
    for (auto _ : state) {
        pools.ReleaseContents();
        ir_instructions = TranslateProgram(cfg, instructions, pools);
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

// One V_MOVRELS_B32 from v0 in a stage of 256 VGPRs: 768 IR instructions.
void BM_TranslateMovRelsOver256Vgprs(benchmark::State& state) {
    TranslateBenchmark(state, {MovRelsV1V0, EndProgram});
}
BENCHMARK(BM_TranslateMovRelsOver256Vgprs)->Unit(benchmark::kMicrosecond);

} // namespace

// Translating programs into IR, beside decoding the same words, in one run:
// - 100,000 scalar ALU and scalar-memory instructions: the translation should
//   take at most three times as long as the decoding;
// - 2,000 buffer, image and export instructions of a fragment shader: at most
//   four times as long.
// All report instructions per second (items_per_second).
#include <array>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/pools.h"

namespace {

using namespace Shader::Gcn;

using InstructionMix = std::vector<std::vector<u32>>;

// Scalar and scalar-memory instructions as llvm-mc encodes them.
const InstructionMix ScalarMix = {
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

// Buffer, image and export instructions as llvm-mc encodes them.
const InstructionMix MemoryMix = {
    {0xE0302004, 0x08010500}, // buffer_load_dword v5, v0, s[4:7], s8 idxen offset:4
    {0xE0383000, 0x80010600}, // buffer_load_dwordx4 v[6:9], v[0:1], s[4:7], 0 idxen offen
    {0xE00C2000, 0x80010A00}, // buffer_load_format_xyzw v[10:13], v0, s[4:7], 0 idxen
    {0xE0201000, 0x80010E01}, // buffer_load_ubyte v14, v1, s[4:7], 0 offen
    {0xEBD92000,
     0x80010F00}, // tbuffer_load_format_xy v[15:16], v0, s[4:7], 0 format:[32_32,FLOAT] idxen
    {0xE0741000, 0x80020501}, // buffer_store_dwordx2 v[5:6], v1, s[8:11], 0 offen
    {0xE0C85000, 0x80021101}, // buffer_atomic_add v17, v1, s[8:11], 0 offen glc
    {0xE0C45000, 0x80021201}, // buffer_atomic_cmpswap v[18:19], v1, s[8:11], 0 offen glc
    {0xF0800F00, 0x00A31400}, // image_sample v[20:23], v[0:3], s[12:19], s[20:23] dmask:0xf
    {0xF0FC0100, 0x00A31800}, // image_sample_c_lz_o v24, v[0:7], s[12:19], s[20:23] dmask:0x1
    {0xF1000200, 0x00A31900}, // image_gather4 v[25:28], v[0:3], s[12:19], s[20:23] dmask:0x2
    {0xF0000300, 0x00031D00}, // image_load v[29:30], v[0:3], s[12:19] dmask:0x3
    {0xF0200F00, 0x00030500}, // image_store v[5:8], v[0:3], s[12:19] dmask:0xf
    {0xF800000F, 0x08070605}, // exp mrt0 v5, v6, v7, v8
    {0xF800041F, 0x00000A09}, // exp mrt1 v9, v9, v10, v10 compr
    {0xF8000081, 0x0000000B}, // exp mrtz v11, off, off, off
    {0xF800020F, 0x0F0E0D0C}, // exp param0 v12, v13, v14, v15
};

constexpr std::size_t ScalarProgramInstructions = 100'000;
constexpr std::size_t MemoryProgramInstructions = 2'000;
constexpr std::size_t GraphBlocksPerChunk = 32;
constexpr u32 UserDataWords = 16;

// `count` instructions of the mix in turn, the last one s_endpgm.
std::vector<u32> SyntheticProgram(const InstructionMix& mix, std::size_t count) {
    std::vector<u32> words;
    for (std::size_t i = 0; i < count - 1; ++i) {
        const std::vector<u32>& inst = mix[i % mix.size()];
        words.insert(words.end(), inst.begin(), inst.end());
    }
    words.push_back(0xBF810000); // s_endpgm
    return words;
}

// The stage a program is translated for: a compute shader, or a fragment
// shader exporting four floats to target 0, fp16 pairs to target 1 and
// depth.
struct Stage {
    Shader::Info info{};
    Shader::RuntimeInfo runtime_info{};
};

Stage ComputeStage() {
    Stage stage;
    stage.info.sw_stage = stage.runtime_info.sw_stage = Shader::SwStage::Compute;
    stage.info.hw_stage = stage.runtime_info.hw_stage = Shader::HwStage::Compute;
    stage.runtime_info.user_sgpr_count = UserDataWords;
    stage.runtime_info.vgpr_count = 256;
    return stage;
}

Stage FragmentStage() {
    Stage stage;
    stage.info.sw_stage = stage.runtime_info.sw_stage = Shader::SwStage::Fragment;
    stage.info.hw_stage = stage.runtime_info.hw_stage = Shader::HwStage::Fragment;
    stage.runtime_info.user_sgpr_count = UserDataWords;
    stage.runtime_info.vgpr_count = 256;
    auto& fs = stage.runtime_info.fs_info;
    fs.num_samples = 1;
    // Data format, number format, (no) conversion and export format in bits
    // 0-5, 6-9, 10-12 and 13-16, the identity swizzle in bytes 3 to 6.
    const auto record = [](u32 data_format, u32 number_format, u32 export_format) {
        const u32 fields = data_format | number_format << 6 | export_format << 13;
        return std::array<u8, 8>{static_cast<u8>(fields),
                                 static_cast<u8>(fields >> 8),
                                 static_cast<u8>(fields >> 16),
                                 4,
                                 5,
                                 6,
                                 7,
                                 0};
    };
    fs.color_buffers[0] = record(14, 7, 9); // 32_32_32_32 float, four components
    fs.color_buffers[1] = record(12, 7, 4); // 16_16_16_16 float, fp16 pairs
    fs.z_format = 1;
    fs.export_flags = 0x1;
    return stage;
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

void DecodeProgram(benchmark::State& state, const std::vector<u32>& words) {
    std::size_t count = 0;
    for (auto _ : state) {
        const std::vector<GcnInst> instructions = DecodeAll(words);
        count = instructions.size();
        benchmark::DoNotOptimize(instructions.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<s64>(count));
}

// Every graph block into a fresh IR block, then the prologue, as the
// recompiler's driver does.
void TranslateProgram(const CFG& cfg, std::span<const GcnInst> instructions, Shader::Pools& pools,
                      Stage stage) {
    const Shader::Profile profile{};
    Translator translator(stage.info, stage.runtime_info, profile);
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
void TranslateProgram(benchmark::State& state, const std::vector<u32>& words, const Stage& stage) {
    const std::vector<GcnInst> instructions = DecodeAll(words);
    Common::ObjectPool<Block> graph_pool{GraphBlocksPerChunk};
    const CFG cfg(graph_pool, instructions);
    Shader::Pools pools;
    for (int warm_up = 0; warm_up < 2; ++warm_up) {
        pools.ReleaseContents();
        TranslateProgram(cfg, instructions, pools, stage);
    }
    for (auto _ : state) {
        pools.ReleaseContents();
        TranslateProgram(cfg, instructions, pools, stage);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<s64>(instructions.size()));
}

void BM_DecodeScalarProgram(benchmark::State& state) {
    DecodeProgram(state, SyntheticProgram(ScalarMix, ScalarProgramInstructions));
}
BENCHMARK(BM_DecodeScalarProgram)->Unit(benchmark::kMillisecond);

void BM_TranslateScalarProgram(benchmark::State& state) {
    TranslateProgram(state, SyntheticProgram(ScalarMix, ScalarProgramInstructions), ComputeStage());
}
BENCHMARK(BM_TranslateScalarProgram)->Unit(benchmark::kMillisecond);

void BM_DecodeMemoryProgram(benchmark::State& state) {
    DecodeProgram(state, SyntheticProgram(MemoryMix, MemoryProgramInstructions));
}
BENCHMARK(BM_DecodeMemoryProgram)->Unit(benchmark::kMicrosecond);

void BM_TranslateMemoryProgram(benchmark::State& state) {
    TranslateProgram(state, SyntheticProgram(MemoryMix, MemoryProgramInstructions),
                     FragmentStage());
}
BENCHMARK(BM_TranslateMemoryProgram)->Unit(benchmark::kMicrosecond);

} // namespace

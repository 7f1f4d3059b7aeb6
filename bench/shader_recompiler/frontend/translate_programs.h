// The programs the translation benchmarks time, and the driver's loop that
// translates them: the vector-ALU, memory-and-export and data-share mixes
// (the scalar one is in scalar_instruction_mix.h) and the stages they are
// translated for. Tests check that the IR made of them stays the same.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace ZyrnBench {

using InstructionMix = std::vector<std::vector<u32>>;

inline constexpr u32 UserDataWords = 16;
inline constexpr u32 AllVgprs = 256;
inline constexpr u32 MovRelsV1V0 = 0x7E028700; // v_movrels_b32 v1, v0
inline constexpr u32 EndProgram = 0xBF810000;  // s_endpgm

// A vertex or pixel shader's arithmetic as llvm-mc encodes it.
inline const InstructionMix VectorMix = {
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
// Buffer, image and export instructions as llvm-mc encodes them.
inline const InstructionMix MemoryMix = {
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
// Shared memory, swizzles (llvm-mc-14, bonaire) and packed and mixed
// 16-bit arithmetic (gfx1010, whose VOP3P layout the console shares).
inline const InstructionMix DataShareMix = {
    {0xD8340010, 0x00000201}, // ds_write_b32 v1, v2 offset:16
    {0xD8D80010, 0x05000001}, // ds_read_b32 v5, v1 offset:16
    {0xD8380201, 0x00030201}, // ds_write2_b32 v1, v2, v3 offset0:1 offset1:2
    {0xD8DC0201, 0x06000001}, // ds_read2_b32 v[6:7], v1 offset0:1 offset1:2
    {0xD93C0201, 0x00040201}, // ds_write2st64_b64 v1, v[2:3], v[4:5] offset0:1 offset1:2
    {0xD9E00201, 0x08000001}, // ds_read2st64_b64 v[8:11], v1 offset0:1 offset1:2
    {0xD8800000, 0x0C000201}, // ds_add_rtn_u32 v12, v1, v2
    {0xD8C00000, 0x0D030201}, // ds_cmpst_rtn_b32 v13, v1, v2, v3
    {0xD8200040, 0x00000201}, // ds_max_u32 v1, v2 offset:64
    {0xD8D4801B, 0x0E000005}, // ds_swizzle_b32 v14, v5 offset:swizzle(QUAD_PERM,3,2,1,0)
    {0xD8D480AA, 0x0F000005}, // ds_swizzle_b32 v15, v5 offset:swizzle(QUAD_PERM,2,2,2,2)
    {0xD8D4041F, 0x10000006}, // ds_swizzle_b32 v16, v6 offset:swizzle(SWAP,1)
    {0xD8D4083C, 0x11000006}, // ds_swizzle_b32 v17, v6 offset:swizzle(BITMASK_PERM,"ppp11")
    {0xCC0F4012, 0x18021F0E}, // v_pk_add_f16 v18, v14, v15
    {0xCC0E4013, 0x1C421F0E}, // v_pk_fma_f16 v19, v14, v15, v16
    {0xCC014014, 0x18022310}, // v_pk_mul_lo_u16 v20, v16, v17
    {0xCC044015, 0x18022712}, // v_pk_lshlrev_b16 v21, v18, v19
    {0xCC0C4816, 0x18022B14}, // v_pk_max_u16 v22, v20, v21 op_sel:[1,0]
    {0xCC200017, 0x1C421F0E}, // v_fma_mix_f32 v23, v14, v15, v16 op_sel_hi:[1,1,0]
    {0xCC210018, 0x1C421F0E}, // v_fma_mixlo_f16 v24, v14, v15, v16 op_sel_hi:[1,1,0]
};

// `count` instructions: the mix over and over, then s_endpgm.
inline std::vector<u32> SyntheticProgram(const InstructionMix& mix, std::size_t count) {
    std::vector<u32> words;
    for (std::size_t i = 0; i < count - 1; ++i) {
        const std::vector<u32>& inst = mix[i % mix.size()];
        words.insert(words.end(), inst.begin(), inst.end());
    }
    words.push_back(EndProgram);
    return words;
}

// The stage a program is translated for: a compute shader, or a fragment
// shader exporting four floats to target 0, fp16 pairs to target 1 and
// depth.
struct Stage {
    Shader::Info info{};
    Shader::RuntimeInfo runtime_info{};
};

inline Stage StageOf(Shader::SwStage sw_stage, Shader::HwStage hw_stage) {
    Stage stage;
    stage.info.sw_stage = stage.runtime_info.sw_stage = sw_stage;
    stage.info.hw_stage = stage.runtime_info.hw_stage = hw_stage;
    stage.runtime_info.user_sgpr_count = UserDataWords;
    stage.runtime_info.vgpr_count = AllVgprs;
    return stage;
}

inline Stage ComputeStage() {
    return StageOf(Shader::SwStage::Compute, Shader::HwStage::Compute);
}

inline Stage FragmentStage() {
    Stage stage = StageOf(Shader::SwStage::Fragment, Shader::HwStage::Fragment);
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

// Every graph block into a fresh IR block, then the prologue, as the
// recompiler's driver does; the blocks in graph order. `stage` is a copy, so
// each translation starts from a fresh Info.
inline std::vector<Shader::IR::Block*> TranslateBlocks(const Shader::Gcn::CFG& cfg,
                                                      std::span<const Shader::Gcn::GcnInst> instructions,
                                                      Shader::Pools& pools, Stage stage) {
    const Shader::Profile profile{};
    Shader::Gcn::Translator translator(stage.info, stage.runtime_info, profile);
    std::vector<Shader::IR::Block*> blocks;
    for (const Shader::Gcn::Block& node : cfg.blocks) {
        Shader::IR::Block* block = pools.block_pool.Create(pools.inst_pool);
        blocks.push_back(block);
        translator.Translate(
            block, node.start_pc, node.condition,
            instructions.subspan(node.first_index, node.last_index - node.first_index + 1));
    }
    translator.EmitPrologue(blocks.front());
    return blocks;
}

} // namespace ZyrnBench

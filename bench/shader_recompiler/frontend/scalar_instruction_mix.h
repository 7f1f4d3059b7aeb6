// Scalar ALU and scalar-memory instructions as llvm-mc-14 (bonaire) encodes
// them: the straight-line work of the synthetic programs that the front-end
// benchmarks translate.
#pragma once

#include <vector>

#include "common/types.h"

namespace ZyrnBench {

inline const std::vector<std::vector<u32>> ScalarInstructionMix = {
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

} // namespace ZyrnBench

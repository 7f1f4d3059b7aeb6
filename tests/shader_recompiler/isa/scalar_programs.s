# Scalar ALU and flow-control programs, run as a 64-lane compute wave.
# make_isa_fixtures.py assembles them and records what the ISA model ends
# with. '#= REG VALUE' (or '#= REG mask M': lane n holds bit n of M) is a value
# worked out by hand from the ISA reference that the model must reproduce.
# Branch operands are instruction counts relative to the next instruction.

## add_sub_carries
#> user_data 0xffffffff 0x1 0x0 0x80000000 0x7fffffff 0x2
s_add_u32 s10, s0, s1
s_cselect_b32 s11, 1, 0
s_add_u32 s12, s1, s5
s_cselect_b32 s13, 1, 0
s_sub_u32 s14, s1, s5
s_cselect_b32 s15, 1, 0
s_sub_u32 s16, s5, s1
s_cselect_b32 s17, 1, 0
s_cmp_eq_u32 s0, s0
s_addc_u32 s18, s0, s2
s_cselect_b32 s19, 1, 0
s_cmp_eq_u32 s0, s0
s_subb_u32 s20, s1, s1
s_cselect_b32 s21, 1, 0
s_cmp_lg_u32 s0, s0
s_addc_u32 s22, s0, s1
s_subb_u32 s23, s5, s1
s_cselect_b32 s24, 1, 0
#= s10 0x0
#= s11 1
#= s14 0xffffffff
#= s15 1
#= s18 0x0
#= s19 1
#= s20 0xffffffff
#= s21 1
#= s22 0x0
#= s23 0x0
#= s24 0
s_endpgm

## signed_overflow
#> user_data 0x7fffffff 0x1 0x80000000 0xffffffff
s_add_i32 s10, s0, s1
s_cselect_b32 s11, 1, 0
s_sub_i32 s12, s2, s1
s_cselect_b32 s13, 1, 0
s_add_i32 s14, s2, s3
s_cselect_b32 s15, 1, 0
s_add_i32 s16, s0, s3
s_cselect_b32 s17, 1, 0
s_sub_i32 s18, s1, s3
s_cselect_b32 s19, 1, 0
s_sub_i32 s20, s2, s0
s_cselect_b32 s21, 1, 0
s_addk_i32 s0, 0x1
s_cselect_b32 s22, 1, 0
s_addk_i32 s3, 0xffff
s_cselect_b32 s23, 1, 0
#= s10 0x80000000
#= s11 1
#= s12 0x7fffffff
#= s13 1
#= s17 0
#= s18 0x2
#= s19 0
#= s21 1
#= s0 0x80000000
#= s22 1
#= s3 0xfffffffe
#= s23 0
s_endpgm

## min_max
#> user_data 5 5 0xfffffffe 3
s_min_u32 s10, s0, s1
s_cselect_b32 s11, 1, 0
s_max_i32 s12, s2, s3
s_cselect_b32 s13, 1, 0
s_min_i32 s14, s2, s3
s_cselect_b32 s15, 1, 0
s_max_u32 s16, s2, s3
s_cselect_b32 s17, 1, 0
s_min_u32 s18, s2, s3
s_cselect_b32 s19, 1, 0
#= s10 5
#= s11 1
#= s12 3
#= s13 0
#= s14 0xfffffffe
#= s18 3
#= s19 0
s_endpgm

## shifts
#> user_data 0x80000001 33 65 0x1 0xf0000000 32
s_lshl_b32 s10, s0, s1
s_cselect_b32 s11, 1, 0
s_lshr_b32 s12, s0, s5
s_ashr_i32 s13, s4, 4
s_lshl_b64 s[14:15], s[0:1], s2
s_cselect_b32 s16, 1, 0
s_lshl_b64 s[18:19], s[0:1], 32
s_ashr_i64 s[20:21], s[18:19], 36
s_lshl_b64 s[22:23], s[4:5], 63
s_cselect_b32 s24, 1, 0
s_lshr_b32 s25, s3, 1
s_cselect_b32 s26, 1, 0
s_bfm_b32 s27, 5, 3
s_bfm_b32 s28, s5, 4
#= s10 0x2
#= s12 0x80000001
#= s13 0xff000000
#= s14 0x2
#= s15 0x43
#= s18 0x0
#= s19 0x80000001
#= s20 0xf8000000
#= s21 0xffffffff
#= s22 0x0
#= s23 0x0
#= s24 0
#= s26 0
#= s27 0xf8
#= s28 0x0
s_endpgm

## bit_field_extract
#> user_data 0x12345678 0x00080004 0x007f0018 0x00200000 0x0 0x0070001c 0x80000000 0x00400010
s_bfe_u32 s10, s0, s1
s_bfe_u32 s11, s0, s2
s_bfe_u32 s12, s0, s3
s_bfe_u32 s13, s0, s4
s_cselect_b32 s14, 1, 0
s_bfe_i32 s15, s6, s5
s_bfe_i32 s16, s0, s1
s_bfe_i32 s17, s6, s7
s_bfe_i32 s18, s0, 0x70000
s_bfe_u32 s19, s6, 0x7f001f
s_cselect_b32 s20, 1, 0
#= s10 0x67
#= s11 0x12
#= s12 0x12345678
#= s13 0x0
#= s14 0
#= s15 0xfffffff8
#= s16 0x67
#= s17 0xffff8000
#= s18 0xfffffff8
#= s19 0x1
#= s20 1
s_endpgm

## bit_scans
#> user_data 0x0 0x1 0x80000000 0x00f00000 0x0 0x100
s_flbit_i32_b32 s10, s0
s_flbit_i32_b32 s11, s1
s_flbit_i32_b32 s12, s2
s_flbit_i32_b32 s13, s3
s_flbit_i32_b64 s14, s[4:5]
s_flbit_i32_b64 s15, s[0:1]
s_flbit_i32_b64 s16, 0
s_ff1_i32_b32 s17, s3
s_ff1_i32_b32 s18, s0
s_ff1_i32_b64 s19, s[4:5]
s_ff1_i32_b64 s20, 0
s_bcnt1_i32_b32 s21, s3
s_bcnt1_i32_b64 s22, s[2:3]
s_cselect_b32 s23, 1, 0
s_bcnt1_i32_b32 s24, s0
s_cselect_b32 s25, 1, 0
s_brev_b32 s26, s1
s_not_b32 s27, s0
s_cselect_b32 s28, 1, 0
#= s10 0xffffffff
#= s11 31
#= s12 0
#= s13 8
#= s14 23
#= s15 31
#= s16 0xffffffff
#= s17 20
#= s18 0xffffffff
#= s19 40
#= s20 0xffffffff
#= s21 4
#= s22 5
#= s25 0
#= s26 0x80000000
#= s27 0xffffffff
s_endpgm

## bit_set
#> user_data 37 33
s_mov_b32 s10, 0
s_bitset1_b32 s10, s0
s_mov_b32 s11, -1
s_bitset0_b32 s11, 4
s_mov_b64 s[12:13], 0
s_bitset1_b64 s[12:13], s1
s_mov_b64 s[14:15], -1
s_bitset0_b64 s[14:15], 63
s_mov_b64 vcc, 0
s_bitset1_b64 vcc, 3
#= s10 0x20
#= s11 0xffffffef
#= s12 0x0
#= s13 0x2
#= s14 0xffffffff
#= s15 0x7fffffff
#= vcc_lo 0x8
s_endpgm

## sopk
#> user_data 0x8000 0xffff8000 5
s_movk_i32 s10, 0x8000
s_cmpk_eq_u32 s0, 0x8000
s_cselect_b32 s11, 1, 0
s_cmpk_eq_u32 s1, 0x8000
s_cselect_b32 s12, 1, 0
s_cmpk_eq_i32 s1, 0x8000
s_cselect_b32 s13, 1, 0
s_cmpk_gt_u32 s1, 0xffff
s_cselect_b32 s14, 1, 0
s_cmpk_lt_i32 s2, 0x7
s_cselect_b32 s15, 1, 0
s_cmpk_ge_u32 s2, 0x6
s_cselect_b32 s16, 1, 0
s_cmpk_lg_i32 s2, 0x5
s_cselect_b32 s17, 1, 0
s_cmpk_le_u32 s0, 0x8000
s_cselect_b32 s18, 1, 0
s_cmpk_gt_i32 s1, 0xfffe
s_cselect_b32 s19, 1, 0
s_mulk_i32 s2, 0xfffd
s_cmp_eq_u32 0, 0
s_cmovk_i32 s10, 0x1234
s_cmp_eq_u32 0, 1
s_cmovk_i32 s2, 0x7
#= s10 0x1234
#= s11 1
#= s12 0
#= s13 1
#= s14 1
#= s15 1
#= s16 0
#= s17 0
#= s18 1
#= s19 0
#= s2 0xfffffff1
s_endpgm

## compares
#> user_data 0xfffffffe 0x3 0x80000000 0x1
s_cmp_gt_i32 s1, s0
s_cselect_b32 s10, 1, 0
s_cmp_gt_u32 s1, s0
s_cselect_b32 s11, 1, 0
s_cmp_ge_i32 s0, s0
s_cselect_b32 s12, 1, 0
s_cmp_lt_u32 s1, s0
s_cselect_b32 s13, 1, 0
s_cmp_le_i32 s1, s0
s_cselect_b32 s14, 1, 0
s_cmp_lg_i32 s0, s1
s_cselect_b32 s15, 1, 0
s_cmp_ge_u32 s3, s1
s_cselect_b32 s16, 1, 0
s_bitcmp1_b32 s2, 31
s_cselect_b32 s17, 1, 0
s_bitcmp0_b32 s2, 63
s_cselect_b32 s18, 1, 0
s_bitcmp1_b64 s[2:3], 32
s_cselect_b32 s19, 1, 0
s_bitcmp0_b64 s[2:3], 31
s_cselect_b32 s20, 1, 0
s_bitcmp0_b64 s[0:1], 0
s_cselect_b32 s21, 1, 0
#= s10 1
#= s11 0
#= s12 1
#= s13 1
#= s14 0
#= s15 1
#= s16 0
#= s17 1
#= s18 0
#= s19 1
#= s20 0
#= s21 1
s_endpgm

## logic_32
#> user_data 0xf0f0f0f0 0x0ff00ff0 1 2 3 4
s_and_b32 s10, s0, s1
s_andn2_b32 s11, s0, s1
s_nand_b32 s12, s0, s1
s_or_b32 s13, s0, s1
s_xor_b32 s14, s0, s0
s_cselect_b64 s[16:17], s[2:3], s[4:5]
s_cmp_lg_u32 s0, s1
s_cselect_b64 s[18:19], s[2:3], s[4:5]
s_abs_i32 s20, s0
s_absdiff_i32 s21, s2, s5
s_mul_i32 s22, s0, s1
s_mov_b32 m0, s1
s_mov_b32 vcc_lo, s2
s_mov_b32 vcc_hi, s3
s_mov_b64 s[24:25], s[0:1]
s_mov_b32 s26, exec_hi
#= s10 0x00f000f0
#= s11 0xf000f000
#= s12 0xff0fff0f
#= s13 0xfff0fff0
#= s14 0x0
#= s16 3
#= s17 4
#= s18 1
#= s19 2
#= s20 0x0f0f0f10
#= s21 3
#= s26 0xffffffff
s_endpgm

## logic_64_lane_scc
#> user_data 0x0000000f 0x0 0xffffffff 0xffffffff 0x0000ff00 0x80000000
s_and_b64 s[10:11], s[0:1], s[2:3]
s_cselect_b32 s12, 1, 0
s_or_b64 s[14:15], s[0:1], s[4:5]
s_cselect_b32 s16, 1, 0
s_xor_b64 s[18:19], s[0:1], s[2:3]
s_cselect_b32 s20, 1, 0
s_andn2_b64 s[22:23], s[2:3], s[0:1]
s_nand_b64 s[24:25], s[0:1], s[2:3]
s_nor_b64 s[26:27], s[0:1], s[4:5]
s_orn2_b64 s[28:29], s[0:1], s[2:3]
s_xnor_b64 s[30:31], s[0:1], s[2:3]
s_cselect_b32 s32, 1, 0
s_not_b64 s[34:35], s[0:1]
#= s12 mask 0xf
#= s16 mask 0x800000000000ff0f
#= s18 0xfffffff0
#= s19 0xffffffff
#= s20 mask 0xfffffffffffffff0
#= s22 0xfffffff0
#= s30 0xf
#= s32 mask 0xf
#= scc mask 0xfffffffffffffff0
s_endpgm

## save_exec
#> user_data 0x0000ffff 0x0 0xff00ff00 0xffffffff
s_and_saveexec_b64 s[10:11], s[0:1]
s_cselect_b32 s12, 1, 0
s_orn2_saveexec_b64 s[14:15], s[2:3]
s_mov_b64 s[16:17], exec
s_cselect_b32 s18, 1, 0
s_mov_b64 exec, s[10:11]
s_and_saveexec_b64 s[0:1], s[0:1]
s_mov_b64 s[20:21], exec
#= s10 0xffffffff
#= s11 0xffffffff
#= s12 mask 0xffff
#= s14 0xffff
#= s15 0x0
#= s16 0xffffff00
#= s17 0xffffffff
#= s18 mask 0xffffffffffffff00
#= s0 0xffffffff
#= s1 0xffffffff
#= s20 0xffff
#= s21 0x0
s_endpgm

## scc_branches
#> user_data 5 0
s_mov_b32 s10, 0
s_mov_b32 s11, 1
s_add_u32 s10, s10, s11
s_add_u32 s11, s11, 1
s_cmp_le_u32 s11, s0
s_cbranch_scc1 -4
s_cmp_eq_u32 s10, 15
s_cbranch_scc0 2
s_mov_b32 s12, 10
s_branch 1
s_mov_b32 s12, 11
s_cmp_eq_u32 s1, 0
s_cbranch_scc1 1
s_mov_b32 s13, 1
s_mov_b32 s14, 2
#= s10 15
#= s11 6
#= s12 10
#= s14 2
s_endpgm

## vcc_exec_branches
#> user_data 0x0 0x0
s_mov_b64 vcc, s[0:1]
s_cbranch_vccz 1
s_mov_b32 s10, 1
s_mov_b64 vcc, -1
s_cbranch_vccnz 1
s_mov_b32 s11, 1
s_mov_b64 exec, 0
s_cbranch_execz 1
s_mov_b32 s12, 1
s_mov_b64 exec, -1
s_cbranch_execnz 1
s_mov_b32 s13, 1
s_mov_b32 s14, 2
#= s14 2
s_endpgm

## program_counter
# S_SETPC_B64 jumps back to the second instruction.
s_branch 4
s_mov_b32 s11, 2
s_endpgm
s_mov_b32 s10, 1
s_mov_b32 s10, 2
s_getpc_b64 s[4:5]
s_add_u32 s4, s4, 0xffffffec
s_addc_u32 s5, s5, -1
s_setpc_b64 s[4:5]
#= s4 0x4
#= s5 0x0
#= s11 2

## messages_and_waits
s_nop 0
s_waitcnt lgkmcnt(0)
s_barrier
s_setprio 1
s_sendmsg 0x2
s_sendmsg sendmsg(MSG_GS_DONE, GS_OP_NOP)
s_mov_b64 s[0:1], -1
s_wqm_b64 s[2:3], s[0:1]
s_endpgm

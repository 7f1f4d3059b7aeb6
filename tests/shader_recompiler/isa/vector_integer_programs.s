# Vector integer and bit operations, run as a 64-lane compute wave.
# make_isa_fixtures.py assembles them and records what the ISA model ends
# with. '#= REG VALUE' (or '#= REG mask M': lane n holds bit n of M) is a value
# worked out by hand from the ISA reference that the model must reproduce.
#
# Most programs give each lane its own operands: a table loaded from memory
# into SGPRs is spread over the lanes with compares and selects (lane n takes
# entry n & 15 as one operand and entry (n >> 2) & 15 as the other, or n & 7
# and n >> 3 for tables of eight).

## integer_binary_and_unary
# Two-operand and one-operand integer operations over the integers: 0, 1, -1, INT_MAX, INT_MIN, 33, 0xffffff, 0x800000, 0xff800000, 31, 32, 0x12345678, 0xdeadbeef, 5, 3, 64.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x0 0x1 0xffffffff 0x7fffffff 0x80000000 0x21 0xffffff 0x800000 0xff800000 0x1f 0x20 0x12345678 0xdeadbeef 0x5 0x3 0x40
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
v_bfe_u32 v4, v0, 2, 4
spread v1, v3, s16, 16
spread v2, v4, s16, 16
v_mul_i32_i24 v10, v1, v2
v_mul_u32_u24 v11, v1, v2
v_min_i32 v12, v1, v2
v_max_i32 v13, v1, v2
v_min_u32 v14, v1, v2
v_max_u32 v15, v1, v2
v_lshr_b32 v16, v1, v2
v_lshrrev_b32 v17, v1, v2
v_ashr_i32 v18, v1, v2
v_ashrrev_i32 v19, v1, v2
v_lshl_b32 v20, v1, v2
v_lshlrev_b32 v21, v1, v2
v_and_b32 v22, v1, v2
v_or_b32 v23, v1, v2
v_xor_b32 v24, v1, v2
v_bfm_b32 v25, v1, v2
v_bcnt_u32_b32 v26, v1, v2
v_mbcnt_lo_u32_b32 v27, v1, v2
v_mbcnt_hi_u32_b32 v28, v1, v2
v_mul_lo_u32 v40, v1, v2
v_mul_lo_i32 v41, v1, v2
v_mul_hi_u32 v42, v1, v2
v_mul_hi_i32 v43, v1, v2
v_not_b32 v50, v1
v_bfrev_b32 v51, v1
v_ffbh_u32 v52, v1
v_ffbl_b32 v53, v1
v_ffbh_i32 v54, v1
v_lshlrev_b32 v60, 33, v1
v_lshr_b32 v61, s25, v2
v_mbcnt_lo_u32_b32 v62, -1, 0
v_mbcnt_hi_u32_b32 v63, -1, v62
v_mov_b32 v5, 7
v_mbcnt_hi_u32_b32 v64, 0x55555555, v5
v_bfm_b32 v65, 33, 31
s_endpgm

## integer_ternary
# Three-operand integer operations over the integers: 0, 1, -1, INT_MAX, INT_MIN, 33, 0xffffff, 0x800000, 0xff800000, 31, 32, 0x12345678, 0xdeadbeef, 5, 3, 64 (third operand n & 15);
# bit-field extracts with constant and register offsets and widths past bit 31.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x0 0x1 0xffffffff 0x7fffffff 0x80000000 0x21 0xffffff 0x800000 0xff800000 0x1f 0x20 0x12345678 0xdeadbeef 0x5 0x3 0x40
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
v_bfe_u32 v4, v0, 2, 4
spread v1, v3, s16, 16
spread v2, v4, s16, 16
v_bfe_u32 v5, v0, 4, 2
v_sub_i32 v6, vcc, 31, v3
v_mad_i32_i24 v10, v1, v2, v3
v_mad_u32_u24 v11, v1, v2, v3
v_bfi_b32 v12, v1, v2, v3
v_alignbit_b32 v13, v1, v2, v3
v_alignbyte_b32 v14, v1, v2, v3
v_min3_i32 v15, v1, v2, v3
v_max3_i32 v16, v1, v2, v3
v_med3_i32 v17, v1, v2, v3
v_min3_u32 v18, v1, v2, v3
v_max3_u32 v19, v1, v2, v3
v_med3_u32 v20, v1, v2, v3
v_sad_u32 v21, v1, v2, v3
v_bfe_u32 v22, v1, v2, v3
v_bfe_i32 v23, v1, v2, v3
v_alignbit_b32 v30, v1, v2, 0
v_alignbit_b32 v31, v1, v2, 8
v_alignbyte_b32 v32, v1, v2, v5
v_sad_u32 v33, 0, v2, v3
v_sad_u32 v34, v1, 0, 1
v_bfe_u32 v35, v1, 8, 8
v_bfe_i32 v36, v1, 8, 8
v_bfe_u32 v37, v1, 40, 8
v_bfe_i32 v38, v1, 20, 31
v_bfe_u32 v39, v1, v3, 31
v_bfe_i32 v40, v1, v4, v6
v_bfe_u32 v41, v1, v2, v3
v_bfe_i32 v42, v1, 4, v3
s_endpgm

## integer_carries
# Adds and subtracts with carry and borrow over the integers: 0, 1, -1, INT_MAX, INT_MIN, 33, 0xffffff, 0x800000, 0xff800000, 31, 32, 0x12345678, 0xdeadbeef, 5, 3, 64: the VOP2 forms
# in VCC, the VOP3 forms in named SGPR pairs (carry-in where lane n & 15 < 8 or
# from the pair 0xf0f00f0f5555aaaa).
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x0 0x1 0xffffffff 0x7fffffff 0x80000000 0x21 0xffffff 0x800000 0xff800000 0x1f 0x20 0x12345678 0xdeadbeef 0x5 0x3 0x40
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
v_bfe_u32 v4, v0, 2, 4
spread v1, v3, s16, 16
spread v2, v4, s16, 16
v_add_i32 v10, vcc, v1, v2
v_cndmask_b32 v11, 0, 1, vcc
v_sub_i32 v12, vcc, v1, v2
v_cndmask_b32 v13, 0, 1, vcc
v_subrev_i32 v14, vcc, v1, v2
v_cndmask_b32 v15, 0, 1, vcc
v_cmp_gt_u32 vcc, 8, v3
v_addc_u32 v16, vcc, v1, v2, vcc
v_cndmask_b32 v17, 0, 1, vcc
v_cmp_gt_u32 vcc, 8, v3
v_subb_u32 v18, vcc, v1, v2, vcc
v_cndmask_b32 v19, 0, 1, vcc
v_cmp_gt_u32 vcc, 8, v3
v_subbrev_u32 v20, vcc, v1, v2, vcc
v_cndmask_b32 v21, 0, 1, vcc
v_add_i32_e64 v22, s[48:49], v1, v2
v_sub_i32_e64 v23, s[50:51], v1, -1
v_subrev_i32_e64 v24, s[52:53], v1, v2
v_addc_u32_e64 v25, s[54:55], v1, v2, s[2:3]
v_subb_u32_e64 v26, s[56:57], v1, v2, s[2:3]
v_subbrev_u32_e64 v27, s[58:59], v1, v2, s[2:3]
v_addc_u32_e64 v28, vcc, v1, 0, s[48:49]
s_endpgm

## integer_64
# 64-bit shifts, whose count is a 32-bit operand of which six bits count, and
# V_MAD_U64_U32 with its carry in the named pair, over 0, 1, -1, INT64_MAX,
# INT64_MIN, 2^32, 0xffffffff, 0x80000000 (shift counts 9 (n >> 3)).
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x0 0x0 0x1 0x0 0xffffffff 0xffffffff 0xffffffff 0x7fffffff 0x0 0x80000000 0x0 0x1 0xffffffff 0x0 0x80000000 0x0
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 7, v0
v_lshrrev_b32 v4, 3, v0
spread64 v6, v3, s16, 8
v_mul_u32_u24 v4, 9, v4
v_lshl_b64 v[10:11], v[6:7], v4
v_lshr_b64 v[12:13], v[6:7], v4
v_ashr_i64 v[14:15], v[6:7], v4
v_lshl_b64 v[16:17], v[6:7], 64
v_lshr_b64 v[18:19], v[6:7], 33
v_ashr_i64 v[20:21], v[6:7], 63
v_mov_b32 v5, 0x41
v_lshl_b64 v[22:23], v[6:7], v5
v_mad_u64_u32 v[24:25], s[48:49], v6, v7, v[6:7]
v_mad_u64_u32 v[26:27], vcc, v7, v7, v[6:7]
v_mad_u64_u32 v[28:29], s[50:51], v6, v6, 1
s_endpgm

## integer_later_chips
# The three-operand forms of later chips over the integers: 0, 1, -1, INT_MAX, INT_MIN, 33, 0xffffff, 0x800000, 0xff800000, 31, 32, 0x12345678, 0xdeadbeef, 5, 3, 64, hand-encoded
# in the decoder's VOP3 layout (opcode bit 9 in word bit 16):
#   v10 = v_lshl_add_u32 v1, v2, v3
#   v11 = v_add_lshl_u32 v1, v2, v3
#   v12 = v_add3_u32 v1, v2, v3
#   v13 = v_lshl_or_b32 v1, v2, v3
#   v14 = v_and_or_b32 v1, v2, v3
#   v15 = v_or3_b32 v1, v2, v3
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x0 0x1 0xffffffff 0x7fffffff 0x80000000 0x21 0xffffff 0x800000 0xff800000 0x1f 0x20 0x12345678 0xdeadbeef 0x5 0x3 0x40
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
v_bfe_u32 v4, v0, 2, 4
spread v1, v3, s16, 16
spread v2, v4, s16, 16
v_and_b32 v3, 31, v0
.long 0xd28d000a, 0x040e0501
.long 0xd28f000b, 0x040e0501
.long 0xd2db000c, 0x040e0501
.long 0xd2df000d, 0x040e0501
.long 0xd2e3000e, 0x040e0501
.long 0xd2e5000f, 0x040e0501
s_endpgm

## integer_edge_cases
# Cases worked out by hand: masked shift amounts, bit searches of 0 and -1, bit-field
# extracts with masked offsets and fields past bit 31, funnel shifts, carries, and
# V_MAD_U64_U32 writing its carry to the pair it names.
#> user_data 0xffffffff 0x0 0x21 0x1 0x80000000 0x3 0x5 0x28 0x8
v_mov_b32 v1, s0
v_mov_b32 v2, s4
v_mov_b32 v3, s7
v_mov_b32 v8, s3
v_lshlrev_b32 v10, s2, v8
#= v10 0x2
v_ffbh_u32 v11, 0
v_ffbh_u32 v12, 1
v_ffbh_u32 v13, v2
v_ffbh_i32 v14, 0
v_ffbh_i32 v15, -1
v_ffbh_i32 v16, 1
#= v11 0xffffffff
#= v12 31
#= v13 0
#= v14 0xffffffff
#= v15 0xffffffff
#= v16 31
v_mov_b32 v9, 0x12345678
v_bfe_u32 v17, v9, 8, 8
v_bfe_u32 v18, v1, v3, 4
#= v17 0x56
#= v18 0xf
v_bfe_u32 v19, v2, 20, 31
v_bfe_i32 v20, v2, 28, 8
v_bfe_i32 v21, v2, 40, 63
#= v19 0x800
#= v20 0xfffffff8
#= v21 0xff800000
v_alignbit_b32 v22, v2, 7, 0
v_mov_b32 v8, 0xab
v_alignbit_b32 v23, v8, v9, 8
#= v22 7
#= v23 0xab123456
v_sad_u32 v24, 3, 5, 1
#= v24 3
v_mov_b32 v4, 0
v_cmp_eq_u32 vcc, 0, v4
v_addc_u32 v25, vcc, -1, v4, vcc
v_cndmask_b32 v26, 0, 1, vcc
#= v25 0
#= v26 1
v_sub_i32 v27, vcc, 0, 1
v_cndmask_b32 v28, 0, 1, vcc
#= v27 0xffffffff
#= v28 1
v_mov_b32 v5, -1
v_mov_b32 v6, -1
v_mov_b32 v7, -1
v_mad_u64_u32 v[30:31], s[60:61], v5, v5, v[6:7]
#= v30 0
#= v31 0xfffffffe
#= s60 0xffffffff
#= s61 0xffffffff
v_lshl_b64 v[32:33], v[6:7], 64
#= v32 0xffffffff
#= v33 0xffffffff
s_endpgm

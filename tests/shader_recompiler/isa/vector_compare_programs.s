# Vector compares, selects and moves, run as a 64-lane compute wave.
# make_isa_fixtures.py assembles them and records what the ISA model ends
# with. '#= REG VALUE' (or '#= REG mask M': lane n holds bit n of M) is a value
# worked out by hand from the ISA reference that the model must reproduce.
#
# Most programs give each lane its own operands: a table loaded from memory
# into SGPRs is spread over the lanes with compares and selects (lane n takes
# entry n & 15 as one operand and entry (n >> 2) & 15 as the other, or n & 7
# and n >> 3 for tables of eight).

## compare_f32
# Every F32 condition over the specials: qNaN, +inf, -inf, +0, -0, the least denormal, -(the greatest denormal), 1, -1, the greatest float, 2.5, -2.5, 1/3, 0.5, the least normal, a signalling NaN.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x7fc00000 0x7f800000 0xff800000 0x0 0x80000000 0x1 0x807fffff 0x3f800000 0xbf800000 0x7f7fffff 0x40200000 0xc0200000 0x3eaaaaab 0x3f000000 0x800000 0x7fa00000
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
v_bfe_u32 v4, v0, 2, 4
spread v1, v3, s16, 16
spread v2, v4, s16, 16
v_mov_b32 v9, 1
v_cmp_f_f32 vcc, v1, v2
v_cndmask_b32 v10, 0, v9, vcc
v_cmp_lt_f32 vcc, v1, v2
v_cndmask_b32 v11, 0, v9, vcc
v_cmp_eq_f32 vcc, v1, v2
v_cndmask_b32 v12, 0, v9, vcc
v_cmp_le_f32 vcc, v1, v2
v_cndmask_b32 v13, 0, v9, vcc
v_cmp_gt_f32 vcc, v1, v2
v_cndmask_b32 v14, 0, v9, vcc
v_cmp_lg_f32 vcc, v1, v2
v_cndmask_b32 v15, 0, v9, vcc
v_cmp_ge_f32 vcc, v1, v2
v_cndmask_b32 v16, 0, v9, vcc
v_cmp_o_f32 vcc, v1, v2
v_cndmask_b32 v17, 0, v9, vcc
v_cmp_u_f32 vcc, v1, v2
v_cndmask_b32 v18, 0, v9, vcc
v_cmp_nge_f32 vcc, v1, v2
v_cndmask_b32 v19, 0, v9, vcc
v_cmp_nlg_f32 vcc, v1, v2
v_cndmask_b32 v20, 0, v9, vcc
v_cmp_ngt_f32 vcc, v1, v2
v_cndmask_b32 v21, 0, v9, vcc
v_cmp_nle_f32 vcc, v1, v2
v_cndmask_b32 v22, 0, v9, vcc
v_cmp_neq_f32 vcc, v1, v2
v_cndmask_b32 v23, 0, v9, vcc
v_cmp_nlt_f32 vcc, v1, v2
v_cndmask_b32 v24, 0, v9, vcc
v_cmp_tru_f32 vcc, v1, v2
v_cndmask_b32 v25, 0, v9, vcc
v_cmp_lt_f32_e64 s[48:49], -v1, |v2|
v_cmp_nge_f32_e64 s[50:51], |v1|, -v2
v_cmp_u_f32_e64 s[52:53], v1, 0.5
v_cmp_neq_f32_e64 s[54:55], v2, -1.0
s_endpgm

## compare_exec_f32
# V_CMPX: EXEC keeps the active lanes that pass, and VCC (or the named pair)
# receives that mask.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x7fc00000 0x7f800000 0xff800000 0x0 0x80000000 0x1 0x807fffff 0x3f800000 0xbf800000 0x7f7fffff 0x40200000 0xc0200000 0x3eaaaaab 0x3f000000 0x800000 0x7fa00000
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
v_bfe_u32 v4, v0, 2, 4
spread v1, v3, s16, 16
spread v2, v4, s16, 16
s_mov_b64 exec, s[2:3]
v_cmpx_f_f32 vcc, v1, v2
s_mov_b64 s[48:49], exec
s_mov_b64 exec, s[2:3]
v_cmpx_lt_f32 vcc, v1, v2
s_mov_b64 s[50:51], exec
s_mov_b64 exec, s[2:3]
v_cmpx_eq_f32 vcc, v1, v2
s_mov_b64 s[52:53], exec
s_mov_b64 exec, s[2:3]
v_cmpx_le_f32 vcc, v1, v2
s_mov_b64 s[54:55], exec
s_mov_b64 exec, s[2:3]
v_cmpx_gt_f32 vcc, v1, v2
s_mov_b64 s[56:57], exec
s_mov_b64 exec, s[2:3]
v_cmpx_lg_f32 vcc, v1, v2
s_mov_b64 s[58:59], exec
s_mov_b64 exec, s[2:3]
v_cmpx_ge_f32 vcc, v1, v2
s_mov_b64 s[60:61], exec
s_mov_b64 exec, s[2:3]
v_cmpx_o_f32 vcc, v1, v2
s_mov_b64 s[62:63], exec
s_mov_b64 exec, s[2:3]
v_cmpx_u_f32 vcc, v1, v2
s_mov_b64 s[64:65], exec
s_mov_b64 exec, s[2:3]
v_cmpx_nge_f32 vcc, v1, v2
s_mov_b64 s[66:67], exec
s_mov_b64 exec, s[2:3]
v_cmpx_nlg_f32 vcc, v1, v2
s_mov_b64 s[68:69], exec
s_mov_b64 exec, s[2:3]
v_cmpx_ngt_f32 vcc, v1, v2
s_mov_b64 s[70:71], exec
s_mov_b64 exec, s[2:3]
v_cmpx_nle_f32 vcc, v1, v2
s_mov_b64 s[72:73], exec
s_mov_b64 exec, s[2:3]
v_cmpx_neq_f32 vcc, v1, v2
s_mov_b64 s[74:75], exec
s_mov_b64 exec, s[2:3]
v_cmpx_nlt_f32 vcc, v1, v2
s_mov_b64 s[76:77], exec
s_mov_b64 exec, s[2:3]
v_cmpx_tru_f32 vcc, v1, v2
s_mov_b64 s[78:79], exec
s_mov_b64 exec, s[2:3]
v_cmpx_gt_f32_e64 s[80:81], |v1|, v2
s_endpgm

## compare_f64
# Every F64 condition over the doubles: qNaN, +inf, -inf, +0, -0, 1, -2.5, the least denormal.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x0 0x7ff80000 0x0 0x7ff00000 0x0 0xfff00000 0x0 0x0 0x0 0x80000000 0x0 0x3ff00000 0x0 0xc0040000 0x1 0x0
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 7, v0
v_lshrrev_b32 v4, 3, v0
spread64 v6, v3, s16, 8
spread64 v8, v4, s16, 8
v_mov_b32 v5, 1
v_cmp_f_f64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v10, 0, v5, vcc
v_cmp_lt_f64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v11, 0, v5, vcc
v_cmp_eq_f64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v12, 0, v5, vcc
v_cmp_le_f64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v13, 0, v5, vcc
v_cmp_gt_f64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v14, 0, v5, vcc
v_cmp_lg_f64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v15, 0, v5, vcc
v_cmp_ge_f64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v16, 0, v5, vcc
v_cmp_o_f64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v17, 0, v5, vcc
v_cmp_u_f64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v18, 0, v5, vcc
v_cmp_nge_f64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v19, 0, v5, vcc
v_cmp_nlg_f64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v20, 0, v5, vcc
v_cmp_ngt_f64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v21, 0, v5, vcc
v_cmp_nle_f64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v22, 0, v5, vcc
v_cmp_neq_f64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v23, 0, v5, vcc
v_cmp_nlt_f64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v24, 0, v5, vcc
v_cmp_tru_f64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v25, 0, v5, vcc
v_cmp_lt_f64_e64 s[48:49], -v[6:7], |v[8:9]|
v_cmp_nge_f64_e64 s[50:51], |v[6:7]|, -v[8:9]
v_cmp_u_f64_e64 s[52:53], v[6:7], 0.5
v_cmp_neq_f64_e64 s[54:55], v[8:9], -1.0
s_endpgm

## compare_exec_f64
# V_CMPX: EXEC keeps the active lanes that pass, and VCC (or the named pair)
# receives that mask.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x0 0x7ff80000 0x0 0x7ff00000 0x0 0xfff00000 0x0 0x0 0x0 0x80000000 0x0 0x3ff00000 0x0 0xc0040000 0x1 0x0
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 7, v0
v_lshrrev_b32 v4, 3, v0
spread64 v6, v3, s16, 8
spread64 v8, v4, s16, 8
s_mov_b64 exec, s[2:3]
v_cmpx_f_f64 vcc, v[6:7], v[8:9]
s_mov_b64 s[48:49], exec
s_mov_b64 exec, s[2:3]
v_cmpx_lt_f64 vcc, v[6:7], v[8:9]
s_mov_b64 s[50:51], exec
s_mov_b64 exec, s[2:3]
v_cmpx_eq_f64 vcc, v[6:7], v[8:9]
s_mov_b64 s[52:53], exec
s_mov_b64 exec, s[2:3]
v_cmpx_le_f64 vcc, v[6:7], v[8:9]
s_mov_b64 s[54:55], exec
s_mov_b64 exec, s[2:3]
v_cmpx_gt_f64 vcc, v[6:7], v[8:9]
s_mov_b64 s[56:57], exec
s_mov_b64 exec, s[2:3]
v_cmpx_lg_f64 vcc, v[6:7], v[8:9]
s_mov_b64 s[58:59], exec
s_mov_b64 exec, s[2:3]
v_cmpx_ge_f64 vcc, v[6:7], v[8:9]
s_mov_b64 s[60:61], exec
s_mov_b64 exec, s[2:3]
v_cmpx_o_f64 vcc, v[6:7], v[8:9]
s_mov_b64 s[62:63], exec
s_mov_b64 exec, s[2:3]
v_cmpx_u_f64 vcc, v[6:7], v[8:9]
s_mov_b64 s[64:65], exec
s_mov_b64 exec, s[2:3]
v_cmpx_nge_f64 vcc, v[6:7], v[8:9]
s_mov_b64 s[66:67], exec
s_mov_b64 exec, s[2:3]
v_cmpx_nlg_f64 vcc, v[6:7], v[8:9]
s_mov_b64 s[68:69], exec
s_mov_b64 exec, s[2:3]
v_cmpx_ngt_f64 vcc, v[6:7], v[8:9]
s_mov_b64 s[70:71], exec
s_mov_b64 exec, s[2:3]
v_cmpx_nle_f64 vcc, v[6:7], v[8:9]
s_mov_b64 s[72:73], exec
s_mov_b64 exec, s[2:3]
v_cmpx_neq_f64 vcc, v[6:7], v[8:9]
s_mov_b64 s[74:75], exec
s_mov_b64 exec, s[2:3]
v_cmpx_nlt_f64 vcc, v[6:7], v[8:9]
s_mov_b64 s[76:77], exec
s_mov_b64 exec, s[2:3]
v_cmpx_tru_f64 vcc, v[6:7], v[8:9]
s_mov_b64 s[78:79], exec
s_mov_b64 exec, s[2:3]
v_cmpx_gt_f64_e64 s[80:81], |v[6:7]|, v[8:9]
s_endpgm

## compare_int32
# I32 and U32 compares, V_CMP and V_CMPX, over 0, 1, -1, INT_MAX, INT_MIN, 2, -2,
# 100 crossed with themselves.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x0 0x1 0xffffffff 0x7fffffff 0x80000000 0x2 0xfffffffe 0x64 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 7, v0
v_lshrrev_b32 v4, 3, v0
spread v1, v3, s16, 8
spread v2, v4, s16, 8
v_mov_b32 v9, 1
v_cmp_f_i32 vcc, v1, v2
v_cndmask_b32 v10, 0, v9, vcc
v_cmp_lt_i32 vcc, v1, v2
v_cndmask_b32 v11, 0, v9, vcc
v_cmp_eq_i32 vcc, v1, v2
v_cndmask_b32 v12, 0, v9, vcc
v_cmp_le_i32 vcc, v1, v2
v_cndmask_b32 v13, 0, v9, vcc
v_cmp_gt_i32 vcc, v1, v2
v_cndmask_b32 v14, 0, v9, vcc
v_cmp_ne_i32 vcc, v1, v2
v_cndmask_b32 v15, 0, v9, vcc
v_cmp_ge_i32 vcc, v1, v2
v_cndmask_b32 v16, 0, v9, vcc
v_cmp_t_i32 vcc, v1, v2
v_cndmask_b32 v17, 0, v9, vcc
v_cmp_f_u32 vcc, v1, v2
v_cndmask_b32 v18, 0, v9, vcc
v_cmp_lt_u32 vcc, v1, v2
v_cndmask_b32 v19, 0, v9, vcc
v_cmp_eq_u32 vcc, v1, v2
v_cndmask_b32 v20, 0, v9, vcc
v_cmp_le_u32 vcc, v1, v2
v_cndmask_b32 v21, 0, v9, vcc
v_cmp_gt_u32 vcc, v1, v2
v_cndmask_b32 v22, 0, v9, vcc
v_cmp_ne_u32 vcc, v1, v2
v_cndmask_b32 v23, 0, v9, vcc
v_cmp_ge_u32 vcc, v1, v2
v_cndmask_b32 v24, 0, v9, vcc
v_cmp_t_u32 vcc, v1, v2
v_cndmask_b32 v25, 0, v9, vcc
s_mov_b64 exec, s[2:3]
v_cmpx_f_i32 vcc, v1, v2
s_mov_b64 s[48:49], exec
s_mov_b64 exec, s[2:3]
v_cmpx_lt_i32 vcc, v1, v2
s_mov_b64 s[50:51], exec
s_mov_b64 exec, s[2:3]
v_cmpx_eq_i32 vcc, v1, v2
s_mov_b64 s[52:53], exec
s_mov_b64 exec, s[2:3]
v_cmpx_le_i32 vcc, v1, v2
s_mov_b64 s[54:55], exec
s_mov_b64 exec, s[2:3]
v_cmpx_gt_i32 vcc, v1, v2
s_mov_b64 s[56:57], exec
s_mov_b64 exec, s[2:3]
v_cmpx_ne_i32 vcc, v1, v2
s_mov_b64 s[58:59], exec
s_mov_b64 exec, s[2:3]
v_cmpx_ge_i32 vcc, v1, v2
s_mov_b64 s[60:61], exec
s_mov_b64 exec, s[2:3]
v_cmpx_t_i32 vcc, v1, v2
s_mov_b64 s[62:63], exec
s_mov_b64 exec, s[2:3]
v_cmpx_f_u32 vcc, v1, v2
s_mov_b64 s[64:65], exec
s_mov_b64 exec, s[2:3]
v_cmpx_lt_u32 vcc, v1, v2
s_mov_b64 s[66:67], exec
s_mov_b64 exec, s[2:3]
v_cmpx_eq_u32 vcc, v1, v2
s_mov_b64 s[68:69], exec
s_mov_b64 exec, s[2:3]
v_cmpx_le_u32 vcc, v1, v2
s_mov_b64 s[70:71], exec
s_mov_b64 exec, s[2:3]
v_cmpx_gt_u32 vcc, v1, v2
s_mov_b64 s[72:73], exec
s_mov_b64 exec, s[2:3]
v_cmpx_ne_u32 vcc, v1, v2
s_mov_b64 s[74:75], exec
s_mov_b64 exec, s[2:3]
v_cmpx_ge_u32 vcc, v1, v2
s_mov_b64 s[76:77], exec
s_mov_b64 exec, s[2:3]
v_cmpx_t_u32 vcc, v1, v2
s_mov_b64 s[78:79], exec
s_mov_b64 exec, -1
v_cmp_lt_i32_e64 s[80:81], v1, -1
v_cmp_gt_u32_e64 s[82:83], s19, v2
s_endpgm

## compare_int64
# I64 and U64 compares, V_CMP and V_CMPX, over 0, 1, -1, INT64_MAX, INT64_MIN, 2^32,
# 0xffffffff, 0x80000000 crossed with themselves.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x0 0x0 0x1 0x0 0xffffffff 0xffffffff 0xffffffff 0x7fffffff 0x0 0x80000000 0x0 0x1 0xffffffff 0x0 0x80000000 0x0
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 7, v0
v_lshrrev_b32 v4, 3, v0
spread64 v6, v3, s16, 8
spread64 v8, v4, s16, 8
v_mov_b32 v5, 1
v_cmp_f_i64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v10, 0, v5, vcc
v_cmp_lt_i64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v11, 0, v5, vcc
v_cmp_eq_i64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v12, 0, v5, vcc
v_cmp_le_i64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v13, 0, v5, vcc
v_cmp_gt_i64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v14, 0, v5, vcc
v_cmp_ne_i64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v15, 0, v5, vcc
v_cmp_ge_i64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v16, 0, v5, vcc
v_cmp_t_i64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v17, 0, v5, vcc
v_cmp_f_u64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v18, 0, v5, vcc
v_cmp_lt_u64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v19, 0, v5, vcc
v_cmp_eq_u64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v20, 0, v5, vcc
v_cmp_le_u64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v21, 0, v5, vcc
v_cmp_gt_u64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v22, 0, v5, vcc
v_cmp_ne_u64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v23, 0, v5, vcc
v_cmp_ge_u64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v24, 0, v5, vcc
v_cmp_t_u64 vcc, v[6:7], v[8:9]
v_cndmask_b32 v25, 0, v5, vcc
s_mov_b64 exec, s[2:3]
v_cmpx_f_i64 vcc, v[6:7], v[8:9]
s_mov_b64 s[48:49], exec
s_mov_b64 exec, s[2:3]
v_cmpx_lt_i64 vcc, v[6:7], v[8:9]
s_mov_b64 s[50:51], exec
s_mov_b64 exec, s[2:3]
v_cmpx_eq_i64 vcc, v[6:7], v[8:9]
s_mov_b64 s[52:53], exec
s_mov_b64 exec, s[2:3]
v_cmpx_le_i64 vcc, v[6:7], v[8:9]
s_mov_b64 s[54:55], exec
s_mov_b64 exec, s[2:3]
v_cmpx_gt_i64 vcc, v[6:7], v[8:9]
s_mov_b64 s[56:57], exec
s_mov_b64 exec, s[2:3]
v_cmpx_ne_i64 vcc, v[6:7], v[8:9]
s_mov_b64 s[58:59], exec
s_mov_b64 exec, s[2:3]
v_cmpx_ge_i64 vcc, v[6:7], v[8:9]
s_mov_b64 s[60:61], exec
s_mov_b64 exec, s[2:3]
v_cmpx_t_i64 vcc, v[6:7], v[8:9]
s_mov_b64 s[62:63], exec
s_mov_b64 exec, s[2:3]
v_cmpx_f_u64 vcc, v[6:7], v[8:9]
s_mov_b64 s[64:65], exec
s_mov_b64 exec, s[2:3]
v_cmpx_lt_u64 vcc, v[6:7], v[8:9]
s_mov_b64 s[66:67], exec
s_mov_b64 exec, s[2:3]
v_cmpx_eq_u64 vcc, v[6:7], v[8:9]
s_mov_b64 s[68:69], exec
s_mov_b64 exec, s[2:3]
v_cmpx_le_u64 vcc, v[6:7], v[8:9]
s_mov_b64 s[70:71], exec
s_mov_b64 exec, s[2:3]
v_cmpx_gt_u64 vcc, v[6:7], v[8:9]
s_mov_b64 s[72:73], exec
s_mov_b64 exec, s[2:3]
v_cmpx_ne_u64 vcc, v[6:7], v[8:9]
s_mov_b64 s[74:75], exec
s_mov_b64 exec, s[2:3]
v_cmpx_ge_u64 vcc, v[6:7], v[8:9]
s_mov_b64 s[76:77], exec
s_mov_b64 exec, s[2:3]
v_cmpx_t_u64 vcc, v[6:7], v[8:9]
s_mov_b64 s[78:79], exec
s_endpgm

## compare_class
# V_CMP_CLASS_F32 over the specials: qNaN, +inf, -inf, +0, -0, the least denormal, -(the greatest denormal), 1, -1, the greatest float, 2.5, -2.5, 1/3, 0.5, the least normal, a signalling NaN: per-lane masks 1 << ((n >> 2) & 15),
# the constant masks 3 (NaN) and 60 (0x3c: -inf, -normal, -denormal, -0; +0 is
# not in it), registers holding 0x204, 0x3ff and 0x3c0, and V_CMPX_CLASS_F32.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x7fc00000 0x7f800000 0xff800000 0x0 0x80000000 0x1 0x807fffff 0x3f800000 0xbf800000 0x7f7fffff 0x40200000 0xc0200000 0x3eaaaaab 0x3f000000 0x800000 0x7fa00000
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
v_bfe_u32 v4, v0, 2, 4
spread v1, v3, s16, 16
v_mov_b32 v9, 1
v_lshlrev_b32 v2, v4, 1
v_cmp_class_f32 vcc, v1, v2
v_cndmask_b32 v10, 0, v9, vcc
v_cmp_class_f32_e64 s[48:49], v1, 3
v_cmp_class_f32_e64 s[50:51], v1, 60
v_cmp_class_f32_e64 s[52:53], -v1, 60
v_cmp_class_f32_e64 s[54:55], |v1|, 0x3f
v_mov_b32 v5, 0x204
v_cmp_class_f32 vcc, v1, v5
v_cndmask_b32 v11, 0, v9, vcc
v_mov_b32 v5, 0x3ff
v_cmp_class_f32 vcc, v1, v5
v_cndmask_b32 v12, 0, v9, vcc
v_mov_b32 v5, 0x3c0
v_cmp_class_f32 vcc, v1, v5
v_cndmask_b32 v13, 0, v9, vcc
s_mov_b64 exec, s[2:3]
v_cmpx_class_f32 vcc, v1, v2
s_mov_b64 s[56:57], exec
s_mov_b64 exec, s[2:3]
v_cmpx_class_f32_e64 s[58:59], v1, 3
s_endpgm

## select_and_move
# V_CNDMASK_B32 by VCC and by an SGPR pair (lanes with a set bit take source 1),
# with modifiers and constants; V_MOV_B32 of literals, inline constants, SGPRs.
#> user_data 0x3f800000 0x40000000 0x5555aaaa 0xf0f00f0f
v_cvt_f32_u32 v1, v0
v_mov_b32 v2, s1
v_cmp_gt_u32 vcc, 20, v0
v_cndmask_b32 v10, v1, v2, vcc
v_cndmask_b32 v11, 0.5, v2, vcc
v_cndmask_b32 v12, -4.0, v2, vcc
v_cndmask_b32_e64 v13, v1, v2, s[2:3]
v_cndmask_b32_e64 v14, -v1, |v2|, s[2:3]
v_cndmask_b32_e64 v15, 0, -1.0, s[2:3]
v_mov_b32 v16, 0xfff00001
v_mov_b32 v17, -4.0
v_mov_b32 v18, -16
v_mov_b32 v19, s3
v_mov_b32 v20, vcc_hi
v_mov_b32 v21, 0x7fc00001
v_cndmask_b32_e64 v22, 1.0, v21, s[2:3]
v_nop
s_endpgm

## relative_moves
# M0-relative moves in a program of 8 VGPRs: in range, past the last VGPR (V_MOVRELS
# reads v0, V_MOVRELD writes nothing) and with M0 = 0xffffffff.
#> user_data 2 5 1 0xffffffff
#> vgprs 8
v_mov_b32 v0, 0x100
v_mov_b32 v1, 0x101
v_mov_b32 v2, 0x102
v_mov_b32 v3, 0x103
v_mov_b32 v4, 0x104
v_mov_b32 v5, 0x105
v_mov_b32 v6, 0x106
v_mov_b32 v7, 0x107
s_mov_b32 m0, s0
v_movrels_b32 v1, v4
#= v1 0x106
s_mov_b32 m0, s1
v_movrels_b32 v2, v4
#= v2 0x100
v_movreld_b32 v3, 9
#= v3 0x103
v_movrels_b32 v0, v9
#= v0 0x100
s_mov_b32 m0, s2
v_movreld_b32 v3, 9
#= v4 9
v_movrelsd_b32 v5, v2
#= v6 0x103
s_mov_b32 m0, s3
v_movrels_b32 v7, v1
#= v7 0x100
v_movreld_b32 v5, -8
#= v5 0x105
s_endpgm

# Vector floating-point arithmetic, run as a 64-lane compute wave.
# make_isa_fixtures.py assembles them and records what the ISA model ends
# with. '#= REG VALUE' (or '#= REG mask M': lane n holds bit n of M) is a value
# worked out by hand from the ISA reference that the model must reproduce.
#
# Most programs give each lane its own operands: a table loaded from memory
# into SGPRs is spread over the lanes with compares and selects (lane n takes
# entry n & 15 as one operand and entry (n >> 2) & 15 as the other, or n & 7
# and n >> 3 for tables of eight).

## float_binary
# Two-operand and rounding operations, in both operand orders, over the
# specials: qNaN, +inf, -inf, +0, -0, the least denormal, -(the greatest denormal), 1, -1, the greatest float, 2.5, -2.5, 1/3, 0.5, the least normal, a signalling NaN; V_MIN/V_MAX order -0 below +0 and give the other operand for
# NaN; ldexp with per-lane exponents -4 to 11.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x7fc00000 0x7f800000 0xff800000 0x0 0x80000000 0x1 0x807fffff 0x3f800000 0xbf800000 0x7f7fffff 0x40200000 0xc0200000 0x3eaaaaab 0x3f000000 0x800000 0x7fa00000
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
v_bfe_u32 v4, v0, 2, 4
spread v1, v3, s16, 16
spread v2, v4, s16, 16
v_add_f32 v10, v1, v2
v_add_f32 v20, v2, v1
v_sub_f32 v11, v1, v2
v_sub_f32 v21, v2, v1
v_subrev_f32 v12, v1, v2
v_subrev_f32 v22, v2, v1
v_mul_f32 v13, v1, v2
v_mul_f32 v23, v2, v1
v_mul_legacy_f32 v14, v1, v2
v_mul_legacy_f32 v24, v2, v1
v_min_f32 v15, v1, v2
v_min_f32 v25, v2, v1
v_max_f32 v16, v1, v2
v_max_f32 v26, v2, v1
v_cvt_f32_i32 v5, v4
v_sub_f32 v5, v5, 4.0
v_cvt_i32_f32 v5, v5
v_ldexp_f32 v30, v1, v5
v_mov_b32 v6, 0xffffff6a
v_ldexp_f32 v31, v1, v6
v_bfrev_b32 v6, 1
v_ldexp_f32 v32, v1, v6
v_mov_b32 v6, 0x7f
v_ldexp_f32 v33, 1.0, v6
v_ldexp_f32 v34, 0x7f000000, v6
v_fract_f32 v40, v1
v_trunc_f32 v41, v1
v_ceil_f32 v42, v1
v_rndne_f32 v43, v1
v_floor_f32 v44, v1
v_add_f32_e64 v50, -v1, |v2|
v_mul_f32_e64 v51, |v1|, -v2
v_min_f32_e64 v52, -v1, v2
v_max_f32_e64 v53, v1, -|v2|
v_subrev_f32_e64 v54, v1, v2 mul:2
v_mul_f32_e64 v55, v1, v2 div:2
s_endpgm

## float_legacy
# The legacy minimum and maximum (a < b, a > b picks a, else b: NaN gives source 1)
# and the legacy multiply (0 times anything is +0) over the specials: qNaN, +inf, -inf, +0, -0, the least denormal, -(the greatest denormal), 1, -1, the greatest float, 2.5, -2.5, 1/3, 0.5, the least normal, a signalling NaN,
# the second operand without zeros.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x7fc00000 0x7f800000 0xff800000 0x0 0x80000000 0x1 0x807fffff 0x3f800000 0xbf800000 0x7f7fffff 0x40200000 0xc0200000 0x3eaaaaab 0x3f000000 0x800000 0x7fa00000 0x7fc00000 0x7f800000 0xff800000 0x40400000 0x40000000 0x1 0x807fffff 0x3f800000 0xbf800000 0x7f7fffff 0x40200000 0xc0200000 0x3eaaaaab 0x3f000000 0x800000 0x7fa00000
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_load_dwordx16 s[32:47], s[0:1], 0x10
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
v_bfe_u32 v4, v0, 2, 4
spread v1, v3, s16, 16
spread v2, v4, s32, 16
v_min_legacy_f32 v10, v1, v2
v_max_legacy_f32 v11, v1, v2
v_min_legacy_f32 v12, v2, v1
v_max_legacy_f32 v13, v2, v1
v_mul_legacy_f32 v14, v1, 0
v_mul_legacy_f32 v15, v2, v1
v_mov_b32 v16, 0.5
v_mac_legacy_f32 v16, v1, v2
v_mad_legacy_f32 v17, v1, v2, 1.0
v_mad_legacy_f32 v18, -v1, |v2|, -1.0
s_endpgm

## float_three_operand
# V_MIN3, V_MAX3 and V_MED3 over +inf, -inf, +0, denormals, 1, -1, the greatest
# floats, 2.5, -2.5, 1/3, 0.5, the least normal, 3, 100 (no NaN and no -0: the IR
# leaves those to the host).
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x7f800000 0xff800000 0x0 0x1 0x807fffff 0x3f800000 0xbf800000 0x7f7fffff 0x40200000 0xc0200000 0x3eaaaaab 0x3f000000 0x800000 0x40400000 0xff7fffff 0x42c80000
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
v_bfe_u32 v4, v0, 2, 4
spread v1, v3, s16, 16
spread v2, v4, s16, 16
v_lshrrev_b32 v5, 4, v0
v_add_i32 v5, vcc, v5, v0
v_and_b32 v5, 15, v5
spread v6, v5, s16, 16
v_min3_f32 v10, v1, v2, v6
v_max3_f32 v11, v1, v2, v6
v_med3_f32 v12, v1, v2, v6
v_med3_f32 v13, v6, v1, v2
v_min3_f32 v14, -v1, v2, 0.5
v_med3_f32 v15, v1, 0, 1.0
s_endpgm

## float_multiply_add
# The multiply-adds round the product first, V_FMA_F32 does not: (1 + 2^-12)^2
# - (1 + 2^-11) is 2^-24 fused and 0 otherwise; output multipliers and clamp.
#> user_data 0x3f800800 0x3f800800 0xbf801000 0x40400000
v_mov_b32 v1, s0
v_mov_b32 v2, s1
v_mov_b32 v3, s2
v_fma_f32 v10, v1, v2, v3
v_mad_f32 v11, v1, v2, v3
#= v10 0x33800000
#= v11 0x0
v_mov_b32 v12, s2
v_mac_f32 v12, v1, v2
#= v12 0x0
v_madak_f32 v13, v1, v2, 0xbf801000
#= v13 0x0
v_madmk_f32 v14, v1, 0x3f800800, v3
#= v14 0x0
v_fma_f32 v15, -v1, v2, -v3
#= v15 0xb3800000
v_fma_f32 v16, 0, 1.0, -v3
#= v16 0x3f801000
v_mul_f32_e64 v17, s3, 0.5 mul:4
#= v17 0x40c00000
v_add_f32_e64 v18, s3, -1.0 clamp
#= v18 0x3f800000
v_sub_f32_e64 v19, 0.5, s3 clamp
#= v19 0x0
v_mad_f32 v20, s3, 0.5, 1.0 div:2
#= v20 0x3fa00000
s_endpgm

## float_fused_table
# Fused and unfused multiply-adds over the specials: qNaN, +inf, -inf, +0, -0, the least denormal, -(the greatest denormal), 1, -1, the greatest float, 2.5, -2.5, 1/3, 0.5, the least normal, a signalling NaN, with addends 1, -1,
# 2.5, 3, 1e30, -1e-30, 0.1, 7.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x7fc00000 0x7f800000 0xff800000 0x0 0x80000000 0x1 0x807fffff 0x3f800000 0xbf800000 0x7f7fffff 0x40200000 0xc0200000 0x3eaaaaab 0x3f000000 0x800000 0x7fa00000 0x3f800000 0xbf800000 0x40200000 0x40400000 0x7149f2ca 0x8da24260 0x3dcccccd 0x40e00000 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_load_dwordx16 s[32:47], s[0:1], 0x10
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
v_bfe_u32 v4, v0, 2, 4
spread v1, v3, s16, 16
spread v2, v4, s16, 16
v_and_b32 v5, 7, v0
spread v6, v5, s32, 8
v_fma_f32 v10, v1, v2, v6
v_mad_f32 v11, v1, v2, v6
v_mov_b32 v12, v6
v_mac_f32 v12, v1, v2
v_madmk_f32 v13, v1, 0x3dcccccd, v2
v_madak_f32 v14, v1, v2, 0x3dcccccd
v_fma_f32 v15, v6, v6, v1
s_endpgm

## float_exp
# V_EXP_F32 (and the forms that share it) where the result is exact:
#    0.0, -0.0, 1.0, 4.0, -1.0, 16.0, inf, -inf, nan, 2.0, -126.0, -149.0, 127.0, 128.0, -150.0, 10.0
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x0 0x80000000 0x3f800000 0x40800000 0xbf800000 0x41800000 0x7f800000 0xff800000 0x7fc00000 0x40000000 0xc2fc0000 0xc3150000 0x42fe0000 0x43000000 0xc3160000 0x41200000
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
spread v1, v3, s16, 16
v_exp_f32 v10, v1
v_exp_f32_e64 v20, -v1
v_exp_f32_e64 v21, |v1| mul:2
s_endpgm

## float_log
# V_LOG_F32 (and the forms that share it) where the result is exact:
#    1.0, 2.0, 0.5, 0.25, 8.0, 0.0, -0.0, -1.0, inf, -inf, nan, 1.401298464324817e-45, 1.7014118346046923e+38, 4.0, 1024.0, 65536.0
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x3f800000 0x40000000 0x3f000000 0x3e800000 0x41000000 0x0 0x80000000 0xbf800000 0x7f800000 0xff800000 0x7fc00000 0x1 0x7f000000 0x40800000 0x44800000 0x47800000
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
spread v1, v3, s16, 16
v_log_f32 v10, v1
v_log_clamp_f32 v11, v1
v_log_f32_e64 v20, -v1
v_log_f32_e64 v21, |v1| mul:2
s_endpgm

## float_rcp
# V_RCP_F32 (and the forms that share it) where the result is exact:
#    1.0, 2.0, 0.5, -4.0, 0.0, -0.0, inf, -inf, nan, 1.1754943508222875e-38, 8.507059173023462e+37, 1.401298464324817e-45, 1.7014118346046923e+38, -0.25, 8.0, 1024.0
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x3f800000 0x40000000 0x3f000000 0xc0800000 0x0 0x80000000 0x7f800000 0xff800000 0x7fc00000 0x800000 0x7e800000 0x1 0x7f000000 0xbe800000 0x41000000 0x44800000
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
spread v1, v3, s16, 16
v_rcp_f32 v10, v1
v_rcp_clamp_f32 v11, v1
v_rcp_iflag_f32 v12, v1
v_rcp_legacy_f32 v13, v1
v_rcp_f32_e64 v20, -v1
v_rcp_f32_e64 v21, |v1| mul:2
s_endpgm

## float_rsq
# V_RSQ_F32 (and the forms that share it) where the result is exact:
#    4.0, 0.25, 16.0, 1.0, 0.0, -0.0, inf, -1.0, nan, 64.0, 2.802596928649634e-45, 8.507059173023462e+37, -inf, 0.015625, 256.0, 1.1754943508222875e-38
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x40800000 0x3e800000 0x41800000 0x3f800000 0x0 0x80000000 0x7f800000 0xbf800000 0x7fc00000 0x42800000 0x2 0x7e800000 0xff800000 0x3c800000 0x43800000 0x800000
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
spread v1, v3, s16, 16
v_rsq_f32 v10, v1
v_rsq_clamp_f32 v11, v1
v_rsq_legacy_f32 v12, v1
v_rsq_f32_e64 v20, -v1
v_rsq_f32_e64 v21, |v1| mul:2
s_endpgm

## float_sqrt
# V_SQRT_F32 (and the forms that share it) where the result is exact:
#    4.0, 0.25, 16.0, 1.0, 0.0, -0.0, inf, -1.0, nan, 64.0, 2.802596928649634e-45, 8.507059173023462e+37, -inf, 9.0, 2.25, 7.174648137343064e-43
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x40800000 0x3e800000 0x41800000 0x3f800000 0x0 0x80000000 0x7f800000 0xbf800000 0x7fc00000 0x42800000 0x2 0x7e800000 0xff800000 0x41100000 0x40100000 0x200
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
spread v1, v3, s16, 16
v_sqrt_f32 v10, v1
v_sqrt_f32_e64 v20, -v1
v_sqrt_f32_e64 v21, |v1| mul:2
s_endpgm

## float_sin
# V_SIN_F32 (and the forms that share it) where the result is exact:
#    0.0, -0.0, 0.25, -0.25, inf, -inf, nan, 0.0, 0.25, -0.25, 0.0, 0.0, 0.25, -0.25, nan, 0.0
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x0 0x80000000 0x3e800000 0xbe800000 0x7f800000 0xff800000 0x7fc00000 0x0 0x3e800000 0xbe800000 0x0 0x0 0x3e800000 0xbe800000 0x7fc00000 0x0
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
spread v1, v3, s16, 16
v_sin_f32 v10, v1
v_sin_f32_e64 v20, -v1
v_sin_f32_e64 v21, |v1| mul:2
s_endpgm

## float_cos
# V_COS_F32 (and the forms that share it) where the result is exact:
#    0.0, -0.0, 0.5, -0.5, inf, -inf, nan, 0.0, 0.5, -0.5, 0.0, 0.0, 0.5, -0.5, nan, 0.0
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x0 0x80000000 0x3f000000 0xbf000000 0x7f800000 0xff800000 0x7fc00000 0x0 0x3f000000 0xbf000000 0x0 0x0 0x3f000000 0xbf000000 0x7fc00000 0x0
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
spread v1, v3, s16, 16
v_cos_f32 v10, v1
v_cos_f32_e64 v20, -v1
v_cos_f32_e64 v21, |v1| mul:2
s_endpgm

## float_frexp
# V_FREXP_EXP_I32_F32 and V_FREXP_MANT_F32 over finite values (the IR leaves
# infinities and NaN to the host).
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x0 0x80000000 0x3f800000 0xbf800000 0x3f400000 0x44800000 0x1 0x80080000 0x40400000 0x7149f2ca 0xc0f00000 0x3f000000 0x7f000000 0x3dcccccd 0x40c00000 0xbe800000
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
spread v1, v3, s16, 16
v_frexp_exp_i32_f32 v10, v1
v_frexp_mant_f32 v11, v1
v_frexp_mant_f32_e64 v12, -v1
s_endpgm

## float_64
# Double arithmetic over the doubles: qNaN, +inf, -inf, +0, -0, 1, -2.5, the least denormal, crossed with themselves.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x0 0x7ff80000 0x0 0x7ff00000 0x0 0xfff00000 0x0 0x0 0x0 0x80000000 0x0 0x3ff00000 0x0 0xc0040000 0x1 0x0
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 7, v0
v_lshrrev_b32 v4, 3, v0
spread64 v6, v3, s16, 8
spread64 v8, v4, s16, 8
v_add_f64 v[10:11], v[6:7], v[8:9]
v_mul_f64 v[12:13], v[6:7], v[8:9]
v_max_f64 v[14:15], v[6:7], v[8:9]
v_max_f64 v[16:17], v[8:9], v[6:7]
v_fma_f64 v[18:19], v[6:7], v[8:9], 0.5
v_fma_f64 v[20:21], v[6:7], v[6:7], -v[8:9]
v_floor_f64 v[22:23], v[6:7]
v_fract_f64 v[24:25], v[6:7]
v_rcp_f64 v[26:27], v[6:7]
v_add_f64 v[28:29], -v[6:7], |v[8:9]|
v_mul_f64 v[30:31], v[6:7], 4.0 div:2
v_max_f64 v[32:33], -v[6:7], v[8:9]
s_endpgm

## float_64_edge_cases
# Cases worked out by hand: a fused double multiply-add (1 + 2^-30)^2 - (1 + 2^-29)
# is 2^-60; frexp of 0.375 is 0.75 * 2^-1; the maximum of -0 and +0 is +0.
#> user_data 0x400000 0x3ff00000 0x800000 0xbff00000 0x0 0x3fd80000 0x80000000
v_mov_b32 v2, s0
v_mov_b32 v3, s1
v_mov_b32 v4, s2
v_mov_b32 v5, s3
v_fma_f64 v[10:11], v[2:3], v[2:3], v[4:5]
#= v10 0x0
#= v11 0x3c300000
v_mov_b32 v6, s4
v_mov_b32 v7, s5
v_frexp_exp_i32_f64 v12, v[6:7]
v_frexp_mant_f64 v[14:15], v[6:7]
#= v12 0xffffffff
#= v14 0x0
#= v15 0x3fe80000
v_mov_b32 v8, 0
v_mov_b32 v9, s6
v_max_f64 v[16:17], v[8:9], 0
#= v16 0x0
#= v17 0x0
v_max_f64 v[18:19], 0, v[8:9]
#= v18 0x0
#= v19 0x0
s_endpgm

## float_cube
# The cube-map family over the directions (0.5, -2.0, 1.0), (1.0, 1.0, 1.0), (-3.0, 1.0, 2.0), (2.0, 0.5, 1.0), (0.0, 0.0, -0.0), (-1.0, -1.0, 0.5), (0.25, -0.5, -0.5), (-4.0, 2.0, -3.0);
# ties go to z before y before x. Lanes 0 to 7 worked out by hand:
# V_CUBEID_F32 3, 4, 1; V_CUBESC_F32 of (2, 0.5, 1) -1, V_CUBETC_F32 -0.5,
# V_CUBEMA_F32 4.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x3f000000 0x3f800000 0xc0400000 0x40000000 0x0 0xbf800000 0x3e800000 0xc0800000 0xc0000000 0x3f800000 0x3f800000 0x3f000000 0x0 0xbf800000 0xbf000000 0x40000000 0x3f800000 0x3f800000 0x40000000 0x3f800000 0x80000000 0x3f000000 0xbf000000 0xc0400000 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_load_dwordx16 s[32:47], s[0:1], 0x10
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 7, v0
spread v1, v3, s16, 8
spread v2, v3, s24, 8
spread v5, v3, s32, 8
v_cubeid_f32 v10, v1, v2, v5
v_cubesc_f32 v11, v1, v2, v5
v_cubetc_f32 v12, v1, v2, v5
v_cubema_f32 v13, v1, v2, v5
v_cubeid_f32 v14, -v1, v2, |v5|
s_endpgm

# Double precision: arithmetic, rounding, conversions and compares over edge
# values then random ones, the operands register pairs; and the same with the
# host's float64 taken away, where the pass pipeline lowers the arithmetic to
# 32 bits (the operands there are exact in 32 bits).

## double_arithmetic
#> input f64 128
#> input f64 128
#> output 640
#> compare float
v_lshlrev_b32 v10, 3, v0
buffer_load_dwordx2 v[1:2], v10, s[0:3], 0 offen
buffer_load_dwordx2 v[3:4], v10, s[0:3], 0 offen offset:512
s_waitcnt vmcnt(0)
s_movk_i32 s20, 0x400
v_add_f64 v[5:6], v[1:2], v[3:4]
v_mul_f64 v[7:8], v[1:2], v[3:4]
v_add_f64 v[13:14], -v[1:2], |v[3:4]|
v_max_f64 v[15:16], v[1:2], v[3:4]
buffer_store_dwordx2 v[5:6], v10, s[0:3], s20 offen
buffer_store_dwordx2 v[7:8], v10, s[0:3], s20 offen offset:512
buffer_store_dwordx2 v[13:14], v10, s[0:3], s20 offen offset:1536
buffer_store_dwordx2 v[15:16], v10, s[0:3], s20 offen offset:2048
s_endpgm

## double_fused_multiply_add
#> input f64 128
#> input f64 128
#> input f64 128
#> output 128
#> compare float
v_lshlrev_b32 v10, 3, v0
buffer_load_dwordx2 v[1:2], v10, s[0:3], 0 offen
buffer_load_dwordx2 v[3:4], v10, s[0:3], 0 offen offset:512
buffer_load_dwordx2 v[5:6], v10, s[0:3], 0 offen offset:1024
s_waitcnt vmcnt(0)
v_fma_f64 v[11:12], v[1:2], v[3:4], v[5:6]
buffer_store_dwordx2 v[11:12], v10, s[0:3], 0 offen offset:1536
s_endpgm

## double_rounding_and_conversion
#> input f64 128
#> output 576
#> compare float
v_lshlrev_b32 v10, 3, v0
v_lshlrev_b32 v20, 2, v0
buffer_load_dwordx2 v[1:2], v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_floor_f64 v[3:4], v[1:2]
v_fract_f64 v[5:6], v[1:2]
v_cvt_f32_f64 v7, v[1:2]
v_cvt_i32_f64 v8, v[1:2]
v_cvt_f64_f32 v[11:12], v7
v_cvt_f64_i32 v[13:14], v8
v_cvt_f64_u32 v[15:16], v0
buffer_store_dwordx2 v[3:4], v10, s[0:3], 0 offen offset:512
buffer_store_dwordx2 v[5:6], v10, s[0:3], 0 offen offset:1024
buffer_store_dword v7, v20, s[0:3], 0 offen offset:1536
buffer_store_dword v8, v20, s[0:3], 0 offen offset:1792
buffer_store_dwordx2 v[11:12], v10, s[0:3], 0 offen offset:2048
s_movk_i32 s20, 0x800
buffer_store_dwordx2 v[13:14], v10, s[0:3], s20 offen offset:512
buffer_store_dwordx2 v[15:16], v10, s[0:3], s20 offen offset:1024
s_endpgm

## double_compares
#> input f64 128
#> input f64 128
#> output 192
v_lshlrev_b32 v10, 3, v0
v_lshlrev_b32 v20, 2, v0
buffer_load_dwordx2 v[1:2], v10, s[0:3], 0 offen
buffer_load_dwordx2 v[3:4], v10, s[0:3], 0 offen offset:512
s_waitcnt vmcnt(0)
v_cmp_lt_f64 vcc, v[1:2], v[3:4]
v_cndmask_b32 v5, 0, 1, vcc
v_cmp_neq_f64 vcc, v[1:2], v[3:4]
v_cndmask_b32 v6, 0, 1, vcc
v_cmp_u_f64_e64 s[20:21], v[1:2], v[3:4]
v_cndmask_b32_e64 v7, 0, 1, s[20:21]
buffer_store_dword v5, v20, s[0:3], 0 offen offset:1024
buffer_store_dword v6, v20, s[0:3], 0 offen offset:1280
buffer_store_dword v7, v20, s[0:3], 0 offen offset:1536
s_endpgm

## double_reciprocal
#> input f64 128
#> output 128
#> compare ulp rcp64
v_lshlrev_b32 v10, 3, v0
buffer_load_dwordx2 v[1:2], v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_rcp_f64 v[3:4], v[1:2]
buffer_store_dwordx2 v[3:4], v10, s[0:3], 0 offen offset:512
s_endpgm

## double_lowered_to_float
#> without float64
#> input words 0x00000000 0x3ff00000 0x00000000 0xc0040000 0x00000000 0x40590000 0x00000000 0xbfe00000
#> input words 0x00000000 0x40000000 0x00000000 0x3fe00000 0x00000000 0xc0240000 0x00000000 0x40080000
#> output 24
#> compare float
v_cmp_gt_u32 vcc, 4, v0
s_and_saveexec_b64 s[10:11], vcc
v_lshlrev_b32 v10, 3, v0
buffer_load_dwordx2 v[1:2], v10, s[0:3], 0 offen
buffer_load_dwordx2 v[3:4], v10, s[0:3], 0 offen offset:32
s_waitcnt vmcnt(0)
v_add_f64 v[5:6], v[1:2], v[3:4]
v_mul_f64 v[7:8], v[1:2], v[3:4]
v_fma_f64 v[11:12], v[1:2], v[3:4], v[3:4]
buffer_store_dwordx2 v[5:6], v10, s[0:3], 0 offen offset:64
buffer_store_dwordx2 v[7:8], v10, s[0:3], 0 offen offset:96
buffer_store_dwordx2 v[11:12], v10, s[0:3], 0 offen offset:128
s_mov_b64 exec, s[10:11]
s_endpgm

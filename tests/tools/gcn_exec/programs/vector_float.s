# Vector float ALU over edge values (zeros, infinities, NaNs, denormals,
# extremes) then random ones; results rounded once, as the ISA states. The
# float mode keeps denormals (0xf0) unless a case says otherwise.

## float_add_mul
#> input f32 64
#> input f32 64
#> output 512
#> compare float
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:256
s_waitcnt vmcnt(0)
v_add_f32 v3, v1, v2
v_sub_f32 v4, v1, v2
v_subrev_f32 v5, v1, v2
v_mul_f32 v6, v1, v2
v_mul_legacy_f32 v7, v1, v2
v_add_f32 v8, 0.5, v1
v_mul_f32 v9, 0x3dcccccd, v2
v_sub_f32 v11, -4.0, v2
buffer_store_dword v3, v10, s[0:3], 0 offen offset:512
buffer_store_dword v4, v10, s[0:3], 0 offen offset:768
buffer_store_dword v5, v10, s[0:3], 0 offen offset:1024
buffer_store_dword v6, v10, s[0:3], 0 offen offset:1280
buffer_store_dword v7, v10, s[0:3], 0 offen offset:1536
buffer_store_dword v8, v10, s[0:3], 0 offen offset:1792
buffer_store_dword v9, v10, s[0:3], 0 offen offset:2048
buffer_store_dword v11, v10, s[0:3], 0 offen offset:2304
s_endpgm

## float_fused_multiply_add
#> input f32 64
#> input f32 64
#> input f32 64
#> output 64
#> compare float
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:256
buffer_load_dword v3, v10, s[0:3], 0 offen offset:512
s_waitcnt vmcnt(0)
v_fma_f32 v5, v1, v2, v3
buffer_store_dword v5, v10, s[0:3], 0 offen offset:768
s_endpgm

## float_multiply_add
#> input f32 64
#> input f32 64
#> input f32 64
#> output 384
#> compare float
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:256
buffer_load_dword v3, v10, s[0:3], 0 offen offset:512
s_waitcnt vmcnt(0)
v_mad_f32 v4, v1, v2, v3
v_mad_f32 v5, v1, v2, -v3 clamp
v_mov_b32 v6, v3
v_mac_f32 v6, v1, v2
v_madmk_f32 v7, v1, 0x40490fdb, v3
v_madak_f32 v8, v1, v2, 0xc1200000
v_mad_legacy_f32 v9, v1, v2, v3
buffer_store_dword v4, v10, s[0:3], 0 offen offset:768
buffer_store_dword v5, v10, s[0:3], 0 offen offset:1024
buffer_store_dword v6, v10, s[0:3], 0 offen offset:1280
buffer_store_dword v7, v10, s[0:3], 0 offen offset:1536
buffer_store_dword v8, v10, s[0:3], 0 offen offset:1792
buffer_store_dword v9, v10, s[0:3], 0 offen offset:2048
s_endpgm

## float_min_max
#> input f32 64
#> input f32 64
#> output 256
#> compare float
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:256
s_waitcnt vmcnt(0)
v_min_f32 v4, v1, v2
v_max_f32 v5, v1, v2
v_max_f32 v6, 1.0, v2
v_min_f32_e64 v7, |v1|, -v2
buffer_store_dword v4, v10, s[0:3], 0 offen offset:512
buffer_store_dword v5, v10, s[0:3], 0 offen offset:768
buffer_store_dword v6, v10, s[0:3], 0 offen offset:1024
buffer_store_dword v7, v10, s[0:3], 0 offen offset:1280
s_endpgm

## float_three_operand_min_max
#> input f32num 64
#> input f32num 64
#> output 192
#> compare float
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:256
s_waitcnt vmcnt(0)
v_mov_b32 v12, 0.5
v_min3_f32 v8, v1, v12, -v2
v_max3_f32 v9, v1, 2.0, v2
v_med3_f32 v13, v1, -1.0, v2
buffer_store_dword v8, v10, s[0:3], 0 offen offset:512
buffer_store_dword v9, v10, s[0:3], 0 offen offset:768
buffer_store_dword v13, v10, s[0:3], 0 offen offset:1024
s_endpgm

## float_modifiers_omod_clamp
#> input f32nz 64
#> input f32nz 64
#> output 512
#> compare float
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:256
s_waitcnt vmcnt(0)
v_add_f32_e64 v3, -v1, |v2|
v_mul_f32_e64 v4, -|v1|, v2 mul:2
v_add_f32_e64 v5, v1, v2 clamp
v_mul_f32_e64 v6, v1, v2 div:2
v_mad_f32 v7, -v1, |v2|, 1.0 mul:4
v_mul_f32_e64 v8, v1, -v2 clamp
v_sub_f32_e64 v9, -|v1|, -v2
v_max_f32_e64 v11, v1, v1 clamp
buffer_store_dword v3, v10, s[0:3], 0 offen offset:512
buffer_store_dword v4, v10, s[0:3], 0 offen offset:768
buffer_store_dword v5, v10, s[0:3], 0 offen offset:1024
buffer_store_dword v6, v10, s[0:3], 0 offen offset:1280
buffer_store_dword v7, v10, s[0:3], 0 offen offset:1536
buffer_store_dword v8, v10, s[0:3], 0 offen offset:1792
buffer_store_dword v9, v10, s[0:3], 0 offen offset:2048
buffer_store_dword v11, v10, s[0:3], 0 offen offset:2304
s_endpgm

## float_clamp_of_nan
#> input words 0x7fc00000 0xffc00000 0x7fa00000 0x7f800000 0xff800000
#> output 5
#> compare float
v_cmp_gt_u32 vcc, 5, v0
s_and_saveexec_b64 s[10:11], vcc
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_add_f32_e64 v2, v1, 1.0 clamp
buffer_store_dword v2, v10, s[0:3], 0 offen offset:20
s_mov_b64 exec, s[10:11]
s_endpgm

## float_rounding_and_parts
#> input f32 64
#> output 384
#> compare float
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_trunc_f32 v3, v1
v_ceil_f32 v4, v1
v_floor_f32 v5, v1
v_rndne_f32 v6, v1
v_fract_f32 v7, v1
v_ldexp_f32 v11, v1, v0
buffer_store_dword v3, v10, s[0:3], 0 offen offset:256
buffer_store_dword v4, v10, s[0:3], 0 offen offset:512
buffer_store_dword v5, v10, s[0:3], 0 offen offset:768
buffer_store_dword v6, v10, s[0:3], 0 offen offset:1024
buffer_store_dword v7, v10, s[0:3], 0 offen offset:1280
buffer_store_dword v11, v10, s[0:3], 0 offen offset:1536
s_endpgm

## float_frexp_of_normals
#> input f32nz 64
#> output 128
#> compare float
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_frexp_mant_f32 v8, v1
v_frexp_exp_i32_f32 v9, v1
buffer_store_dword v8, v10, s[0:3], 0 offen offset:256
buffer_store_dword v9, v10, s[0:3], 0 offen offset:512
s_endpgm

## float_frexp_of_zeros_and_denormals
#> input words 0x00000000 0x80000000 0x00000001 0x807fffff 0x00400000
#> output 10
#> compare float
v_cmp_gt_u32 vcc, 5, v0
s_and_saveexec_b64 s[10:11], vcc
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_frexp_mant_f32 v8, v1
v_frexp_exp_i32_f32 v9, v1
buffer_store_dword v8, v10, s[0:3], 0 offen offset:20
buffer_store_dword v9, v10, s[0:3], 0 offen offset:40
s_mov_b64 exec, s[10:11]
s_endpgm

## float_frexp_of_infinities_and_nans
#> input words 0x7f800000 0xff800000 0x7fc00000 0x7fa00000 0xffc00001
#> output 10
#> compare float
#= 5 0x7f800000
#= 10 0x0
v_cmp_gt_u32 vcc, 5, v0
s_and_saveexec_b64 s[10:11], vcc
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_frexp_mant_f32 v8, v1
v_frexp_exp_i32_f32 v9, v1
buffer_store_dword v8, v10, s[0:3], 0 offen offset:20
buffer_store_dword v9, v10, s[0:3], 0 offen offset:40
s_mov_b64 exec, s[10:11]
s_endpgm

## float_cube_coordinates
#> input f32num 64
#> input f32num 64
#> input f32num 64
#> output 256
#> compare float
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:256
buffer_load_dword v3, v10, s[0:3], 0 offen offset:512
s_waitcnt vmcnt(0)
v_cubeid_f32 v4, v1, v2, v3
v_cubesc_f32 v5, v1, v2, v3
v_cubetc_f32 v6, v1, v2, v3
v_cubema_f32 v7, v1, v2, v3
buffer_store_dword v4, v10, s[0:3], 0 offen offset:768
buffer_store_dword v5, v10, s[0:3], 0 offen offset:1024
buffer_store_dword v6, v10, s[0:3], 0 offen offset:1280
buffer_store_dword v7, v10, s[0:3], 0 offen offset:1536
s_endpgm

## float_denormals_flushed
#> float_mode 0xc0
#> input words 0x00000001 0x007fffff 0x80400000 0x00800000 0x00400000 0x3f800000 0x80000001 0x00000010
#> input words 0x3f800000 0x3f800000 0x3f800000 0x3f800000 0x3f000000 0x00000000 0x3f800000 0x00000003
#> output 24
#> compare float
v_cmp_gt_u32 vcc, 8, v0
s_and_saveexec_b64 s[10:11], vcc
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:32
s_waitcnt vmcnt(0)
v_mul_f32 v3, v1, v2
v_add_f32 v4, v1, v2
v_mul_f32 v5, v1, 0.5
buffer_store_dword v3, v10, s[0:3], 0 offen offset:64
buffer_store_dword v4, v10, s[0:3], 0 offen offset:96
buffer_store_dword v5, v10, s[0:3], 0 offen offset:128
s_mov_b64 exec, s[10:11]
s_endpgm

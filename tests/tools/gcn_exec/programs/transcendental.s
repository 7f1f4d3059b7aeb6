# Reciprocals, square roots, exponentials, logarithms, sines and cosines,
# compared within Vulkan's precision for the built-in each becomes (the
# model's results are exact). Lane n's operand is input dword n.

## reciprocal
#> input f32 64
#> output 128
#> compare ulp rcp
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_rcp_f32 v2, v1
v_rcp_iflag_f32 v3, v1
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
buffer_store_dword v3, v10, s[0:3], 0 offen offset:512
s_endpgm

## reciprocal_square_root
#> input f32pos 64
#> output 64
#> compare ulp rsq
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_rsq_f32 v2, v1
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
s_endpgm

## square_root
#> input f32pos 64
#> output 64
#> compare ulp sqrt
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_sqrt_f32 v2, v1
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
s_endpgm

## exponential
#> input exponent 64
#> output 64
#> compare ulp exp
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_exp_f32 v2, v1
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
s_endpgm

## exponential_to_denormals
#> input words 0xc2fe0000 0xc3028000 0xc30c0000 0xc3150000
#> output 4
#> compare ulp exp
v_cmp_gt_u32 vcc, 4, v0
s_and_saveexec_b64 s[10:11], vcc
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_exp_f32 v2, v1
buffer_store_dword v2, v10, s[0:3], 0 offen offset:16
s_mov_b64 exec, s[10:11]
s_endpgm

## logarithm
#> input f32pos 64
#> output 64
#> compare ulp log
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_log_f32 v2, v1
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
s_endpgm

## sine
#> input turns 64
#> output 64
#> compare ulp sin
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_sin_f32 v2, v1
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
s_endpgm

## cosine
#> input turns 64
#> output 64
#> compare ulp cos
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_cos_f32 v2, v1
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
s_endpgm

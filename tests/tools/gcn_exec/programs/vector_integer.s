# Vector integer ALU over edge values then random ones: lane n's operands are
# dword n of the input regions (a, b, c), its results dword n of each output
# region. Inline constants, literals and VOP3 forms as the sources allow.

## integer_add_sub_carries
#> input u32 64
#> input u32 64
#> output 640
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:256
s_waitcnt vmcnt(0)
v_add_i32 v3, vcc, v1, v2
v_cndmask_b32 v4, 0, 1, vcc
v_addc_u32 v5, vcc, v1, v2, vcc
v_cndmask_b32 v6, 0, 1, vcc
v_sub_i32 v7, vcc, v1, v2
v_subb_u32 v8, vcc, v2, v1, vcc
v_cndmask_b32 v9, 0, 1, vcc
v_subrev_i32 v11, s[20:21], v1, v2
v_subbrev_u32 v12, vcc, -1, v1, s[20:21]
v_add_i32 v13, vcc, 0x7ffffff0, v1
v_cndmask_b32_e64 v14, 5, -7, vcc
buffer_store_dword v3, v10, s[0:3], 0 offen offset:512
buffer_store_dword v4, v10, s[0:3], 0 offen offset:768
buffer_store_dword v5, v10, s[0:3], 0 offen offset:1024
buffer_store_dword v6, v10, s[0:3], 0 offen offset:1280
buffer_store_dword v7, v10, s[0:3], 0 offen offset:1536
buffer_store_dword v8, v10, s[0:3], 0 offen offset:1792
buffer_store_dword v9, v10, s[0:3], 0 offen offset:2048
buffer_store_dword v11, v10, s[0:3], 0 offen offset:2304
buffer_store_dword v12, v10, s[0:3], 0 offen offset:2560
buffer_store_dword v14, v10, s[0:3], 0 offen offset:2816
s_endpgm

## integer_multiplies
#> input u32 64
#> input u32 64
#> output 448
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:256
s_waitcnt vmcnt(0)
v_mul_lo_u32 v3, v1, v2
v_mul_hi_u32 v4, v1, v2
v_mul_lo_i32 v5, v1, -3
v_mul_hi_i32 v6, v1, v2
v_mul_i32_i24 v7, v1, v2
v_mul_u32_u24 v8, 0x123456, v2
v_mad_u32_u24 v9, v1, v2, v1
buffer_store_dword v3, v10, s[0:3], 0 offen offset:512
buffer_store_dword v4, v10, s[0:3], 0 offen offset:768
buffer_store_dword v5, v10, s[0:3], 0 offen offset:1024
buffer_store_dword v6, v10, s[0:3], 0 offen offset:1280
buffer_store_dword v7, v10, s[0:3], 0 offen offset:1536
buffer_store_dword v8, v10, s[0:3], 0 offen offset:1792
buffer_store_dword v9, v10, s[0:3], 0 offen offset:2048
s_endpgm

## integer_min_max_and_logic
#> input u32 64
#> input u32 64
#> output 640
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:256
s_waitcnt vmcnt(0)
v_min_i32 v3, v1, v2
v_max_i32 v4, v1, v2
v_min_u32 v5, v1, v2
v_max_u32 v6, -16, v2
v_and_b32 v7, v1, v2
v_or_b32 v8, 0xf0f0f0f0, v2
v_xor_b32 v9, v1, v2
v_not_b32 v11, v1
v_bfrev_b32 v12, v2
v_bcnt_u32_b32_e64 v13, v1, v2
buffer_store_dword v3, v10, s[0:3], 0 offen offset:512
buffer_store_dword v4, v10, s[0:3], 0 offen offset:768
buffer_store_dword v5, v10, s[0:3], 0 offen offset:1024
buffer_store_dword v6, v10, s[0:3], 0 offen offset:1280
buffer_store_dword v7, v10, s[0:3], 0 offen offset:1536
buffer_store_dword v8, v10, s[0:3], 0 offen offset:1792
buffer_store_dword v9, v10, s[0:3], 0 offen offset:2048
buffer_store_dword v11, v10, s[0:3], 0 offen offset:2304
buffer_store_dword v12, v10, s[0:3], 0 offen offset:2560
buffer_store_dword v13, v10, s[0:3], 0 offen offset:2816
s_endpgm

## integer_shifts
#> input u32 64
#> input u32 64
#> output 576
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:256
s_waitcnt vmcnt(0)
v_lshlrev_b32 v3, v2, v1
v_lshrrev_b32 v4, v2, v1
v_ashrrev_i32 v5, v2, v1
v_lshl_b32 v6, v1, v2
v_lshr_b32 v7, v1, 5
v_ashr_i32 v8, v1, 31
v_lshl_b64 v[12:13], v[1:2], v2
v_lshr_b64 v[14:15], v[1:2], 33
v_ashr_i64 v[16:17], v[1:2], v1
buffer_store_dword v3, v10, s[0:3], 0 offen offset:512
buffer_store_dword v4, v10, s[0:3], 0 offen offset:768
buffer_store_dword v5, v10, s[0:3], 0 offen offset:1024
buffer_store_dword v6, v10, s[0:3], 0 offen offset:1280
buffer_store_dword v7, v10, s[0:3], 0 offen offset:1536
buffer_store_dword v8, v10, s[0:3], 0 offen offset:1792
buffer_store_dword v12, v10, s[0:3], 0 offen offset:2048
buffer_store_dword v13, v10, s[0:3], 0 offen offset:2304
buffer_store_dword v14, v10, s[0:3], 0 offen offset:2560
buffer_store_dword v17, v10, s[0:3], 0 offen offset:2816
s_endpgm

## integer_bit_fields
#> input u32 64
#> input u32 64
#> input u32 64
#> output 704
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:256
buffer_load_dword v3, v10, s[0:3], 0 offen offset:512
s_waitcnt vmcnt(0)
v_bfe_u32 v4, v1, v2, v3
v_bfe_i32 v5, v1, 4, v3
v_bfi_b32 v6, v1, v2, v3
v_bfm_b32 v7, v2, v3
v_alignbit_b32 v8, v1, v2, v3
v_alignbyte_b32 v9, v1, v2, v3
v_ffbh_u32 v11, v1
v_ffbl_b32 v12, v2
v_ffbh_i32 v13, v3
v_mbcnt_lo_u32_b32_e64 v14, v1, 0
v_mbcnt_hi_u32_b32 v15, v2, v14
buffer_store_dword v4, v10, s[0:3], 0 offen offset:768
buffer_store_dword v5, v10, s[0:3], 0 offen offset:1024
buffer_store_dword v6, v10, s[0:3], 0 offen offset:1280
buffer_store_dword v7, v10, s[0:3], 0 offen offset:1536
buffer_store_dword v8, v10, s[0:3], 0 offen offset:1792
buffer_store_dword v9, v10, s[0:3], 0 offen offset:2048
buffer_store_dword v11, v10, s[0:3], 0 offen offset:2304
buffer_store_dword v12, v10, s[0:3], 0 offen offset:2560
buffer_store_dword v13, v10, s[0:3], 0 offen offset:2816
buffer_store_dword v14, v10, s[0:3], 0 offen offset:3072
buffer_store_dword v15, v10, s[0:3], 0 offen offset:3328
s_endpgm

## integer_three_operand
#> input u32 64
#> input u32 64
#> input u32 64
#> output 512
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:256
buffer_load_dword v3, v10, s[0:3], 0 offen offset:512
s_waitcnt vmcnt(0)
v_min3_i32 v4, v1, v2, v3
v_max3_u32 v5, v1, v2, v3
v_med3_i32 v6, v1, v2, v3
v_med3_u32 v7, v1, -1, v3
v_sad_u32 v8, v1, v2, v3
v_mad_i32_i24 v9, v1, v2, v3
v_mad_u64_u32 v[12:13], s[20:21], v1, v2, v[3:4]
v_cndmask_b32_e64 v14, 0, 1, s[20:21]
buffer_store_dword v4, v10, s[0:3], 0 offen offset:768
buffer_store_dword v5, v10, s[0:3], 0 offen offset:1024
buffer_store_dword v6, v10, s[0:3], 0 offen offset:1280
buffer_store_dword v7, v10, s[0:3], 0 offen offset:1536
buffer_store_dword v8, v10, s[0:3], 0 offen offset:1792
buffer_store_dword v9, v10, s[0:3], 0 offen offset:2048
buffer_store_dword v12, v10, s[0:3], 0 offen offset:2304
buffer_store_dword v13, v10, s[0:3], 0 offen offset:2560
s_endpgm

# Conversions between floats and integers, halves and bytes, over edge
# values then random ones: saturating float-to-integer conversions (NaN gives
# 0), rounding modes of the integer results, half floats and packed forms.

## convert_float_to_integer
#> input f32 64
#> output 256
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_cvt_i32_f32 v3, v1
v_cvt_u32_f32 v4, v1
v_cvt_rpi_i32_f32 v5, v1
v_cvt_flr_i32_f32 v6, v1
buffer_store_dword v3, v10, s[0:3], 0 offen offset:256
buffer_store_dword v4, v10, s[0:3], 0 offen offset:512
buffer_store_dword v5, v10, s[0:3], 0 offen offset:768
buffer_store_dword v6, v10, s[0:3], 0 offen offset:1024
s_endpgm

## convert_integer_to_float
#> input u32 64
#> output 512
#> compare float
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_cvt_f32_i32 v3, v1
v_cvt_f32_u32 v4, v1
v_cvt_f32_ubyte0 v5, v1
v_cvt_f32_ubyte1 v6, v1
v_cvt_f32_ubyte2 v7, v1
v_cvt_f32_ubyte3 v8, v1
v_cvt_off_f32_i4 v9, v1
v_cvt_f32_i32_e64 v11, v1 mul:2
buffer_store_dword v3, v10, s[0:3], 0 offen offset:256
buffer_store_dword v4, v10, s[0:3], 0 offen offset:512
buffer_store_dword v5, v10, s[0:3], 0 offen offset:768
buffer_store_dword v6, v10, s[0:3], 0 offen offset:1024
buffer_store_dword v7, v10, s[0:3], 0 offen offset:1280
buffer_store_dword v8, v10, s[0:3], 0 offen offset:1536
buffer_store_dword v9, v10, s[0:3], 0 offen offset:1792
buffer_store_dword v11, v10, s[0:3], 0 offen offset:2048
s_endpgm

## convert_half_floats
#> input f32 64
#> input f32 64
#> output 256
#> compare float
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:256
s_waitcnt vmcnt(0)
v_cvt_f16_f32 v3, v1
v_cvt_f32_f16 v4, v3
v_cvt_pkrtz_f16_f32 v5, v1, v2
v_cvt_f32_f16 v6, v2
buffer_store_dword v3, v10, s[0:3], 0 offen offset:512
buffer_store_dword v4, v10, s[0:3], 0 offen offset:768
buffer_store_dword v5, v10, s[0:3], 0 offen offset:1024
buffer_store_dword v6, v10, s[0:3], 0 offen offset:1280
s_endpgm

## convert_packed_integers
#> input small 64
#> input small 64
#> input f32num 64
#> output 256
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:256
buffer_load_dword v3, v10, s[0:3], 0 offen offset:512
s_waitcnt vmcnt(0)
v_cvt_pk_i16_i32 v4, v1, v2
v_and_b32 v5, 0x7fff, v1
v_cvt_pk_u16_u32 v6, v5, 9
v_cvt_pk_u8_f32 v7, v3, 1, v1
v_cvt_pk_u8_f32 v8, v3, v0, 0
buffer_store_dword v4, v10, s[0:3], 0 offen offset:768
buffer_store_dword v6, v10, s[0:3], 0 offen offset:1024
buffer_store_dword v7, v10, s[0:3], 0 offen offset:1280
buffer_store_dword v8, v10, s[0:3], 0 offen offset:1536
s_endpgm

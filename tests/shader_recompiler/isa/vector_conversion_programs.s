# Vector conversions, run as a 64-lane compute wave.
# make_isa_fixtures.py assembles them and records what the ISA model ends
# with. '#= REG VALUE' (or '#= REG mask M': lane n holds bit n of M) is a value
# worked out by hand from the ISA reference that the model must reproduce.
#
# Most programs give each lane its own operands: a table loaded from memory
# into SGPRs is spread over the lanes with compares and selects (lane n takes
# entry n & 15 as one operand and entry (n >> 2) & 15 as the other, or n & 7
# and n >> 3 for tables of eight).

## convert_float_to_integer
# Float to integer with GCN's saturation (NaN gives 0, beyond the range the
# bound) over NaN, +-inf, 2.5, -2.5, -0.5, 2147483520, 2^31, -2^31, -2^31 - 256,
# 4294967040, 2^32, 1e30, -0, 0.49999997, 8388609.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x7fc00000 0x7f800000 0xff800000 0x40200000 0xc0200000 0xbf000000 0x4effffff 0x4f000000 0xcf000000 0xcf000001 0x4f7fffff 0x4f800000 0x7149f2ca 0x80000000 0x3effffff 0x4b000001
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
spread v1, v3, s16, 16
v_cvt_i32_f32 v10, v1
v_cvt_u32_f32 v11, v1
v_cvt_rpi_i32_f32 v12, v1
v_cvt_flr_i32_f32 v13, v1
v_cvt_f64_f32 v[14:15], v1
v_cvt_f16_f32 v16, v1
v_cvt_i32_f32_e64 v17, -v1
v_cvt_u32_f32_e64 v18, |v1|
s_endpgm

## convert_double
# V_CVT_I32_F64 with saturation and V_CVT_F32_F64 rounding over NaN, +inf,
# 2147483647.9, -2147483648.9, 2^31, -0.9, 1.5 + 2^-40, 1e300; a literal double is
# its high word.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x0 0x7ff80000 0x0 0x7ff00000 0xfff9999a 0x41dfffff 0x1ccccd 0xc1e00000 0x0 0x41e00000 0xcccccccd 0xbfeccccc 0x1000 0x3ff80000 0x8800759c 0x7e37e43c
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 7, v0
spread64 v6, v3, s16, 8
v_cvt_i32_f64 v10, v[6:7]
v_cvt_f32_f64 v11, v[6:7]
v_cvt_f32_f64_e64 v12, -v[6:7]
v_cvt_f32_f64 v13, 0x3ff00001
s_endpgm

## convert_integer_to_float
# Integer to float, bytes, the 4-bit offsets and halves over the integers: 0, 1, -1, INT_MAX, INT_MIN, 33, 0xffffff, 0x800000, 0xff800000, 31, 32, 0x12345678, 0xdeadbeef, 5, 3, 64.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x0 0x1 0xffffffff 0x7fffffff 0x80000000 0x21 0xffffff 0x800000 0xff800000 0x1f 0x20 0x12345678 0xdeadbeef 0x5 0x3 0x40
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
spread v1, v3, s16, 16
v_cvt_f32_i32 v10, v1
v_cvt_f32_u32 v11, v1
v_cvt_f64_i32 v[12:13], v1
v_cvt_f64_u32 v[14:15], v1
v_cvt_f32_ubyte0 v16, v1
v_cvt_f32_ubyte1 v17, v1
v_cvt_f32_ubyte2 v18, v1
v_cvt_f32_ubyte3 v19, v1
v_cvt_off_f32_i4 v20, v1
v_cvt_f32_f16 v21, v1
v_cvt_off_f32_i4 v22, 7
v_cvt_off_f32_i4 v23, 8
v_cvt_off_f32_i4 v24, 0x1f
v_cvt_f32_i32_e64 v25, v1 mul:2
s_endpgm

## convert_half
# Half conversions: V_CVT_F16_F32 rounds to nearest, V_CVT_PKRTZ_F16_F32 toward zero
# (so 65520 gives the greatest half, not infinity), over 1, 65504, 65520, 65519,
# +-1e-8, 3e-8, +-0.1, 1 + 2^-11, 1 + 3 * 2^-12, NaN, +-inf, -0, 1e10.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x3f800000 0x477fe000 0x477ff000 0x477fef00 0x322bcc77 0xb22bcc77 0x3300d959 0x3dcccccd 0xbdcccccd 0x3f801000 0x3f801800 0x7fc00000 0x7f800000 0xff800000 0x80000000 0x501502f9
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
v_bfe_u32 v4, v0, 2, 4
spread v1, v3, s16, 16
spread v2, v4, s16, 16
v_cvt_f16_f32 v10, v1
v_cvt_pkrtz_f16_f32 v11, v1, v2
v_cvt_pkrtz_f16_f32_e64 v12, -v2, |v1|
v_cvt_f32_f16 v13, v10
v_cvt_f32_f16 v14, v11
v_lshrrev_b32 v5, 16, v11
v_cvt_f32_f16 v15, v5
s_endpgm

## convert_pack
# Normalized and integer 16-bit packs (source 0 in the low half) over 0, 1, -1,
# 0.3, -0.3, 2, -2, 0.7, 1e-6, 0.123, -0.456, 0.999, 0.00025, -0.9, 0.51, 1e20.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x0 0x3f800000 0xbf800000 0x3e99999a 0xbe99999a 0x40000000 0xc0000000 0x3f333333 0x358637bd 0x3dfbe76d 0xbee978d5 0x3f7fbe77 0x3983126f 0xbf666666 0x3f028f5c 0x60ad78ec
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
v_bfe_u32 v4, v0, 2, 4
spread v1, v3, s16, 16
spread v2, v4, s16, 16
v_cvt_pknorm_u16_f32 v10, v1, v2
v_cvt_pknorm_i16_f32 v11, v1, v2
v_cvt_pknorm_i16_f32_e64 v12, -v1, v2
v_and_b32 v5, 0x7fff, v0
v_sub_i32 v6, vcc, 0, v0
v_cvt_pk_u16_u32 v13, v5, v0
v_cvt_pk_i16_i32 v14, v6, v0
s_endpgm

## convert_pk_u8
# V_CVT_PK_U8_F32: ties to even, clamped to 0..255, NaN gives 0; the byte position is
# source 1's low two bits. Over 300.7, NaN, 2.5, 3.5, -3, 254.5, 0.5, 1e10, -inf,
# +inf, -0, 7.49, 128, 255.49, 255.5, 1.5.
#> user_data 0x1000 0x0 0x5555aaaa 0xf0f00f0f
#> memory 0x1000 0x4396599a 0x7fc00000 0x40200000 0x40600000 0xc0400000 0x437e8000 0x3f000000 0x501502f9 0xff800000 0x7f800000 0x80000000 0x40efae14 0x43000000 0x437f7d71 0x437f8000 0x3fc00000
s_load_dwordx16 s[16:31], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
v_and_b32 v3, 15, v0
spread v1, v3, s16, 16
v_mov_b32 v2, 0x11223344
v_cvt_pk_u8_f32 v10, v1, 1, v2
v_cvt_pk_u8_f32 v11, v1, 5, v2
v_cvt_pk_u8_f32 v12, v1, v0, v2
v_cvt_pk_u8_f32 v13, v1, 3, 0
s_endpgm

## convert_edge_cases
# Cases worked out by hand: RPI rounds halves up, FLR down; NaN converts to 0 and
# negative values to 0 unsigned; only the low half of V_CVT_F32_F16's source counts;
# 300.7 packs to byte 255; 300.7 to half toward zero is 300.5 (0x5cb2).
#> user_data 0x40200000 0xc0200000 0x4396599a 0x3c00 0x7fc00000
v_cvt_rpi_i32_f32 v10, s0
v_cvt_rpi_i32_f32 v11, s1
v_cvt_flr_i32_f32 v12, s1
#= v10 3
#= v11 0xfffffffe
#= v12 0xfffffffd
v_cvt_i32_f32 v13, s4
v_cvt_u32_f32 v14, s1
#= v13 0
#= v14 0
v_mov_b32 v1, 0xdead3c00
v_cvt_f32_f16 v15, v1
#= v15 0x3f800000
v_cvt_f16_f32 v16, 1.0
#= v16 0x3c00
v_mov_b32 v2, 0x11223344
v_cvt_pk_u8_f32 v17, s2, 1, v2
#= v17 0x1122ff44
v_cvt_pkrtz_f16_f32 v18, 1.0, s2
#= v18 0x5cb23c00
v_cvt_off_f32_i4 v19, 7
#= v19 0x3ee00000
s_endpgm

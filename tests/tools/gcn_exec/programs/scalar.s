# Scalar ALU, SCC, branches and loops over scalar inputs read by scalar
# buffer loads: a scalar loop walks pairs of edge values (then random ones),
# and every result of each pair goes to its own dword. Vector moves take the
# scalar results to memory (every lane stores the same value).

## scalar_arithmetic_over_pairs
#> input u32 64
#> output 640
s_mov_b32 s40, 0
s_movk_i32 s41, 0x100
loop:
s_buffer_load_dwordx2 s[20:21], s[0:3], s40
s_waitcnt lgkmcnt(0)
s_add_u32 s22, s20, s21
s_cselect_b32 s23, 1, 0
s_addc_u32 s24, s20, s21
s_sub_i32 s25, s20, s21
s_cselect_b32 s26, 1, 0
s_subb_u32 s27, s21, s20
s_min_i32 s28, s20, s21
s_max_u32 s29, s20, s21
s_mul_i32 s30, s20, s21
s_absdiff_i32 s31, s20, s21
v_mov_b32 v1, s22
v_mov_b32 v2, s23
v_mov_b32 v3, s24
v_mov_b32 v4, s25
v_mov_b32 v5, s26
v_mov_b32 v6, s27
v_mov_b32 v7, s28
v_mov_b32 v8, s29
v_mov_b32 v9, s30
v_mov_b32 v11, s31
buffer_store_dwordx4 v[1:4], off, s[0:3], s41
buffer_store_dwordx4 v[5:8], off, s[0:3], s41 offset:16
buffer_store_dword v9, off, s[0:3], s41 offset:32
buffer_store_dword v11, off, s[0:3], s41 offset:36
s_add_u32 s41, s41, 40
s_add_u32 s40, s40, 8
s_cmp_lt_u32 s40, 0x100
s_cbranch_scc1 loop
s_endpgm

## scalar_logic_and_bits_over_pairs
#> input u32 64
#> output 640
s_mov_b32 s40, 0
s_movk_i32 s41, 0x100
loop:
s_buffer_load_dwordx2 s[20:21], s[0:3], s40
s_waitcnt lgkmcnt(0)
s_and_b32 s22, s20, s21
s_xor_b32 s23, s20, s21
s_andn2_b32 s24, s20, s21
s_lshl_b32 s25, s20, s21
s_lshr_b32 s26, s20, s21
s_ashr_i32 s27, s20, s21
s_bfe_u32 s28, s20, s21
s_bfe_i32 s29, s20, s21
s_bfm_b32 s30, s20, s21
s_cselect_b32 s31, s20, s21
v_mov_b32 v1, s22
v_mov_b32 v2, s23
v_mov_b32 v3, s24
v_mov_b32 v4, s25
v_mov_b32 v5, s26
v_mov_b32 v6, s27
v_mov_b32 v7, s28
v_mov_b32 v8, s29
v_mov_b32 v9, s30
v_mov_b32 v11, s31
buffer_store_dwordx4 v[1:4], off, s[0:3], s41
buffer_store_dwordx4 v[5:8], off, s[0:3], s41 offset:16
buffer_store_dword v9, off, s[0:3], s41 offset:32
buffer_store_dword v11, off, s[0:3], s41 offset:36
s_add_u32 s41, s41, 40
s_add_u32 s40, s40, 8
s_cmp_lt_u32 s40, 0x100
s_cbranch_scc1 loop
s_endpgm

## scalar_unary_and_immediates
#> input u32 64
#> output 640
s_mov_b32 s40, 0
s_movk_i32 s41, 0x100
loop:
s_buffer_load_dword s20, s[0:3], s40
s_waitcnt lgkmcnt(0)
s_not_b32 s22, s20
s_cselect_b32 s23, 1, 0
s_brev_b32 s24, s20
s_bcnt1_i32_b32 s25, s20
s_ff1_i32_b32 s26, s20
s_flbit_i32_b32 s27, s20
s_abs_i32 s28, s20
s_mov_b32 s29, s20
s_addk_i32 s29, 0x8000
s_cselect_b32 s30, 1, 0
s_mulk_i32 s20, 0xfff3
v_mov_b32 v1, s22
v_mov_b32 v2, s23
v_mov_b32 v3, s24
v_mov_b32 v4, s25
v_mov_b32 v5, s26
v_mov_b32 v6, s27
v_mov_b32 v7, s28
v_mov_b32 v8, s29
v_mov_b32 v9, s30
v_mov_b32 v11, s20
buffer_store_dwordx4 v[1:4], off, s[0:3], s41
buffer_store_dwordx4 v[5:8], off, s[0:3], s41 offset:16
buffer_store_dword v9, off, s[0:3], s41 offset:32
buffer_store_dword v11, off, s[0:3], s41 offset:36
s_add_u32 s41, s41, 40
s_add_u32 s40, s40, 4
s_cmp_lt_u32 s40, 0x100
s_cbranch_scc1 loop
s_endpgm

## scalar_compares_and_branches
#> input u32 64
#> output 192
s_mov_b32 s40, 0
s_movk_i32 s41, 0x100
loop:
s_buffer_load_dwordx2 s[20:21], s[0:3], s40
s_waitcnt lgkmcnt(0)
s_mov_b32 s22, 0
s_cmp_lt_i32 s20, s21
s_cbranch_scc0 not_less
s_or_b32 s22, s22, 1
not_less:
s_cmp_ge_u32 s20, s21
s_cbranch_scc1 at_least
s_or_b32 s22, s22, 2
at_least:
s_cmpk_eq_u32 s20, 0xffff
s_cselect_b32 s23, 4, 0
s_or_b32 s22, s22, s23
s_cmpk_lt_i32 s21, 0x20
s_cbranch_scc0 skip
s_bitcmp1_b32 s20, s21
s_cbranch_scc0 skip
s_or_b32 s22, s22, 8
skip:
s_bitcmp0_b64 s[20:21], 35
s_cmovk_i32 s22, 0x55
v_mov_b32 v1, s22
buffer_store_dword v1, off, s[0:3], s41
s_add_u32 s41, s41, 4
s_add_u32 s40, s40, 4
s_cmp_lg_u32 s40, 0xfc
s_cbranch_scc1 loop
s_endpgm

## scalar_loads_of_every_width
#> input u32 64
#> output 64
#> sgprs 0x8
s_buffer_load_dword s20, s[0:3], 0x3
s_buffer_load_dwordx2 s[22:23], s[0:3], s4
s_buffer_load_dwordx4 s[24:27], s[0:3], 0x10
s_buffer_load_dwordx8 s[28:35], s[0:3], 0x20
s_buffer_load_dwordx16 s[36:51], s[0:3], 0x30
s_waitcnt lgkmcnt(0)
s_xor_b32 s52, s20, s22
s_xor_b32 s52, s52, s23
s_add_u32 s53, s24, s27
s_add_u32 s54, s28, s35
s_add_u32 s55, s36, s51
s_add_u32 s56, s43, s44
v_mov_b32 v1, s52
v_mov_b32 v2, s53
v_mov_b32 v3, s54
v_mov_b32 v4, s55
v_mov_b32 v5, s56
buffer_store_dwordx4 v[1:4], off, s[0:3], 0 offset:256
buffer_store_dword v5, off, s[0:3], 0 offset:272
s_endpgm

## scalar_loads_past_the_range
#> input u32 64
#> output 16
#> sharp 0 0xf0 0x27fac
s_movk_i32 s4, 0xe8
s_buffer_load_dwordx4 s[20:23], s[0:3], s4
s_buffer_load_dword s24, s[0:3], 0x3f
s_waitcnt lgkmcnt(0)
v_mov_b32 v1, s20
v_mov_b32 v2, s21
v_mov_b32 v3, s22
v_mov_b32 v4, s23
v_mov_b32 v5, s24
s_mov_b32 s5, s1
s_movk_i32 s6, 0x200
s_mov_b32 s7, s3
s_mov_b32 s4, s0
buffer_store_dwordx4 v[1:4], off, s[4:7], 0 offset:256
buffer_store_dword v5, off, s[4:7], 0 offset:272
s_endpgm

## scalar_loop_counter_in_a_divergent_loop
#> output 64
#= 0 0x3f
v_lshlrev_b32 v10, 2, v0
v_mov_b32 v1, 0
s_mov_b32 s20, 0
s_mov_b64 s[10:11], exec
loop:
s_add_u32 s20, s20, 1
v_add_i32 v1, vcc, 1, v1
v_cmp_lt_u32 vcc, v1, v0
s_and_b64 exec, exec, vcc
s_cbranch_execnz loop
s_mov_b64 exec, s[10:11]
v_mov_b32 v2, s20
buffer_store_dword v2, v10, s[0:3], 0 offen
s_endpgm

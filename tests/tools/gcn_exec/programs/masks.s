# VCC and EXEC as data: lane masks a compare writes, read as two 32-bit
# halves, counted, searched and combined in scalar code, and EXEC read inside
# scopes, always with lanes above 31 in the mask.

## vcc_as_data
#> input u32 64
#> output 512
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_and_b32 v2, 1, v1
v_cmp_ne_u32 vcc, 0, v2
s_mov_b64 s[20:21], vcc
v_mov_b32 v3, s20
v_mov_b32 v4, vcc_hi
s_bcnt1_i32_b64 s22, vcc
v_mov_b32 v5, s22
s_ff1_i32_b64 s23, s[20:21]
v_mov_b32 v6, s23
s_flbit_i32_b64 s24, vcc
v_mov_b32 v7, s24
s_not_b64 s[26:27], vcc
v_cndmask_b32_e64 v8, 0, 1, s[26:27]
s_lshl_b64 s[28:29], vcc, 7
v_mov_b32 v9, s29
v_cmp_gt_u32 s[30:31], 48, v0
s_and_b64 vcc, vcc, s[30:31]
v_cndmask_b32 v11, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], 0 offen offset:256
buffer_store_dword v4, v10, s[0:3], 0 offen offset:512
buffer_store_dword v5, v10, s[0:3], 0 offen offset:768
buffer_store_dword v6, v10, s[0:3], 0 offen offset:1024
buffer_store_dword v7, v10, s[0:3], 0 offen offset:1280
buffer_store_dword v8, v10, s[0:3], 0 offen offset:1536
buffer_store_dword v9, v10, s[0:3], 0 offen offset:1792
buffer_store_dword v11, v10, s[0:3], 0 offen offset:2048
s_endpgm

## exec_as_data_in_a_scope
#> output 256
#= 0 0x0
#= 8 0xffffff00
#= 72 0xffffffff
#= 128 0xfffffff0
#= 200 0xf
v_lshlrev_b32 v10, 2, v0
v_mov_b32 v1, 0
v_mov_b32 v2, 0
v_cmp_lt_u32 vcc, 7, v0
s_and_saveexec_b64 s[10:11], vcc
v_mov_b32 v1, exec_lo
v_mov_b32 v2, exec_hi
s_mov_b64 exec, s[10:11]
v_cmp_lt_u32 vcc, 3, v0
v_cmp_gt_u32 s[20:21], 36, v0
s_and_b64 s[20:21], vcc, s[20:21]
v_mov_b32 v3, s20
v_mov_b32 v4, s21
buffer_store_dword v1, v10, s[0:3], 0 offen
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
buffer_store_dword v3, v10, s[0:3], 0 offen offset:512
buffer_store_dword v4, v10, s[0:3], 0 offen offset:768
s_endpgm

## exec_as_data_in_a_branch
#> output 128
#= 0 0x0
#= 8 0xffffff00
#= 72 0xffffffff
v_lshlrev_b32 v10, 2, v0
v_mov_b32 v1, 0
v_mov_b32 v2, 0
v_cmp_lt_u32 vcc, 7, v0
s_and_saveexec_b64 s[10:11], vcc
s_cbranch_execz end
v_mov_b32 v1, exec_lo
v_mov_b32 v2, exec_hi
end:
s_mov_b64 exec, s[10:11]
buffer_store_dword v1, v10, s[0:3], 0 offen
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
s_endpgm

## nested_save_exec_without_branches
#> output 128
#= 0 0x0
#= 10 0x1
#= 40 0x2
#= 64 0x0
#= 74 0x1
v_lshlrev_b32 v10, 2, v0
v_mov_b32 v1, 0
v_mov_b32 v2, 0
v_cmp_lt_u32 vcc, 7, v0
s_and_saveexec_b64 s[10:11], vcc
v_mov_b32 v1, 1
v_cmp_lt_u32 vcc, 35, v0
s_and_saveexec_b64 s[12:13], vcc
v_mov_b32 v1, 2
s_mov_b64 exec, s[12:13]
v_mov_b32 v2, 1
s_mov_b64 exec, s[10:11]
buffer_store_dword v1, v10, s[0:3], 0 offen
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
s_endpgm

## compare_mask_of_inactive_lanes
#> output 128
#= 0 0x0
#= 64 0x7fffff
v_lshlrev_b32 v10, 2, v0
v_cmp_lt_u32 vcc, 40, v0
s_and_saveexec_b64 s[10:11], vcc
v_cmp_ne_u32 vcc, 0, v0
s_mov_b64 s[20:21], vcc
s_mov_b64 exec, s[10:11]
v_mov_b32 v1, s20
v_mov_b32 v2, s21
buffer_store_dword v1, v10, s[0:3], 0 offen
v_lshrrev_b32 v2, 9, v2
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
s_endpgm

## lane_counts_in_exec
#> output 128
v_lshlrev_b32 v10, 2, v0
v_mov_b32 v1, 0
v_mov_b32 v3, 0
v_and_b32 v2, 3, v0
v_cmp_ne_u32 vcc, 0, v2
s_and_saveexec_b64 s[10:11], vcc
v_mbcnt_lo_u32_b32_e64 v1, exec_lo, 0
v_mbcnt_hi_u32_b32_e64 v1, exec_hi, v1
s_bcnt1_i32_b64 s20, exec
v_mov_b32 v3, s20
s_mov_b64 exec, s[10:11]
buffer_store_dword v1, v10, s[0:3], 0 offen
buffer_store_dword v3, v10, s[0:3], 0 offen offset:256
s_endpgm

## scc_of_64bit_logic
#> input u32 64
#> output 128
#= 64 0x1
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_cmp_eq_u32 vcc, 9, v0
s_and_b64 s[20:21], vcc, exec
s_cselect_b32 s22, 1, 0
v_mov_b32 v2, s22
v_cmp_eq_u32 vcc, 40, v0
s_andn2_b64 s[20:21], exec, vcc
s_cselect_b32 s22, 1, 0
v_mov_b32 v3, s22
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
buffer_store_dword v3, v10, s[0:3], 0 offen offset:512
s_endpgm

## untranslated_scalar_shift
#> status 1 Shader translation has failed
v_cmp_ne_u32 vcc, 0, v0
s_lshr_b64 s[28:29], vcc, 33
v_mov_b32 v9, s28
buffer_store_dword v9, off, s[0:3], 0
s_endpgm

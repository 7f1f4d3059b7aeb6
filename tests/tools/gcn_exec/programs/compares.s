# Vector compares: every condition of the float, signed and unsigned forms,
# their VOP3 forms writing an SGPR pair, V_CMP_CLASS and V_CNDMASK on the
# masks. Each lane stores 1 or 0 per compare, and the masks go to memory too.

## compare_f32_all_conditions
#> input f32 64
#> input f32 64
#> output 1024
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:256
s_waitcnt vmcnt(0)
s_movk_i32 s20, 0x200
v_cmp_f_f32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], s20 offen
v_cmp_lt_f32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], s20 offen offset:256
v_cmp_eq_f32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], s20 offen offset:512
v_cmp_le_f32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], s20 offen offset:768
v_cmp_gt_f32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], s20 offen offset:1024
v_cmp_lg_f32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], s20 offen offset:1280
v_cmp_ge_f32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], s20 offen offset:1536
v_cmp_o_f32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], s20 offen offset:1792
v_cmp_u_f32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], s20 offen offset:2048
v_cmp_nge_f32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], s20 offen offset:2304
v_cmp_nlg_f32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], s20 offen offset:2560
v_cmp_ngt_f32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], s20 offen offset:2816
v_cmp_nle_f32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], s20 offen offset:3072
v_cmp_neq_f32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], s20 offen offset:3328
v_cmp_nlt_f32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], s20 offen offset:3584
v_cmp_tru_f32_e64 s[22:23], v1, v2
v_cndmask_b32_e64 v3, 0, 1, s[22:23]
buffer_store_dword v3, v10, s[0:3], s20 offen offset:3840
s_endpgm

## compare_integers
#> input u32 64
#> input u32 64
#> output 768
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
buffer_load_dword v2, v10, s[0:3], 0 offen offset:256
s_waitcnt vmcnt(0)
v_cmp_lt_i32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], 0 offen offset:512
v_cmp_le_i32_e64 s[20:21], v1, -2
v_cndmask_b32_e64 v3, 0, 1, s[20:21]
buffer_store_dword v3, v10, s[0:3], 0 offen offset:768
v_cmp_gt_u32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], 0 offen offset:1024
v_cmp_ge_u32 vcc, 0x80000000, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], 0 offen offset:1280
v_cmp_ne_i32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], 0 offen offset:1536
v_cmp_eq_u32 vcc, v1, v2
v_cndmask_b32 v3, v1, v2, vcc
buffer_store_dword v3, v10, s[0:3], 0 offen offset:1792
v_cmp_ge_i32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], 0 offen offset:2048
v_cmp_lt_u64 vcc, v[1:2], v[2:3]
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], 0 offen offset:2304
v_cmp_gt_i64 vcc, v[1:2], 0
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], 0 offen offset:2560
v_cmp_t_u32 vcc, v1, v2
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], 0 offen offset:2816
s_endpgm

## compare_class
#> input f32 64
#> output 640
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
s_movk_i32 s20, 0x100
s_mov_b32 s21, 1
loop:
v_cmp_class_f32_e64 s[22:23], v1, s21
v_cndmask_b32_e64 v3, 0, 1, s[22:23]
buffer_store_dword v3, v10, s[0:3], s20 offen
s_addk_i32 s20, 0x100
s_lshl_b32 s21, s21, 1
s_cmp_lg_u32 s21, 0x400
s_cbranch_scc1 loop
v_mov_b32 v4, 0x3fc
v_cmp_class_f32 vcc, v1, v4
v_cndmask_b32 v3, 0, 1, vcc
buffer_store_dword v3, v10, s[0:3], s20 offen
s_endpgm

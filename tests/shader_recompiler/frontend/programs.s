# Small GCN programs for the copy-shader and control-flow-graph tests; each
# starts with '## name'. make_gcn_fixtures.py assembles them into
# program_fixtures.txt.

## copy_positions_only
s_mov_b32 vcc_hi, 0x1234
buffer_load_dword v4, v0, s[8:11], 0 idxen offset:0
buffer_load_dword v5, v0, s[8:11], 0 idxen offset:256
buffer_load_dword v6, v0, s[8:11], 0 idxen offset:512
buffer_load_dword v7, v0, s[8:11], 0 idxen offset:768
s_waitcnt vmcnt(0)
exp pos0 v4, v5, v6, v7 done
s_endpgm

## copy_two_params
s_mov_b32 vcc_hi, 0x1234
s_movk_i32 s4, 0x400
s_mov_b32 s5, 0x800
buffer_load_dword v1, v0, s[8:11], s4 idxen offset:0
buffer_load_dword v2, v0, s[8:11], s5 idxen offset:4
buffer_load_dword v3, v0, s[8:11], 0 idxen offset:0
s_waitcnt vmcnt(0)
exp pos0 v3, off, off, off done
exp param0 v1, off, off, off
exp param1 off, v2, off, off
s_endpgm

## copy_single_component
s_mov_b32 vcc_hi, 0x1234
buffer_load_dword v1, v0, s[8:11], 0 idxen offset:16
exp param0 v1, off, off, off
s_endpgm

## copy_offset_step
s_mov_b32 vcc_hi, 0x1234
s_movk_i32 s2, 0x400
buffer_load_dword v1, v0, s[8:11], 0 idxen offset:0
buffer_load_dword v2, v0, s[8:11], s2 idxen offset:0
exp pos0 v1, v2, off, off done
s_endpgm

## copy_unloaded_and_repeated
s_mov_b32 vcc_hi, 0x1234
buffer_load_dword v1, v0, s[8:11], 0 idxen offset:8
exp pos0 v1, v9, off, off done
exp param3 off, off, v1, off
s_endpgm

## copy_computed_offsets
s_mov_b32 vcc_hi, 0x1234
s_lshl_b32 s6, 4, 8
s_bfm_b32 s7, 4, 8
s_addk_i32 s6, 0x10
s_mov_b32 s8, 16
buffer_load_dword v1, v0, s[8:11], s6 idxen offset:0
buffer_load_dword v2, v0, s[8:11], s7 idxen offset:1
buffer_load_dword v3, v0, s[8:11], s8 idxen offset:0
exp param0 v1, v2, v3, off
s_endpgm

## copy_wrong_start
s_nop 0
s_endpgm

## copy_shift_of_register
s_mov_b32 vcc_hi, 0x1234
s_lshl_b32 s1, s2, 4
s_endpgm

## copy_high_register
s_mov_b32 vcc_hi, 0x1234
buffer_load_dword v64, v0, s[8:11], 0 idxen offset:0
s_endpgm

## copy_unknown_offset
s_mov_b32 vcc_hi, 0x1234
buffer_load_dword v1, v0, s[8:11], s9 idxen offset:0
s_endpgm

## copy_undecodable
s_mov_b32 vcc_hi, 0x1234
s_setkill 1
s_endpgm

## cfg_endpgm
s_endpgm

## cfg_if_else
v_cmp_gt_f32 vcc, v0, v1
s_cbranch_vccz 2
v_mov_b32 v2, 1.0
s_branch 1
v_mov_b32 v2, 2.0
s_endpgm

## cfg_loop
s_mov_b32 s0, 0
s_add_u32 s0, s0, 1
s_cmp_lt_u32 s0, 10
s_cbranch_scc1 -3
s_endpgm

## cfg_self_loop
s_sub_u32 s0, s0, 1
s_cmp_eq_u32 s0, 0
s_cbranch_scc0 -3
s_endpgm

## cfg_nested_break
s_mov_b32 s0, 0
s_add_u32 s0, s0, 1
s_cmp_eq_u32 s0, 5
s_cbranch_scc1 3
s_cmp_lt_u32 s0, 10
s_cbranch_scc1 -5
s_nop 0
s_endpgm

## cfg_branch_to_next
s_nop 0
s_nop 0
s_cbranch_scc0 0
s_endpgm

## cfg_cmpx_scope
v_cmpx_gt_f32 vcc, v0, v1
v_mul_f32 v2, v0, v1
s_mov_b64 exec, s[2:3]
s_endpgm

## cfg_cmpx_scalar_only
v_cmpx_gt_f32 vcc, v0, v1
s_mov_b32 s0, 1
s_mov_b64 exec, s[2:3]
s_endpgm

## cfg_saveexec_dropped
s_and_saveexec_b64 s[2:3], vcc
s_mov_b64 exec, s[2:3]
v_mov_b32 v0, 0
s_endpgm

## cfg_saveexec_if_else
v_cmp_gt_f32 vcc, v0, v1
s_and_saveexec_b64 s[2:3], vcc
v_mov_b32 v2, 1.0
s_andn2_b64 exec, s[2:3], exec
v_mov_b32 v2, 2.0
s_mov_b64 exec, s[2:3]
s_endpgm

## cfg_nested_scopes
s_and_saveexec_b64 s[2:3], vcc
v_mov_b32 v2, 1.0
s_and_saveexec_b64 s[4:5], s[6:7]
v_mov_b32 v3, 1.0
s_mov_b64 exec, s[4:5]
s_nop 0
s_mov_b64 exec, s[2:3]
s_endpgm

## cfg_cmpx_ends_block
s_cbranch_scc0 1
v_cmpx_gt_f32 vcc, v0, v1
v_mov_b32 v2, 0
s_endpgm

## cfg_setpc
s_getpc_b64 s[4:5]
s_add_u32 s4, s4, 0x44
s_addc_u32 s5, s5, 0
s_setpc_b64 s[4:5]
s_nop 0
s_nop 0
s_nop 0
s_nop 0
s_nop 0
s_nop 0
s_nop 0
s_nop 0
s_nop 0
s_nop 0
s_nop 0
s_nop 0
s_nop 0
s_endpgm

## cfg_unreachable_chain
s_branch 3
s_nop 0
s_branch 0
s_nop 0
s_endpgm

## cfg_setpc_unresolved
s_getpc_b64 s[4:5]
s_add_u32 s4, s4, s6
s_addc_u32 s5, s5, 0
s_setpc_b64 s[4:5]
s_endpgm

## cfg_branch_past_end
s_branch 10
s_endpgm

## cfg_branch_to_end
s_cbranch_scc0 1
s_endpgm

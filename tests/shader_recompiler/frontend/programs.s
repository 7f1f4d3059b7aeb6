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

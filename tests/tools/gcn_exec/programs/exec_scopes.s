# EXEC scopes as the console's compiler writes them: a compare, a save-exec,
# the two sides of an if/else with the else mask from s_andn2_b64, branches
# over empty sides, nesting, V_CMPX and loops whose lanes leave one by one.
# Lane n's inputs are at dword n, its results at dword n of each 64-dword
# region after them.

## if_else_lanes
#> input u32 64
#> output 128
#= 64 0x1
#= 127 0x2
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_mov_b32 v2, 0
v_mov_b32 v3, 7
v_cmp_gt_u32 vcc, 20, v0
s_and_saveexec_b64 s[10:11], vcc
s_cbranch_execz else
v_mov_b32 v2, 1
v_add_i32 v3, vcc, v1, v0
else:
s_andn2_b64 exec, s[10:11], exec
s_cbranch_execz end
v_mov_b32 v2, 2
v_xor_b32 v3, v1, v0
end:
s_mov_b64 exec, s[10:11]
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
buffer_store_dword v3, v10, s[0:3], 0 offen offset:512
s_endpgm

## if_by_input_bits
#> input u32 64
#> output 64
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_mov_b32 v2, v1
v_and_b32 v3, 1, v1
v_cmp_ne_u32 vcc, 0, v3
s_and_saveexec_b64 s[10:11], vcc
s_cbranch_execz skip
v_not_b32 v2, v1
v_cmp_lt_u32 vcc, v1, v0
s_and_saveexec_b64 s[12:13], vcc
s_cbranch_execz inner_end
v_lshrrev_b32 v2, 3, v2
inner_end:
s_mov_b64 exec, s[12:13]
v_add_i32 v2, vcc, 5, v2
skip:
s_mov_b64 exec, s[10:11]
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
s_endpgm

## nested_if_else
#> output 64
#= 0 0x3
#= 40 0x6
#= 63 0x9
v_lshlrev_b32 v10, 2, v0
v_mov_b32 v2, 0
v_cmp_gt_u32 vcc, 32, v0
s_and_saveexec_b64 s[10:11], vcc
s_cbranch_execz outer_else
v_cmp_gt_u32 vcc, 16, v0
s_and_saveexec_b64 s[12:13], vcc
v_mov_b32 v2, 3
s_andn2_b64 exec, s[12:13], exec
v_mov_b32 v2, 4
s_mov_b64 exec, s[12:13]
outer_else:
s_andn2_b64 exec, s[10:11], exec
s_cbranch_execz end
v_cmp_gt_u32 vcc, 48, v0
s_and_saveexec_b64 s[12:13], vcc
v_mov_b32 v2, 6
s_andn2_b64 exec, s[12:13], exec
v_mov_b32 v2, 9
s_mov_b64 exec, s[12:13]
end:
s_mov_b64 exec, s[10:11]
buffer_store_dword v2, v10, s[0:3], 0 offen
s_endpgm

## cmpx_narrows_exec
#> input u32 64
#> output 128
#= 131 0x8
#= 132 0x0
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_mov_b32 v2, 0
v_mov_b32 v3, 0
s_mov_b64 s[10:11], exec
v_cmpx_lt_u32 vcc, v0, v1
v_add_i32 v2, vcc, 10, v1
s_mov_b64 exec, s[10:11]
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
v_cmpx_eq_u32 s[20:21], 3, v0
v_mov_b32 v3, s20
s_mov_b64 exec, s[10:11]
buffer_store_dword v3, v10, s[0:3], 0 offen offset:512
s_endpgm

## cmpx_after_cmpx
#> input u32 64
#> output 64
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_mov_b32 v2, 0
s_mov_b64 s[10:11], exec
v_cmpx_lt_u32 vcc, v0, v1
v_mov_b32 v2, 1
v_cmpx_gt_u32 vcc, 40, v0
v_add_i32 v2, vcc, 10, v2
s_mov_b64 exec, s[10:11]
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
s_endpgm

## execz_skips_for_the_whole_wave
#> output 128
#= 0 0x0
#= 64 0x1
v_lshlrev_b32 v10, 2, v0
v_mov_b32 v2, 0
v_mov_b32 v3, 0
v_cmp_gt_u32 vcc, 0, v0
s_and_saveexec_b64 s[10:11], vcc
s_cbranch_execz none_active
v_mov_b32 v2, 1
none_active:
s_mov_b64 exec, s[10:11]
v_cmp_gt_u32 vcc, 64, v0
s_and_saveexec_b64 s[10:11], vcc
s_cbranch_execnz all_active
v_mov_b32 v3, 2
all_active:
v_mov_b32 v3, 1
s_mov_b64 exec, s[10:11]
buffer_store_dword v2, v10, s[0:3], 0 offen
buffer_store_dword v3, v10, s[0:3], 0 offen offset:256
s_endpgm

## loop_lanes_leave_one_by_one
#> output 64
#= 0 0x0
#= 5 0xa
#= 63 0x7a1
v_lshlrev_b32 v10, 2, v0
v_mov_b32 v1, 0
v_mov_b32 v2, 0
s_mov_b64 s[10:11], exec
loop:
v_add_i32 v2, vcc, v2, v1
v_add_i32 v1, vcc, 1, v1
v_cmp_lt_u32 vcc, v1, v0
s_and_b64 exec, exec, vcc
s_cbranch_execnz loop
s_mov_b64 exec, s[10:11]
buffer_store_dword v2, v10, s[0:3], 0 offen
s_endpgm

## scalar_loop_around_a_scope
#> input u32 64
#> output 64
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_mov_b32 v2, 0
s_mov_b32 s20, 0
loop:
v_and_b32 v3, s20, v1
v_cmp_ne_u32 vcc, 0, v3
s_and_saveexec_b64 s[10:11], vcc
v_add_i32 v2, vcc, s20, v2
s_mov_b64 exec, s[10:11]
s_add_u32 s20, s20, 1
s_cmp_lt_u32 s20, 9
s_cbranch_scc1 loop
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
s_endpgm

## restore_exec_with_or
#> output 64
#= 0 0x1
#= 63 0x5
v_lshlrev_b32 v10, 2, v0
v_mov_b32 v2, 0
v_cmp_gt_u32 vcc, 10, v0
s_and_saveexec_b64 s[10:11], vcc
v_mov_b32 v2, 1
s_or_b64 exec, exec, s[10:11]
v_cmp_le_u32 vcc, 10, v0
v_cndmask_b32 v2, v2, 5, vcc
buffer_store_dword v2, v10, s[0:3], 0 offen
s_endpgm

## scalar_work_inside_a_scope
#> output 128
#= 0 0x3
#= 63 0x3
v_lshlrev_b32 v10, 2, v0
s_mov_b32 s20, 1
v_cmp_eq_u32 vcc, 5, v0
s_and_saveexec_b64 s[10:11], vcc
s_cbranch_execz skip
s_add_u32 s20, s20, 2
v_mov_b32 v2, s20
skip:
s_mov_b64 exec, s[10:11]
v_mov_b32 v3, s20
buffer_store_dword v3, v10, s[0:3], 0 offen
s_endpgm

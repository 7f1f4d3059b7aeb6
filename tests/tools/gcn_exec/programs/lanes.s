# Reading and writing other lanes' registers: V_READLANE with constant and
# scalar lane selects, V_WRITELANE, V_READFIRSTLANE with all lanes and inside
# a scope whose first lane is above 31.

## read_and_write_lanes
#> input u32 64
#> output 192
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_readlane_b32 s20, v1, 37
v_mov_b32 v2, s20
s_mov_b32 s21, 5
v_readlane_b32 s22, v1, s21
v_mov_b32 v3, s22
v_mov_b32 v4, v0
v_writelane_b32 v4, s20, 45
v_writelane_b32 v4, s22, 2
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
buffer_store_dword v3, v10, s[0:3], 0 offen offset:512
buffer_store_dword v4, v10, s[0:3], 0 offen offset:768
s_endpgm

## read_first_lane
#> input u32 64
#> output 64
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_readfirstlane_b32 s20, v1
v_mov_b32 v2, s20
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
s_endpgm

## read_first_lane_of_a_scope
#> input u32 64
#> output 64
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_mov_b32 v2, 0
v_cmp_lt_u32 vcc, 40, v0
s_and_saveexec_b64 s[10:11], vcc
v_readfirstlane_b32 s20, v1
v_mov_b32 v2, s20
s_mov_b64 exec, s[10:11]
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
s_endpgm

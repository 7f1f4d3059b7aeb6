# The registers a compute program starts with: the user SGPRs, the work
# group ids after them (0 for the one group), the lane's thread ids in v0-v2
# and EXEC with all 64 lanes. Each lane stores what it reads at its own dword
# of one 64-dword region per register.

## prologue_user_and_group_sgprs
#> sgprs 0x11111111 0x22222222 0x80000000 0xffffffff
#> tgid 1 1 1
#> output 768
#= 0 0x11111111
#= 191 0x80000000
#= 256 0
#= 450 2
#= 512 0
#= 640 0xffffffff
#= 767 0xffffffff
v_lshlrev_b32 v10, 2, v0
v_mov_b32 v11, s4
buffer_store_dword v11, v10, s[0:3], 0 offen
v_mov_b32 v11, s5
buffer_store_dword v11, v10, s[0:3], 0 offen offset:256
v_mov_b32 v11, s6
buffer_store_dword v11, v10, s[0:3], 0 offen offset:512
v_mov_b32 v11, s7
buffer_store_dword v11, v10, s[0:3], 0 offen offset:768
v_mov_b32 v11, s8
buffer_store_dword v11, v10, s[0:3], 0 offen offset:1024
v_mov_b32 v11, s9
buffer_store_dword v11, v10, s[0:3], 0 offen offset:1280
v_mov_b32 v11, s10
buffer_store_dword v11, v10, s[0:3], 0 offen offset:1536
buffer_store_dword v0, v10, s[0:3], 0 offen offset:1792
buffer_store_dword v1, v10, s[0:3], 0 offen offset:2048
buffer_store_dword v2, v10, s[0:3], 0 offen offset:2304
v_mov_b32 v11, exec_lo
buffer_store_dword v11, v10, s[0:3], 0 offen offset:2560
v_mov_b32 v11, exec_hi
buffer_store_dword v11, v10, s[0:3], 0 offen offset:2816
s_endpgm

# Shared memory (LDS) of the work group, which its one wave owns: each lane
# writes and reads its own dwords, then another lane's, with no barrier, as a
# single wave may.

## shared_memory_own_lanes
#> lds 1024
#> input u32 64
#> output 128
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
s_mov_b32 m0, -1
ds_write_b32 v10, v1
ds_write_b32 v10, v0 offset:256
s_waitcnt lgkmcnt(0)
ds_read_b32 v2, v10
ds_read2_b32 v[3:4], v10 offset1:64
s_waitcnt lgkmcnt(0)
v_add_i32 v5, vcc, v2, v4
buffer_store_dword v5, v10, s[0:3], 0 offen offset:256
buffer_store_dword v3, v10, s[0:3], 0 offen offset:512
s_endpgm

## shared_memory_other_lanes
#> lds 512
#> input u32 64
#> output 64
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen
s_waitcnt vmcnt(0)
s_mov_b32 m0, -1
ds_write_b32 v10, v1
s_waitcnt lgkmcnt(0)
v_xor_b32 v11, 0x84, v10
ds_read_b32 v2, v11
s_waitcnt lgkmcnt(0)
buffer_store_dword v2, v10, s[0:3], 0 offen offset:256
s_endpgm

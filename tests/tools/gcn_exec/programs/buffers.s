# Buffer loads and stores through the data buffer's V#: lane offsets
# (OFFEN), indices (IDXEN) with strides, scalar offsets, wide and sub-dword
# accesses, accesses past the V#'s range (reads give 0, writes are dropped),
# typed forms and atomics.

## buffer_offsets_and_widths
#> input u32 256
#> output 512
#> sgprs 0x40
v_lshlrev_b32 v10, 4, v0
buffer_load_dwordx4 v[1:4], v10, s[0:3], 0 offen
buffer_load_dwordx2 v[5:6], v10, s[0:3], 4 offen offset:8
buffer_load_dword v7, v10, s[0:3], s4 offen offset:12
buffer_load_dwordx3 v[11:13], v10, s[0:3], 0 offen offset:4
s_waitcnt vmcnt(0)
s_movk_i32 s20, 0x400
buffer_store_dwordx4 v[1:4], v10, s[0:3], s20 offen
v_add_i32 v14, vcc, 0x400, v10
buffer_store_dwordx2 v[5:6], v14, s[0:3], s20 offen
buffer_store_dwordx3 v[11:13], v14, s[0:3], s20 offen offset:4
v_lshlrev_b32 v15, 2, v0
buffer_store_dword v7, v15, s[0:3], 0 offen offset:3840
s_endpgm

## buffer_indices_and_strides
#> input u32 256
#> output 320
#> sharp 12 80 0x27fac
v_mov_b32 v1, v0
v_lshlrev_b32 v2, 2, v0
v_and_b32 v2, 4, v2
buffer_load_dword v3, v1, s[0:3], 0 idxen
buffer_load_dword v4, v1, s[0:3], 0 idxen offset:8
buffer_load_dword v5, v[1:2], s[0:3], 0 idxen offen
buffer_load_dwordx2 v[6:7], v1, s[0:3], 12 idxen
s_waitcnt vmcnt(0)
v_lshlrev_b32 v12, 2, v0
buffer_store_dword v3, v12, s[0:3], 0 offen offset:1024
buffer_store_dword v4, v12, s[0:3], 0 offen offset:1280
buffer_store_dword v5, v12, s[0:3], 0 offen offset:1536
buffer_store_dword v6, v12, s[0:3], 0 offen offset:1792
buffer_store_dword v7, v12, s[0:3], 0 offen offset:2048
s_endpgm

## buffer_indexed_stores
#> output 256
#> sharp 8 100 0x27fac
v_add_i32 v1, vcc, 40, v0
buffer_store_dword v0, v1, s[0:3], 0 idxen offset:4
s_endpgm

## buffer_stride_patched_in_code
#> input u32 256
#> output 256
s_mov_b32 s4, s0
s_or_b32 s5, s1, 0x80000
s_movk_i32 s6, 0x40
s_mov_b32 s7, s3
buffer_load_dword v3, v0, s[4:7], 0 idxen offset:4
s_waitcnt vmcnt(0)
v_lshlrev_b32 v12, 2, v0
buffer_store_dword v3, v12, s[0:3], 0 offen offset:1024
s_endpgm

## buffer_sub_dword
#> input u32 64
#> output 384
v_lshlrev_b32 v10, 2, v0
v_and_b32 v11, 3, v0
v_add_i32 v11, vcc, v11, v10
v_and_b32 v12, 2, v0
v_add_i32 v12, vcc, v12, v10
buffer_load_ubyte v1, v11, s[0:3], 0 offen
buffer_load_sbyte v2, v11, s[0:3], 0 offen
buffer_load_ushort v3, v12, s[0:3], 0 offen
buffer_load_sshort v4, v12, s[0:3], 0 offen
s_waitcnt vmcnt(0)
buffer_store_dword v1, v10, s[0:3], 0 offen offset:256
buffer_store_dword v2, v10, s[0:3], 0 offen offset:512
buffer_store_dword v3, v10, s[0:3], 0 offen offset:768
buffer_store_dword v4, v10, s[0:3], 0 offen offset:1024
buffer_store_byte v0, v11, s[0:3], 0 offen offset:1280
buffer_store_short v2, v12, s[0:3], 0 offen offset:1536
s_endpgm

## buffer_out_of_range
#> input u32 128
#> output 256
#> sharp 0 0x1f0 0x27fac
s_mov_b32 s4, s0
s_mov_b32 s5, s1
s_movk_i32 s6, 0x5f0
s_mov_b32 s7, s3
v_lshlrev_b32 v10, 2, v0
v_lshlrev_b32 v11, 3, v0
buffer_load_dword v1, v11, s[0:3], 0 offen
buffer_load_dwordx2 v[2:3], v11, s[0:3], 0 offen offset:4
buffer_load_ushort v4, v10, s[0:3], 0 offen offset:258
s_waitcnt vmcnt(0)
buffer_store_dword v1, v10, s[4:7], 0 offen offset:512
buffer_store_dword v2, v10, s[4:7], 0 offen offset:768
buffer_store_dword v3, v10, s[4:7], 0 offen offset:1024
buffer_store_dword v4, v10, s[4:7], 0 offen offset:1280
s_endpgm

## buffer_typed_formats
#> input u32 128
#> output 448
#> sgprs 0x0 0x0 0x100 0x00050fac 0x0 0x0 0x100 0x0005f065
v_lshlrev_b32 v10, 2, v0
s_mov_b32 s4, s0
s_mov_b32 s5, s1
s_mov_b32 s8, s0
s_mov_b32 s9, s1
buffer_load_format_xyzw v[1:4], v10, s[4:7], 0 offen
buffer_load_format_x v5, v10, s[8:11], 0 offen
tbuffer_load_format_xy v[6:7], v10, s[0:3], 0 format:[BUF_DATA_FORMAT_32_32,BUF_NUM_FORMAT_FLOAT] offen
s_waitcnt vmcnt(0)
s_movk_i32 s20, 0x200
buffer_store_dword v1, v10, s[0:3], s20 offen
buffer_store_dword v2, v10, s[0:3], s20 offen offset:256
buffer_store_dword v3, v10, s[0:3], s20 offen offset:512
buffer_store_dword v4, v10, s[0:3], s20 offen offset:768
buffer_store_dword v5, v10, s[0:3], s20 offen offset:1024
buffer_store_dword v6, v10, s[0:3], s20 offen offset:1280
buffer_store_dword v7, v10, s[0:3], s20 offen offset:1536
s_endpgm

## buffer_atomics_per_lane
#> input u32 64
#> input u32 64
#> input u32 64
#> input u32 64
#> input u32 64
#> input u32 64
#> output 192
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen offset:1280
s_waitcnt vmcnt(0)
v_mov_b32 v2, v1
buffer_atomic_add v2, v10, s[0:3], 0 offen glc
v_mov_b32 v3, v1
buffer_atomic_umax v3, v10, s[0:3], 0 offen offset:256
v_mov_b32 v4, v1
buffer_atomic_smin v4, v10, s[0:3], 0 offen offset:512 glc
v_mov_b32 v5, v1
buffer_atomic_xor v5, v10, s[0:3], 0 offen offset:768
v_mov_b32 v6, v1
v_mov_b32 v7, v0
buffer_atomic_cmpswap v[6:7], v10, s[0:3], 0 offen offset:1024 glc
s_waitcnt vmcnt(0)
s_movk_i32 s20, 0x600
buffer_store_dword v2, v10, s[0:3], s20 offen
buffer_store_dword v4, v10, s[0:3], s20 offen offset:256
buffer_store_dword v6, v10, s[0:3], s20 offen offset:512
s_endpgm

## buffer_atomic_counters
#> input u32 64
#> input small 64
#> input words 0
#= 128 0x40
v_lshlrev_b32 v10, 2, v0
v_and_b32 v1, 15, v0
buffer_atomic_inc v1, v10, s[0:3], 0 offen
v_mov_b32 v2, 7
buffer_atomic_dec v2, v10, s[0:3], 0 offen offset:256
v_mov_b32 v3, 1
v_mov_b32 v4, 0
buffer_atomic_add v3, v4, s[0:3], 0 offen offset:512
s_endpgm

## buffer_float_atomics
#> input f32num 64
#> input f32num 64
#> output 64
#> compare float
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen offset:256
s_waitcnt vmcnt(0)
v_mov_b32 v2, v1
buffer_atomic_fmin v2, v10, s[0:3], 0 offen
buffer_atomic_fmax v1, v10, s[0:3], 0 offen offset:256
s_endpgm

## buffer_float_atomics_without_host_support
#> without fp32-atomic-min-max
#> input f32num 64
#> input f32num 64
#> output 64
#> compare float
v_lshlrev_b32 v10, 2, v0
buffer_load_dword v1, v10, s[0:3], 0 offen offset:256
s_waitcnt vmcnt(0)
v_mov_b32 v2, v1
buffer_atomic_fmin v2, v10, s[0:3], 0 offen
buffer_atomic_fmax v1, v10, s[0:3], 0 offen offset:256
s_endpgm

## buffer_64bit_atomics
#> input u32 128
#> input u32 128
v_lshlrev_b32 v10, 3, v0
buffer_load_dwordx2 v[1:2], v10, s[0:3], 0 offen offset:512
s_waitcnt vmcnt(0)
v_mov_b32 v3, v1
v_mov_b32 v4, v2
buffer_atomic_smin_x2 v[1:2], v10, s[0:3], 0 offen
buffer_atomic_umax_x2 v[3:4], v10, s[0:3], 0 offen offset:512
s_endpgm

## buffer_64bit_atomics_without_host_support
#> without int64-atomics
#> status 1 Shader requires support for atomic Int64 buffer operations
#> input u32 128
#> input u32 128
v_lshlrev_b32 v10, 3, v0
buffer_load_dwordx2 v[1:2], v10, s[0:3], 0 offen offset:512
s_waitcnt vmcnt(0)
v_mov_b32 v3, v1
v_mov_b32 v4, v2
buffer_atomic_smin_x2 v[1:2], v10, s[0:3], 0 offen
buffer_atomic_umax_x2 v[3:4], v10, s[0:3], 0 offen offset:512
s_endpgm

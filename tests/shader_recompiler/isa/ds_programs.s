# Data-share programs (DS), run as a 64-lane compute wave whose LDS it owns
# alone (see scalar_programs.s for the directives). Each program writes LDS
# and reads it back into registers, so every address shows in a register.

## single_address_forms
# v31 = 4n + 2: with offset 258 (OFFSET1 1, OFFSET0 2) the dword lands at
# 4n + 260, read back from v3 = 4n with offset 260. A 16-bit store keeps the
# low half of its register; the 16-bit read zero-extends.
#> vgpr 31 2 4
#> vgpr 32 100 1
#> vgpr 3 0 4
#> vgpr 4 0xffffabcd 0x10000
#> vgpr 5 0x1000 8
#> vgpr 6 0x11111111 1
#> vgpr 7 0x22222222 3
ds_write_b32 v31, v32 offset:258
ds_read_b32 v10, v3 offset:260
ds_write_b16 v5, v4
ds_write_b16 v5, v32 offset:2
ds_read_u16 v11, v5
ds_read_u16 v12, v5 offset:2
ds_read_b32 v13, v5
ds_write_b64 v5, v[6:7] offset:0x200
ds_read_b64 v[14:15], v5 offset:0x200
s_endpgm
#= v10 seq 100 1
#= v11 0xabcd
#= v12 seq 100 1

## two_address_forms
# Each lane owns 32 bytes from v31 = v32 = 0x2000 + 32n: DS_WRITE2_B32 with
# offsets 1 and 2 stores at +4 and +8, DS_WRITE2_B64 with offsets 2 and 3 at
# +16 and +24; stride64 scales by 64 elements: +256 and +512 for dwords from
# v3 = 0x6000 + 4n, +512 and +1024 for qwords from v4 = 0x8000 + 8n.
#> vgpr 31 0x2000 32
#> vgpr 32 0x2000 32
#> vgpr 3 0x6000 4
#> vgpr 4 0x8000 8
#> vgpr 5 7 1
#> vgpr 6 0x900 1
#> vgpr 7 0xa0000 1
#> vgpr 8 0xb00000 1
ds_write2_b32 v31, v5, v6 offset0:1 offset1:2
ds_read_b32 v10, v31 offset:4
ds_read_b32 v11, v31 offset:8
ds_read2_b32 v[12:13], v31 offset0:2 offset1:1
ds_write2_b64 v32, v[5:6], v[7:8] offset0:2 offset1:3
ds_read2_b64 v[14:17], v32 offset0:3 offset1:2
ds_write2st64_b32 v3, v5, v6 offset0:1 offset1:2
ds_read_b32 v18, v3 offset:256
ds_read_b32 v19, v3 offset:512
ds_read2st64_b32 v[20:21], v3 offset0:2 offset1:1
ds_write2st64_b64 v4, v[5:6], v[7:8] offset0:1 offset1:2
ds_read_b64 v[22:23], v4 offset:512
ds_read_b64 v[24:25], v4 offset:1024
ds_read2st64_b64 v[26:29], v4 offset0:1 offset1:2
s_endpgm
#= v10 seq 7 1
#= v11 seq 0x900 1
#= v12 seq 0x900 1
#= v13 seq 7 1
#= v14 seq 0xa0000 1
#= v16 seq 7 1
#= v18 seq 7 1
#= v21 seq 7 1
#= v25 seq 0xb00000 1
#= v26 seq 7 1

## atomics
# Each lane has its own dwords from v31 = 0x100 + 64n (starting at 100 + n,
# and -5); v32 = 0 addresses one dword all lanes update, in lane order. The
# counters count below the bound 0x1000 and wrap at the bound 3.
#> vgpr 31 0x100 64
#> vgpr 32 0
#> vgpr 3 100 1
#> vgpr 4 0xfffffffb
#> vgpr 5 3
#> vgpr 6 0xf0f0
#> vgpr 7 1 1
#> vgpr 8 0
#> vgpr 9 0x1000
ds_write_b32 v32, v8
ds_add_rtn_u32 v10, v32, v7
ds_read_b32 v11, v32
ds_write2_b32 v31, v3, v3 offset0:0 offset1:1
ds_write2_b32 v31, v3, v3 offset0:2 offset1:3
ds_write2_b32 v31, v4, v4 offset0:4 offset1:5
ds_write2_b32 v31, v3, v3 offset0:6 offset1:7
ds_write2_b32 v31, v3, v3 offset0:8 offset1:9
ds_write2_b32 v31, v3, v3 offset0:10 offset1:11
ds_add_u32 v31, v5
ds_sub_rtn_u32 v12, v31, v5 offset:4
ds_inc_u32 v31, v9 offset:8
ds_dec_u32 v31, v9 offset:12
ds_inc_u32 v31, v5 offset:40
ds_dec_u32 v31, v5 offset:44
ds_min_i32 v31, v5 offset:16
ds_max_u32 v31, v5 offset:20
ds_max_i32 v31, v5 offset:24
ds_min_rtn_u32 v13, v31, v5 offset:28
ds_and_rtn_b32 v14, v31, v6 offset:32
ds_or_b32 v31, v6 offset:36
ds_xor_rtn_b32 v15, v31, v6 offset:36
ds_read2_b32 v[20:21], v31 offset0:0 offset1:1
ds_read2_b32 v[22:23], v31 offset0:2 offset1:3
ds_read2_b32 v[24:25], v31 offset0:4 offset1:5
ds_read2_b32 v[26:27], v31 offset0:6 offset1:7
ds_read2_b32 v[28:29], v31 offset0:8 offset1:9
ds_read2_b32 v[16:17], v31 offset0:10 offset1:11
s_endpgm
#= v16 0
#= v17 3
#= v11 2080
#= v20 seq 103 1
#= v21 seq 97 1
#= v22 seq 101 1
#= v23 seq 99 1
#= v24 0xfffffffb
#= v25 0xfffffffb
#= v26 seq 100 1
#= v27 3
#= v12 seq 100 1

## compare_swap_and_64_bit_atomics
# Lane n's dword holds 100 + n; v9 = 100 + n + (n & 1) matches it in even
# lanes only, which take v4. The qword at +8 goes through a 64-bit add with
# a carry into the high word, a matching and a failing 64-bit compare.
#> vgpr 31 0x3000 16
#> vgpr 32 100 1
#> vgpr 4 0xdead0000 1
#> vgpr 5 0x1
#> vgpr 6 0x1
#> vgpr 7 0xffffffff
#> vgpr 8 0
#> vgpr 20 100 1
#> vgpr 21 0
v_and_b32 v9, 1, v0
v_add_i32 v9, vcc, v9, v32
ds_write_b32 v31, v32
ds_cmpst_rtn_b32 v10, v31, v9, v4
ds_read_b32 v11, v31
ds_write_b64 v31, v[20:21] offset:8
ds_add_u64 v31, v[7:8] offset:8
ds_read_b64 v[12:13], v31 offset:8
ds_cmpst_rtn_b64 v[14:15], v31, v[12:13], v[5:6] offset:8
ds_cmpst_b64 v31, v[20:21], v[7:8] offset:8
ds_read_b64 v[16:17], v31 offset:8
ds_cmpst_b32 v31, v32, v32
ds_read_b32 v18, v31
s_endpgm
#= v10 seq 100 1
#= v12 seq 99 1
#= v13 1
#= v14 seq 99 1
#= v15 1
#= v16 1
#= v17 1

## swizzles
# v31 holds 7 + 3n. Quad permutes 3, 2, 1, 0 and the broadcast of lane 2;
# bit masks: xor 1 and xor 16 (both all-ones AND), then AND 0x1c, OR 1,
# XOR 2, which stays within each half of 32 lanes.
#> vgpr 31 7 3
ds_swizzle_b32 v32, v31 offset:0x801b
ds_swizzle_b32 v3, v31 offset:0x80aa
ds_swizzle_b32 v4, v31 offset:0x041f
ds_swizzle_b32 v5, v31 offset:0x401f
ds_swizzle_b32 v6, v31 offset:0x083c
ds_swizzle_b32 v7, v31 offset:0x80e4
s_endpgm
#= v7 seq 7 3

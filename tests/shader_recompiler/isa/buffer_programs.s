# Buffer programs (MUBUF, MTBUF), run as a 64-lane compute wave (see
# scalar_programs.s for the directives). Descriptors (V#) sit in user data:
# word 0 the base, word 1 the stride in bits 16-29, word 2 the records,
# word 3 the component selectors (bits 0-11: x, y, z, w; 4-7 pick a
# component, 0 zero, 1 one), the number format (12-14) and the data format
# (15-18); 0xfac selects x, y, z, w. Memory words hold their dword index plus
# a tag, so a wrong address shows in the value.

## dword_loads_by_address_mode
# s[4:7]: base 0x10000, stride 16, 64 records (1 KiB); s8 = 4;
# s[12:15]: base 0x70000, stride 0, 8 KiB. v3 = 4n; v5 = n, v6 = 4.
#> user_data 0 0 0 0 0x10000 0x100000 64 0xfac 4 0 0 0 0x70000 0x0 8192 0xfac
#> fill 0x10000 256 0x1000 1
#> memory 0x71000 0xabc
#> vgpr 3 0 4
#> vgpr 5 0 1
#> vgpr 6 4
buffer_load_dword v10, v0, s[4:7], 0 idxen
buffer_load_dword v11, v0, s[4:7], s8 idxen offset:8
buffer_load_dword v12, v3, s[4:7], 0 offen
buffer_load_dword v13, v[5:6], s[4:7], 4 idxen offen offset:4
buffer_load_dword v14, off, s[4:7], s8 offset:4092
buffer_load_dword v15, off, s[4:7], 0 offset:12
buffer_load_dword v16, off, s[12:15], 1 offset:4095
#= v10 seq 0x1000 4
#= v11 seq 0x1003 4
#= v12 seq 0x1000 1
#= v13 seq 0x1003 4
#= v14 0
#= v15 0x1003
#= v16 0xabc
s_endpgm

## multi_dword_loads_and_stores
# s[4:7]: source at 0x10000; s[8:11] and s[12:15]: destinations at 0x11000
# and 0x12000; all raw (stride 0), 1 KiB. v3 = 16n.
#> user_data 0 0 0 0 0x10000 0x0 1024 0xfac 0x11000 0x0 1024 0xfac 0x12000 0x0 1024 0xfac
#> fill 0x10000 256 0x1000 1
#> fill 0x11000 256 0xdead0000 1
#> fill 0x12000 256 0xbeef0000 1
#> vgpr 3 0 16
buffer_load_dwordx2 v[10:11], v3, s[4:7], 0 offen
buffer_load_dwordx3 v[12:14], v3, s[4:7], 0 offen offset:4
buffer_load_dwordx4 v[16:19], v3, s[4:7], 0 offen
buffer_store_dwordx4 v[16:19], v3, s[8:11], 0 offen
buffer_store_dwordx3 v[12:14], v3, s[12:15], 0 offen
buffer_store_dword v10, v3, s[12:15], 0 offen offset:12
buffer_store_dwordx2 v[10:11], v3, s[8:11], 0 offen offset:8
#= v10 seq 0x1000 4
#= v11 seq 0x1001 4
#= v12 seq 0x1001 4
#= v14 seq 0x1003 4
#= v19 seq 0x1003 4
#= mem:0x11000 0x1000
#= mem:0x11008 0x1000
#= mem:0x1100c 0x1001
#= mem:0x11010 0x1004
#= mem:0x12000 0x1001
#= mem:0x1200c 0x1000
s_endpgm

## byte_and_short_loads_extend
# s[4:7]: 256 raw bytes at 0x20000. Lane n reads byte n (v0 = n) and the
# short at 2n (v3).
#> user_data 0 0 0 0 0x20000 0x0 256 0xfac
#> fill 0x20000 64 0x7f80ff01 0x02030405
#> vgpr 3 0 2
buffer_load_ubyte v10, v0, s[4:7], 0 offen
buffer_load_sbyte v11, v0, s[4:7], 0 offen
buffer_load_ushort v12, v3, s[4:7], 0 offen
buffer_load_sshort v13, v3, s[4:7], 0 offen
buffer_load_sbyte v14, off, s[4:7], 0 offset:1
buffer_load_ubyte v15, off, s[4:7], 0 offset:1
buffer_load_sshort v16, off, s[4:7], 0 offset:2
buffer_load_sshort v17, off, s[4:7], 0
buffer_load_ushort v18, off, s[4:7], 0
#= v14 0xffffffff
#= v15 0xff
#= v16 0x7f80
#= v17 0xffffff01
#= v18 0xff01
s_endpgm

## byte_and_short_stores_keep_their_neighbours
# s[4:7]: 512 raw bytes at 0x20000. Lane n stores the low byte of v10 at byte
# n and its low half at byte 256 + 2n; every lane stores 0x55 at byte 401.
#> user_data 0 0 0 0 0x20000 0x0 512 0xfac
#> fill 0x20000 128 0xaaaaaaaa
#> vgpr 10 0x12345678 0x01010101
#> vgpr 11 0x55
#> vgpr 3 0 2
buffer_store_byte v10, v0, s[4:7], 0 offen
buffer_store_short v10, v3, s[4:7], 0 offen offset:256
buffer_store_byte v11, off, s[4:7], 0 offset:401
#= mem:0x20000 0x7b7a7978
#= mem:0x20100 0x57795678
#= mem:0x20190 0xaaaa55aa
s_endpgm

## format_loads_select_and_fill_components
# s[4:7]: 32_32_32_32 float, x y z w, stride 16 at 0x30000; s[8:11]: 8_8_8_8
# unorm, z y x w, stride 4 at 0x31000; s[12:15]: 32_32 uint, x one zero w,
# stride 8 at 0x32000; 64 records each.
#> user_data 0 0 0 0 0x30000 0x100000 64 0x77fac 0x31000 0x40000 64 0x50f2e 0x32000 0x80000 64 0x5ce0c
#> fill 0x30000 256 0x3f800000 0x100
#> fill 0x31000 64 0x00408000 0x01010101
#> fill 0x32000 128 0x100 1
buffer_load_format_xyzw v[10:13], v0, s[4:7], 0 idxen
buffer_load_format_xy v[14:15], v0, s[4:7], 0 idxen offset:8
buffer_load_format_xyzw v[16:19], v0, s[8:11], 0 idxen
buffer_load_format_xyzw v[20:23], v0, s[12:15], 0 idxen
buffer_load_format_x v24, v0, s[12:15], 0 idxen
tbuffer_load_format_xy v[25:26], v0, s[4:7], 0 format:[BUF_DATA_FORMAT_32,BUF_NUM_FORMAT_UINT] idxen
tbuffer_load_format_xyz v[27:29], v0, s[4:7], 0 format:[BUF_DATA_FORMAT_32_32_32,BUF_NUM_FORMAT_FLOAT] idxen
#= v10 seq 0x3f800000 0x400
#= v13 seq 0x3f800300 0x400
#= v20 seq 0x100 2
#= v21 1
#= v22 0
#= v23 1
#= v24 seq 0x100 2
#= v25 seq 0x3f800000 0x400
#= v26 0
#= v29 seq 0x3f800200 0x400
s_endpgm

## format_stores_pad_with_zero
# s[4:7]: 32_32_32_32 float, stride 16 at 0x30000; s[8:11]: 8_8_8_8 unorm,
# stride 4 at 0x31000; s[12:15]: raw, stride 8 at 0x32000 (the typed store
# brings its own format, 32_32 float).
#> user_data 0 0 0 0 0x30000 0x100000 64 0x77fac 0x31000 0x40000 64 0x50fac 0x32000 0x80000 64 0xfac
#> fill 0x30000 256 0xffffffff
#> fill 0x31000 64 0xffffffff
#> fill 0x32000 128 0xffffffff
#> vgpr 10 0x3f800000 0x80000
#> vgpr 11 0x40000000
#> vgpr 12 0x3e800000
#> vgpr 13 0x3f000000
#> vgpr 14 0xbf800000
buffer_store_format_xyzw v[10:13], v0, s[4:7], 0 idxen
buffer_store_format_xyzw v[11:14], v0, s[8:11], 0 idxen
tbuffer_store_format_x v11, v0, s[12:15], 0 format:[BUF_DATA_FORMAT_32_32,BUF_NUM_FORMAT_FLOAT] idxen
buffer_store_format_xy v[12:13], off, s[4:7], 0 offset:1024
#= mem:0x30000 0x3f800000
#= mem:0x30004 0x40000000
#= mem:0x31000 0x008040ff
#= mem:0x32000 0x40000000
#= mem:0x32004 0
s_endpgm

## atomics_return_the_old_value
# s[4:7]: 4 KiB raw at 0x40000, one 256-byte region per atomic; lane n works
# on dword n of the region (v3 = 4n). The wrap value of INC and DEC is the
# largest, where the hardware's wrap and a plain step agree.
#> user_data 0 0 0 0 0x40000 0x0 4096 0xfac
#> fill 0x40000 1024 0x100 1
#> vgpr 3 0 4
#> vgpr 20 0x5000 1
#> vgpr 22 0x6000 1
#> vgpr 23 0x160 0xffffffff
#> vgpr 24 0xfffffff0 1
#> vgpr 26 0xffffffe0 1
#> vgpr 28 0xffffffe0 1
#> vgpr 30 0xffffffe0 1
#> vgpr 32 0xffffffe0 1
#> vgpr 34 0xf0f0f0f0 0x11
#> vgpr 36 0x0f000000 0x100
#> vgpr 38 0xffff0000 3
#> vgpr 40 0xffffffff
#> vgpr 41 0xffffffff
#> vgpr 42 0x3f800000
#> vgpr 43 0x400
#> vgpr 44 0x460
#> vgpr 46 0x4a0
buffer_atomic_swap v20, v3, s[4:7], 0 offen glc
buffer_atomic_cmpswap v[22:23], v3, s[4:7], 0 offen offset:256 glc
buffer_atomic_add v24, v3, s[4:7], 0 offen offset:512 glc
buffer_atomic_smin v26, v3, s[4:7], 0 offen offset:768 glc
buffer_atomic_umin v28, v3, s[4:7], 0 offen offset:1024 glc
buffer_atomic_smax v30, v3, s[4:7], 0 offen offset:1280 glc
buffer_atomic_umax v32, v3, s[4:7], 0 offen offset:1536 glc
buffer_atomic_and v34, v3, s[4:7], 0 offen offset:1792 glc
buffer_atomic_or v36, v3, s[4:7], 0 offen offset:2048 glc
buffer_atomic_xor v38, v3, s[4:7], 0 offen offset:2304 glc
buffer_atomic_inc v40, v3, s[4:7], 0 offen offset:2560 glc
buffer_atomic_dec v41, v3, s[4:7], 0 offen offset:2816 glc
buffer_atomic_fcmpswap v[42:43], v3, s[4:7], 0 offen offset:3072 glc
buffer_atomic_fmin v44, v3, s[4:7], 0 offen offset:3328 glc
buffer_atomic_fmax v46, v3, s[4:7], 0 offen offset:3584 glc
#= v20 seq 0x100 1
#= v24 seq 0x180 1
#= v40 seq 0x380 1
#= mem:0x40000 0x5000
#= mem:0x40200 0x170
#= mem:0x40a00 0x381
#= mem:0x40b00 0x3bf
s_endpgm

## atomics_without_glc_keep_their_data
#> user_data 0 0 0 0 0x40000 0x0 4096 0xfac
#> fill 0x40000 1024 0x100 1
#> vgpr 3 0 4
#> vgpr 20 0x5000 1
#> vgpr 22 0x6000 1
#> vgpr 23 0x160 0xffffffff
#> vgpr 24 7
#> vgpr 25 0xffffffe0 1
#> vgpr 26 0xffffffe0 1
#> vgpr 28 0xffffffe0 1
#> vgpr 30 0xffffffe0 1
#> vgpr 32 0xffffffe0 1
#> vgpr 34 0xf0f0f0f0 0x11
#> vgpr 36 0x0f000000 0x100
#> vgpr 38 0xffff0000 3
#> vgpr 40 0xffffffff
#> vgpr 41 0xffffffff
#> vgpr 42 0x3f800000
#> vgpr 43 0x400
#> vgpr 44 0x460
#> vgpr 46 0x4a0
buffer_atomic_swap v20, v3, s[4:7], 0 offen
buffer_atomic_cmpswap v[22:23], v3, s[4:7], 0 offen offset:256
buffer_atomic_add v24, v3, s[4:7], 0 offen offset:512
buffer_atomic_smin v25, v3, s[4:7], 0 offen offset:768
buffer_atomic_umin v28, v3, s[4:7], 0 offen offset:1024
buffer_atomic_smax v26, v3, s[4:7], 0 offen offset:1280
buffer_atomic_umax v32, v3, s[4:7], 0 offen offset:1536
buffer_atomic_and v34, v3, s[4:7], 0 offen offset:1792
buffer_atomic_or v36, v3, s[4:7], 0 offen offset:2048
buffer_atomic_xor v38, v3, s[4:7], 0 offen offset:2304
buffer_atomic_inc v40, v3, s[4:7], 0 offen offset:2560
buffer_atomic_dec v41, v3, s[4:7], 0 offen offset:2816
buffer_atomic_fcmpswap v[42:43], v3, s[4:7], 0 offen offset:3072
buffer_atomic_fmin v46, v3, s[4:7], 0 offen offset:3328
buffer_atomic_fmax v44, v3, s[4:7], 0 offen offset:3584
#= v20 seq 0x5000 1
#= v24 7
#= v25 seq 0xffffffe0 1
#= v41 0xffffffff
#= mem:0x40204 0x188
#= mem:0x40300 0xffffffe0
#= mem:0x40b00 0x3bf
s_endpgm

## wide_atomics
# s[4:7]: 2 KiB raw at 0x50000, one 512-byte region per atomic; lane n works
# on the 64-bit value at byte 8n (v6). The data pairs are (low, high).
#> user_data 0 0 0 0 0x50000 0x0 4096 0xfac
#> fill 0x50000 1024 0xfffffff0 1
#> vgpr 6 0 8
#> vgpr 20 0x10
#> vgpr 21 0
#> vgpr 22 0x10
#> vgpr 23 0
#> vgpr 24 0x10
#> vgpr 25 0
#> vgpr 26 0x10
#> vgpr 27 0
#> vgpr 28 0xffffffff
#> vgpr 29 0x1a0
buffer_atomic_smin_x2 v[20:21], v6, s[4:7], 0 offen glc
buffer_atomic_umin_x2 v[22:23], v6, s[4:7], 0 offen offset:512 glc
buffer_atomic_smax_x2 v[24:25], v6, s[4:7], 0 offen offset:1024 glc
buffer_atomic_umax_x2 v[26:27], v6, s[4:7], 0 offen offset:1536 glc
buffer_atomic_umax_x2 v[28:29], v6, s[4:7], 0 offen offset:1544
buffer_atomic_smin_x2 v[20:21], v6, s[4:7], 0 offen offset:2560
buffer_atomic_umin_x2 v[22:23], v6, s[4:7], 0 offen offset:3072
buffer_atomic_smax_x2 v[24:25], v6, s[4:7], 0 offen offset:3584
#= v20 seq 0xfffffff0 2
#= v21 seq 0xfffffff1 2
#= mem:0x50600 0x170
#= mem:0x50608 0xffffffff
#= mem:0x5060c 0x1a0
s_endpgm

## exec_limits_buffer_accesses
# Only the lanes in EXEC (bits of s[8:9]) load and store.
#> user_data 0 0 0 0 0x60000 0x0 512 0xfac 0x0f0f0f0f 0x80000001
#> fill 0x60000 128 0x300 1
#> vgpr 3 0 4
#> vgpr 10 0x900 1
s_and_saveexec_b64 s[20:21], s[8:9]
buffer_load_dword v11, v3, s[4:7], 0 offen
buffer_store_dword v10, v3, s[4:7], 0 offen offset:256
s_mov_b64 exec, s[20:21]
#= mem:0x60100 0x900
#= mem:0x60110 0x344
s_endpgm

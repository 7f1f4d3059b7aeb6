# 16-bit, packed and mixed-precision programs, run as a 64-lane compute wave
# (see scalar_programs.s for the directives). The VOP3P lines are assembled
# for gfx1010 (v_fma_mix_* stand for the V_MAD_MIX opcodes of the same
# numbers); the single 16-bit VOP3 forms are written as words: opcode bits
# 8-0 in word bits 25-17 and bit 9 in word bit 16. Half floats: 1.0 0x3c00,
# 1.5 0x3e00, 2.0 0x4000, 3.0 0x4200, 0.5 0x3800, -1.0 0xbc00.

## single_halves
# v3 = (2.0, 1.0), v4 = (0.5, 3.0), v5 = (-1.0, 1.5) as (high, low); each
# destination's high half 0xdead must survive.
#> vgpr 3 0x40003c00
#> vgpr 4 0x38004200
#> vgpr 5 0xbc003e00
#> vgpr 6 0x00008000
#> vgpr 7 17
#> vgpr 8 0x12340101 1
#> vgpr 9 15
#> vgpr 10 0xdead0000
#> vgpr 11 0xdead0000
#> vgpr 12 0xdead0000
#> vgpr 13 0xdead0000
#> vgpr 14 0xdead0000
#> vgpr 15 0xdead0000
#> vgpr 16 0xdead0000
#> vgpr 17 0xdead0000
#> vgpr 18 0xdead0000
#> vgpr 19 0xdead0000
#> vgpr 20 0xdead0000
gfx1010 v_add_f16 v10, v3, v4
.long 0xd2a3000b, 0x04160903
.long 0xd2a9000c, 0x04160903
.long 0xd2af000d, 0x04160903
.long 0xd229000e, 0x00021107
.long 0xd20f000f, 0x00021109
.long 0xd2110010, 0x00020d09
gfx1010 v_sub_f16 v17, v4, v5
gfx1010 v_mul_f16 v18, v4, v5
gfx1010 v_max_f16 v19, v3, v5
gfx1010 v_min_f16 v20, v4, v5
s_endpgm
#= v10 0xdead4400
#= v11 0xdead3c00
#= v12 0xdead4200
#= v13 0xdead3e00
#= v14 seq 0xdead0202 2
#= v15 0xdead0000
#= v16 0xdeadffff
#= v17 0xdead3e00
#= v18 0xdead4480
#= v19 0xdead3e00
#= v20 0xdead3e00

## packed_integers
# v21 = (1, -1) and v22 = (1, 1) as (high, low) halves; v25 holds the shift
# amounts (2, 17): the low amount 17 shifts by 1.
#> vgpr 21 0x0001ffff
#> vgpr 22 0x00010001
#> vgpr 23 0x00030005 1
#> vgpr 24 0x00070009
#> vgpr 25 0x00020011
#> vgpr 26 0x8000fffe
gfx1010 v_pk_add_i16 v30, v21, v22
gfx1010 v_pk_sub_i16 v31, v21, v22
gfx1010 v_pk_max_u16 v32, v21, v22
gfx1010 v_pk_min_u16 v33, v21, v22
gfx1010 v_pk_lshlrev_b16 v34, v25, v23
gfx1010 v_pk_lshrrev_b16 v35, v25, v26
gfx1010 v_pk_mul_lo_u16 v36, v23, v24
gfx1010 v_pk_mad_u16 v37, v23, v24, v21
gfx1010 v_pk_add_u16 v38, v21, v26
gfx1010 v_pk_sub_u16 v39, v22, v23
gfx1010 v_pk_add_u16 v40, v23, v24 op_sel:[1,0] op_sel_hi:[0,1]
s_endpgm
#= v30 0x00020000
#= v31 0x0000fffe
#= v32 0x0001ffff
#= v33 0x00010001
#= v34 seq 0x000c000a 2
#= v35 0x20007fff
#= v40 seq 0x000c000c 0x10000

## packed_floats
#> vgpr 3 0x40003c00
#> vgpr 4 0x38004200
#> vgpr 5 0xbc003e00
gfx1010 v_pk_add_f16 v10, v3, v4
gfx1010 v_pk_mul_f16 v11, v3, v5
gfx1010 v_pk_fma_f16 v12, v3, v4, v5
gfx1010 v_pk_min_f16 v13, v4, v5
gfx1010 v_pk_max_f16 v14, v4, v5
gfx1010 v_pk_add_f16 v15, v3, v4 neg_lo:[1,0] neg_hi:[0,1]
gfx1010 v_pk_mul_f16 v16, v3, v4 op_sel:[1,1] op_sel_hi:[0,0]
s_endpgm
#= v10 0x41004400
#= v11 0xc0003e00
#= v12 0x00004480
#= v13 0xbc003e00
#= v14 0x38004200
#= v15 0x3e004000
#= v16 0x42003c00

## mixed_precision
# v35 = 0.25 as a 32-bit float; v36 and v37 keep their other half.
#> vgpr 3 0x40003c00
#> vgpr 4 0x38004200
#> vgpr 5 0xbc003e00
#> vgpr 35 0x3e800000
#> vgpr 36 0xbeef0000
#> vgpr 37 0x0000beef
gfx1010 v_fma_mix_f32 v10, v3, v4, v35 op_sel_hi:[1,1,0]
gfx1010 v_fma_mix_f32 v11, v3, v4, v35 op_sel:[1,0,0] op_sel_hi:[1,1,0]
gfx1010 v_fma_mix_f32 v12, -|v5|, v4, v35 op_sel_hi:[1,1,0]
gfx1010 v_fma_mixlo_f16 v36, v3, v4, v35 op_sel_hi:[1,1,0]
gfx1010 v_fma_mixhi_f16 v37, v3, v4, v35 op_sel_hi:[1,1,0]
gfx1010 v_fma_mix_f32 v13, v35, v35, v35
s_endpgm
#= v10 0x40500000
#= v11 0x40c80000
#= v12 0xc0880000
#= v36 0xbeef4280
#= v37 0x4280beef
#= v13 0x3ea00000

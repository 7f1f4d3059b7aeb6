# Export programs, run as a 64-lane fragment wave (see scalar_programs.s for
# the directives). A colour buffer's export description is
# 'color_buffer TARGET DATA_FORMAT NUMBER_FORMAT CONVERSION EXPORT_FORMAT
# SELECTORS' (selectors: 4-7 pick x-w, 0 zero, 1 one). Exported components
# show as attrN.C: render targets 0-7, depth 8, null 9, parameters from 32,
# stencil reference 94, sample mask 95. VGPR values are float bits.

## export_formats_choose_components
# Targets 0-3: four components, R, GR, AR; 4: z y x w selectors; 5: zero and
# one selectors, which leave the component in place; 6: export format 0;
# 7: no description.
#> stage fragment
#> color_buffer 0 14 7 0 9 4567
#> color_buffer 1 4 7 0 1 4567
#> color_buffer 2 11 7 0 2 4567
#> color_buffer 3 14 7 0 3 4567
#> color_buffer 4 14 7 0 9 6547
#> color_buffer 5 14 7 0 9 0167
#> color_buffer 6 14 7 0 0 4567
#> vgpr 0 0x3f800000 0x1000
#> vgpr 1 0x40000000 0x1000
#> vgpr 2 0x40400000 0x1000
#> vgpr 3 0x40800000 0x1000
exp mrt0 v0, v1, v2, v3
exp mrt1 v0, v1, v2, v3
exp mrt2 v0, v1, v2, v3
exp mrt3 v0, v1, v2, v3
exp mrt4 v0, v1, v2, v3
exp mrt5 v0, v1, v2, v3
exp mrt6 v0, v1, v2, v3
exp mrt7 v0, v1, v2, v3
exp param5 v0, off, v2, off
exp null v3, off, off, off
#= attr0.3 seq 0x40800000 0x1000
#= attr1.0 seq 0x3f800000 0x1000
#= attr2.1 seq 0x40000000 0x1000
#= attr3.3 seq 0x40800000 0x1000
#= attr4.0 seq 0x40400000 0x1000
#= attr4.2 seq 0x3f800000 0x1000
#= attr5.0 seq 0x3f800000 0x1000
#= attr37.2 seq 0x40400000 0x1000
#= attr9.0 seq 0x40800000 0x1000
s_endpgm

## dual_source_blending_uses_target_0
#> stage fragment
#> dual_source_blend
#> color_buffer 0 14 7 0 9 6547
#> color_buffer 1 4 7 0 1 4567
#> vgpr 0 0x3f800000 0x1000
#> vgpr 1 0x40000000 0x1000
#> vgpr 2 0x40400000 0x1000
#> vgpr 3 0x40800000 0x1000
exp mrt0 v0, v1, v2, v3
exp mrt1 v3, v2, v1, v0
#= attr1.0 seq 0x40000000 0x1000
#= attr1.3 seq 0x3f800000 0x1000
s_endpgm

## number_conversions
# Targets 0-5 take conversions 1-6 (uint and sint scaled, unorm to signed
# unit, 8- and 16-bit snorm without zero, 32-bit unorm); v7 runs from 0.5
# past 1.0; target 6 converts a uniform 0.5 to 32-bit unorm, target 7 a
# uniform -1.0 to signed unit.
#> stage fragment
#> color_buffer 0 14 4 1 9 4567
#> color_buffer 1 14 5 2 9 4567
#> color_buffer 2 14 7 3 9 4567
#> color_buffer 3 14 5 4 9 4567
#> color_buffer 4 14 5 5 9 4567
#> color_buffer 5 14 4 6 9 4567
#> color_buffer 6 4 4 6 1 4567
#> color_buffer 7 4 7 3 1 4567
#> vgpr 0 0x3f800000 0x100000
#> vgpr 1 0xc2000000 0x10000
#> vgpr 2 0x3e000000 0x80000
#> vgpr 3 0x00000000
#> vgpr 4 0xbf000000 0x20000
#> vgpr 5 0x3c000000 0x80000
#> vgpr 6 0xbf800000 0x40000
#> vgpr 7 0x3f000000 0x40000
#> vgpr 8 0x3f000000
#> vgpr 9 0xbf800000
exp mrt0 v0, v2, v3, v0
exp mrt1 v1, v2, v3, v0
exp mrt2 v0, v1, v2, v3
exp mrt3 v3, v4, v5, v6
exp mrt4 v3, v4, v5, v6
exp mrt5 v7, v2, v3, v5
exp mrt6 v8, off, off, off
exp mrt7 v9, off, off, off
#= attr0.2 0
#= attr2.3 0x3f000000
#= attr3.0 0
#= attr6.0 0x80000000
#= attr7.0 0
s_endpgm

## export_bias_on_8_bit_normalised_targets
# The bias applies to 8_8_8_8 unorm, 8_8_8_8 srgb and 8_8 snorm, not to
# 16_16 unorm or 8_8_8_8 float.
#> stage fragment
#> export_bias
#> color_buffer 0 10 0 0 9 4567
#> color_buffer 1 5 0 0 9 4567
#> color_buffer 2 10 9 0 9 4567
#> color_buffer 3 3 1 0 9 4567
#> color_buffer 4 10 7 0 9 4567
#> vgpr 0 0x3f000000 0x10000
#> vgpr 1 0x3f800000
#> vgpr 2 0
#> vgpr 3 0xbf800000
exp mrt0 v0, v1, v2, v3
exp mrt1 v0, v1, v2, v3
exp mrt2 v0, v1, v2, v3
exp mrt3 v0, v1, v2, v3
exp mrt4 v0, v1, v2, v3
#= attr0.1 0x3f7fff7c
#= attr1.1 0x3f800000
#= attr4.1 0x3f800000
s_endpgm

## compressed_colours
# Two 16-bit components per register: fp16 (from registers whose halves are
# not NaN), unorm, snorm, uint and sint (the last with z y x w selectors);
# target 5 exports the first register only.
#> stage fragment
#> color_buffer 0 12 7 0 4 4567
#> color_buffer 1 12 0 0 5 4567
#> color_buffer 2 12 1 0 6 4567
#> color_buffer 3 12 4 0 7 4567
#> color_buffer 4 12 5 0 8 6547
#> color_buffer 5 12 7 0 4 4567
#> color_buffer 6 12 7 0 4 4567
#> vgpr 0 0x3c003800 0x00010001
#> vgpr 1 0x80017fff 0x00030005
#> vgpr 2 0x3c003800
exp mrt0 v0, v0, v2, v2 compr
exp mrt1 v0, v0, v1, v1 compr
exp mrt2 v0, v0, v1, v1 compr
exp mrt3 v1, v1, v0, v0 compr
exp mrt4 v0, v0, v1, v1 compr
exp mrt5 v0, v0, off, off compr
exp mrt6 v2, v2, off, off compr
#= attr6.0 0x3f000000
#= attr6.1 0x3f800000
s_endpgm

## depth_takes_the_accepted_components
# The MRTZ export format is four components; the pipeline takes depth,
# stencil and sample mask, not alpha.
#> stage fragment
#> z_format 9
#> mrtz_mask 0x7
#> vgpr 0 0x3f000000 0x1000
#> vgpr 1 0x00000080
#> vgpr 2 0x0000000f
#> vgpr 3 0x3f800000
exp mrtz v0, v1, v2, v3
#= attr8.0 seq 0x3f000000 0x1000
#= attr94.0 0x80
#= attr95.0 0xf
s_endpgm

## depth_alone
#> stage fragment
#> z_format 9
#> mrtz_mask 0x1
#> vgpr 0 0x3f000000 0x1000
#> vgpr 1 0x00000080
exp mrtz v0, v1, v1, v1
#= attr8.0 seq 0x3f000000 0x1000
s_endpgm

## compressed_depth
# fp16 halves: depth and stencil from the first register, the sample mask
# from the low half of the second.
#> stage fragment
#> z_format 4
#> mrtz_mask 0x1
#> vgpr 0 0x3c003800 0x00010001
#> vgpr 1 0x44004000
exp mrtz v0, v0, v1, v1 compr
#= attr95.0 0x40000000
s_endpgm

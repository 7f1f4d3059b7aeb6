# Lane reads and writes, run as a 64-lane compute wave. make_isa_fixtures.py
# assembles them and records what the ISA model ends with; '#= REG VALUE' is
# a value worked out by hand from the ISA reference.

## read_lanes
# v3 holds 5 + 3n in lane n; the lane select comes as a constant, an SGPR
# and M0, and may be the register the result goes to.
#> vgpr 3 5 3
v_readfirstlane_b32 s4, v3
v_readlane_b32 s5, v3, 3
s_mov_b32 s6, 63
v_readlane_b32 s7, v3, s6
s_mov_b32 m0, 40
v_readlane_b32 s8, v3, m0
v_readlane_b32 s6, v3, s6
v_readfirstlane_b32 s9, v0
s_endpgm
#= s4 5
#= s5 14
#= s7 194
#= s8 125
#= s6 194
#= s9 0

## write_lanes
# Only the selected lane takes the value; the others keep the register's.
#> vgpr 3 5 3
v_mov_b32 v2, v0
s_mov_b32 s4, 0xdeadbeef
v_writelane_b32 v2, s4, 5
s_mov_b32 s5, 63
v_writelane_b32 v2, 64, s5
v_writelane_b32 v3, s4, 0
s_mov_b32 m0, 33
v_writelane_b32 v3, -1, m0
v_readlane_b32 s6, v2, 5
v_readlane_b32 s7, v2, 6
v_readlane_b32 s8, v3, 33
s_endpgm
#= s6 0xdeadbeef
#= s7 6
#= s8 0xffffffff

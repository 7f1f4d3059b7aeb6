// Copies a 256 x 256 texture texel by texel into a storage image: groups of
// 8 x 8 invocations, each sampling its texel's centre by nearest texel at
// level 0 and storing what it read. User data: s[0:7] the texture, s[8:11]
// its sampler, s[12:13] the address of the storage image's descriptor; the
// group's x and y follow in s14 and s15. 0x3b800000 is 1/256.
s_load_dwordx8 s[16:23], s[12:13], 0x0
s_lshl_b32 s24, s14, 3
s_lshl_b32 s25, s15, 3
v_add_i32 v2, vcc, s24, v0
v_add_i32 v3, vcc, s25, v1
v_cvt_f32_u32 v4, v2
v_cvt_f32_u32 v5, v3
v_add_f32 v4, 0.5, v4
v_add_f32 v5, 0.5, v5
v_mul_f32 v4, 0x3b800000, v4
v_mul_f32 v5, 0x3b800000, v5
image_sample_lz v[6:9], v[4:5], s[0:7], s[8:11] dmask:0xf
s_waitcnt vmcnt(0) lgkmcnt(0)
image_store v[6:9], v[2:3], s[16:23] dmask:0xf unorm
s_endpgm

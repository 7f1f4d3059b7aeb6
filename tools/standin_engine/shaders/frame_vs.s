// The scene's vertex shader. User data: s[0:3] the vertex buffer (32 bytes a
// vertex: position xyzw, then the parameter xyzw), s4 how far each instance
// moves right in clip space. v0 is the vertex index, v3 the instance.
buffer_load_format_xyzw v[4:7], v0, s[0:3], 0 idxen
buffer_load_format_xyzw v[8:11], v0, s[0:3], 0 idxen offset:16
v_cvt_f32_u32 v3, v3
s_waitcnt vmcnt(0)
v_mac_f32 v4, s4, v3
exp pos0 v4, v5, v6, v7 done
exp param0 v8, v9, v10, v11
s_endpgm

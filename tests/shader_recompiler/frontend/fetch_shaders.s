# Fetch shaders for the parser's tests; make_fetch_fixtures.py assembles them
# and derives the expected records from this text. Each starts with '## name'.

## three_xyzw_loads
s_load_dwordx4 s[8:11], s[2:3], 0x0
s_load_dwordx8 s[12:19], s[2:3], 0x4
buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen
buffer_load_format_xyzw v[8:11], v0, s[12:15], 0 idxen
buffer_load_format_xyzw v[12:15], v0, s[16:19], 0 idxen
s_waitcnt vmcnt(0)
s_setpc_b64 s[0:1]

## descriptor_never_loaded
buffer_load_format_xy v[4:5], v0, s[20:23], 0 idxen
s_setpc_b64 s[0:1]

## typed_and_untyped
s_load_dwordx4 s[8:11], s[2:3], 0x8
tbuffer_load_format_xy v[4:5], v0, s[8:11], 0 format:[BUF_DATA_FORMAT_8_8_8_8,BUF_NUM_FORMAT_FLOAT] idxen
buffer_load_format_xy v[6:7], v0, s[8:11], 0 idxen
s_setpc_b64 s[0:1]

## offset_low_byte
s_load_dwordx4 s[8:11], s[2:3], 0x0
buffer_load_format_x v4, v0, s[8:11], 0 idxen offset:260
s_setpc_b64 s[0:1]

## base_registers
v_add_i32 v0, vcc, s5, v0
v_add_i32_e64 v3, s[8:9], s6, v3
s_buffer_load_dwordx4 s[8:11], s[4:7], 0x3
buffer_load_format_xyz v[4:6], v3, s[8:11], 0 idxen
s_setpc_b64 s[0:1]

## store_form_and_user_data_table
s_load_dwordx4 s[12:15], s[2:3], 0x4
tbuffer_load_format_xyzw v[4:7], v0, s[12:15], 0 format:[BUF_DATA_FORMAT_32_32_32_32,BUF_NUM_FORMAT_SINT] idxen
buffer_store_format_x v1, v2, s[4:7], 0 idxen
s_setpc_b64 s[0:1]

## refused_add_to_other_register
v_add_i32 v1, vcc, s5, v1
s_setpc_b64 s[0:1]

## refused_scalar_load_past_table
s_load_dwordx2 vcc, s[2:3], 0x0
s_setpc_b64 s[0:1]

## refused_descriptor_past_table
buffer_load_format_x v4, v0, ttmp[0:3], 0 idxen
s_setpc_b64 s[0:1]

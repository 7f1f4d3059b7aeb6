#version 460
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
// Copies `count` 16-byte entries from `source` to `destination`, both device
// addresses: a read-back of a buffer the host cannot map.
layout(local_size_x = 64) in;

layout(buffer_reference, std430, buffer_reference_align = 16) buffer Entries {
    vec4 entries[];
};

layout(push_constant, std430) uniform Push {
    uint64_t source;
    uint64_t destination;
    uint count;
} push;

void main() {
    const uint index = gl_GlobalInvocationID.x;
    if (index < push.count) {
        Entries(push.destination).entries[index] = Entries(push.source).entries[index];
    }
}

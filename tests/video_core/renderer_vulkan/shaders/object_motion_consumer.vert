#version 460
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
// A motion pipeline's vertex stage written by hand: a triangle per instance,
// moved by the push constants' offset, that stores and reads its clip
// positions as its object-motion record says.

layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer Records {
    uvec4 halves[];
};
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer Positions {
    vec4 entries[];
};
layout(buffer_reference, std430, buffer_reference_align = 4) buffer PositionWords {
    uint words[];
};

layout(push_constant, std430) uniform Push {
    uint64_t params_address;
    uint64_t positions_address;
    vec2 offset;
    vec2 motion_scale;
    uint record;
    uint base_vertex;
    float instance_step;
} push;

layout(location = 0) out vec4 current;
layout(location = 1) out vec4 previous;

void main() {
    const vec2 corners[3] = vec2[](vec2(-0.6, -0.6), vec2(0.0, -0.6), vec2(-0.6, 0.0));
    const vec2 corner = corners[gl_VertexIndex - push.base_vertex];
    const vec2 step = vec2(push.instance_step * gl_InstanceIndex, 0.0);
    const vec4 position = vec4(corner + push.offset + step, 0.5, 1.0);

    // The record: store_base, history_base, vertex_count, mode; first_vertex,
    // first_instance, instance_count, reserved.
    Records records = Records(push.params_address);
    const uvec4 first = records.halves[2 * push.record];
    const uvec4 second = records.halves[2 * push.record + 1];
    const uint v = uint(gl_VertexIndex) - second.x;
    const uint i = uint(gl_InstanceIndex) - second.y;
    const bool in_range = v < first.z && i < second.z;
    const uint slot = v + i * first.z;

    if (in_range && (first.w & 1u) != 0u) {
        PositionWords words = PositionWords(push.positions_address);
        const uint word = 4u * (first.x + slot);
        for (uint c = 0u; c < 4u; ++c) {
            atomicExchange(words.words[word + c], floatBitsToUint(position[c]));
        }
    }
    vec4 before = position;
    float flag = 0.0;
    if (in_range && (first.w & 2u) != 0u) {
        before = Positions(push.positions_address).entries[first.y + slot];
        flag = 1.0;
    }
    current = position;
    previous = vec4(before.xy, flag, before.w);
    gl_Position = position;
}

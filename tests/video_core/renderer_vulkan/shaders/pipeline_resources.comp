#version 450
// Two buffers, one image bound per mip level (four levels) and a sampler:
// bindings 0, 1, 2 to 5 and 6.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) readonly buffer In { vec4 values[]; };
layout(set = 0, binding = 1) buffer Out { vec4 results[]; };
layout(set = 0, binding = 2) uniform texture2D levels[4];
layout(set = 0, binding = 6) uniform sampler samp;
void main() {
    const uint i = gl_GlobalInvocationID.x;
    results[i] = values[i] + textureLod(sampler2D(levels[i & 3], samp), vec2(0.5), 0.0);
}

#version 450
// Lavapipe's own conversions of three packed formats: invocation i stores
// value i of each format's run of inputs to texel (i % 8, i / 8) of an image
// of that format, for lowered_formats_device_test.cpp to read back.

layout(local_size_x = 64) in;

layout(std430, binding = 0) readonly buffer Inputs {
    vec4 values[];
} inputs;

layout(binding = 1, rgba8_snorm) writeonly uniform image2D snorm8;
layout(binding = 2, rgb10_a2) writeonly uniform image2D unorm10;
layout(binding = 3, r11f_g11f_b10f) writeonly uniform image2D ufloat;

void main() {
    const uint i = gl_LocalInvocationIndex;
    const ivec2 texel = ivec2(i % 8, i / 8);
    imageStore(snorm8, texel, inputs.values[i]);
    imageStore(unorm10, texel, inputs.values[64 + i]);
    imageStore(ufloat, texel, inputs.values[128 + i]);
}

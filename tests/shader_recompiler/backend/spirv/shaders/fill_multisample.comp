#version 450
// Fills the multisample image of lowered_images_device_test.cpp: each
// sample of each texel gets its own value.

layout(local_size_x = 8, local_size_y = 8) in;

layout(binding = 0, rgba32f) writeonly uniform image2DMS ms;

void main() {
    const ivec2 p = ivec2(gl_LocalInvocationID.xy);
    for (int s = 0; s < 4; ++s) {
        imageStore(ms, p, s, vec4(p.x + 1, p.y + 1, s, 1.0) / 8.0);
    }
}

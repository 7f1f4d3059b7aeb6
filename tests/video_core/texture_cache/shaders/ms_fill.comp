#version 450

// Fills an RGBA8 multisampled storage image with a value that differs per
// sample; the bytes are (16x + 3s, 16y + 5s, 40 + 50s, 255 - 30s).
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, rgba8) uniform writeonly image2DMS target;

void main() {
    const ivec2 size = imageSize(target);
    const ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pos, size))) {
        return;
    }
    const int samples = imageSamples(target);
    for (int s = 0; s < samples; ++s) {
        const vec4 bytes = vec4(16 * pos.x + 3 * s, 16 * pos.y + 5 * s, 40 + 50 * s, 255 - 30 * s);
        imageStore(target, pos, s, bytes / 255.0);
    }
}

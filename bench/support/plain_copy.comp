#version 450

// The least full-screen compute pass: one fetch and one store per pixel,
// the baseline GPU passes are measured against.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 1) uniform writeonly image2D destination;

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(destination)))) {
        return;
    }
    imageStore(destination, p, texelFetch(source, p, 0));
}

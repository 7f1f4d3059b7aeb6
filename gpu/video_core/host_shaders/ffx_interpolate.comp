#version 450

// The frame between two presented frames as their plain average; the
// current frame is kept for the next call.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D current_tex;
layout(set = 0, binding = 1, rgba16f) uniform image2D previous_img;
layout(set = 0, binding = 2) uniform writeonly image2D output_img;

layout(push_constant) uniform Params {
    ivec2 size;
    uint has_previous;
};

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, size))) {
        return;
    }
    const vec4 current = texelFetch(current_tex, p, 0);
    const vec4 blended =
        has_previous != 0u ? 0.5 * current + 0.5 * imageLoad(previous_img, p) : current;
    imageStore(output_img, p, blended);
    imageStore(previous_img, p, current);
}

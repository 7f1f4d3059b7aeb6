#version 450
#extension GL_GOOGLE_include_directive : require

// The upscaler's first pass, at the render size: each texel takes the depth
// and motion of the nearest texel of its 3 x 3 neighbourhood, and scatters
// its own depth to where it was in the previous frame, keeping the nearest,
// so that the next pass sees what the previous frame had in front.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D depth_tex;
layout(set = 0, binding = 1) uniform sampler2D motion_tex;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D dilated_depth;
layout(set = 0, binding = 3, rg16f) uniform writeonly image2D dilated_motion;
layout(set = 0, binding = 4, r32ui) uniform uimage2D previous_depth;

layout(push_constant) uniform Params {
    ivec2 render_size;
    vec2 motion_scale;
};

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, render_size))) {
        return;
    }
    // Smaller depth is nearer; ties keep the first in row order.
    ivec2 nearest_at = clamp(p - 1, ivec2(0), render_size - 1);
    float nearest = texelFetch(depth_tex, nearest_at, 0).r;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const ivec2 q = clamp(p + ivec2(dx, dy), ivec2(0), render_size - 1);
            const float d = texelFetch(depth_tex, q, 0).r;
            if (d < nearest) {
                nearest = d;
                nearest_at = q;
            }
        }
    }
    imageStore(dilated_depth, p, vec4(nearest));
    const vec2 motion = texelFetch(motion_tex, nearest_at, 0).xy * motion_scale;
    imageStore(dilated_motion, p, vec4(motion, 0.0, 0.0));

    // Non-negative floats order as their bits do.
    const float own = max(texelFetch(depth_tex, p, 0).r, 0.0);
    const vec2 previous = vec2(p) + 0.5 + texelFetch(motion_tex, p, 0).xy * motion_scale;
    const ivec2 q = ivec2(floor(previous));
    if (all(greaterThanEqual(previous, vec2(0.0))) && all(lessThan(q, render_size))) {
        imageAtomicMin(previous_depth, q, floatBitsToUint(own));
    }
}

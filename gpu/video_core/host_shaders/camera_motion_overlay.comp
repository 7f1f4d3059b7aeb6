#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require

// Paints a view of the camera motion over the displayed frame: the motion
// tinted over the picture (mode 0), the depth (1), the linear depth (2), the
// previous frame reprojected (3) or its difference to this frame (4). Each
// run keeps the frame's colour for the next one.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform texture2D depth_tex;
layout(set = 0, binding = 1, rgba8) uniform image2D color_img;
// Packed RGBA8 words, row-major at the frame's width.
layout(set = 0, binding = 2, std430) readonly buffer PrevFrame {
    uint prev_frame[];
};
layout(set = 0, binding = 3, std430) writeonly buffer NextFrame {
    uint next_frame[];
};

#include "camera_motion_common.glsl"

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (OutsideFrame(pixel)) {
        return;
    }
    const float depth = texelFetch(depth_tex, pixel, 0).r;
    const Reprojection r = Reproject(pixel, depth);
    const vec4 current = imageLoad(color_img, pixel);
    const int width = int(size.x);
    next_frame[pixel.y * width + pixel.x] = packUnorm4x8(current);

    if (mode == 3u || mode == 4u) {
        const ivec2 prev_pixel = ivec2(floor(r.uv * size + r.motion + previous_jitter - jitter));
        vec4 prev = vec4(0.0, 0.0, 0.0, 1.0);
        if (all(greaterThanEqual(prev_pixel, ivec2(0))) && all(lessThan(prev_pixel, ivec2(size)))) {
            prev = unpackUnorm4x8(prev_frame[prev_pixel.y * width + prev_pixel.x]);
        }
        const vec3 out_color = mode == 3u ? prev.rgb : abs(prev.rgb - current.rgb) * 4.0;
        imageStore(color_img, pixel, vec4(out_color, current.a));
        return;
    }
    if (mode == 1u) {
        imageStore(color_img, pixel, vec4(fract(4.0 * depth), depth, depth < 0.0 ? 1.0 : 0.0, 1.0));
        return;
    }
    if (mode == 2u) {
        const float v = r.z / 50.0;
        imageStore(color_img, pixel, vec4(fract(4.0 * v), v, v < 0.0 ? 1.0 : 0.0, 1.0));
        return;
    }
    const vec3 mv_color =
        r.sky ? vec3(0.0, 0.0, 0.3) : vec3(0.5 + r.motion.x / 128.0, 0.5 + r.motion.y / 128.0, 0.5);
    imageStore(color_img, pixel, vec4(mix(current.rgb, mv_color, 0.75), current.a));
}

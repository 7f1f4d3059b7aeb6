#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require

// Per-pixel motion from the camera; with `mode` 1 the object-motion target
// replaces it where an object covered the pixel at the scene's depth.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform texture2D depth_tex;
layout(set = 0, binding = 1, rg16f) uniform writeonly image2D motion_img;
// Motion x, y in pixels, coverage, and the depth the object wrote.
layout(set = 0, binding = 2) uniform texture2D object_tex;

#include "camera_motion_common.glsl"

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (OutsideFrame(pixel)) {
        return;
    }
    const float depth = texelFetch(depth_tex, pixel, 0).r;
    vec2 result = Reproject(pixel, depth).motion;
    if (mode == 1u) {
        const vec4 object_motion = texelFetch(object_tex, pixel, 0);
        const float depth_threshold = max(2e-7, (proj.z - depth) * 0.01);
        if (object_motion.z > 0.99 && abs(object_motion.w - depth) < depth_threshold &&
            !any(isnan(object_motion.xy)) && !any(isinf(object_motion.xy))) {
            result = object_motion.xy;
        }
    }
    imageStore(motion_img, pixel, vec4(result, 0.0, 0.0));
}

#version 450
#extension GL_GOOGLE_include_directive : require

// The upscaler's second pass, at the output size: each output pixel blends
// the render texel nearest to it, weighted by its distance, with the
// reprojected history, clamped to the texel's neighbourhood. History is
// dropped outside the output, on reset and where the previous frame had
// something nearer in front.
#include "ffx_upscale_common.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D color_tex;
layout(set = 0, binding = 1) uniform sampler2D reactive_tex;
layout(set = 0, binding = 2, r32f) uniform readonly image2D dilated_depth;
layout(set = 0, binding = 3, rg16f) uniform readonly image2D dilated_motion;
layout(set = 0, binding = 4, r32ui) uniform readonly uimage2D previous_depth;
layout(set = 0, binding = 5, rgba32f) uniform readonly image2D history_in;
layout(set = 0, binding = 6, rgba32f) uniform writeonly image2D history_out;
layout(set = 0, binding = 7) uniform writeonly image2D output_img;

const uint UpscaleHistoryValid = 2u;
const uint UpscaleReactive = 4u;
const uint UpscaleWriteOutput = 8u;

// Depth by which the previous frame's surface must be nearer to hide this one.
const float DisocclusionDepth = 0.01;
const float MaxHistoryWeight = 16.0;
const uint NoDepth = 0xffffffffu;

layout(push_constant) uniform Params {
    ivec2 render_size;
    ivec2 upscale_size;
    vec2 jitter;
    float pre_exposure;
    uint flags;
};

vec3 LoadColor(ivec2 q) {
    q = clamp(q, ivec2(0), render_size - 1);
    return ToWorking(texelFetch(color_tex, q, 0).rgb, pre_exposure, flags);
}

// Bilinear colour at `t` in texel coordinates (texel k's centre at k + 0.5).
vec3 BilinearColor(vec2 t) {
    t -= 0.5;
    const ivec2 k = ivec2(floor(t));
    const vec2 f = t - vec2(k);
    const vec3 top = mix(LoadColor(k), LoadColor(k + ivec2(1, 0)), f.x);
    const vec3 bottom = mix(LoadColor(k + ivec2(0, 1)), LoadColor(k + ivec2(1, 1)), f.x);
    return mix(top, bottom, f.y);
}

vec3 LoadHistory(ivec2 q) {
    return imageLoad(history_in, clamp(q, ivec2(0), upscale_size - 1)).rgb;
}

vec3 BilinearHistory(vec2 t) {
    t -= 0.5;
    const ivec2 k = ivec2(floor(t));
    const vec2 f = t - vec2(k);
    const vec3 top = mix(LoadHistory(k), LoadHistory(k + ivec2(1, 0)), f.x);
    const vec3 bottom = mix(LoadHistory(k + ivec2(0, 1)), LoadHistory(k + ivec2(1, 1)), f.x);
    return mix(top, bottom, f.y);
}

void main() {
    const ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(o, upscale_size))) {
        return;
    }
    const vec2 to_render = vec2(render_size) / vec2(upscale_size);
    const vec2 to_output = vec2(upscale_size) / vec2(render_size);
    // Render texel i holds the scene at i + 0.5 - jitter.
    const vec2 c = (vec2(o) + 0.5) * to_render;
    const ivec2 i = clamp(ivec2(floor(c + jitter)), ivec2(0), render_size - 1);
    const vec2 delta = ((vec2(i) + 0.5 - jitter) - c) * to_output;
    const float w = exp(-8.0 * dot(delta, delta));

    const vec3 s = LoadColor(i);
    vec3 lo = s;
    vec3 hi = s;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const vec3 v = LoadColor(i + ivec2(dx, dy));
            lo = min(lo, v);
            hi = max(hi, v);
        }
    }

    float a = 0.0;
    vec3 h = vec3(0.0);
    if ((flags & UpscaleHistoryValid) != 0u) {
        const vec2 previous = vec2(o) + 0.5 + imageLoad(dilated_motion, i).xy * to_output;
        if (all(greaterThanEqual(previous, vec2(0.0))) && all(lessThan(previous, vec2(upscale_size)))) {
            const ivec2 r = clamp(ivec2(floor(previous * to_render)), ivec2(0), render_size - 1);
            const uint bits = imageLoad(previous_depth, r).r;
            const bool hidden = bits != NoDepth &&
                                uintBitsToFloat(bits) < imageLoad(dilated_depth, i).r - DisocclusionDepth;
            if (!hidden) {
                a = imageLoad(history_in, ivec2(floor(previous))).a;
                h = clamp(BilinearHistory(previous), lo, hi);
                if ((flags & UpscaleReactive) != 0u) {
                    a *= 1.0 - texelFetch(reactive_tex, i, 0).r;
                }
            }
        }
    }

    vec3 result;
    float weight;
    if (a == 0.0) {
        result = BilinearColor(c + jitter);
        weight = w;
    } else {
        result = (h * a + s * w) / (a + w);
        weight = min(a + w, MaxHistoryWeight);
    }
    imageStore(history_out, o, vec4(result, weight));
    if ((flags & UpscaleWriteOutput) != 0u) {
        imageStore(output_img, o, vec4(FromWorking(result, pre_exposure, flags), 1.0));
    }
}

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
    return ToWorking(texelFetch(color_tex, q, 0).rgb, pre_exposure);
}

vec4 LoadHistory(ivec2 q) {
    return imageLoad(history_in, clamp(q, ivec2(0), upscale_size - 1));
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

    // The 3 x 3 texels around i, row by row: they bound the history, and
    // hold every texel the bilinear colour below reads.
    vec3 near[9];
    for (int dy = 0; dy < 3; ++dy) {
        for (int dx = 0; dx < 3; ++dx) {
            near[dy * 3 + dx] = LoadColor(i + ivec2(dx - 1, dy - 1));
        }
    }
    const vec3 s = near[4];
    vec3 lo = s;
    vec3 hi = s;
    for (int k = 0; k < 9; ++k) {
        lo = min(lo, near[k]);
        hi = max(hi, near[k]);
    }

    float a = 0.0;
    vec3 h = vec3(0.0);
    if ((flags & UpscaleHistoryValid) != 0u) {
        const vec2 previous = vec2(o) + 0.5 + imageLoad(dilated_motion, i).xy * to_output;
        if (all(greaterThanEqual(previous, vec2(0.0))) &&
            all(lessThan(previous, vec2(upscale_size)))) {
            const ivec2 r = clamp(ivec2(floor(previous * to_render)), ivec2(0), render_size - 1);
            const uint bits = imageLoad(previous_depth, r).r;
            const float limit = imageLoad(dilated_depth, i).r - DisocclusionDepth;
            const bool hidden = bits != NoDepth && uintBitsToFloat(bits) < limit;
            if (!hidden) {
                // Bilinear colour; the weight of the nearest of its four texels.
                const vec2 t = previous - 0.5;
                const ivec2 k = ivec2(floor(t));
                const vec2 f = t - vec2(k);
                const vec4 h00 = LoadHistory(k);
                const vec4 h10 = LoadHistory(k + ivec2(1, 0));
                const vec4 h01 = LoadHistory(k + ivec2(0, 1));
                const vec4 h11 = LoadHistory(k + ivec2(1, 1));
                h = mix(mix(h00.rgb, h10.rgb, f.x), mix(h01.rgb, h11.rgb, f.x), f.y);
                h = clamp(h, lo, hi);
                // floor(previous) is k + 1 where the fraction reaches one half.
                const vec2 left_or_right = f.x < 0.5 ? vec2(h00.a, h01.a) : vec2(h10.a, h11.a);
                a = f.y < 0.5 ? left_or_right.x : left_or_right.y;
                if ((flags & UpscaleReactive) != 0u) {
                    a *= 1.0 - texelFetch(reactive_tex, i, 0).r;
                }
            }
        }
    }

    vec3 result;
    float weight;
    if (a == 0.0) {
        // Bilinear at c + jitter in texel coordinates. Its taps lie at i - 1
        // to i + 1, but where i was clamped to the last texel: the tap past
        // it repeats that texel, as its neighbour in `near` does.
        const vec2 t = c + jitter - 0.5;
        const ivec2 k = clamp(ivec2(floor(t)) - i + 1, ivec2(0), ivec2(1));
        const vec2 f = t - floor(t);
        const int at = k.y * 3 + k.x;
        const vec3 top = mix(near[at], near[at + 1], f.x);
        const vec3 bottom = mix(near[at + 3], near[at + 4], f.x);
        result = mix(top, bottom, f.y);
        weight = w;
    } else {
        result = (h * a + s * w) / (a + w);
        weight = min(a + w, MaxHistoryWeight);
    }
    imageStore(history_out, o, vec4(result, weight));
    if ((flags & UpscaleWriteOutput) != 0u) {
        imageStore(output_img, o, vec4(FromWorking(result, pre_exposure), 1.0));
    }
}

#version 450
#extension GL_GOOGLE_include_directive : require

// The upscaler's sharpening: RCAS over the accumulated result, which the
// history keeps unsharpened, into the output.
#include "ffx_upscale_common.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, rgba32f) uniform readonly image2D history;
layout(set = 0, binding = 1) uniform writeonly image2D output_img;

layout(push_constant) uniform Params {
    ivec2 upscale_size;
    float sharpness; // the lobe's scale
    float pre_exposure;
};

#define RcasF float
#define RcasF3 vec3
#define RcasMinNormal 1.17549435e-38
#define RCAS_DENOISE
#include "rcas.glsl"

vec3 RcasLoad(ivec2 p) {
    return imageLoad(history, clamp(p, ivec2(0), upscale_size - 1)).rgb;
}

void main() {
    const ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(o, upscale_size))) {
        return;
    }
    const vec3 sharpened = RcasFilter(o, sharpness);
    imageStore(output_img, o, vec4(FromWorking(sharpened, pre_exposure), 1.0));
}

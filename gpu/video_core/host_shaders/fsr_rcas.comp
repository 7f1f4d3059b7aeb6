#version 450
#extension GL_GOOGLE_include_directive : require

// Robust contrast-adaptive sharpening of each pixel, in 16-bit floats
// without noise removal.
#include "fsr_common.glsl"

#define RcasF float16_t
#define RcasF3 f16vec3
#define RcasMinNormal (1.0 / 16384.0)
#include "rcas.glsl"

// Single texels at level 0; the border repeats, as reads past the image
// are not defined.
f16vec3 RcasLoad(ivec2 p) {
    const ivec2 last = textureSize(sampler2D(InputTexture, InputSampler), 0) - 1;
    return f16vec3(texelFetch(sampler2D(InputTexture, InputSampler), clamp(p, ivec2(0), last), 0).rgb);
}

f16vec3 FsrRcasH(uvec2 ip) {
    return RcasFilter(ivec2(ip), uint16BitsToHalf(uint16_t(Const0.y & 0xffffu)));
}

void CurrFilter(uvec2 pos) {
    StoreFiltered(pos, FsrRcasH(pos));
}

#version 450
#extension GL_GOOGLE_include_directive : require

// Robust contrast-adaptive sharpening: a negative cross lobe around each
// pixel, limited so that the result stays inside the range its
// neighbourhood allows.
#include "fsr_common.glsl"

// Largest negative lobe weight.
const float16_t RcasLimit = float16_t(0.25 - 1.0 / 16.0);
const float16_t HalfMinNormal = float16_t(1.0 / 16384.0);

// Single texels at level 0; the border repeats, as reads past the image
// are not defined.
f16vec3 RcasLoad(ivec2 p) {
    const ivec2 last = textureSize(sampler2D(InputTexture, InputSampler), 0) - 1;
    return f16vec3(texelFetch(sampler2D(InputTexture, InputSampler), clamp(p, ivec2(0), last), 0).rgb);
}

// 1 / x with an exact zero taken as the smallest normal half, so a limiter
// of 0 / 0 gives 0 instead of NaN.
f16vec3 LimiterRcp(f16vec3 x) {
    return f16vec3(1.0) / mix(x, f16vec3(HalfMinNormal), equal(x, f16vec3(0.0)));
}

f16vec3 FsrRcasH(uvec2 ip) {
    //    b
    //  d e f
    //    h
    const ivec2 sp = ivec2(ip);
    const f16vec3 b = RcasLoad(sp + ivec2(0, -1));
    const f16vec3 d = RcasLoad(sp + ivec2(-1, 0));
    const f16vec3 e = RcasLoad(sp);
    const f16vec3 f = RcasLoad(sp + ivec2(1, 0));
    const f16vec3 h = RcasLoad(sp + ivec2(0, 1));

    const f16vec3 mn4 = min(min(b, d), min(f, h));
    const f16vec3 mx4 = max(max(b, d), max(f, h));
    // The lobe that would take the result to 0 or to 1, per channel; the
    // centre takes part so that a lone dark or bright pixel stays in range.
    const f16vec3 hitMin = min(mn4, e) * LimiterRcp(float16_t(4.0) * mx4);
    const f16vec3 hitMax =
        (f16vec3(1.0) - max(mx4, e)) * LimiterRcp(float16_t(4.0) * mn4 - float16_t(4.0));
    const f16vec3 lobe3 = max(-hitMin, hitMax);
    const float16_t sharpness = uint16BitsToHalf(uint16_t(Const0.y & 0xffffu));
    const float16_t lobe =
        max(-RcasLimit, min(max(max(lobe3.r, lobe3.g), lobe3.b), float16_t(0.0))) * sharpness;
    const float16_t rcpL = float16_t(1.0) / (float16_t(4.0) * lobe + float16_t(1.0));
    return (lobe * b + lobe * d + lobe * h + lobe * f + e) * rcpL;
}

void CurrFilter(uvec2 pos) {
    StoreFiltered(pos, FsrRcasH(pos));
}

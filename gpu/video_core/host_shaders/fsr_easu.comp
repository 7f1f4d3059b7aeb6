#version 450
#extension GL_GOOGLE_include_directive : require

// Edge-adaptive upsampling: a 12-tap, direction-stretched approximation of
// Lanczos 2 whose result is clamped to the four nearest input texels.
#include "fsr_common.glsl"

f16vec4 GatherR(vec2 p) {
    return f16vec4(textureGather(sampler2D(InputTexture, InputSampler), p, 0));
}
f16vec4 GatherG(vec2 p) {
    return f16vec4(textureGather(sampler2D(InputTexture, InputSampler), p, 1));
}
f16vec4 GatherB(vec2 p) {
    return f16vec4(textureGather(sampler2D(InputTexture, InputSampler), p, 2));
}

// Adds one bilinear corner's share of the gradient direction and of the
// edge strength, from the luma cross a above, b left, c centre, d right,
// e below. A gradient that reverses across c counts as no edge.
void EasuSet(inout f16vec2 dir, inout float16_t len, float16_t w, float16_t lA, float16_t lB,
             float16_t lC, float16_t lD, float16_t lE) {
    const float16_t dc = lD - lC;
    const float16_t cb = lC - lB;
    float16_t lenX = PrxLoRcp(max(abs(dc), abs(cb)));
    const float16_t dirX = lD - lB;
    dir.x += dirX * w;
    lenX = clamp(abs(dirX) * lenX, float16_t(0.0), float16_t(1.0));
    lenX *= lenX;
    len += lenX * w;

    const float16_t ec = lE - lC;
    const float16_t ca = lC - lA;
    float16_t lenY = PrxLoRcp(max(abs(ec), abs(ca)));
    const float16_t dirY = lE - lA;
    dir.y += dirY * w;
    lenY = clamp(abs(dirY) * lenY, float16_t(0.0), float16_t(1.0));
    lenY *= lenY;
    len += lenY * w;
}

// Accumulates one tap at `off` from the filtered position.
void EasuTap(inout f16vec3 aC, inout float16_t aW, f16vec2 off, f16vec2 dir, f16vec2 len,
             float16_t lob, float16_t clp, f16vec3 c) {
    f16vec2 v = f16vec2(off.x * dir.x + off.y * dir.y, off.x * -dir.y + off.y * dir.x);
    v *= len;
    // Corner taps can lie outside the window: clip the distance to it.
    const float16_t d2 = min(v.x * v.x + v.y * v.y, clp);
    // Lanczos 2 without sin or sqrt: a polynomial base times a window.
    float16_t wB = float16_t(2.0 / 5.0) * d2 - float16_t(1.0);
    float16_t wA = lob * d2 - float16_t(1.0);
    wB *= wB;
    wA *= wA;
    wB = float16_t(25.0 / 16.0) * wB - float16_t(25.0 / 16.0 - 1.0);
    const float16_t w = wB * wA;
    aC += c * w;
    aW += w;
}

f16vec3 FsrEasuH(uvec2 ip) {
    // Positions stay in 32 bits: halves cannot address large images.
    vec2 pp = vec2(ip) * uintBitsToFloat(Const0.xy) + uintBitsToFloat(Const0.zw);
    const vec2 fp = floor(pp);
    pp -= fp;
    const f16vec2 ppp = f16vec2(pp);

    // 12 taps around f, gathered four at a time:
    //      b c
    //    e f g h
    //    i j k l
    //      n o
    const vec2 p0 = fp * uintBitsToFloat(Const1.xy) + uintBitsToFloat(Const1.zw);
    const vec2 p1 = p0 + uintBitsToFloat(Const2.xy);
    const vec2 p2 = p0 + uintBitsToFloat(Const2.zw);
    const vec2 p3 = p0 + uintBitsToFloat(Const3.xy);
    const f16vec4 bczzR = GatherR(p0), bczzG = GatherG(p0), bczzB = GatherB(p0);
    const f16vec4 ijfeR = GatherR(p1), ijfeG = GatherG(p1), ijfeB = GatherB(p1);
    const f16vec4 klhgR = GatherR(p2), klhgG = GatherG(p2), klhgB = GatherB(p2);
    const f16vec4 zzonR = GatherR(p3), zzonG = GatherG(p3), zzonB = GatherB(p3);

    // Luma times two, from two multiply-adds.
    const float16_t half_ = float16_t(0.5);
    const f16vec4 bczzL = bczzB * half_ + (bczzR * half_ + bczzG);
    const f16vec4 ijfeL = ijfeB * half_ + (ijfeR * half_ + ijfeG);
    const f16vec4 klhgL = klhgB * half_ + (klhgR * half_ + klhgG);
    const f16vec4 zzonL = zzonB * half_ + (zzonR * half_ + zzonG);
    const float16_t bL = bczzL.x, cL = bczzL.y;
    const float16_t iL = ijfeL.x, jL = ijfeL.y, fL = ijfeL.z, eL = ijfeL.w;
    const float16_t kL = klhgL.x, lL = klhgL.y, hL = klhgL.z, gL = klhgL.w;
    const float16_t oL = zzonL.z, nL = zzonL.w;

    // Direction and edge strength, bilinearly weighted over the crosses
    // centred on f, g, j and k.
    const float16_t one = float16_t(1.0);
    f16vec2 dir = f16vec2(0.0);
    float16_t len = float16_t(0.0);
    EasuSet(dir, len, (one - ppp.x) * (one - ppp.y), bL, eL, fL, gL, jL);
    EasuSet(dir, len, ppp.x * (one - ppp.y), cL, fL, gL, hL, kL);
    EasuSet(dir, len, (one - ppp.x) * ppp.y, fL, iL, jL, kL, nL);
    EasuSet(dir, len, ppp.x * ppp.y, gL, jL, kL, lL, oL);

    // Normalise the direction; a vanishing one becomes the x axis.
    const f16vec2 dir2 = dir * dir;
    float16_t dirR = dir2.x + dir2.y;
    const bool zro = dirR < float16_t(1.0 / 32768.0);
    dirR = zro ? one : PrxLoRsq(dirR);
    dir.x = zro ? one : dir.x;
    dir *= dirR;
    // Edge strength from 0..2 to 0..1, shaped by squaring.
    len = len * half_;
    len *= len;
    // The kernel stretches from 1 along the axes to sqrt(2) on diagonals.
    const float16_t stretch = (dir.x * dir.x + dir.y * dir.y) * PrxLoRcp(max(abs(dir.x), abs(dir.y)));
    const f16vec2 len2 = f16vec2(one + (stretch - one) * len, one - half_ * len);
    // On edges the window widens from sqrt(2) to a little beyond 2.
    const float16_t lob = half_ + float16_t((1.0 / 4.0 - 0.04) - 0.5) * len;
    const float16_t clp = PrxLoRcp(lob);

    // Deringing bounds: f, g, j and k.
    const f16vec3 f = f16vec3(ijfeR.z, ijfeG.z, ijfeB.z);
    const f16vec3 g = f16vec3(klhgR.w, klhgG.w, klhgB.w);
    const f16vec3 j = f16vec3(ijfeR.y, ijfeG.y, ijfeB.y);
    const f16vec3 k = f16vec3(klhgR.x, klhgG.x, klhgB.x);
    const f16vec3 min4 = min(min(f, g), min(j, k));
    const f16vec3 max4 = max(max(f, g), max(j, k));

    f16vec3 aC = f16vec3(0.0);
    float16_t aW = float16_t(0.0);
    EasuTap(aC, aW, f16vec2(0.0, -1.0) - ppp, dir, len2, lob, clp, f16vec3(bczzR.x, bczzG.x, bczzB.x));
    EasuTap(aC, aW, f16vec2(1.0, -1.0) - ppp, dir, len2, lob, clp, f16vec3(bczzR.y, bczzG.y, bczzB.y));
    EasuTap(aC, aW, f16vec2(-1.0, 1.0) - ppp, dir, len2, lob, clp, f16vec3(ijfeR.x, ijfeG.x, ijfeB.x));
    EasuTap(aC, aW, f16vec2(0.0, 1.0) - ppp, dir, len2, lob, clp, j);
    EasuTap(aC, aW, f16vec2(0.0, 0.0) - ppp, dir, len2, lob, clp, f);
    EasuTap(aC, aW, f16vec2(-1.0, 0.0) - ppp, dir, len2, lob, clp, f16vec3(ijfeR.w, ijfeG.w, ijfeB.w));
    EasuTap(aC, aW, f16vec2(1.0, 1.0) - ppp, dir, len2, lob, clp, k);
    EasuTap(aC, aW, f16vec2(2.0, 1.0) - ppp, dir, len2, lob, clp, f16vec3(klhgR.y, klhgG.y, klhgB.y));
    EasuTap(aC, aW, f16vec2(2.0, 0.0) - ppp, dir, len2, lob, clp, f16vec3(klhgR.z, klhgG.z, klhgB.z));
    EasuTap(aC, aW, f16vec2(1.0, 0.0) - ppp, dir, len2, lob, clp, g);
    EasuTap(aC, aW, f16vec2(1.0, 2.0) - ppp, dir, len2, lob, clp, f16vec3(zzonR.z, zzonG.z, zzonB.z));
    EasuTap(aC, aW, f16vec2(0.0, 2.0) - ppp, dir, len2, lob, clp, f16vec3(zzonR.w, zzonG.w, zzonB.w));
    return min(max4, max(min4, aC * (one / aW)));
}

void CurrFilter(uvec2 pos) {
    StoreFiltered(pos, FsrEasuH(pos));
}

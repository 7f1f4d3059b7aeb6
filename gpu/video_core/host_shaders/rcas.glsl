// Robust contrast-adaptive sharpening of one pixel: a negative cross lobe
// around it, limited so that the result stays inside the range its
// neighbourhood allows. Values are expected in [0, 1].
//
// The includer defines, before including:
//   RcasF, RcasF3        the scalar and vector type (16- or 32-bit float);
//   RcasMinNormal        the smallest normal value of RcasF;
//   RCAS_DENOISE         (optional) to weaken the lobe where the cross is noise;
// and declares `RcasF3 RcasLoad(ivec2 p)`, which returns one texel and repeats
// the border.

// Largest negative lobe weight.
const RcasF RcasLimit = RcasF(0.25 - 1.0 / 16.0);

RcasF3 RcasLoad(ivec2 p);

// 1 / x with an exact zero taken as the smallest normal value, so a limiter
// of 0 / 0 gives 0 instead of NaN.
RcasF3 LimiterRcp(RcasF3 x) {
    return RcasF3(1.0) / mix(x, RcasF3(RcasMinNormal), equal(x, RcasF3(0.0)));
}

#ifdef RCAS_DENOISE
// Twice the luma, as the noise test weighs it.
RcasF RcasLuma2(RcasF3 c) {
    return c.b * RcasF(0.5) + (c.r * RcasF(0.5) + c.g);
}
#endif

// `sharpness` is the lobe's scale: 1 sharpens most, 0 not at all.
RcasF3 RcasFilter(ivec2 sp, RcasF sharpness) {
    //    b
    //  d e f
    //    h
    const RcasF3 b = RcasLoad(sp + ivec2(0, -1));
    const RcasF3 d = RcasLoad(sp + ivec2(-1, 0));
    const RcasF3 e = RcasLoad(sp);
    const RcasF3 f = RcasLoad(sp + ivec2(1, 0));
    const RcasF3 h = RcasLoad(sp + ivec2(0, 1));

    const RcasF3 mn4 = min(min(b, d), min(f, h));
    const RcasF3 mx4 = max(max(b, d), max(f, h));
    // The lobe that would take the result to 0 or to 1, per channel; the
    // centre takes part so that a lone dark or bright pixel stays in range.
    const RcasF3 hitMin = min(mn4, e) * LimiterRcp(RcasF(4.0) * mx4);
    const RcasF3 hitMax = (RcasF3(1.0) - max(mx4, e)) * LimiterRcp(RcasF(4.0) * mn4 - RcasF(4.0));
    const RcasF3 lobe3 = max(-hitMin, hitMax);
    RcasF lobe = max(-RcasLimit, min(max(max(lobe3.r, lobe3.g), lobe3.b), RcasF(0.0))) * sharpness;
#ifdef RCAS_DENOISE
    // A centre that stands out of a flat cross is noise, not an edge: up to
    // half the lobe goes.
    const RcasF bL = RcasLuma2(b);
    const RcasF dL = RcasLuma2(d);
    const RcasF eL = RcasLuma2(e);
    const RcasF fL = RcasLuma2(f);
    const RcasF hL = RcasLuma2(h);
    const RcasF range =
        max(max(max(bL, dL), max(eL, fL)), hL) - min(min(min(bL, dL), min(eL, fL)), hL);
    RcasF noise = RcasF(0.25) * bL + RcasF(0.25) * dL + RcasF(0.25) * fL + RcasF(0.25) * hL - eL;
    noise = clamp(abs(noise) * LimiterRcp(RcasF3(range)).x, RcasF(0.0), RcasF(1.0));
    lobe *= RcasF(-0.5) * noise + RcasF(1.0);
#endif
    const RcasF rcpL = RcasF(1.0) / (RcasF(4.0) * lobe + RcasF(1.0));
    return (lobe * b + lobe * d + lobe * h + lobe * f + e) * rcpL;
}

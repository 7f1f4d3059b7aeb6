// The temporal upscaler's working space, shared by its passes: colour is
// divided by the pre-exposure and, for high-dynamic-range input, mapped by
// v / (1 + luma(v)) into [0, 1) before it is clamped and blended. Whether
// the input is high-dynamic-range is fixed per pipeline.

layout(constant_id = 0) const bool HighDynamicRange = false;

float UpscaleLuma(vec3 v) {
    return dot(v, vec3(0.2126, 0.7152, 0.0722));
}

vec3 ToWorking(vec3 v, float pre_exposure) {
    v = v / pre_exposure;
    if (HighDynamicRange) {
        v = max(v, vec3(0.0));
        v = v / (1.0 + UpscaleLuma(v));
    }
    return v;
}

// The inverse, with a luma near 1 kept from dividing by zero.
vec3 FromWorking(vec3 v, float pre_exposure) {
    if (HighDynamicRange) {
        v = v / max(1.0 - UpscaleLuma(v), 1.0 / 4096.0);
    }
    return v * pre_exposure;
}

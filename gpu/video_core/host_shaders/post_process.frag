#version 450

// Colour conversion of the presented picture: an sRGB-style encoding whose
// exponent follows the display gamma, after decoding sRGB input on request;
// HDR colour passes through.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

layout(set = 0, binding = 0) uniform sampler2D texSampler;

layout(push_constant) uniform settings {
    float gamma;
    uint hdr;
    uint srgb_input;
};

float DecodeSrgb(float x) {
    return x < 0.04045 ? x / 12.92 : pow(max(x + 0.055, 0.0) / 1.055, 2.4);
}

float Encode(float x, float g) {
    return x < 0.0031308 ? x * 12.92 / g : 1.055 * pow(x, 1.0 / (3.4 - g)) - 0.055;
}

void main() {
    const vec4 c = texture(texSampler, uv);
    if (hdr != 0u) {
        color = c;
        return;
    }
    vec3 rgb = c.rgb;
    if (srgb_input != 0u) {
        rgb = vec3(DecodeSrgb(rgb.r), DecodeSrgb(rgb.g), DecodeSrgb(rgb.b));
    }
    color = vec4(Encode(rgb.r, gamma), Encode(rgb.g, gamma), Encode(rgb.b, gamma), c.a);
}

#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The GLSL side of the image paths run by lowered_images_device_test.cpp:
// the samples, texel fetches and storage reads and writes its rewritten
// guest instructions stand for, over the same images, one result per case
// in the order of that test's tables.

layout(local_size_x = 1) in;

layout(std430, binding = 0) writeonly buffer Results {
    vec4 values[];
} results;

layout(binding = 1) uniform texture1D t1d;
layout(binding = 2) uniform texture1DArray t1da;
layout(binding = 3) uniform texture2D t2d;
layout(binding = 4) uniform texture2DArray t2da;
layout(binding = 5) uniform texture3D t3d;
layout(binding = 6) uniform sampler smp;
layout(binding = 7, r8) readonly uniform image2D r8img;
layout(binding = 8, r32ui) readonly uniform uimage2D r32img;
layout(binding = 9, rgba8) writeonly uniform image2D rgba8_out;
layout(binding = 10, r32ui) writeonly uniform uimage2D r32_out;
layout(binding = 11, rgba8) writeonly uniform image2D rgba8_partial_out;
layout(binding = 12) uniform texture2DMS t2dms;

uint at = 0;

void put(vec4 value) {
    results.values[at++] = value;
}

vec3 Degamma(vec3 c) {
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), greaterThan(c, vec3(0.04045)));
}

void main() {
    // Samples.
    put(textureLod(sampler2D(t2d, smp), vec2(0.3, 0.6), 0.0));
    put(textureLod(sampler2D(t2d, smp), vec2(0.3, 0.6), 0.5));
    put(textureLod(sampler2D(t2d, smp), vec2(4.8, 2.4) / vec2(16.0, 8.0), 0.0));
    put(textureLod(sampler2D(t2d, smp), vec2(7.3, 1.1) / vec2(16.0, 8.0), 0.0));
    put(textureLodOffset(sampler2D(t2d, smp), vec2(0.4, 0.45), 0.0, ivec2(1, -2)));
    put(textureGather(sampler2D(t2d, smp), vec2(0.4, 0.45), 1));
    put(textureGrad(sampler2D(t2d, smp), vec2(0.3, 0.6), vec2(0.1, 0.0), vec2(0.0, 0.2)));
    put(textureLod(sampler2DArray(t2da, smp), vec3(0.5, 0.5, 8.0), 0.0));
    put(textureLod(sampler2DArray(t2da, smp), vec3(0.7, 0.2, 3.0), 0.0));
    put(textureLod(sampler3D(t3d, smp), vec3(0.3, 0.55, 0.6), 0.0));
    put(textureLod(sampler1D(t1d, smp), 0.35, 1.0));
    put(textureLod(sampler1DArray(t1da, smp), vec2(0.35, 2.0), 0.0));
    vec4 texel = textureLod(sampler2D(t2d, smp), vec2(0.3, 0.6), 0.0);
    put(vec4(Degamma(texel.rgb), texel.a));

    // Texel fetches.
    put(texelFetch(t2d, ivec2(3, 2), 1));
    put(texelFetch(t2d, ivec2(5, 6), 0));
    put(texelFetch(t2da, ivec3(3, 4, 7), 0));
    put(texelFetch(t2da, ivec3(6, 1, 9), 0));
    put(texelFetch(t3d, ivec3(1, 2, 3), 0));
    put(texelFetch(t1d, 7, 1));
    put(texelFetch(t1da, ivec2(5, 2), 0));

    // Storage reads: an 8-bit texel through selects (x, 1, 0, w), and a
    // 32-bit unsigned normalised texel through the identity selects, each
    // component converted; a one-component format reads its w select as x.
    float r = imageLoad(r8img, ivec2(5, 3)).r;
    put(vec4(r, 1.0, 0.0, r));
    uint u = imageLoad(r32img, ivec2(2, 6)).r;
    put(vec4(u, 0u, 0u, u) / 4294967296.0);

    // Storage writes at texel (2, 3): a value through reversed selects, a
    // 32-bit unsigned normalised value, and selects naming two channels.
    imageStore(rgba8_out, ivec2(2, 3), vec4(0.1, 0.4, 0.6, 0.9).wzyx);
    imageStore(r32_out, ivec2(2, 3), uvec4(0x40000000u, 0u, 0u, 0u));
    imageStore(rgba8_partial_out, ivec2(2, 3), vec4(0.4, 0.1, 0.0, 0.0));

    // Multisample samples (sample 0 of the texel the coordinates fall in:
    // normalised (0.3, 0.6) and unnormalised (3.7, 2.2) on 8 x 8) and
    // reads (sample 3; a level-0 _mip read whose sample index comes last).
    put(texelFetch(t2dms, ivec2(2, 4), 0));
    put(texelFetch(t2dms, ivec2(3, 2), 0));
    put(texelFetch(t2dms, ivec2(5, 1), 3));
    put(texelFetch(t2dms, ivec2(6, 2), 2));
}

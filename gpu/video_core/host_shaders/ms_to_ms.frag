#version 450
#extension GL_EXT_samplerless_texture_functions : require

// Runs per sample: each destination sample takes the same sample of the
// source. A destination with more samples than the source repeats the
// source's samples instead of reading past its count.
layout(set = 0, binding = 0) uniform texture2DMS source;
layout(location = 0) out vec4 color;

void main() {
    color = texelFetch(source, ivec2(gl_FragCoord.xy), gl_SampleID % textureSamples(source));
}

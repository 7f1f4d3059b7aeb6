#version 450
#extension GL_EXT_samplerless_texture_functions : require

// Runs per sample: sample i takes channel i of the colour texel as its depth.
layout(set = 0, binding = 0) uniform texture2D source;
layout(location = 0) in vec2 uv;

void main() {
    const ivec2 coord = ivec2(uv * vec2(textureSize(source, 0)));
    const vec4 texel = texelFetch(source, coord, 0);
    gl_FragDepth = texel[gl_SampleID];
}

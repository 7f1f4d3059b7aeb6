#version 450
#extension GL_EXT_samplerless_texture_functions : require

// Point-samples the source depth: each pixel takes the texel under its centre.
layout(set = 0, binding = 0) uniform texture2D src_depth;
layout(location = 0) in vec2 uv;

void main() {
    const ivec2 size = textureSize(src_depth, 0);
    const ivec2 coord = min(ivec2(uv * vec2(size)), size - 1);
    gl_FragDepth = texelFetch(src_depth, coord, 0).r;
}

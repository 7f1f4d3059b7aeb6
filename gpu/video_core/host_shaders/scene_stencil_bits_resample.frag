#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_EXT_demote_to_helper_invocation : require

// Point-samples depth, and stencil one bit per draw without stencil export:
// a draw for bit b writes only where the source stencil has b (the stencil
// write mask and reference are b); the draw for 0 writes depth everywhere.
layout(set = 0, binding = 0) uniform texture2D src_depth;
layout(set = 0, binding = 1) uniform utexture2D src_stencil;
layout(push_constant) uniform StencilBit {
    uint bit;
} pc;
layout(location = 0) in vec2 uv;

void main() {
    const ivec2 size = textureSize(src_depth, 0);
    const ivec2 coord = min(ivec2(uv * vec2(size)), size - 1);
    if (pc.bit != 0u && (texelFetch(src_stencil, coord, 0).r & pc.bit) == 0u) {
        demote;
    } else {
        gl_FragDepth = texelFetch(src_depth, coord, 0).r;
    }
}

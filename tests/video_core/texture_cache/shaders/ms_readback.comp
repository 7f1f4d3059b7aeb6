#version 450
#extension GL_EXT_samplerless_texture_functions : require

// Writes every sample of a multisampled colour or depth view to a buffer,
// pixel-major: texels[(y * width + x) * samples + sample].
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform texture2DMS source;
layout(set = 0, binding = 1, std430) writeonly buffer Texels {
    vec4 texels[];
};

void main() {
    const ivec2 size = textureSize(source);
    const ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pos, size))) {
        return;
    }
    const int samples = textureSamples(source);
    for (int s = 0; s < samples; ++s) {
        texels[(pos.y * size.x + pos.x) * samples + s] = texelFetch(source, pos, s);
    }
}

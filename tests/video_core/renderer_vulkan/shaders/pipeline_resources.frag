#version 450
// A buffer, a sampled image and a sampler, numbered 0, 1, 2.
layout(set = 0, binding = 0) readonly buffer Colors { vec4 colors[]; };
layout(set = 0, binding = 1) uniform texture2D tex;
layout(set = 0, binding = 2) uniform sampler samp;
layout(location = 0) out vec4 color;
void main() {
    color = colors[0] * texture(sampler2D(tex, samp), vec2(0.5));
}

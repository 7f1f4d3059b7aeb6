#version 450
layout(location = 0) in vec4 color;
layout(location = 3) flat in vec4 flat_color;

layout(location = 0) out vec4 result;

void main() {
    result = vec4(color.xy, flat_color.xy);
}

#version 450
// Vertices of rectangle and quad lists in the pixels of a 64 x 64 target. The
// interpolated colour is affine in the position, so its value is known at
// every pixel of a primitive, the implied fourth corner of a rectangle
// included.
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 flat_color;

layout(location = 0) out vec4 color;
layout(location = 3) out vec4 flat_out;
// The fragment shader takes a default value at location 5 instead.
layout(location = 5) out vec4 defaulted;

void main() {
    gl_Position = vec4(position / 32.0 - 1.0, 0.0, 1.0);
    color = vec4(position / 64.0, 0.25, 1.0);
    flat_out = flat_color;
    defaulted = vec4(-1.0);
}

#version 450
// Two storage buffers at the numbers that follow a fragment stage with three.
layout(set = 0, binding = 3) readonly buffer A { vec4 a[]; };
layout(set = 0, binding = 4) readonly buffer B { vec4 b[]; };
void main() {
    gl_Position = a[gl_VertexIndex] + b[gl_VertexIndex];
}

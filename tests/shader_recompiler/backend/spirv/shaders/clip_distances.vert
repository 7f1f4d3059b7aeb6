#version 450
// Triangles in the pixels of a 64 x 64 target at depth 0.5, each vertex with
// three vectors of would-be clip distances for the discard fragment shader.
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 vector0;
layout(location = 2) in vec4 vector1;
layout(location = 3) in vec4 vector2;

layout(location = 0) out vec4 out0;
layout(location = 1) out vec4 out1;
layout(location = 2) out vec4 out2;

void main() {
    gl_Position = vec4(position / 32.0 - 1.0, 0.5, 1.0);
    out0 = vector0;
    out1 = vector1;
    out2 = vector2;
}

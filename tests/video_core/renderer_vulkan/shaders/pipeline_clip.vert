#version 450
// Exports a clip distance in location 0, component 0.
layout(location = 0) out vec4 clip;
void main() {
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
    clip = vec4(float(gl_VertexIndex) - 1.0, 0.0, 0.0, 0.0);
}

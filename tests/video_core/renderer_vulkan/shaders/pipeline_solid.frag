#version 450
// The colour given in the push constants.
layout(push_constant) uniform Push { vec4 color; } push;
layout(location = 0) out vec4 color;
void main() {
    color = push.color;
}

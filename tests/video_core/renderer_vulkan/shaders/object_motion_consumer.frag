#version 460
// A motion pipeline's fragment output written by hand: the screen-space
// motion to the previous position, whether there was one, and the depth, in
// colour attachment 7.

layout(push_constant, std430) uniform Push {
    layout(offset = 24) vec2 motion_scale;
} push;

layout(location = 0) in vec4 current;
layout(location = 1) in vec4 previous;
layout(location = 7) out vec4 motion;

void main() {
    const vec2 moved = (previous.xy / previous.w - current.xy / current.w) * push.motion_scale;
    motion = vec4(moved, previous.z, gl_FragCoord.z);
}

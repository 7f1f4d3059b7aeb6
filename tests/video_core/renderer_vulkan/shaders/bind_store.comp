#version 450
// Stores the first push-constant word into the buffer at binding 0 and the
// second into the buffer at binding 1.
layout(local_size_x = 1) in;
layout(push_constant) uniform Push { uint first; uint second; } push;
layout(set = 0, binding = 0) buffer First { uint first_value; };
layout(set = 0, binding = 1) buffer Second { uint second_value; };
void main() {
    first_value = push.first;
    second_value = push.second;
}

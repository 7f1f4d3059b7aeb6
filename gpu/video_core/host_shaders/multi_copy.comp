#version 450

// Copies one region of 32-bit words per work group: the copy program's
// planned buffer copies, a batch at a time.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(set = 0, binding = 0, std430) readonly buffer Source {
    uint src[];
};
layout(set = 0, binding = 1, std430) writeonly buffer Destination {
    uint dst[];
};
// x: source word offset, y: destination word offset, z: length in words.
layout(set = 0, binding = 2, std430) readonly buffer Regions {
    uvec4 regions[];
};
layout(push_constant) uniform Push {
    uint count;
};

void main() {
    const uint w = gl_WorkGroupID.x;
    if (w >= count) {
        return;
    }
    const uvec4 region = regions[w];
    for (uint i = gl_LocalInvocationIndex; i < region.z; i += 64u) {
        dst[region.y + i] = src[region.x + i];
    }
}

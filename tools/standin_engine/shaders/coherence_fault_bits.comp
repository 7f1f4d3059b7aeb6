// The coherence scenario's stand-in for shaders that reach guest memory
// without a page-table entry: each invocation sets the fault-buffer bit of
// one sparse page.
#version 450

layout(local_size_x = 4) in;

layout(std430, binding = 0) buffer fault_bits {
    uint fault_buffer[];
};

layout(push_constant) uniform Pages {
    uint pages[4];
};

void main() {
    const uint page = pages[gl_LocalInvocationID.x];
    atomicOr(fault_buffer[page / 32u], 1u << (page % 32u));
}

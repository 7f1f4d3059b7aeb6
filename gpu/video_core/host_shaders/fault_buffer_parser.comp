// Turns the set bits of the fault buffer, one per sparse page that a shader
// needed and found without a page-table entry, into a list of page addresses
// in a download slot, and clears them. One invocation per 32-bit word.
#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

layout(local_size_x = 64) in;

layout(constant_id = 0) const uint CACHING_PAGEBITS = 12;
// Slot capacity in 64-bit words, the count word included.
layout(constant_id = 1) const uint MAX_PAGE_FAULTS = 1024;

layout(std430, binding = 0) buffer input_buf {
    uint fault_buffer[];
};
// The slot as 32-bit words (the count is word 0) and as 64-bit entries.
layout(std430, binding = 1) buffer output_buf32 {
    uint download_buffer32[];
};
layout(std430, binding = 1) buffer output_buf {
    uint64_t download_buffer[];
};

void main() {
    const uint id = gl_GlobalInvocationID.x;
    uint word = fault_buffer[id];
    fault_buffer[id] = 0u;
    const uint base = id * 32u;
    while (word != 0u) {
        // The count keeps counting past the capacity.
        const uint index = atomicAdd(download_buffer32[0], 1u) + 1u;
        if (index >= MAX_PAGE_FAULTS) {
            return;
        }
        const uint bit = findLSB(word);
        word &= word - 1u;
        download_buffer[index] = uint64_t(base + bit) << CACHING_PAGEBITS;
    }
}

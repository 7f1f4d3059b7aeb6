// The coherence scenario's GPU write: word i of the bound range becomes
// seed ^ (i * 2654435761), which the scenario's model of guest memory
// computes the same way.
#version 450

layout(local_size_x = 64) in;

layout(std430, binding = 0) buffer written_range {
    uint words[];
};

layout(push_constant) uniform Parameters {
    uint seed;
    uint word_count;
};

void main() {
    const uint i = gl_GlobalInvocationID.x;
    if (i < word_count) {
        words[i] = seed ^ (i * 2654435761u);
    }
}

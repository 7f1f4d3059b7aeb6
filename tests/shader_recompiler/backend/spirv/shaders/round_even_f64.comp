#version 450
// The driver's own f64 roundEven, outside the recompiler: each value of the
// buffer is replaced by its rounding to the nearest even integer, for the
// value emitters' device test to judge whether the driver can check its own.

layout(local_size_x = 1) in;

layout(std430, binding = 0) buffer Values {
    double values[];
};

void main() {
    for (int i = 0; i < values.length(); ++i) {
        values[i] = roundEven(values[i]);
    }
}

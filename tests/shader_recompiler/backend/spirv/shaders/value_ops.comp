#version 450
// The GLSL side of the side-by-side check of the value emitters: for each
// invocation, the same operations on the same inputs, in the same output
// order as the emitted shader of emit_spirv_value_emitters_device_test.cpp.

layout(local_size_x = 256) in;

layout(std430, binding = 0) readonly buffer Inputs {
    uint words[];
} inputs;

layout(std430, binding = 1) writeonly buffer Outputs {
    uint words[];
} outputs;

const uint InputWords = 6;
const uint OutputWords = 52;

uint at;

void put(uint value) {
    outputs.words[at++] = value;
}

void put(float value) {
    put(floatBitsToUint(value));
}

void put(vec2 value) {
    put(value.x);
    put(value.y);
}

void put(vec4 value) {
    put(value.x);
    put(value.y);
    put(value.z);
    put(value.w);
}

void main() {
    const uint i = gl_GlobalInvocationID.x;
    const uint a = inputs.words[i * InputWords];
    const uint b = inputs.words[i * InputWords + 1];
    const uint c = inputs.words[i * InputWords + 2];
    const float fa = uintBitsToFloat(inputs.words[i * InputWords + 3]);
    const float fb = uintBitsToFloat(inputs.words[i * InputWords + 4]);
    const float fc = uintBitsToFloat(inputs.words[i * InputWords + 5]);
    const int offset = int(c & 15u);
    const int count = int((c >> 4) & 15u);
    at = i * OutputWords;

    const vec4 v = vec4(fa, fb, fc, fa * 0.5);
    put(packUnorm4x8(v));
    put(packSnorm4x8(v));
    put(unpackUnorm4x8(a));
    put(unpackSnorm4x8(a));
    put(packHalf2x16(v.xy));
    put(unpackHalf2x16(a));
    put(packUnorm2x16(v.xy));
    put(packSnorm2x16(v.xy));
    put(unpackUnorm2x16(a));
    put(unpackSnorm2x16(a));
    put(uint(findMSB(int(a))));
    put(uint(findMSB(a)));
    put(uint(findLSB(a)));
    int exponent;
    put(frexp(fa * 1000.0, exponent));
    put(uint(exponent));
    uint high, low;
    umulExtended(a, b, high, low);
    put(high);
    int signed_high, signed_low;
    imulExtended(int(a), int(b), signed_high, signed_low);
    put(uint(signed_high));
    uint carry;
    put(uaddCarry(a, b, carry));
    put(carry);
    put(bitfieldInsert(a, b, offset, count));
    put(uint(bitfieldExtract(int(a), offset, count)));
    put(bitfieldExtract(a, offset, count));
    put(uint(bitCount(a)));
    put(bitfieldReverse(a));
    put(roundEven(fa * 100.0));
    put(fract(fa * 10.0));
    put(floor(fa * 10.0));
    put(ceil(fa * 10.0));
    put(trunc(fa * 10.0));
    put(ldexp(fa, offset - 8));
    put(inversesqrt(abs(fa) + 1.0));
    put(sqrt(abs(fa)));
    put(sin(6.2831855 * fa));
    put(cos(6.2831855 * fa));
    put(fma(fa, fb, fc));
    put(clamp(fa, fb, fb + 1.0));
    put(exp2(fb));
    put(log2(abs(fa) + 1.0));
    put(pow(abs(fa) + 0.5, fb));
    put(uint(int(fa * 1000.0)));
    put(uint(abs(fa) * 1000.0));
    put(float(int(a)));
    put(float(a));
}

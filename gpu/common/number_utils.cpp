/*
 * Unpacks small floats and normalised integers into 32-bit floats. One template computes the
 * 11-bit and 10-bit floats arithmetically, while 16-bit halves go through tables built at compile
 * time, where one integer addition yields the result's bits. The normalised conversions scale the
 * integer by a constant. No state is kept between calls.
 */
#include "common/number_utils.h"

#include <array>
#include <bit>

namespace NumberUtils {
namespace {

// An unsigned small float with a 5-bit exponent of bias 15 and no sign.
template <int MantissaBits>
float UnsignedSmallFloatToF32(u16 value) {
    constexpr u32 MantissaMask = (1u << MantissaBits) - 1;
    // 0x3E0 as an 11-bit float has exponent 15 and mantissa 32, giving (1 + 32/64) x 1 = 1.5.
    const u32 exponent = (value >> MantissaBits) & 0x1F;
    const u32 mantissa = value & MantissaMask;
    if (exponent == 0) {
        // Subnormal: m * 2^(-14 - MantissaBits).
        constexpr float SubnormalScale = 1.0f / static_cast<float>(1u << (14 + MantissaBits));
        return mantissa == 0 ? 0.0f : static_cast<float>(mantissa) * SubnormalScale;
    }
    if (exponent == 31) {
        // Infinity or a NaN that keeps the mantissa in its lowest bits.
        return std::bit_cast<float>(0x7F800000u | mantissa);
    }
    constexpr float MantissaScale = 1.0f / static_cast<float>(1u << MantissaBits);
    // The exponent is 1 to 30 here, so the shifts stay within 0 to 15 and both forms are exact
    // powers of two.
    const float power = exponent >= 15 ? static_cast<float>(1u << (exponent - 15))
                                       : 1.0f / static_cast<float>(1u << (15 - exponent));
    return (1.0f + static_cast<float>(mantissa) * MantissaScale) * power;
}

// The three tables of the classic half-to-float method: the result's bits are
// mantissa[offset[e] + m] + exponent[e], with e the sign and exponent bits.
struct HalfTables {
    // Entries below 1024 are whole results for zero and subnormals; the rest hold normal mantissas
    // with the exponent's bias correction.
    std::array<u32, 2048> mantissa{};
    std::array<u32, 64> exponent{};
    std::array<u16, 64> offset{};
};

constexpr u32 NormaliseSubnormalMantissa(u32 m) {
    u32 e = 0;
    m <<= 13;
    // m must not be zero, or the loop would not end. For m = 1 it shifts 10 times, so the exponent
    // field ends at 113 - 10 = 103, which is 2^-24. Until 0x38800000 is added, e is wrapped below
    // zero.
    while ((m & 0x00800000u) == 0) {
        e -= 0x00800000u;
        m <<= 1;
    }
    m &= ~0x00800000u;
    e += 0x38800000u;
    return m | e;
}

constexpr HalfTables MakeHalfTables() {
    HalfTables t;
    t.mantissa[0] = 0;
    for (u32 i = 1; i < 1024; ++i) {
        t.mantissa[i] = NormaliseSubnormalMantissa(i);
    }
    for (u32 i = 1024; i < 2048; ++i) {
        // 0x38000000 adds 112 to the exponent field, the difference between the biases 127 and 15.
        t.mantissa[i] = 0x38000000u + ((i - 1024) << 13);
    }
    t.exponent[0] = 0;
    for (u32 i = 1; i < 31; ++i) {
        t.exponent[i] = i << 23;
    }
    // Added to 0x38000000 this gives 0x7F800000, the all-ones exponent of infinity and NaN.
    t.exponent[31] = 0x47800000u;
    t.exponent[32] = 0x80000000u;
    for (u32 i = 33; i < 63; ++i) {
        t.exponent[i] = 0x80000000u + ((i - 32) << 23);
    }
    t.exponent[63] = 0xC7800000u;
    for (u32 i = 0; i < 64; ++i) {
        t.offset[i] = (i == 0 || i == 32) ? 0 : 1024;
    }
    return t;
}

constexpr HalfTables Half = MakeHalfTables();

} // namespace

float Uf11ToF32(u16 value) {
    return UnsignedSmallFloatToF32<6>(value);
}

float Uf10ToF32(u16 value) {
    return UnsignedSmallFloatToF32<5>(value);
}

float Uf16ToF32(u16 value) {
    const u32 high = value >> 10;
    // For 0x3C00, which is 1.0, high is 15 and the sum is 0x38000000 + 0x07800000 = 0x3F800000.
    return std::bit_cast<float>(Half.mantissa[Half.offset[high] + (value & 0x3FF)] +
                                Half.exponent[high]);
}

float U2ToUnorm(u8 value) {
    return static_cast<float>(value) * (1.0f / 3.0f);
}
float S2ToSnorm(s8 value) {
    // The scale 1/(2^1 - 1) is 1, so -2 stays -2.
    return static_cast<float>(value);
}
float U4ToUnorm(u8 value) {
    return static_cast<float>(value) * (1.0f / 15.0f);
}
float S4ToSnorm(s8 value) {
    // The code must arrive sign-extended: 0xF has to be passed as -1, since 15 would give about
    // 2.14.
    return static_cast<float>(value) * (1.0f / 7.0f);
}
float U5ToUnorm(u8 value) {
    return static_cast<float>(value) * (1.0f / 31.0f);
}
float S5ToSnorm(s8 value) {
    return static_cast<float>(value) * (1.0f / 15.0f);
}
float U6ToUnorm(u8 value) {
    return static_cast<float>(value) * (1.0f / 63.0f);
}
float S6ToSnorm(s8 value) {
    return static_cast<float>(value) * (1.0f / 31.0f);
}
float U8ToUnorm(u8 value) {
    return static_cast<float>(value) * (1.0f / 255.0f);
}
float S8ToSnorm(s8 value) {
    return static_cast<float>(value) * (1.0f / 127.0f);
}
float U10ToUnorm(u16 value) {
    return static_cast<float>(value) * (1.0f / 1023.0f);
}
float S10ToSnorm(s16 value) {
    return static_cast<float>(value) * (1.0f / 511.0f);
}
float U16ToUnorm(u16 value) {
    return static_cast<float>(value) * (1.0f / 65535.0f);
}
float S16ToSnorm(s16 value) {
    // -32768 gives about -1.00003.
    return static_cast<float>(value) * (1.0f / 32767.0f);
}

} // namespace NumberUtils

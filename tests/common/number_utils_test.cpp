/*
 * Compares conversions from small number formats to float with independent references: the CPU's
 * F16C instruction for halves, an ldexp version for the 11-bit and 10-bit floats, and fixed values
 * for the normalised integers. Many checks compare bit patterns, because == on floats finds a NaN
 * unequal to itself and -0 equal to +0.
 */
#include <bit>
#include <cmath>
#include <limits>

#include <immintrin.h>

#include <gtest/gtest.h>

#include "common/number_utils.h"

namespace {

using namespace NumberUtils;

TEST(NumberUtils, HalfAgreesWithF16cOnEveryInput) {
    if (!__builtin_cpu_supports("f16c")) {
        GTEST_SKIP() << "CPU without F16C";
    }
    // The counter is wider than 16 bits, since a u16 would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (u32 v = 0; v <= 0xFFFF; ++v) {
        const u32 ours = std::bit_cast<u32>(Uf16ToF32(static_cast<u16>(v)));
        const u32 cpu = std::bit_cast<u32>(_cvtsh_ss(static_cast<unsigned short>(v)));
        if (std::isnan(std::bit_cast<float>(cpu))) {
            // The CPU quiets signalling NaNs; the payload and sign must still agree.
            constexpr u32 QuietBit = 0x00400000;
            // For 0x7C01 the CPU gives 0x7FC02000. A result of 0x7F802000 passes too, because the
            // quiet bit is set before comparing.
            EXPECT_TRUE(std::isnan(std::bit_cast<float>(ours))) << std::hex << v;
            EXPECT_EQ(ours | QuietBit, cpu) << std::hex << v;
        } else {
            EXPECT_EQ(ours, cpu) << std::hex << v;
        }
    }
}

// An independent reading of the unsigned small floats: ldexp on the fields.
float SmallFloatOracle(u32 value, int mantissa_bits) {
    const u32 exponent = (value >> mantissa_bits) & 0x1F;
    const u32 mantissa = value & ((1u << mantissa_bits) - 1);
    // Infinity when the mantissa is zero, otherwise a NaN with the mantissa unshifted in the low
    // bits.
    if (exponent == 31) {
        return std::bit_cast<float>(0x7F800000u | mantissa);
    }
    // Denormals have no implicit leading one: with 6 mantissa bits, the value 1 is 2^(-14 - 6) =
    // 2^-20.
    if (exponent == 0) {
        return std::ldexp(static_cast<float>(mantissa), -14 - mantissa_bits);
    }
    // Adds the implicit one above the mantissa. 0x3C0 has exponent 15 and mantissa 0, so it gives
    // 64 x 2^(15 - 15 - 6) = 1.
    return std::ldexp(static_cast<float>(mantissa + (1u << mantissa_bits)),
                      static_cast<int>(exponent) - 15 - mantissa_bits);
}

TEST(NumberUtils, SmallFloatsMatchOracleOnEveryInput) {
    // Runs past both formats' ranges. The oracle gets masked values, so the converters must ignore
    // the extra high bits.
    for (u32 v = 0; v < 4096; ++v) {
        EXPECT_EQ(std::bit_cast<u32>(Uf11ToF32(static_cast<u16>(v))),
                  std::bit_cast<u32>(SmallFloatOracle(v & 0x7FF, 6)))
            << std::hex << v;
        EXPECT_EQ(std::bit_cast<u32>(Uf10ToF32(static_cast<u16>(v))),
                  std::bit_cast<u32>(SmallFloatOracle(v & 0x3FF, 5)))
            << std::hex << v;
    }
}

TEST(NumberUtils, SmallFloatEdges) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(Uf11ToF32(0x7C0), inf);
    EXPECT_EQ(Uf11ToF32(0x3C0), 1.0f);
    EXPECT_EQ(Uf11ToF32(0x001), std::ldexp(1.0f, -20));
    EXPECT_EQ(std::bit_cast<u32>(Uf11ToF32(0x800)), 0u);
    EXPECT_EQ(std::bit_cast<u32>(Uf11ToF32(0x7C5)), 0x7F800005u); // payload not shifted
    // Exponent 30 and mantissa 63 give (64 + 63) x 2^(30 - 15 - 6) = 127 x 512 = 65024.
    EXPECT_EQ(Uf11ToF32(0x7BF), 65024.0f);                        // largest finite
    EXPECT_EQ(Uf10ToF32(0x3E0), inf);
    EXPECT_EQ(Uf10ToF32(0x1E0), 1.0f);
    EXPECT_EQ(Uf10ToF32(0x001), std::ldexp(1.0f, -19));
    EXPECT_EQ(Uf16ToF32(0x3C00), 1.0f);
    EXPECT_EQ(std::bit_cast<u32>(Uf16ToF32(0x8000)), 0x80000000u);
    EXPECT_EQ(Uf16ToF32(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(Uf16ToF32(0x7C00), inf);
    EXPECT_EQ(Uf16ToF32(0xFC00), -inf);
}

TEST(NumberUtils, NormalisedEdges) {
    struct Case {
        float actual;
        float expected;
    };
    // Expected values multiply by the reciprocal, because the comparison is exact and a division
    // may round differently.
    const Case cases[] = {
        {U2ToUnorm(3), 1.0f},
        {S2ToSnorm(-2), -2.0f},
        {S2ToSnorm(1), 1.0f},
        {U4ToUnorm(15), 1.0f},
        {U4ToUnorm(0xFF), 255.0f * (1.0f / 15.0f)}, // high bits are not masked
        {S4ToSnorm(-8), -8.0f * (1.0f / 7.0f)},
        {U5ToUnorm(31), 1.0f},
        {S5ToSnorm(-16), -16.0f * (1.0f / 15.0f)},
        {U6ToUnorm(63), 1.0f},
        {S6ToSnorm(31), 1.0f},
        {U8ToUnorm(0), 0.0f},
        {U8ToUnorm(255), 1.0f},
        {S8ToSnorm(127), 1.0f},
        {S8ToSnorm(-128), -128.0f * (1.0f / 127.0f)},
        {U10ToUnorm(1023), 1.0f},
        {S10ToSnorm(-512), -512.0f * (1.0f / 511.0f)},
        {U16ToUnorm(65535), 1.0f},
        {S16ToSnorm(32767), 1.0f},
        {S16ToSnorm(-32768), -1.000030517578125f},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
    }
    // The signed minimum is not clamped: -128 / 127 is about -1.008, so results can lie below -1.
    EXPECT_LT(S8ToSnorm(-128), -1.0f);
}

} // namespace

// Fp64 lowering: the narrowing and widening bit manipulation run on the IR
// evaluator against the host's IEEE conversions (truncation through
// FE_TOWARDZERO), round trips, and the opcode rewrites.
#include <bit>
#include <cfenv>
#include <cmath>
#include <limits>
#include <random>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/ir/ir_fixture.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::IR {
namespace {

using ZyrnTest::WaveEvaluator;
using ZyrnTest::WaveInput;

// Emits conversions and arithmetic on doubles into one block, lowers the block once and compares
// the registers it leaves with values worked out on the host. Each case gets its own vector
// register, or a pair where the result is a double, so one run covers a whole table. A test
// therefore emits everything first, calls Lower() once, and then reads the registers back with the
// same index arithmetic it used to emit them.
constexpr u32 QuietNan32 = 0x7FC00000;

// What a double narrows to: the mantissa truncated, magnitudes from 2^128
// infinite, below the smallest normal single zero, NaN a NaN.
u32 HostNarrow(double value) {
    if (std::isnan(value)) {
        return QuietNan32;
    }
    const double magnitude = std::fabs(value);
    // Has to be settled before the cast below: rounding toward zero turns an overflow into
    // FLT_MAX, so 2^128 would come out as 0x7F7FFFFF and not as infinity.
    if (magnitude >= 0x1p128) {
        return std::bit_cast<u32>(
            std::copysign(std::numeric_limits<f32>::infinity(), static_cast<f32>(value)));
    }
    // The host would produce a single subnormal here. The sign survives the flush, so -2^-140
    // becomes 0x80000000.
    if (magnitude < 0x1p-126) {
        return std::bit_cast<u32>(std::copysign(0.0f, static_cast<f32>(value)));
    }
    const int mode = std::fegetround();
    std::fesetround(FE_TOWARDZERO);
    // Volatile keeps the compiler from folding the conversion at build time or moving it out from
    // between the two rounding mode changes, where it would round to nearest.
    const volatile double source = value;
    const volatile f32 narrowed = static_cast<f32>(source);
    // Restored at once, since the mode belongs to the thread and would affect all later
    // floating-point work in the test.
    std::fesetround(mode);
    const f32 result = narrowed;
    return std::bit_cast<u32>(result);
}

class LowerFp64Test : public IrFixture {
protected:
    LowerFp64Test() {
        block = NewProgramBlock();
        program.blocks = {block};
        program.post_order_blocks = {block};
        ir = IREmitter{*block};
    }
    // Rewrites the block in place and then runs it with an empty input, so all instructions have
    // to be emitted before the call.
    WaveEvaluator Lower() {
        Optimization::LowerFp64ToFp32(program);
        WaveEvaluator evaluator{WaveInput{}};
        evaluator.Run(block);
        return evaluator;
    }
    static u32 Register(const WaveEvaluator& evaluator, u32 index) {
        return evaluator.Lanes()[0].vgpr[index].value_or(0xDEADBEEF);
    }
    // v[index] = the narrowing of the double `bits`.
    void Narrow(u64 bits, u32 index) {
        // The low word is component 0 and the high word component 1: 1.0 is 0x3FF0000000000000 and
        // goes in as 0 and 0x3FF00000. Passing words keeps NaN payloads and subnormals exact.
        const Value words = ir.CompositeConstruct(ir.Imm32(static_cast<u32>(bits)),
                                                  ir.Imm32(static_cast<u32>(bits >> 32)));
        const F32 single{ir.FPConvert(32, ir.PackDouble2x32(words))};
        ir.SetVectorReg(static_cast<VectorReg>(index), single);
    }
    // v[index], v[index + 1] = the widening of the single `bits`.
    void Widen(u32 bits, u32 index) {
        const F64 wide{ir.FPConvert(64, ir.Imm32(std::bit_cast<f32>(bits)))};
        const Value words = ir.UnpackDouble2x32(wide);
        ir.SetVectorReg(static_cast<VectorReg>(index), U32{ir.CompositeExtract(words, 0)});
        ir.SetVectorReg(static_cast<VectorReg>(index + 1), U32{ir.CompositeExtract(words, 1)});
    }

    Block* block{};
    Program program;
    IREmitter ir;
};

TEST_F(LowerFp64Test, NarrowingTableMatchesTheHost) {
    std::vector<u64> table{
        std::bit_cast<u64>(1.0),
        std::bit_cast<u64>(-2.5),
        std::bit_cast<u64>(-0.0),
        std::bit_cast<u64>(0.0),
        std::bit_cast<u64>(std::numeric_limits<double>::infinity()),
        std::bit_cast<u64>(-std::numeric_limits<double>::infinity()),
        0x7FF8000000000000,          // quiet NaN
        0x7FF0000000000001,          // payload only in the dropped bits
        0xFFF0000020000000,          // payload in the kept bits
        std::bit_cast<u64>(0x1p128), // first magnitude past binary32
        std::bit_cast<u64>(-0x1p200),
        std::bit_cast<u64>(0x1.fffffffffffffp127),              // just below: FLT_MAX
        std::bit_cast<u64>(0x1p-126),                           // smallest normal single
        std::bit_cast<u64>(0x1.fffffp-127),                     // just below it
        std::bit_cast<u64>(-0x1p-140),                          // single subnormal range
        0x0000000000000001,                                     // double subnormal
        std::bit_cast<u64>(std::nextafter(1.0 + 0x1p-23, 0.0)), // truncated to 1.0
        std::bit_cast<u64>(3.141592653589793),
    };
    // A fixed seed makes a failure repeatable. The exponents run past -126 and 128 on purpose, so
    // the random values also reach the flush to zero and the overflow to infinity.
    std::mt19937_64 random{7};
    std::uniform_real_distribution<double> exponents{-140.0, 140.0};
    // With the 18 entries above this makes 198 values, one register each, v0 to v197.
    for (int i = 0; i < 180; ++i) {
        const double magnitude = std::exp2(exponents(random)) * (1.0 + (random() % 1000) / 1000.0);
        table.push_back(std::bit_cast<u64>(i % 2 == 0 ? magnitude : -magnitude));
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        Narrow(table[i], static_cast<u32>(i));
    }
    const WaveEvaluator evaluator = Lower();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double value = std::bit_cast<double>(table[i]);
        const u32 got = Register(evaluator, static_cast<u32>(i));
        // A NaN has to stay a NaN with its sign, but its payload is left open. For
        // 0x7FF0000000000001 plain truncation would drop the payload and leave 0x7F800000, an
        // infinity.
        if (std::isnan(value)) {
            EXPECT_TRUE(std::isnan(std::bit_cast<f32>(got))) << std::hex << table[i];
            EXPECT_EQ(got >> 31, table[i] >> 63);
        } else {
            // Compares bits, not values, so that a zero of the wrong sign fails.
            EXPECT_EQ(got, HostNarrow(value)) << std::hex << table[i] << " " << value;
        }
    }
}

TEST_F(LowerFp64Test, WideningAndRoundTrips) {
    struct Case {
        u32 single;
        u64 expected;
    };
    // A single's mantissa moves up by 52 - 23 = 29 bits, hence the shifts in the NaN and subnormal
    // rows.
    const Case cases[] = {
        {std::bit_cast<u32>(1.0f), 0x3FF0000000000000},
        {std::bit_cast<u32>(-0.0f), 0x8000000000000000},
        {std::bit_cast<u32>(-2.5f), std::bit_cast<u64>(-2.5)},
        {0x7F800000, 0x7FF0000000000000},
        {QuietNan32 | 5, 0x7FF8000000000000 | u64{5} << 29},
        // A zero exponent stays zero: single subnormals keep their bits,
        // which a double reads as a far smaller subnormal.
        {0x00000003, u64{3} << 29},
    };
    // Each double takes two registers, so the six cases fill v0 to v11 and leave reg at 12 for the
    // loop below.
    u32 reg = 0;
    for (const Case& c : cases) {
        Widen(c.single, reg);
        reg += 2;
    }
    // Normal singles come back unchanged.
    std::mt19937 random{11};
    std::vector<u32> normals;
    for (int i = 0; i < 50; ++i) {
        u32 bits = static_cast<u32>(random());
        // Gives 1 to 254, leaving out exponent 0 (zeros and subnormals) and 255 (infinities and
        // NaNs), which do not come back unchanged or are covered above. The mask below keeps the
        // random sign and mantissa.
        const u32 exponent = 1 + bits % 254;
        bits = (bits & 0x807FFFFF) | exponent << 23;
        normals.push_back(bits);
        Widen(bits, reg + 2 * i);
        const Value words =
            ir.UnpackDouble2x32(F64{ir.FPConvert(64, ir.Imm32(std::bit_cast<f32>(bits)))});
        // The widened pairs fill v12 to v111, and these round trips follow from v112 to v161.
        ir.SetVectorReg(static_cast<VectorReg>(reg + 100 + i),
                        F32{ir.FPConvert(32, ir.PackDouble2x32(words))});
    }
    const WaveEvaluator evaluator = Lower();
    // Starts over and walks the registers in the order they were emitted; the two layouts have to
    // change together.
    reg = 0;
    for (const Case& c : cases) {
        const u64 got = Register(evaluator, reg) | u64{Register(evaluator, reg + 1)} << 32;
        EXPECT_EQ(got, c.expected) << std::hex << c.single;
        reg += 2;
    }
    for (std::size_t i = 0; i < normals.size(); ++i) {
        const u64 got = Register(evaluator, reg + 2 * static_cast<u32>(i)) |
                        u64{Register(evaluator, reg + 2 * static_cast<u32>(i) + 1)} << 32;
        // Widening a normal single is exact, so the host's double must match in every bit.
        EXPECT_EQ(got, std::bit_cast<u64>(static_cast<double>(std::bit_cast<f32>(normals[i]))));
        EXPECT_EQ(Register(evaluator, reg + 100 + static_cast<u32>(i)), normals[i]);
    }
}

TEST_F(LowerFp64Test, DoubleOperationsBecomeSingleOnes) {
    // ((double)a * 2.0 + b) as single arithmetic, the immediate narrowed.
    const F32 a = ir.Imm32(1.5f);
    const F32 b = ir.Imm32(-0.25f);
    const F64 wide_a{ir.FPConvert(64, a)};
    const F64 product{ir.FPMul(wide_a, ir.Imm64(2.0))};
    const F64 sum{ir.FPAdd(product, F64{ir.FPConvert(64, b)})};
    const U1 less = ir.FPLessThan(sum, ir.Imm64(3.0));
    ir.SetVectorReg(VectorReg{0}, F32{ir.FPConvert(32, sum)});
    ir.SetVectorReg(VectorReg{1}, ir.BitCast<U32>(less));
    // Conversion to an integer drops the fraction: 2.75 gives 2, where rounding to nearest would
    // give 3.
    ir.SetVectorReg(VectorReg{2}, ir.ConvertFToS(32, sum));
    const WaveEvaluator evaluator = Lower();
    // Checks arguments as well as results, since a 64-bit immediate appears as an argument and not
    // as an instruction.
    for (const Inst& inst : block->Instructions()) {
        for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
            EXPECT_NE(inst.Arg(i).Type(), Type::F64) << fmt::format("{}", inst.GetOpcode());
        }
        EXPECT_NE(inst.Type(), Type::F64) << fmt::format("{}", inst.GetOpcode());
    }
    EXPECT_EQ(Register(evaluator, 0), std::bit_cast<u32>(2.75f));
    EXPECT_EQ(Register(evaluator, 1), 1u);
    EXPECT_EQ(Register(evaluator, 2), 2u);
}

} // namespace
} // namespace Shader::IR

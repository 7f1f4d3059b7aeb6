// Operand access, checked by value: each operand is read (or a value written)
// through the translator, the IR is run by the evaluator, and the resulting
// register bits are compared with the ISA's.
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/stderr_capture.h"
#include "translator_fixture.h"

namespace ZyrnTest {
namespace {

using Shader::Gcn::InstOperand;
using Shader::Gcn::NumberConversion;
using Shader::Gcn::ScalarRegister;
using Shader::Gcn::VectorRegister;
using F = Shader::Gcn::OperandField;
namespace IR = Shader::IR;

// Register contents every case starts from.
constexpr u32 S4 = 0x80000001;
// As the high word of the pair that starts at s4, this value also shows 64-bit negation: bit 63 is
// bit 31 here, so the word becomes 0xBF800000 while S4 stays as it was.
constexpr u32 S5 = 0x3F800000; // 1.0
// Both halves have bit 15 set, so a zero-extending read of the low half (0x0000C000) can be told
// from a sign-extending one (0xFFFFC000).
constexpr u32 V4 = 0xBC00C000; // halves -2.0 (low) and -1.0 (high)
constexpr u32 V5 = 0x40000000; // 2.0
constexpr u32 VccLo = 0x12345678;
constexpr u32 VccHi = 0x9ABCDEF0;
constexpr u32 M0 = 0x0000ABCD;
// The count lies above 32 on purpose of coverage: EXEC then reads as 0xFFFFFFFF in its low word
// and 0x000000FF in its high word, so swapped or repeated words would show.
constexpr u32 ExecLanes = 40;  // lanes 0-39 have EXEC set
// This pair must stay clear of v4 and v5, which SetUpRegisters fills; an overlap would let a
// seeded value pass for a result.
constexpr u32 ResultVgpr = 20; // low word, high word in the next

// The result is widened to 64 bits with a zero upper word, the same shape ResultOf gives a
// one-register read.
u64 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}
u64 Bits64(f64 value) {
    return std::bit_cast<u64>(value);
}
// Both words must fit in 32 bits. A low word with higher bits set would be ORed into the high
// word.
u64 Pair(u64 low, u64 high) {
    return low | high << 32;
}

// Lane n gets n as its local invocation id. SetUpRegisters compares that id with ExecLanes, so
// each run of a program that it prepared needs this input.
WaveInput LaneIds() {
    WaveInput input;
    input.system_values[{IR::Attribute::LocalInvocationId, 0}] = LaneSequence(0);
    return input;
}

// This emits IR rather than setting state directly, so it has to be called before the operation
// under test for the seeded values to be visible to it.
void SetUpRegisters(Shader::Gcn::Translator& t) {
    IR::IREmitter& ir = t.ir;
    ir.SetScalarReg(ScalarRegister(4), ir.Imm32(S4));
    ir.SetScalarReg(ScalarRegister(5), ir.Imm32(S5));
    ir.SetVectorReg(VectorRegister(4), ir.Imm32(V4));
    ir.SetVectorReg(VectorRegister(5), ir.Imm32(V5));
    ir.SetVccLo(ir.Imm32(VccLo));
    ir.SetVccHi(ir.Imm32(VccHi));
    ir.SetM0(ir.Imm32(M0));
    ir.SetScc(ir.Imm1(true));
    // EXEC is one boolean per lane in the IR. Comparing the lane's id with 40 gives true for lanes
    // 0 to 39 and false above, which a scalar read then sees as a 64-bit mask.
    ir.SetExec(ir.ILessThan(ir.GetAttributeU32(IR::Attribute::LocalInvocationId),
                            ir.Imm32(ExecLanes), false));
}

// Lane 0's value of the result registers; every lane must agree.
u64 ResultOf(const WaveEvaluator& wave, bool wide) {
    // An unwritten register is reported and then counts as 0, so the check goes on to the other
    // lanes instead of reading an empty optional.
    const auto word = [&](u32 lane, u32 reg) -> u64 {
        const std::optional<u32> value = wave.Lanes()[lane].vgpr[reg];
        EXPECT_TRUE(value.has_value()) << "v" << reg << " of lane " << lane;
        return value.value_or(0);
    };
    // The second register is touched only for wide results, because narrow forms leave it
    // unwritten and reading it would fail the presence check.
    const auto value = [&](u32 lane) {
        return wide ? Pair(word(lane, ResultVgpr), word(lane, ResultVgpr + 1))
                    : word(lane, ResultVgpr);
    };
    // Comparing each lane with lane 0 matters most for the EXEC reads: they must give the whole
    // mask in every lane, not the lane's own bit.
    for (u32 lane = 1; lane < WaveLanes; ++lane) {
        EXPECT_EQ(value(lane), value(0)) << "lane " << lane;
    }
    return value(0);
}

// The trace messages print a form as its ordinal, counted from 0, so "form 5" is Mix. Inserting a
// form in the middle shifts those numbers.
enum class Form { U32, F32, U16, S16, F16, Mix, U64, F64, PkU, PkS, PkF };

// Reads `operand` in `form` and returns its bits (pairs: low | high << 32).
u64 ReadSource(Form form, const InstOperand& operand) {
    // Each read builds its own program, so no case can see registers or IR left by an earlier one.
    TranslatorHarness h;
    Shader::Gcn::Translator& t = h.MakeTranslator();
    SetUpRegisters(t);
    IR::IREmitter& ir = t.ir;
    // A float is stored without conversion, so the register holds its bit pattern. When `high` is
    // left out, the next register stays unwritten and ResultOf must be called with `wide` false.
    const auto store = [&](const IR::U32F32& low, std::optional<IR::U32F32> high = {}) {
        ir.SetVectorReg(VectorRegister(ResultVgpr), low);
        if (high) {
            ir.SetVectorReg(VectorRegister(ResultVgpr + 1), *high);
        }
    };
    const auto store_pair = [&](const auto& pair) { store(pair.first, pair.second); };
    // Component 0 of the unpacked vector is the low word and goes to the lower register, matching
    // the order Pair expects.
    const auto store_words = [&](const IR::Value& words) {
        store(IR::U32{ir.CompositeExtract(words, 0)}, IR::U32{ir.CompositeExtract(words, 1)});
    };
    switch (form) {
    case Form::U32:
        store(t.GetSrc<IR::U32>(operand));
        break;
    case Form::F32:
        store(t.GetSrc<IR::F32>(operand));
        break;
    // The boolean template argument selects sign extension: the low half of V4 reads as 0x0000C000
    // with false and 0xFFFFC000 with true.
    case Form::U16:
        store(t.GetSrc16<IR::U32, false>(operand));
        break;
    case Form::S16:
        store(t.GetSrc16<IR::U32, true>(operand));
        break;
    // The half is widened to a 32-bit float, so 0xC000 arrives as the bits of -2.0f rather than as
    // a 16-bit pattern.
    case Form::F16:
        store(t.GetSrc16<IR::F32>(operand));
        break;
    // op_sel_hi decides between a full 32-bit float and a half, and op_sel then picks the half.
    // With op_sel_hi clear, v5 is read whole as 2.0.
    case Form::Mix:
        store(t.GetSrcMix(operand));
        break;
    case Form::U64:
        // Result registers are 32 bits wide, so 64-bit values are split here. The unpack copies
        // bits only, which keeps integer constants read as doubles exact.
        store_words(ir.UnpackUint2x32(t.GetSrc64<IR::U64>(operand)));
        break;
    case Form::F64:
        store_words(ir.UnpackDouble2x32(t.GetSrc64<IR::F64>(operand)));
        break;
    case Form::PkU:
        store_pair(t.GetSrcPk<IR::U32, false>(operand));
        break;
    case Form::PkS:
        store_pair(t.GetSrcPk<IR::U32, true>(operand));
        break;
    case Form::PkF:
        store_pair(t.GetSrcPk<IR::F32>(operand));
        break;
    }
    // Every form that stores two registers has to be listed. A pair form left out would lose its
    // high word in the comparison, and a narrow form added would make ResultOf report an unwritten
    // register.
    const bool wide = form == Form::U64 || form == Form::F64 || form == Form::PkU ||
                      form == Form::PkS || form == Form::PkF;
    return ResultOf(h.Run(LaneIds()), wide);
}

InstOperand Sgpr(u32 reg) {
    return {.field = F::Sgpr, .code = reg};
}
InstOperand Vgpr(u32 reg) {
    return {.field = F::Vgpr, .code = reg};
}
// Any operand that is not a register, by its field; the code is the
// operand's own code unless given.
InstOperand Field(F field, std::optional<u32> code = {}) {
    // The field's own number serves as the code, for example 124 for M0. Inline integers and
    // literals need an explicit code because one field covers many values: 129 means 1, 192 means
    // 64, 193 means -1 and 208 means -16.
    return {.field = field, .code = code.value_or(static_cast<u32>(field))};
}
template <typename Change>
InstOperand With(InstOperand operand, Change change) {
    // The operand was taken by value, so the change stays in this copy and calls can be nested
    // around Output or Field without side effects.
    change(operand);
    return operand;
}
const auto Abs = [](InstOperand& o) { o.abs = true; };
const auto Neg = [](InstOperand& o) { o.neg = true; };
const auto AbsNeg = [](InstOperand& o) { o.abs = o.neg = true; };
// The meaning depends on the form. A packed read negates the high result only, while a
// mixed-precision read takes the absolute value.
const auto NegHi = [](InstOperand& o) { o.neg_hi = true; };
const auto OpSel = [](InstOperand& o) { o.op_sel = true; };
const auto OpSelHi = [](InstOperand& o) { o.op_sel_hi = true; };

// One-register forms are compared as 64-bit values too, so their expected value must leave the
// upper 32 bits zero.
struct SourceCase {
    Form form;
    InstOperand operand;
    u64 expected;
};

// On plain integer reads, abs and neg act on the sign bit and not on the number: 0x80000001
// becomes 0x00000001 under either, where arithmetic negation would give 0x7FFFFFFF. Sixteen-bit
// reads extend first, so abs turns 0xFFFFC000 into 0x7FFFC000. Packed signed reads do negate
// arithmetically: 0xFFFFC000, which is -16384, becomes 0x00004000.
TEST(GcnOperandAccess, SourcesReadTheIsaValueOfEveryFieldAndForm) {
    // A double read puts a 32-bit literal in the high word, so 0x3FF00000 means 1.0. The 64-bit
    // integer read of the same literal leaves it in the low word, and the table holds both cases.
    const f64 literal_double = std::bit_cast<f64>(u64{0x3FF00000} << 32);
    // Constants are not cut to 16 bits: a 16-bit read of inline 1.0 yields the full 0x3F800000.
    // For packed reads, a set op_sel or op_sel_hi selects a constant's empty upper half, so
    // literal 7 with op_sel alone gives 0 low and 7 high.
    const std::vector<SourceCase> cases = {
        // 32-bit integer reads: registers, state, constants; abs before neg.
        {Form::U32, Sgpr(4), S4},
        {Form::U32, With(Sgpr(4), Abs), 0x00000001},
        {Form::U32, With(Sgpr(4), Neg), 0x00000001},
        {Form::U32, With(Sgpr(4), AbsNeg), 0x80000001},
        {Form::U32, Vgpr(5), V5},
        {Form::U32, Field(F::VccLo), VccLo},
        {Form::U32, Field(F::VccHi), VccHi},
        {Form::U32, Field(F::M0), M0},
        {Form::U32, Field(F::ExecLo), 0xFFFFFFFF},
        {Form::U32, Field(F::ExecHi), 0x000000FF},
        {Form::U32, Field(F::Scc), 1},
        {Form::U32, Field(F::InlineZero), 0},
        {Form::U32, Field(F::InlineIntPos, 129), 1},
        {Form::U32, Field(F::InlineIntPos, 192), 64},
        {Form::U32, Field(F::InlineIntNeg, 193), 0xFFFFFFFF},
        {Form::U32, Field(F::InlineIntNeg, 208), 0xFFFFFFF0},
        {Form::U32, Field(F::InlineHalf), 0x3F000000},
        {Form::U32, Field(F::InlineNegHalf), 0xBF000000},
        {Form::U32, Field(F::InlineOne), 0x3F800000},
        {Form::U32, Field(F::InlineNegOne), 0xBF800000},
        {Form::U32, Field(F::InlineTwo), 0x40000000},
        {Form::U32, Field(F::InlineNegTwo), 0xC0000000},
        {Form::U32, Field(F::InlineFour), 0x40800000},
        {Form::U32, Field(F::InlineNegFour), 0xC0800000},
        {Form::U32, Field(F::InlineInvTwoPi), 0x3E22F983},
        {Form::U32, Field(F::Literal, 0xDEADBEEF), 0xDEADBEEF},
        // 32-bit float reads: integer constants keep their bits.
        {Form::F32, Field(F::InlineIntPos, 129), 0x00000001},
        {Form::F32, Field(F::InlineHalf), Bits(0.5f)},
        {Form::F32, Field(F::InlineInvTwoPi), Bits(0.15915494f)},
        {Form::F32, With(Sgpr(5), Neg), Bits(-1.0f)},
        {Form::F32, With(Field(F::InlineNegTwo), AbsNeg), Bits(-2.0f)},
        {Form::F32, With(Field(F::VccLo), Abs), VccLo},
        {Form::F32, Field(F::ExecHi), 0x000000FF},
        // One 16-bit half.
        {Form::U16, Vgpr(4), 0xC000},
        {Form::U16, With(Vgpr(4), OpSel), 0xBC00},
        {Form::S16, Vgpr(4), 0xFFFFC000},
        {Form::S16, With(Vgpr(4), OpSel), 0xFFFFBC00},
        {Form::S16, With(Vgpr(4), Abs), 0x7FFFC000},
        {Form::U16, With(Field(F::VccLo), OpSel), 0x1234},
        {Form::U16, With(Sgpr(4), OpSel), 0x8000},
        {Form::F16, Vgpr(4), Bits(-2.0f)},
        {Form::F16, With(Vgpr(4), [](InstOperand& o) { o.op_sel = o.neg = true; }), Bits(1.0f)},
        {Form::U16, Field(F::InlineOne), 0x3F800000},
        {Form::F16, Field(F::InlineIntPos, 130), 0x00000002},
        {Form::U16, Field(F::Sdwa), 0},
        {Form::F16, With(Field(F::Dpp), Neg), Bits(-0.0f)},
        // Mixed precision: neg_hi is the absolute value, abs is ignored.
        {Form::Mix, Vgpr(5), Bits(2.0f)},
        {Form::Mix, With(Vgpr(4), OpSelHi), Bits(-2.0f)},
        {Form::Mix, With(Vgpr(4), [](InstOperand& o) { o.op_sel_hi = o.op_sel = true; }),
         Bits(-1.0f)},
        {Form::Mix, With(Vgpr(4), [](InstOperand& o) { o.op_sel_hi = o.op_sel = o.neg_hi = true; }),
         Bits(1.0f)},
        {Form::Mix,
         With(Vgpr(4), [](InstOperand& o) { o.op_sel_hi = o.op_sel = o.neg_hi = o.neg = true; }),
         Bits(-1.0f)},
        {Form::Mix, With(Vgpr(4), [](InstOperand& o) { o.op_sel_hi = o.op_sel = o.abs = true; }),
         Bits(-1.0f)},
        {Form::Mix, With(Sgpr(5), Neg), Bits(-1.0f)},
        {Form::Mix, Field(F::InlineNegFour), Bits(-4.0f)},
        // 64-bit reads: the first register holds the low word.
        {Form::U64, Sgpr(4), Pair(S4, S5)},
        {Form::U64, With(Sgpr(4), Neg), Pair(S4, S5 | 0x80000000)},
        {Form::U64, With(Vgpr(4), Abs), Pair(V4, V5)},
        {Form::U64, Vgpr(4), Pair(V4, V5)},
        {Form::U64, Field(F::VccLo), Pair(VccLo, VccHi)},
        {Form::U64, Field(F::ExecLo), 0x000000FFFFFFFFFF},
        {Form::U64, Field(F::InlineZero), 0},
        {Form::U64, Field(F::InlineIntPos, 129), 1},
        {Form::U64, Field(F::InlineIntNeg, 193), 0xFFFFFFFFFFFFFFFF},
        {Form::U64, Field(F::InlineOne), Bits64(1.0)},
        {Form::U64, Field(F::InlineNegHalf), Bits64(-0.5)},
        {Form::U64, Field(F::Literal, 0x3FF00000), 0x000000003FF00000},
        {Form::F64, Field(F::Literal, 0x3FF00000), Bits64(literal_double)},
        {Form::F64, Field(F::InlineIntPos, 129), 0x0000000000000001},
        {Form::F64, Field(F::InlineFour), Bits64(4.0)},
        {Form::F64, With(Field(F::InlineNegTwo), AbsNeg), Bits64(-2.0)},
        {Form::F64, With(Sgpr(4), Neg), Pair(S4, S5 | 0x80000000)},
        // Packed reads: op_sel picks the low result's half, op_sel_hi the
        // high one's; a constant reaches only the halves not selected away.
        {Form::PkU, Vgpr(4), Pair(0xC000, 0xC000)},
        {Form::PkU, With(Vgpr(4), [](InstOperand& o) { o.op_sel = true; }), Pair(0xBC00, 0xC000)},
        {Form::PkS, With(Vgpr(4), OpSelHi), Pair(0xFFFFC000, 0xFFFFBC00)},
        {Form::PkS, With(Vgpr(4), [](InstOperand& o) { o.op_sel_hi = o.neg = true; }),
         Pair(0x00004000, 0xFFFFBC00)},
        {Form::PkF, With(Vgpr(4), OpSelHi), Pair(Bits(-2.0f), Bits(-1.0f))},
        {Form::PkF, With(Vgpr(4), [](InstOperand& o) { o.op_sel_hi = o.neg_hi = true; }),
         Pair(Bits(-2.0f), Bits(1.0f))},
        {Form::PkF, With(Field(F::InlineOne), OpSelHi), Pair(Bits(1.0f), Bits(0.0f))},
        {Form::PkF, Field(F::InlineOne), Pair(Bits(1.0f), Bits(1.0f))},
        {Form::PkS, Field(F::InlineOne), Pair(0x3F800000, 0x3F800000)},
        {Form::PkU, With(Field(F::Literal, 7), OpSel), Pair(0, 7)},
    };
    StderrCapture capture; // the SDWA and DPP reads log
    // The index goes into the trace because form and field alone do not identify a case; several
    // rows share both and differ only in code or modifiers.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const SourceCase& c = cases[i];
        SCOPED_TRACE(fmt::format("case {}: form {}, field {}", i, static_cast<int>(c.form),
                                 static_cast<u32>(c.operand.field)));
        EXPECT_EQ(ReadSource(c.form, c.operand), c.expected);
    }
    // The 16-bit forms accept SDWA and DPP operands, yield zero and log an error, so the value
    // check alone would not notice a lost message. The negated DPP row shows that modifiers still
    // apply to that zero, giving -0.0.
    const std::string log = capture.Text();
    EXPECT_NE(log.find("<Error> operand_access.cpp"), std::string::npos) << log;
    EXPECT_NE(log.find("unhandled SDWA"), std::string::npos) << log;
    EXPECT_NE(log.find("unhandled DPP"), std::string::npos) << log;
}

// `error` is compared with the whole text, not searched for within it, so a changed wording or
// line break in the translator's message needs a change here as well.
struct SourceErrorCase {
    Form form;
    InstOperand operand;
    std::string error;
};

// Whether an operand is accepted depends on the form: SCC reads as 1 in the U32 form but fails as
// F32, and EXEC reads as a U64 but fails as an F64. A field that becomes supported in a form has
// to move from this table to the one above.
TEST(GcnOperandAccess, OperandsAFormCannotTakeFailTheShader) {
    const std::string unreachable = "Unreachable code!";
    // The number appended to this text is the operand's field, such as 254 for LdsDirect.
    const std::string unexpected = "Unreachable code!\nUnexpected operand: ";
    // Scalar registers end at s103 and vector registers at v255. A 64-bit read also needs the next
    // register, so s103 and v255 fail there although they are valid for 32-bit reads.
    const std::string overflow = "Unreachable code!\nOverflow on register arithmetic";
    const std::vector<SourceErrorCase> cases = {
        {Form::F32, Field(F::Scc), unreachable},
        {Form::U32, Field(F::Sdwa), unreachable + "\nunhandled SDWA"},
        {Form::F32, Field(F::Dpp), unreachable + "\nunhandled DPP"},
        {Form::U32, Field(F::LdsDirect), unexpected + "254"},
        {Form::U32, Field(static_cast<F>(104)), unexpected + "104"},
        {Form::U32, Sgpr(104), overflow},
        {Form::F32, Vgpr(256), overflow},
        {Form::U16, Field(F::M0), unexpected + "124"},
        {Form::S16, Field(F::Scc), unexpected + "253"},
        {Form::Mix, Field(F::VccHi), unreachable},
        {Form::Mix, Field(F::M0), unreachable},
        {Form::Mix, Field(F::Scc), unreachable},
        {Form::Mix, Field(F::ExecLo), unexpected + "126"},
        {Form::U64, Field(F::InlineInvTwoPi), unexpected + "248"},
        {Form::U64, Field(F::VccHi), unexpected + "107"},
        {Form::U64, Field(F::M0), unexpected + "124"},
        {Form::U64, Field(F::Scc), unexpected + "253"},
        {Form::U64, Sgpr(103), overflow},
        {Form::F64, Vgpr(255), overflow},
        {Form::F64, Field(F::ExecLo), unreachable},
        {Form::PkF, Field(F::Scc), unexpected + "253"},
        {Form::PkU, Field(F::Sdwa), unexpected + "249"},
    };
    StderrCapture capture;
    for (const SourceErrorCase& c : cases) {
        SCOPED_TRACE(fmt::format("form {}, field {}", static_cast<int>(c.form),
                                 static_cast<u32>(c.operand.field)));
        // A read that succeeds gives an empty error text, so a case that no longer fails shows up
        // as a mismatch.
        EXPECT_EQ(TRANSLATION_ERROR_TEXT(ReadSource(c.form, c.operand)), c.error);
    }
}

// Writes `value` through a destination operation into `operand` and returns
// the wave, whose registers started as SetUpRegisters leaves them.
template <typename Write>
WaveEvaluator WriteDestination(Write write) {
    TranslatorHarness h;
    Shader::Gcn::Translator& t = h.MakeTranslator();
    SetUpRegisters(t);
    // The callback only adds instructions behind the register setup. Nothing is evaluated until
    // Run, so it cannot inspect results itself.
    write(t);
    return h.Run(LaneIds());
}

InstOperand Output(InstOperand operand, f32 multiplier, bool clamp) {
    operand.output_multiplier = multiplier;
    operand.clamp = clamp;
    return operand;
}

// The first case fixes the order: 0.75 * 2 = 1.5, clamped to 1.0, whereas clamping first would
// leave 1.5. The third has no clamp and may exceed 1.0, giving 3.0.
TEST(GcnOperandAccess, SetDstAppliesTheMultiplierBeforeTheClampToFloatsOnly) {
    struct Case {
        f32 multiplier;
        bool clamp;
        f32 input;
        f32 expected;
    };
    for (const Case& c : {Case{2.0f, true, 0.75f, 1.0f}, Case{0.5f, true, 0.75f, 0.375f},
                          Case{4.0f, false, 0.75f, 3.0f}, Case{0.0f, true, -0.5f, 0.0f}}) {
        const WaveEvaluator wave = WriteDestination([&](Shader::Gcn::Translator& t) {
            t.SetDst(Output(Vgpr(10), c.multiplier, c.clamp), t.ir.Imm32(c.input));
        });
        EXPECT_EQ(wave.Lanes()[0].vgpr[10], Bits(c.expected)) << c.multiplier << " " << c.clamp;
    }
    const WaveEvaluator wave = WriteDestination([](Shader::Gcn::Translator& t) {
        // An integer source ignores both modifiers, so 5 stays 5; scaling would give 10 and a
        // clamp to the unit range would give 1.
        t.SetDst(Output(Sgpr(10), 2.0f, true), t.ir.Imm32(5u));
        // VCC takes a float as its bit pattern, without conversion to an integer.
        t.SetDst(Field(F::VccLo), t.ir.Imm32(1.5f));
        t.SetDst(Field(F::VccHi), t.ir.Imm32(7u));
        t.SetDst(Field(F::M0), t.ir.Imm32(8u));
    });
    const LaneState& lane = wave.Lanes()[0];
    EXPECT_EQ(lane.sgpr[10], 5u);
    EXPECT_EQ(lane.vcc_lo, Bits(1.5f));
    EXPECT_EQ(lane.vcc_hi, 7u);
    EXPECT_EQ(lane.m0, 8u);
}

TEST(GcnOperandAccess, SetDst16ReplacesOneHalfOfTheRegister) {
    const WaveEvaluator wave = WriteDestination([](Shader::Gcn::Translator& t) {
        IR::IREmitter& ir = t.ir;
        // v6, v7 and s6 are seeded here so that the half that must survive is known. v4 and v5
        // already hold values from SetUpRegisters.
        ir.SetVectorReg(VectorRegister(6), ir.Imm32(V4));
        ir.SetVectorReg(VectorRegister(7), ir.Imm32(V4));
        ir.SetScalarReg(ScalarRegister(6), ir.Imm32(V4));
        t.SetDst16<false>(With(Output(Vgpr(4), 0.0f, true), OpSel), ir.Imm32(0x12345u));
        // The template argument true selects the signed range, -32768 to 32767. The input is
        // -65536 as a signed word, so 0x8000 goes into the low half and the 0x4000 above it stays.
        t.SetDst16<true>(Output(Vgpr(5), 0.0f, true), ir.Imm32(0xFFFF0000u));
        t.SetDst16<false>(Vgpr(6), ir.Imm32(1.0f));
        // Scaling and clamping happen at 32 bits before the conversion to a half: 0.75 * 2 = 1.5
        // becomes 1.0, stored as 0x3C00 in the high half.
        t.SetDst16<false>(With(Output(Vgpr(7), 2.0f, true), OpSel), ir.Imm32(0.75f));
        t.SetDst16<false>(With(Sgpr(6), OpSel), ir.Imm32(0xABCD1234u));
    });
    const LaneState& lane = wave.Lanes()[0];
    EXPECT_EQ(lane.vgpr[4], 0xFFFFC000u); // clamped to 0xFFFF, low half kept
    EXPECT_EQ(lane.vgpr[5], 0x40008000u); // -65536 clamped to -32768
    EXPECT_EQ(lane.vgpr[6], 0xBC003C00u); // 1.0 as a half
    EXPECT_EQ(lane.vgpr[7], 0x3C00C000u); // 0.75 * 2 saturated to 1.0
    EXPECT_EQ(lane.sgpr[6], 0x1234C000u); // only the low 16 bits inserted
    // VCC is a valid destination for SetDst and SetDst64 but not for a 16-bit write, which reports
    // field 106.
    EXPECT_EQ(TRANSLATION_ERROR_TEXT(WriteDestination([](Shader::Gcn::Translator& t) {
                  t.SetDst16<false>(Field(F::VccLo), t.ir.Imm32(1u));
              })),
              "Unreachable code!\nUnexpected operand: 106");
}

TEST(GcnOperandAccess, SetDst64SplitsIntoBothWordsHighFirst) {
    const WaveEvaluator wave = WriteDestination([](Shader::Gcn::Translator& t) {
        IR::IREmitter& ir = t.ir;
        t.SetDst64(Sgpr(10), ir.Imm64(u64{0x1122334455667788}));
        // Doubles follow the same order as 32-bit floats: 0.75 * 2 = 1.5, clamped to 1.0. The next
        // write has no clamp, so 3.0 * 0.5 stays 1.5.
        t.SetDst64(Output(Vgpr(10), 2.0f, true), ir.Imm64(0.75));
        t.SetDst64(Output(Vgpr(12), 0.5f, false), ir.Imm64(3.0));
        t.SetDst64(Field(F::VccLo), ir.Imm64(u64{0xAAAABBBBCCCCDDDD}));
        // The 64-bit mask is spread over the lanes, one bit each: low word 3 turns on lanes 0 and
        // 1, high word 0xF turns on lanes 32 to 35, and the other lanes go off.
        t.SetDst64(Field(F::ExecLo), ir.Imm64(u64{0x0000000F00000003}));
    });
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        const LaneState& state = wave.Lanes()[lane];
        EXPECT_EQ(state.sgpr[10], 0x55667788u);
        EXPECT_EQ(state.sgpr[11], 0x11223344u);
        EXPECT_EQ(Pair(*state.vgpr[10], *state.vgpr[11]), Bits64(1.0));
        EXPECT_EQ(Pair(*state.vgpr[12], *state.vgpr[13]), Bits64(1.5));
        EXPECT_EQ(state.vcc_lo, 0xCCCCDDDDu);
        EXPECT_EQ(state.vcc_hi, 0xAAAABBBBu);
        EXPECT_EQ(state.exec, lane < 2 || (lane >= 32 && lane < 36)) << "lane " << lane;
    }
    // The high word is written first.
    TranslatorHarness h;
    // SetUpRegisters is left out here because its writes to s4 and s5 would also appear in the
    // recorded order.
    Shader::Gcn::Translator& t = h.MakeTranslator();
    t.SetDst64(Sgpr(10), t.ir.Imm64(u64{1}));
    std::vector<u32> order;
    // The order is read from the emitted instructions, since the final register values would be
    // the same whichever word was written first.
    for (const IR::Inst& inst : *h.block) {
        if (inst.GetOpcode() == IR::Opcode::SetScalarRegister) {
            order.push_back(static_cast<u32>(inst.Arg(0).GetScalarReg()));
        }
    }
    EXPECT_EQ(order, (std::vector<u32>{11, 10}));
    EXPECT_EQ(TRANSLATION_ERROR_TEXT(WriteDestination([](Shader::Gcn::Translator& t) {
                  t.SetDst64(Field(F::M0), t.ir.Imm64(u64{1}));
              })),
              "Unreachable code!\nUnexpected operand: 124");
    // The low word would fit in s103, but the high word needs s104, which does not exist.
    EXPECT_EQ(TRANSLATION_ERROR_TEXT(WriteDestination(
                  [](Shader::Gcn::Translator& t) { t.SetDst64(Sgpr(103), t.ir.Imm64(u64{1})); })),
              "Unreachable code!\nOverflow on register arithmetic");
}

// Without clamp each half simply loses its upper 16 bits, so 0x12345 becomes 0x2345. The stray
// 0xFFFF above the second value's 7 must not reach the packed register either.
TEST(GcnOperandAccess, SetDstPkClampsEachHalfThenPacks) {
    const WaveEvaluator wave = WriteDestination([](Shader::Gcn::Translator& t) {
        IR::IREmitter& ir = t.ir;
        t.SetDstPk<IR::U32, false>(Output(Vgpr(10), 0.0f, true),
                                   {ir.Imm32(0x12345u), ir.Imm32(7u)});
        // Signed limits apply to each half separately: -40000 becomes -32768 (0x8000) in the low
        // half and 40000 becomes 32767 (0x7FFF) in the high half.
        t.SetDstPk<IR::U32, true>(Output(Vgpr(11), 0.0f, true),
                                  {ir.Imm32(static_cast<u32>(-40000)), ir.Imm32(40000u)});
        t.SetDstPk<IR::U32, false>(Vgpr(12), {ir.Imm32(0x12345u), ir.Imm32(0xFFFF0007u)});
        t.SetDstPk<IR::F32>(Vgpr(13), {ir.Imm32(1.0f), ir.Imm32(-2.0f)});
        // Floats clamp to the range 0 to 1 before packing, so 1.5 becomes 1.0 (0x3C00) and -2.0
        // becomes 0.
        t.SetDstPk<IR::F32>(Output(Vgpr(14), 0.0f, true), {ir.Imm32(1.5f), ir.Imm32(-2.0f)});
    });
    const LaneState& lane = wave.Lanes()[0];
    EXPECT_EQ(lane.vgpr[10], 0x0007FFFFu);
    EXPECT_EQ(lane.vgpr[11], 0x7FFF8000u);
    EXPECT_EQ(lane.vgpr[12], 0x00072345u);
    EXPECT_EQ(lane.vgpr[13], 0xC0003C00u);
    EXPECT_EQ(lane.vgpr[14], 0x00003C00u);
}

TEST(GcnOperandAccess, DestinationsOutsideTheWritableFieldsFailTheShader) {
    // EXEC is refused here although SetDst64 accepts it. The message names the field and not the
    // code, which is why the literal with code 5 is reported as 255.
    for (const auto& [operand, error] : std::vector<std::pair<InstOperand, std::string>>{
             {Field(F::ExecLo), "Unreachable code!\nUnknown field 126"},
             {Field(F::Scc), "Unreachable code!\nUnknown field 253"},
             {Field(F::Literal, 5), "Unreachable code!\nUnknown field 255"},
             {Sgpr(104), "Unreachable code!\nOverflow on register arithmetic"},
         }) {
        EXPECT_EQ(TRANSLATION_ERROR_TEXT(WriteDestination(
                      [&](Shader::Gcn::Translator& t) { t.SetDst(operand, t.ir.Imm32(1u)); })),
                  error);
    }
}

// The NonZero conversions follow (2x + 1) / (2^n - 1): for 8 bits, -128 gives -255/255 = -1, 127
// gives 1 and 0 gives 1/255. UnormToSignedUnit is 2x - 1, so 0.75 becomes 0.5. The two lower sRGB
// inputs lie on either side of the curve's switch from a linear part to a power.
TEST(GcnOperandAccess, ReadNumberConversionsGiveTheGuestFormatsValue) {
    struct Case {
        NumberConversion conversion;
        // The input is a raw bit pattern: an integer for the scaled, NonZero and Unorm32
        // conversions, and a float for the others.
        u32 input;
        f32 expected;
    };
    const std::vector<Case> cases = {
        {NumberConversion::NoConversion, 0x3E800000, 0.25f},
        {NumberConversion::UintToScaled, 7, 7.0f},
        {NumberConversion::SintToScaled, 0xFFFFFFFE, -2.0f},
        {NumberConversion::UnormToSignedUnit, 0x3F400000, 0.5f},
        {NumberConversion::Snorm8NonZero, 0xFFFFFF80, -1.0f},
        {NumberConversion::Snorm8NonZero, 127, 1.0f},
        {NumberConversion::Snorm8NonZero, 0, 1.0f / 255.0f},
        {NumberConversion::Snorm16NonZero, 0, 1.0f / 65535.0f},
        {NumberConversion::Unorm32, 0xFFFFFFFF, 1.0f},
        {NumberConversion::Unorm32, 0x80000000, 0.5f},
        {NumberConversion::SrgbToLinear, 0x3F000000, 0.21404114f},
        {NumberConversion::SrgbToLinear, 0x3D23D70A, 0.04f / 12.92f},
        {NumberConversion::SrgbToLinear, 0x3F800000, 1.0f},
    };
    for (const Case& c : cases) {
        const WaveEvaluator wave = WriteDestination([&](Shader::Gcn::Translator& t) {
            // The conversion takes its raw value typed as F32 even when the bits are an integer,
            // so the pattern is bit-cast and not converted; 7 must arrive as 0x00000007.
            const IR::F32 raw = t.ir.BitCast<IR::F32, IR::U32>(t.ir.Imm32(c.input));
            t.ir.SetVectorReg(VectorRegister(ResultVgpr),
                              ApplyReadNumberConversion(t.ir, raw, c.conversion));
        });
        const f32 result = std::bit_cast<f32>(*wave.Lanes()[0].vgpr[ResultVgpr]);
        // The tolerance is relative to the expected value, so a case that expects 0 would have to
        // match exactly.
        EXPECT_NEAR(result, c.expected, std::abs(c.expected) * 1e-6f)
            << "conversion " << static_cast<u32>(c.conversion) << " of " << std::hex << c.input;
    }
    // The value 8 stands for a conversion the function has no case for; it must fail the shader
    // instead of passing the input through.
    EXPECT_EQ(TRANSLATION_ERROR_TEXT(WriteDestination([](Shader::Gcn::Translator& t) {
                  (void)ApplyReadNumberConversion(t.ir, t.ir.Imm32(1.0f),
                                                  static_cast<NumberConversion>(8));
              })),
              "Unreachable code!");
}

} // namespace
} // namespace ZyrnTest

// The value emitters run on lavapipe under the validation layers: each
// family's table of cases becomes one compute shader that loads every case's
// operands from a storage buffer, calls the emitter and stores its result,
// and the results are compared with what the CPU computes (F16C for half
// floats). A second check runs the emitters side by side with GLSL doing
// the same operations (compiled by glslangValidator) over random inputs.
// Where the driver's own GLSL gets an operation wrong, the device cannot
// judge that case: it is checked against the emitted instruction instead.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <immintrin.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/compute_on_device.h"
#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "shader_recompiler/backend/spirv/round_even_f64_comp.h"
#include "shader_recompiler/backend/spirv/value_ops_comp.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_check.h"

namespace Shader::Backend::SPIRV {
namespace {

// How a value travels through the buffer: one word per 32 bits or less
// (booleans as 0 or 1, narrow values in the low bits), low word first.
// Carry is IAddCarry32's (sum, carry) struct.
enum class Kind { U1, U8, U16, F16, U32, F32, U64, F64, U32x2, U32x4, F32x2, F32x3, F32x4, Carry };
using enum Kind;

// Buffer words a value of this kind takes. MakeShader advances its offsets by it and Run sizes and
// reads the buffer by it, so the two agree on the layout. The default covers the kinds of 32 bits
// or less, each with a word of its own. A new wider kind needs its own case here, or the cases
// after it would read and write the wrong words.
u32 WordsOf(Kind kind) {
    switch (kind) {
    case U64:
    case F64:
    case U32x2:
    case F32x2:
    case Carry:
        return 2;
    case F32x3:
        return 3;
    case U32x4:
    case F32x4:
        return 4;
    default:
        return 1;
    }
}

// The kinds whose words can each be read as one 32-bit float, which is how Run applies a
// tolerance. F16 and F64 are left out because their words are not whole floats of that width: a
// tolerance on such a case has no effect and its bits are compared exactly.
bool IsFloat(Kind kind) {
    return kind == F32 || kind == F32x2 || kind == F32x3 || kind == F32x4;
}

using Emitter = std::function<Id(EmitContext&, std::span<const Id>)>;

// The overloads of E wrap emitters of different signatures in one callable type, so that a table
// can mix them; the function pointer's type picks the overload. The operand count is not checked
// against the span, so a case must list at least as many argument kinds as its emitter takes Ids.
Emitter E(Id (*emit)(EmitContext&, Id)) {
    return [emit](EmitContext& ctx, std::span<const Id> args) { return emit(ctx, args[0]); };
}
Emitter E(Id (*emit)(EmitContext&, Id, Id)) {
    return [emit](EmitContext& ctx, std::span<const Id> args) {
        return emit(ctx, args[0], args[1]);
    };
}
Emitter E(Id (*emit)(EmitContext&, Id, Id, Id)) {
    return [emit](EmitContext& ctx, std::span<const Id> args) {
        return emit(ctx, args[0], args[1], args[2]);
    };
}
Emitter E(Id (*emit)(EmitContext&, Id, Id, Id, Id)) {
    return [emit](EmitContext& ctx, std::span<const Id> args) {
        return emit(ctx, args[0], args[1], args[2], args[3]);
    };
}
// Emitters handed the instruction do not read it outside composite
// construction, which is not among the cases.
Emitter E(Id (*emit)(EmitContext&, IR::Inst*, Id, Id)) {
    return [emit](EmitContext& ctx, std::span<const Id> args) {
        return emit(ctx, nullptr, args[0], args[1]);
    };
}
// EmitFPFma32 lands here and not in the four-Id overload, because its second parameter is an
// instruction pointer. Its case therefore lists three arguments, not four.
Emitter E(Id (*emit)(EmitContext&, IR::Inst*, Id, Id, Id)) {
    return [emit](EmitContext& ctx, std::span<const Id> args) {
        return emit(ctx, nullptr, args[0], args[1], args[2]);
    };
}

// One emitter call with its operands and wanted result. The tables fill the fields by position, so
// their order matters. `input` must hold the sum of WordsOf over `args`, and `expected`
// WordsOf(result) words; Run asserts both. BitFieldInsert64, for example, takes {U64, U64, U32,
// U32} and so 2 + 2 + 1 + 1 = 6 input words.
struct Case {
    std::string name;
    Emitter emit;
    std::vector<Kind> args;
    std::vector<u32> input; // the arguments' words in order
    Kind result;
    // Bits as the shader stores them: booleans are 0 or 1, and narrow results are zero-extended,
    // so a U8 result of all ones is 0xFF and not 0xFFFFFFFF.
    std::vector<u32> expected;
    // Allowed absolute error of each float lane; 0 wants the exact bits.
    float tolerance = 0.0f;
};

// The tables hold u32 words, and a bare 1.0f in such a braced list would not compile. This gives
// the float's bits: F(1.0f) is 0x3F800000. An integer argument is converted to float first, so
// F(3) equals F(3.0f).
u32 F(float value) {
    return std::bit_cast<u32>(value);
}

// Low word first, because the shader bitcasts a two-lane u32 vector to f64 and lane 0 supplies the
// low bits. D(1.0) is {0, 0x3FF00000}.
std::vector<u32> D(double value) {
    const u64 bits = std::bit_cast<u64>(value);
    return {static_cast<u32>(bits), static_cast<u32>(bits >> 32)};
}

// The integer counterpart of D, in the same word order: Q(0x1'00000000) is {0, 1}.
std::vector<u32> Q(u64 value) {
    return {static_cast<u32>(value), static_cast<u32>(value >> 32)};
}

// Strings together the words of several operands when at least one of them takes two words. The
// parts must follow the order of the case's argument kinds: Join({Q(1), {40}}) gives {1, 0, 40}, a
// U64 followed by a U32.
std::vector<u32> Join(std::initializer_list<std::vector<u32>> parts) {
    std::vector<u32> words;
    for (const std::vector<u32>& part : parts) {
        words.insert(words.end(), part.begin(), part.end());
    }
    return words;
}

// The target attribute enables F16C for this function alone, so the rest of the file does not need
// to be built for it; the CPU running the test still does need it. Rounding is to nearest even,
// and 1/3 becomes 0x3555. The result has its upper 16 bits clear, so two halves can be joined with
// a shift and an or.
[[gnu::target("f16c")]] u32 Half(float value) {
    return _cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT);
}

// Widening is exact, since every finite half has an exact float value. The half-float cases can
// therefore compare bits with no tolerance.
[[gnu::target("f16c")]] float FromHalf(u32 bits) {
    return _cvtsh_ss(static_cast<u16>(bits));
}

// Used only as an operand of cases with a boolean result, so which NaN bit pattern the device sees
// or makes does not affect the comparison.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// One U32 storage buffer: the inputs of every case, then the outputs. The
// id each case's emitter returned goes to `results` when given.
std::vector<u32> MakeShader(const Profile& profile, const std::vector<Case>& cases,
                            u32 outputs_at, std::vector<u32>* results = nullptr) {
    // No shader program is recompiled here, so the runtime and info structures are filled by hand:
    // the compute stage in both, the float widths and packed formats the cases use, and one
    // writable buffer.
    RuntimeInfo runtime{};
    runtime.hw_stage = HwStage::Compute;
    runtime.sw_stage = SwStage::Compute;
    Info info{};
    info.hw_stage = HwStage::Compute;
    info.sw_stage = SwStage::Compute;
    info.uses_fp16 = true;
    info.uses_fp64 = true;
    info.uses_pack_10_11_11 = true;
    info.uses_unpack_10_11_11 = true;
    EXPECT_TRUE(info.buffers.push_back({.type_mask = IR::Type::U32, .written = true}));
    Bindings bindings{};
    EmitContext ctx{profile, runtime, info, bindings};
    // Declared for every table, whether or not it has such a case, since `load` and `store` may
    // need integers of 8, 16 and 64 bits and floats of 16 and 64 bits around the emitter's own
    // instructions.
    for (const spv::Capability capability :
         {spv::Capability::Int8, spv::Capability::Int16, spv::Capability::Int64,
          spv::Capability::Float16, spv::Capability::Float64}) {
        ctx.OpCapability(capability);
    }
    const Id main = ctx.OpFunction(ctx.void_id, spv::FunctionControlMask::MaskNone,
                                   ctx.OpTypeFunction(ctx.void_id));
    ctx.OpLabel();
    const BufferView& words = ctx.buffers[0].u32;
    // Pointer to one buffer word: the zero selects the block's array member and the constant the
    // element. Since the indices are fixed while the module is built, each case has its own words
    // and the shader needs just one invocation.
    const auto word = [&](u32 index) {
        return ctx.OpAccessChain(words.pointer_type, words.variable, ctx.u32_zero_value,
                                 ctx.OpConstant(ctx.U32[1], index));
    };
    // Gathers consecutive words into a vector with the first word in lane 0. That order is what
    // lets the 64-bit kinds be made by a bitcast afterwards.
    const auto load_vector = [&](u32 at, u32 count) {
        std::vector<Id> lanes;
        for (u32 i = 0; i < count; ++i) {
            lanes.push_back(ctx.OpLoad(ctx.U32[1], word(at + i)));
        }
        return ctx.OpCompositeConstruct(ctx.U32[count], lanes);
    };
    // Emits the instructions that turn the words at `at` into a value of the given kind. They go
    // into the function being built at the moment of the call, so an argument must be loaded
    // before the emitter that uses it runs.
    const auto load = [&](Kind kind, u32 at) -> Id {
        const Id low = ctx.OpLoad(ctx.U32[1], word(at));
        switch (kind) {
        case U1:
            // A boolean has no defined bit layout and cannot sit in a storage buffer, so it comes
            // from a whole word; a nonzero word loads as true.
            return ctx.OpINotEqual(ctx.U1[1], low, ctx.u32_zero_value);
        case U8:
            // UConvert to a narrower type drops the high bits, so just the low 8 bits of the word
            // reach the emitter.
            return ctx.OpUConvert(ctx.U8, low);
        case U16:
            return ctx.OpUConvert(ctx.U16, low);
        case F16:
            // A bitcast needs equal widths on both sides, so the word is first narrowed to 16 bits
            // and then read as a half float.
            return ctx.OpBitcast(ctx.F16[1], ctx.OpUConvert(ctx.U16, low));
        case U32:
            return low;
        case F32:
            return ctx.OpBitcast(ctx.F32[1], low);
        case U64:
            // Lane 0 becomes the low half of the 64-bit value, which matches the word order of Q
            // and D.
            return ctx.OpBitcast(ctx.U64, load_vector(at, 2));
        case F64:
            return ctx.OpBitcast(ctx.F64[1], load_vector(at, 2));
        case U32x2:
            return load_vector(at, 2);
        case U32x4:
            return load_vector(at, 4);
        case F32x2:
        case F32x3:
        case F32x4:
            return ctx.OpBitcast(ctx.F32[WordsOf(kind)], load_vector(at, WordsOf(kind)));
        case Carry:
            break;
        }
        // Reached for Carry, which occurs only as a result. The failure is recorded without
        // stopping, and the loaded word is returned so that building can go on with a valid id.
        ADD_FAILURE() << "no argument of kind " << static_cast<int>(kind);
        return low;
    };
    // OpCompositeExtract works on struct members as well as on vector lanes, so the same helper
    // stores IAddCarry32's two-member struct.
    const auto store_words = [&](Id vector, u32 count, u32 at) {
        for (u32 i = 0; i < count; ++i) {
            ctx.OpStore(word(at + i), ctx.OpCompositeExtract(ctx.U32[1], vector, i));
        }
    };
    // The inverse of `load`. The kind must match the type the emitter really returns: a mismatch,
    // such as a U32 case whose emitter gives an f32, makes a store of the wrong type, which the
    // ValidSpirv check after assembly is there to catch.
    const auto store = [&](Kind kind, Id value, u32 at) {
        switch (kind) {
        case U1:
            // Writes exactly 1 or 0, so the boolean can be compared as a whole word.
            ctx.OpStore(word(at), ctx.OpSelect(ctx.U32[1], value, ctx.u32_one_value,
                                               ctx.u32_zero_value));
            return;
        case U8:
        case U16:
            // Zero extension defines the high bits of the word, which would otherwise have no set
            // value to compare with.
            ctx.OpStore(word(at), ctx.OpUConvert(ctx.U32[1], value));
            return;
        case F16:
            ctx.OpStore(word(at), ctx.OpUConvert(ctx.U32[1], ctx.OpBitcast(ctx.U16, value)));
            return;
        case U32:
            ctx.OpStore(word(at), value);
            return;
        case F32:
            ctx.OpStore(word(at), ctx.OpBitcast(ctx.U32[1], value));
            return;
        case U64:
        case F64:
            store_words(ctx.OpBitcast(ctx.U32[2], value), 2, at);
            return;
        case U32x2:
        case U32x4:
            store_words(value, WordsOf(kind), at);
            return;
        case F32x2:
        case F32x3:
        case F32x4:
            store_words(ctx.OpBitcast(ctx.U32[WordsOf(kind)], value), WordsOf(kind), at);
            return;
        case Carry:
            store_words(value, 2, at);
            return;
        }
    };
    // Both offsets advance in case order, and Run lays out inputs and reads results in that same
    // order. In the packing table the first case reads words 0 and 1 and writes outputs_at, and
    // the second reads words 2 and 3 and writes outputs_at + 1. `outputs_at` must be at least the
    // total of input words, or results would overwrite operands not yet loaded.
    u32 input_at = 0;
    u32 output_at = outputs_at;
    for (const Case& c : cases) {
        std::vector<Id> args;
        for (const Kind kind : c.args) {
            args.push_back(load(kind, input_at));
            input_at += WordsOf(kind);
        }
        const Id result = c.emit(ctx, args);
        if (results) {
            // The id identifies the emitter's final instruction in the disassembly, which
            // ExpectEmittedF64 uses to look up its definition.
            results->push_back(result.value);
        }
        store(c.result, result, output_at);
        output_at += WordsOf(c.result);
    }
    ctx.OpReturn();
    ctx.OpFunctionEnd();
    ctx.OpEntryPoint(spv::ExecutionModel::GLCompute, main, "main", ctx.interfaces);
    // One invocation is enough, since the word addresses are constants; more would store the same
    // values again.
    ctx.OpExecutionMode(main, spv::ExecutionMode::LocalSize, 1u, 1u, 1u);
    return ctx.Assemble();
}

// Runs tables of cases on the device. Run builds one shader for a whole table and compares the
// words it left in the buffer. AddRoundEven64 decides, by probing the driver, whether its case
// joins such a table or has its emitted instruction checked instead; in the latter case it leaves
// a notice for TearDown to print.
class ValueEmittersOnDevice : public ZyrnTest::ComputeOnDeviceTest {
protected:
    void TearDown() override {
        ComputeOnDeviceTest::TearDown();
        // Printed once standard output is no longer captured.
        std::cout << notices;
    }

    // What the driver's own GLSL roundEven gets wrong in f64, judged by the
    // CPU's rounding (to nearest even) over halfway and plain values; empty
    // when it is right. Probed once per process.
    std::string DriverRoundEven64Fault() {
        // A static local is initialised on the first call, by whichever test gets here first, and
        // that test's fixture does the device work. Only the finished string is kept, so later
        // tests use nothing of the first fixture.
        static const std::string fault = [this] {
            // Ties on both sides of even, such as 2.5 to 2 and 3.5 to 4, in both signs, show
            // whether halves go to the even neighbour; 2.75 is an ordinary value. The last one is
            // 2^52 - 0.5, the largest double that still has a fraction, and it rounds to 2^52.
            constexpr double Values[] = {0.5, 1.5, 2.5, 3.5, -2.5, -3.5, 2.75, 4503599627370495.5};
            std::vector<std::vector<u32>> buffers{std::vector<u32>{}};
            for (const double value : Values) {
                const std::vector<u32> words = D(value);
                buffers[0].insert(buffers[0].end(), words.begin(), words.end());
            }
            // The shader works in place: value i sits in words 2i and 2i + 1 before the run, and
            // its rounded value is read from the same words after it.
            RunOnBuffers({round_even_f64_comp, std::size(round_even_f64_comp)}, buffers);
            std::vector<std::string> wrong;
            for (std::size_t i = 0; i < std::size(Values); ++i) {
                const double got = std::bit_cast<double>(u64{buffers[0][2 * i]} |
                                                         u64{buffers[0][2 * i + 1]} << 32);
                // Comparing bits makes the sign of zero count as well. nearbyint follows the
                // current rounding mode, which by default is to nearest with ties to even, so 0.5
                // must give +0.
                if (std::bit_cast<u64>(got) != std::bit_cast<u64>(std::nearbyint(Values[i]))) {
                    wrong.push_back(fmt::format("roundEven({}) = {}", Values[i], got));
                }
            }
            // With no wrong value the join yields an empty string, which AddRoundEven64 takes as
            // leave to use the device.
            return fmt::format("{}", fmt::join(wrong, ", "));
        }();
        return fault;
    }

    // Checks that `c`, one f64 operation, is emitted as GLSL.std.450's
    // `instruction` on its loaded f64 argument, giving an f64.
    static void ExpectEmittedF64(const Case& c, const std::string& instruction) {
        // The module holds this one case, so exactly one id is recorded, and the output follows
        // directly after the case's own input words.
        std::vector<u32> results;
        const std::vector<u32> code =
            MakeShader({}, {c}, static_cast<u32>(c.input.size()), &results);
        ASSERT_TRUE(ZyrnTest::ValidSpirv(code));
        const ZyrnTest::SpirvText text{ZyrnTest::Disassemble(code)};
        // Operands are text such as %12; dropping the percent sign leaves the number by which
        // definitions are looked up.
        const auto definition = [&](const std::string& operand) {
            return text.Definition(static_cast<u32>(std::stoul(operand.substr(1))));
        };
        const std::string emitted = text.Definition(results.at(0));
        const std::vector<std::string> operands = text.Operands(results.at(0));
        ASSERT_NE(emitted.find(" = OpExtInst "), std::string::npos) << emitted;
        // An OpExtInst with one argument has four operands here: result type, instruction set,
        // instruction name and argument. This stops the function on another count, since the
        // checks below index up to operands[3].
        ASSERT_EQ(operands.size(), 4u) << emitted;
        EXPECT_EQ(operands[2], instruction) << emitted;
        EXPECT_NE(definition(operands[1]).find("OpExtInstImport \"GLSL.std.450\""),
                  std::string::npos)
            << emitted;
        EXPECT_NE(definition(operands[0]).find("OpTypeFloat 64"), std::string::npos) << emitted;
        // The argument is the f64 loaded from the buffer.
        EXPECT_NE(definition(operands[3]).find(" = OpBitcast " + operands[0] + " "),
                  std::string::npos)
            << definition(operands[3]);
    }

    // Runs `c` with the other cases where the driver rounds f64 right;
    // otherwise checks its emitted instruction and says why.
    void AddRoundEven64(std::vector<Case>& cases, Case c) {
        const std::string fault = DriverRoundEven64Fault();
        if (fault.empty()) {
            // The case is only queued here; it is judged when the caller passes the table to Run,
            // so this call must come before that one.
            cases.push_back(std::move(c));
            return;
        }
        ExpectEmittedF64(c, "RoundEven");
        // Added to rather than assigned, so one test may gather several notices.
        notices += fmt::format("{} is checked against its emitted instruction, not on the device: "
                               "the driver's own f64 roundEven is wrong here ({})\n",
                               c.name, fault);
    }

    // Runs `cases` in one shader under `profile` and checks every result.
    void Run(const std::vector<Case>& cases, const Profile& profile = {}) {
        // Totals come first, because the shader needs to know where the outputs begin, and that is
        // after the inputs of all cases.
        u32 input_words = 0;
        u32 output_words = 0;
        for (const Case& c : cases) {
            u32 words = 0;
            for (const Kind kind : c.args) {
                words += WordsOf(kind);
            }
            // A wrong count in one table entry would shift the words of every later case and make
            // them fail for no reason of their own. Stopping here names the entry at fault
            // instead.
            ASSERT_EQ(c.input.size(), words) << c.name;
            ASSERT_EQ(c.expected.size(), WordsOf(c.result)) << c.name;
            input_words += words;
            output_words += WordsOf(c.result);
        }
        const std::vector<u32> code = MakeShader(profile, cases, input_words);
        ASSERT_TRUE(ZyrnTest::ValidSpirv(code));
        // One empty buffer, matching the single storage buffer MakeShader declares. `data` refers
        // to it, so the results are read through the same name after the run.
        std::vector<std::vector<u32>> buffers{std::vector<u32>{}};
        std::vector<u32>& data = buffers[0];
        for (const Case& c : cases) {
            data.insert(data.end(), c.input.begin(), c.input.end());
        }
        // The output words start with a filler rather than zero, so a store that never happened is
        // not mistaken for an expected 0.
        data.resize(input_words + output_words, 0xDEADBEEF);
        RunOnBuffers(code, buffers);

        u32 at = input_words;
        for (const Case& c : cases) {
            // The length equals WordsOf(c.result) by the assertion above, so this span and the
            // step to the next case cover the same words.
            const std::span<const u32> result{data.data() + at, c.expected.size()};
            at += WordsOf(c.result);
            bool ok = true;
            for (std::size_t i = 0; i < result.size(); ++i) {
                if (c.tolerance > 0.0f && IsFloat(c.result)) {
                    const float got = std::bit_cast<float>(result[i]);
                    const float want = std::bit_cast<float>(c.expected[i]);
                    // The test is written as "within tolerance" so that a NaN from the device
                    // fails: each comparison with NaN is false.
                    ok = ok && std::fabs(got - want) <= c.tolerance;
                } else {
                    // Exact comparison tells the two zeros apart: FPNeg32 of 0.0f must give
                    // 0x80000000, not 0.
                    ok = ok && result[i] == c.expected[i];
                }
            }
            // An expectation rather than an assertion, so a wrong case does not hide those after
            // it. The values are printed as raw words because the kinds differ; 1.0f shows as
            // 0x3f800000.
            EXPECT_TRUE(ok) << c.name << ": got {"
                            << fmt::format("{:#x}", fmt::join(result, ", ")) << "}, expected {"
                            << fmt::format("{:#x}", fmt::join(c.expected, ", ")) << "}";
        }
    }

private:
    std::string notices; // why cases were not judged on the device
};

// Packing results are whole words and are compared exactly. Unpacking to normalised floats divides
// by values such as 255 or 511, so those cases allow an error of 1e-6, while unpacking to
// integers, halves and small floats is exact again.
TEST_F(ValueEmittersOnDevice, PackingAndUnpackingMatchTheCpu) {
    // Fields run from the low bits up: 10, 10, 10, then 2. Nothing is masked, so each argument
    // must already fit its field; signed values are passed as their field bits, -511 as 0x201. For
    // example, u10(0x3FF, 0x155, 0x2AA, 2) is 0xAAA557FF.
    const auto u10 = [](u32 x, u32 y, u32 z, u32 w) { return x | y << 10 | z << 20 | w << 30; };
    // std::round sends ties away from zero, but the inputs used here avoid ties: 0.25 * 255 =
    // 63.75 becomes 64, and 2.0 is clamped to 255.
    const auto unorm8 = [](float x) {
        return static_cast<u32>(std::round(std::clamp(x, 0.0f, 1.0f) * 255.0f));
    };
    // The step through s32 is needed because converting a negative float straight to an unsigned
    // type is undefined. The mask then keeps the sign bits out of the neighbouring bytes: -0.25 *
    // 127 = -31.75 rounds to -32, which is 0xE0.
    const auto snorm8 = [](float x) {
        return static_cast<u32>(static_cast<s32>(std::round(std::clamp(x, -1.0f, 1.0f) * 127.0f))) &
               0xFF;
    };
    // As for eight bits: 0.25 * 65535 = 16383.75 becomes 0x4000, and 1.5 is clamped to 0xFFFF.
    const auto unorm16 = [](float x) {
        return static_cast<u32>(std::round(std::clamp(x, 0.0f, 1.0f) * 65535.0f));
    };
    // -0.25 * 32767 = -8191.75 rounds to -8192, which is 0xE000 after the mask; with 1.0 in the
    // high half the expected word is 0x7FFFE000.
    const auto snorm16 = [](float x) {
        return static_cast<u32>(
                   static_cast<s32>(std::round(std::clamp(x, -1.0f, 1.0f) * 32767.0f))) &
               0xFFFF;
    };
    // Unsigned small floats of exact powers of two: exponent bias 15.
    const auto uf = [](int exponent, u32 mantissa_bits) {
        // With the mantissa zero, the biased exponent above it is the whole encoding: uf(0, 6) is
        // 15 << 6 = 0x3C0, and uf(1, 5) is 16 << 5 = 0x200.
        return static_cast<u32>(exponent + 15) << mantissa_bits;
    };
    // The first two fields are 11 bits wide with 6 mantissa bits, the last 10 bits with 5. The
    // values 1.0, 0.5 and 2.0 give 0x3C0 | 0x380 << 11 | 0x200 << 22 = 0x801C03C0, which serves as
    // the packed result and as the operand of the unpacking case.
    const u32 ufloat_word = uf(0, 6) | uf(-1, 6) << 11 | uf(1, 5) << 22;
    // The integer packers and unpackers carry raw integers in float vectors, so the plain numbers
    // in their F32x2 and F32x4 words are bit patterns, not float values. Several have bits beyond
    // the field to show that these are dropped: 0x12345 and 0xABCD pack to 0xABCD2345.
    Run({
        {"PackUint2x16", E(EmitPackUint2x16), {F32x2}, {0x12345, 0xABCD}, U32, {0xABCD2345}},
        {"PackSint2x16", E(EmitPackSint2x16), {F32x2}, {0xFFFFFFFF, 0x8000}, U32, {0x8000FFFF}},
        {"UnpackSint2x16", E(EmitUnpackSint2x16), {U32}, {0x8000FFFF}, F32x2,
         {0xFFFFFFFF, 0xFFFF8000}},
        {"UnpackUint2x16", E(EmitUnpackUint2x16), {U32}, {0x8000FFFF}, F32x2, {0xFFFF, 0x8000}},
        {"PackUint4x8", E(EmitPackUint4x8), {F32x4}, {0x112, 0x34, 0x56, 0x78}, U32,
         {0x78563412}},
        {"PackSint4x8", E(EmitPackSint4x8), {F32x4}, {0xFFFFFFFF, 0x80, 1, 0xFFFFFF80}, U32,
         {0x800180FF}},
        {"UnpackSint4x8", E(EmitUnpackSint4x8), {U32}, {0x80FF7F01}, F32x4,
         {1, 0x7F, 0xFFFFFFFF, 0xFFFFFF80}},
        {"UnpackUint4x8", E(EmitUnpackUint4x8), {U32}, {0x80FF7F01}, F32x4, {1, 0x7F, 0xFF, 0x80}},
        {"PackUint2_10_10_10", E(EmitPackUint2_10_10_10), {F32x4}, {0xFFFFFFFF, 0x155, 0x6AA, 6},
         U32, {u10(0x3FF, 0x155, 0x2AA, 2)}},
        {"PackSint2_10_10_10", E(EmitPackSint2_10_10_10), {F32x4},
         {0xFFFFFE00, 0x1FF, 0xFFFFFFFF, 0xFFFFFFFE}, U32, {u10(0x200, 0x1FF, 0x3FF, 2)}},
        {"UnpackSint2_10_10_10", E(EmitUnpackSint2_10_10_10), {U32}, {u10(0x200, 0x1FF, 0, 2)},
         F32x4, {0xFFFFFE00, 0x1FF, 0, 0xFFFFFFFE}},
        {"UnpackUint2_10_10_10", E(EmitUnpackUint2_10_10_10), {U32}, {0xFFFFFFFF}, F32x4,
         {0x3FF, 0x3FF, 0x3FF, 3}},
        // 0.5 * 1023 = 511.5 and 0.5 * 3 = 1.5 round to even.
        {"PackUnorm2_10_10_10", E(EmitPackUnorm2_10_10_10), {F32x4},
         {F(1.0f), F(0.5f), F(0.0f), F(1.0f)}, U32, {u10(0x3FF, 512, 0, 3)}},
        {"PackUnorm2_10_10_10 clamps", E(EmitPackUnorm2_10_10_10), {F32x4},
         {F(2.0f), F(-1.0f), F(0.25f), F(0.5f)}, U32, {u10(0x3FF, 0, 256, 2)}},
        {"PackSnorm2_10_10_10", E(EmitPackSnorm2_10_10_10), {F32x4},
         {F(-1.0f), F(0.0f), F(0.0f), F(-1.0f)}, U32, {u10(0x201, 0, 0, 3)}},
        {"PackSnorm2_10_10_10 clamps", E(EmitPackSnorm2_10_10_10), {F32x4},
         {F(3.0f), F(-3.0f), F(0.5f), F(0.5f)}, U32, {u10(0x1FF, 0x201, 256, 0)}},
        // -512 and the 2-bit -2 clamp at -1, as Vulkan's SNORM formats do.
        {"UnpackSnorm2_10_10_10", E(EmitUnpackSnorm2_10_10_10), {U32},
         {u10(0x200, 0x1FF, 0x3FF, 2)}, F32x4, {F(-1.0f), F(1.0f), F(-1.0f / 511.0f), F(-1.0f)},
         1e-6f},
        {"UnpackSnorm2_10_10_10 in range", E(EmitUnpackSnorm2_10_10_10), {U32},
         {u10(0x201, 0x100, 0, 1)}, F32x4, {F(-1.0f), F(256.0f / 511.0f), F(0.0f), F(1.0f)},
         1e-6f},
        {"UnpackUnorm2_10_10_10", E(EmitUnpackUnorm2_10_10_10), {U32}, {0xFFFFFFFF}, F32x4,
         {F(1.0f), F(1.0f), F(1.0f), F(1.0f)}, 1e-6f},
        {"UnpackUnorm2_10_10_10 fields", E(EmitUnpackUnorm2_10_10_10), {U32},
         {u10(0, 341, 1023, 1)}, F32x4, {F(0.0f), F(341.0f / 1023.0f), F(1.0f), F(1.0f / 3.0f)},
         1e-6f},
        {"PackUfloat10_11_11", E(EmitPackUfloat10_11_11), {F32x3},
         {F(1.0f), F(0.5f), F(2.0f)}, U32, {ufloat_word}},
        {"UnpackUfloat10_11_11", E(EmitUnpackUfloat10_11_11), {U32}, {ufloat_word}, F32x3,
         {F(1.0f), F(0.5f), F(2.0f)}},
        {"PackHalf2x16", E(EmitPackHalf2x16), {F32x2}, {F(1.5f), F(-65504.0f)}, U32,
         {Half(1.5f) | Half(-65504.0f) << 16}},
        {"UnpackHalf2x16", E(EmitUnpackHalf2x16), {U32}, {0x3555C000}, F32x2,
         {F(FromHalf(0xC000)), F(FromHalf(0x3555))}},
        {"PackUnorm4x8", E(EmitPackUnorm4x8), {F32x4}, {F(0.0f), F(1.0f), F(0.25f), F(2.0f)},
         U32, {unorm8(0.0f) | unorm8(1.0f) << 8 | unorm8(0.25f) << 16 | unorm8(2.0f) << 24}},
        {"UnpackUnorm4x8", E(EmitUnpackUnorm4x8), {U32}, {0xFF400100}, F32x4,
         {F(0.0f), F(1.0f / 255.0f), F(64.0f / 255.0f), F(1.0f)}, 1e-6f},
        {"PackSnorm4x8", E(EmitPackSnorm4x8), {F32x4}, {F(-1.0f), F(1.0f), F(-0.25f), F(-2.0f)},
         U32, {snorm8(-1.0f) | snorm8(1.0f) << 8 | snorm8(-0.25f) << 16 | snorm8(-2.0f) << 24}},
        {"UnpackSnorm4x8", E(EmitUnpackSnorm4x8), {U32}, {0x80817F00}, F32x4,
         {F(0.0f), F(1.0f), F(-1.0f), F(-1.0f)}, 1e-6f},
        {"PackUnorm2x16", E(EmitPackUnorm2x16), {F32x2}, {F(0.25f), F(1.5f)}, U32,
         {unorm16(0.25f) | unorm16(1.5f) << 16}},
        {"UnpackUnorm2x16", E(EmitUnpackUnorm2x16), {U32}, {0xFFFF0000}, F32x2,
         {F(0.0f), F(1.0f)}, 1e-6f},
        {"PackSnorm2x16", E(EmitPackSnorm2x16), {F32x2}, {F(-0.25f), F(1.0f)}, U32,
         {snorm16(-0.25f) | snorm16(1.0f) << 16}},
        {"UnpackSnorm2x16", E(EmitUnpackSnorm2x16), {U32}, {0x80007FFF}, F32x2,
         {F(1.0f), F(-1.0f)}, 1e-6f},
        {"PackUint2x32", E(EmitPackUint2x32), {U32x2}, {0x89ABCDEF, 0x01234567}, U64,
         Q(0x01234567'89ABCDEF)},
        {"UnpackUint2x32", E(EmitUnpackUint2x32), {U64}, Q(0x01234567'89ABCDEF), U32x2,
         {0x89ABCDEF, 0x01234567}},
        {"PackDouble2x32", E(EmitPackDouble2x32), {U32x2}, D(-1.5), F64, D(-1.5)},
        {"UnpackDouble2x32", E(EmitUnpackDouble2x32), {F64}, D(0.1), U32x2, D(0.1)},
        {"BitCastU16F16", E(EmitBitCastU16F16), {F16}, {0xBC00}, U16, {0xBC00}},
        {"BitCastF16U16", E(EmitBitCastF16U16), {U16}, {0x7C00}, F16, {0x7C00}},
        {"BitCastU32F32", E(EmitBitCastU32F32), {F32}, {F(-0.0f)}, U32, {0x80000000}},
        {"BitCastF32U32", E(EmitBitCastF32U32), {U32}, {0x7F800001}, F32, {0x7F800001}},
    });
}

// Widening cases use operands with the top bit set, so sign and zero extension give different
// words: 0xFF becomes 0xFFFFFFFF for ConvertS32S8 and stays 0xFF for ConvertU32U8. Float to
// integer truncates toward zero, hence -2.75 to -2 and -3.5 to -3, where rounding down would give
// -3 and -4.
TEST_F(ValueEmittersOnDevice, ConversionsMatchTheCpu) {
    // Some operands tell signed and unsigned conversions apart by range: 3e9 fits u32 but not s32,
    // and 0xFFFFFFFD is -3 or, as an unsigned value, rounds to 2^32 because a float keeps only 24
    // significant bits. Expected values that need rounding come from the CPU's own casts and are
    // compared bit for bit.
    Run({
        {"ConvertS32S8", E(EmitConvertS32S8), {U8}, {0xFF}, U32, {0xFFFFFFFF}},
        {"ConvertU32U8", E(EmitConvertU32U8), {U8}, {0xFF}, U32, {0xFF}},
        {"ConvertS32S16", E(EmitConvertS32S16), {U16}, {0x8000}, U32, {0xFFFF8000}},
        {"ConvertU32U16", E(EmitConvertU32U16), {U16}, {0x8000}, U32, {0x8000}},
        {"ConvertU16U32", E(EmitConvertU16U32), {U32}, {0x12345}, U16, {0x2345}},
        {"ConvertU8U32", E(EmitConvertU8U32), {U32}, {0x1FF}, U8, {0xFF}},
        {"ConvertU64U32", E(EmitConvertU64U32), {U32}, {0xFFFFFFFF}, U64, Q(0xFFFFFFFF)},
        {"ConvertS32F32", E(EmitConvertS32F32), {F32}, {F(-2.75f)}, U32,
         {static_cast<u32>(-2)}},
        {"ConvertS32F64", E(EmitConvertS32F64), {F64}, D(-3.5), U32, {static_cast<u32>(-3)}},
        {"ConvertU32F32", E(EmitConvertU32F32), {F32}, {F(3e9f)}, U32,
         {static_cast<u32>(3e9f)}},
        {"ConvertF32S32", E(EmitConvertF32S32), {U32}, {0xFFFFFFFD}, F32, {F(-3.0f)}},
        {"ConvertF32U32", E(EmitConvertF32U32), {U32}, {0xFFFFFFFD}, F32,
         {F(static_cast<float>(0xFFFFFFFDu))}},
        {"ConvertF64S32", E(EmitConvertF64S32), {U32}, {0x80000000}, F64, D(-2147483648.0)},
        {"ConvertF64U32", E(EmitConvertF64U32), {U32}, {0xFFFFFFFF}, F64, D(4294967295.0)},
        {"ConvertF32F64", E(EmitConvertF32F64), {F64}, D(1.0 / 3.0), F32,
         {F(static_cast<float>(1.0 / 3.0))}},
        {"ConvertF64F32", E(EmitConvertF64F32), {F32}, {F(0.1f)}, F64,
         D(static_cast<double>(0.1f))},
        {"ConvertF16F32", E(EmitConvertF16F32), {F32}, {F(1.0f / 3.0f)}, F16,
         {Half(1.0f / 3.0f)}},
        {"ConvertF32F16", E(EmitConvertF32F16), {F16}, {0x3555}, F32, {F(FromHalf(0x3555))}},
        {"ConvertF32U16", E(EmitConvertF32U16), {U16}, {0xFFFF}, F32, {F(65535.0f)}},
    });
}

TEST_F(ValueEmittersOnDevice, FloatingPointMatchesTheCpu) {
    // frexp gives a fraction of magnitude 0.5 up to but not including 1, so 8 = 0.5 * 2^4 has
    // exponent 4, and -0.1 = -0.8 * 2^-3 has -3, stored as 0xFFFFFFFD.
    const auto frexp_exp = [](double x) {
        int exponent = 0;
        std::frexp(x, &exponent);
        return static_cast<u32>(exponent);
    };
    // For the sine, cosine, square root, exp2 and log2 cases, whose last bits may differ from the
    // CPU's. FPPow has its own 1e-2, because its result is 1024, where neighbouring floats are
    // already about 1.2e-4 apart. Cases that name no tolerance must match bit for bit.
    constexpr float Tolerance = 1e-5f;
    // Kept in a variable because the f64 RoundEven case joins it only on some drivers. The
    // comparison cases with NaN pin down the two families: with a NaN operand an ordered
    // comparison is false, even OrdNotEqual, and an unordered one is true. The FPMedTri32 cases
    // put the middle value 2 in the last and the first position.
    std::vector<Case> cases{
        // Angles in turns.
        {"FPSin quarter turn", E(EmitFPSin), {F32}, {F(0.25f)}, F32, {F(1.0f)}, Tolerance},
        {"FPSin half turn", E(EmitFPSin), {F32}, {F(0.5f)}, F32, {F(0.0f)}, Tolerance},
        {"FPCos half turn", E(EmitFPCos), {F32}, {F(0.5f)}, F32, {F(-1.0f)}, Tolerance},
        {"FPFrexpExp32 8", E(EmitFPFrexpExp32), {F32}, {F(8.0f)}, U32, {frexp_exp(8.0)}},
        {"FPFrexpExp32 0", E(EmitFPFrexpExp32), {F32}, {F(0.0f)}, U32, {0}},
        {"FPFrexpExp32 -0.1", E(EmitFPFrexpExp32), {F32}, {F(-0.1f)}, U32, {frexp_exp(-0.1f)}},
        {"FPFrexpSig32", E(EmitFPFrexpSig32), {F32}, {F(-3.0f)}, F32, {F(-0.75f)}},
        {"FPFrexpExp64", E(EmitFPFrexpExp64), {F64}, D(8.0), U32, {frexp_exp(8.0)}},
        {"FPFrexpSig64", E(EmitFPFrexpSig64), {F64}, D(8.0), F64, D(0.5)},
        {"FPMedTri32 3 1 2", E(EmitFPMedTri32), {F32, F32, F32}, {F(3), F(1), F(2)}, F32, {F(2)}},
        {"FPMedTri32 1 3 2", E(EmitFPMedTri32), {F32, F32, F32}, {F(1), F(3), F(2)}, F32, {F(2)}},
        {"FPMedTri32 2 3 1", E(EmitFPMedTri32), {F32, F32, F32}, {F(2), F(3), F(1)}, F32, {F(2)}},
        {"FPMinTri32", E(EmitFPMinTri32), {F32, F32, F32}, {F(3), F(1), F(2)}, F32, {F(1)}},
        {"FPMaxTri32", E(EmitFPMaxTri32), {F32, F32, F32}, {F(1), F(3), F(-2)}, F32, {F(3)}},
        {"FPSaturate32 above", E(EmitFPSaturate32), {F32}, {F(1.5f)}, F32, {F(1.0f)}},
        {"FPSaturate32 below", E(EmitFPSaturate32), {F32}, {F(-0.5f)}, F32, {F(0.0f)}},
        {"FPSaturate64", E(EmitFPSaturate64), {F64}, D(0.25), F64, D(0.25)},
        {"FPClamp32", E(EmitFPClamp32), {F32, F32, F32}, {F(5), F(0), F(1)}, F32, {F(1)}},
        {"FPClamp64", E(EmitFPClamp64), {F64, F64, F64}, Join({D(-5), D(0), D(1)}), F64, D(0)},
        {"FPRecip32", E(EmitFPRecip32), {F32}, {F(4.0f)}, F32, {F(0.25f)}},
        {"FPRecip64", E(EmitFPRecip64), {F64}, D(-8.0), F64, D(-0.125)},
        {"FPRecipSqrt32", E(EmitFPRecipSqrt32), {F32}, {F(4.0f)}, F32, {F(0.5f)}, Tolerance},
        {"FPSqrt", E(EmitFPSqrt), {F32}, {F(9.0f)}, F32, {F(3.0f)}, Tolerance},
        {"FPFma32", E(EmitFPFma32), {F32, F32, F32}, {F(2), F(3), F(1)}, F32, {F(7)}},
        {"FPFma64", E(EmitFPFma64), {F64, F64, F64}, Join({D(2), D(-3), D(1)}), F64, D(-5)},
        {"FPAdd32", E(EmitFPAdd32), {F32, F32}, {F(1.5f), F(2.25f)}, F32, {F(3.75f)}},
        {"FPAdd64", E(EmitFPAdd64), {F64, F64}, Join({D(0.1), D(0.2)}), F64, D(0.1 + 0.2)},
        {"FPSub32", E(EmitFPSub32), {F32, F32}, {F(1.5f), F(2.25f)}, F32, {F(-0.75f)}},
        {"FPMul32", E(EmitFPMul32), {F32, F32}, {F(1.5f), F(-4.0f)}, F32, {F(-6.0f)}},
        {"FPMul64", E(EmitFPMul64), {F64, F64}, Join({D(1.5), D(3.0)}), F64, D(4.5)},
        {"FPDiv32", E(EmitFPDiv32), {F32, F32}, {F(1.0f), F(4.0f)}, F32, {F(0.25f)}},
        {"FPDiv64", E(EmitFPDiv64), {F64, F64}, Join({D(1.0), D(3.0)}), F64, D(1.0 / 3.0)},
        {"FPNeg32", E(EmitFPNeg32), {F32}, {F(0.0f)}, F32, {F(-0.0f)}},
        {"FPNeg64", E(EmitFPNeg64), {F64}, D(2.0), F64, D(-2.0)},
        {"FPAbs32", E(EmitFPAbs32), {F32}, {F(-2.5f)}, F32, {F(2.5f)}},
        {"FPAbs64", E(EmitFPAbs64), {F64}, D(-2.5), F64, D(2.5)},
        {"FPMax32", E(EmitFPMax32), {F32, F32}, {F(-1), F(2)}, F32, {F(2)}},
        {"FPMin64", E(EmitFPMin64), {F64, F64}, Join({D(-1), D(2)}), F64, D(-1)},
        {"FPLdexp", E(EmitFPLdexp), {F32, U32}, {F(1.5f), 3}, F32, {F(12.0f)}},
        {"FPLdexp negative", E(EmitFPLdexp), {F32, U32}, {F(1.0f), static_cast<u32>(-2)}, F32,
         {F(0.25f)}},
        {"FPFract32", E(EmitFPFract32), {F32}, {F(-1.25f)}, F32, {F(0.75f)}},
        {"FPFract64", E(EmitFPFract64), {F64}, D(2.5), F64, D(0.5)},
        {"FPRoundEven32", E(EmitFPRoundEven32), {F32}, {F(2.5f)}, F32, {F(2.0f)}},
        {"FPFloor32", E(EmitFPFloor32), {F32}, {F(-0.5f)}, F32, {F(-1.0f)}},
        {"FPCeil64", E(EmitFPCeil64), {F64}, D(1.1), F64, D(2.0)},
        {"FPTrunc64", E(EmitFPTrunc64), {F64}, D(-2.7), F64, D(-2.0)},
        {"FPExp2", E(EmitFPExp2), {F32}, {F(3.0f)}, F32, {F(8.0f)}, Tolerance},
        {"FPLog2", E(EmitFPLog2), {F32}, {F(8.0f)}, F32, {F(3.0f)}, Tolerance},
        {"FPPow", E(EmitFPPow), {F32, F32}, {F(2.0f), F(10.0f)}, F32, {F(1024.0f)}, 1e-2f},
        {"FPOrdEqual32 NaN", E(EmitFPOrdEqual32), {F32, F32}, {F(NaN), F(NaN)}, U1, {0}},
        {"FPUnordEqual32 NaN", E(EmitFPUnordEqual32), {F32, F32}, {F(NaN), F(1)}, U1, {1}},
        {"FPOrdNotEqual32 NaN", E(EmitFPOrdNotEqual32), {F32, F32}, {F(1), F(NaN)}, U1, {0}},
        {"FPUnordNotEqual64 NaN", E(EmitFPUnordNotEqual64), {F64, F64},
         Join({D(1), D(std::nan(""))}), U1, {1}},
        {"FPOrdLessThan64", E(EmitFPOrdLessThan64), {F64, F64}, Join({D(1), D(2)}), U1, {1}},
        {"FPUnordGreaterThan32 NaN", E(EmitFPUnordGreaterThan32), {F32, F32}, {F(NaN), F(0)},
         U1, {1}},
        {"FPOrdGreaterThanEqual32", E(EmitFPOrdGreaterThanEqual32), {F32, F32}, {F(2), F(2)},
         U1, {1}},
        {"FPUnordLessThanEqual64", E(EmitFPUnordLessThanEqual64), {F64, F64},
         Join({D(3), D(2)}), U1, {0}},
        {"FPIsNan32", E(EmitFPIsNan32), {F32}, {F(NaN)}, U1, {1}},
        {"FPIsNan64", E(EmitFPIsNan64), {F64}, D(1.0), U1, {0}},
        {"FPIsInf32", E(EmitFPIsInf32), {F32}, {F(-Inf)}, U1, {1}},
        {"FPIsInf64", E(EmitFPIsInf64), {F64}, D(1e308), U1, {0}},
    };
    // 3.5 lies halfway between 3 and 4, and ties go to the even neighbour, so 4 is expected.
    AddRoundEven64(cases, {"FPRoundEven64", E(EmitFPRoundEven64), {F64}, D(3.5), F64, D(4.0)});
    Run(cases);
}

// Shared by the tests with and without integer_clamp_as_min_max: while the minimum does not exceed
// the maximum, both ways of clamping must agree. Operands are value, minimum, maximum, so -5 in
// [-3, 3] gives -3 and 9 in [2, 4] gives 4. Cases with crossed limits do not belong here.
std::vector<Case> ClampCases() {
    return {
        {"SClamp32", E(EmitSClamp32), {U32, U32, U32},
         {static_cast<u32>(-5), static_cast<u32>(-3), 3}, U32, {static_cast<u32>(-3)}},
        {"UClamp32", E(EmitUClamp32), {U32, U32, U32}, {9, 2, 4}, U32, {4}},
    };
}

TEST_F(ValueEmittersOnDevice, IntegerMatchesTheCpu) {
    // Both words are sign-extended before the 64-bit product, and the shift is done on the
    // unsigned form. 0x80000000 times itself is 2^62, whose high word is 0x40000000.
    const auto smulhi = [](u32 a, u32 b) {
        const s64 product = s64{static_cast<s32>(a)} * s64{static_cast<s32>(b)};
        return static_cast<u32>(static_cast<u64>(product) >> 32);
    };
    // Widening to u64 first keeps the whole product: 0xFFFFFFFF squared is 0xFFFFFFFE'00000001, so
    // the high word is 0xFFFFFFFE.
    const auto umulhi = [](u32 a, u32 b) { return static_cast<u32>((u64{a} * u64{b}) >> 32); };
    // A negative literal in a braced list of u32 would not compile, so the conversion is spelled
    // out here: neg(-7) is 0xFFFFFFF9.
    const auto neg = [](s32 value) { return static_cast<u32>(value); };
    // Many pairs give the signed and unsigned emitters the same words, chosen so the answers
    // differ: the median of 0xFFFFFFFF, 5 and 0 is 0 when signed and 5 when unsigned. The 64-bit
    // cases place the deciding bits in the high word, the low word or both. Bit field inserts take
    // base, insert, offset and count, and include the limits of an empty field and the full 64
    // bits.
    std::vector<Case> cases{
        {"SMulHi", E(EmitSMulHi), {U32, U32}, {0xFFFFFFFF, 2}, U32, {0xFFFFFFFF}},
        {"UMulHi", E(EmitUMulHi), {U32, U32}, {0xFFFFFFFF, 2}, U32, {1}},
        {"SMulHi min", E(EmitSMulHi), {U32, U32}, {0x80000000, 0x80000000}, U32,
         {smulhi(0x80000000, 0x80000000)}},
        {"UMulHi max", E(EmitUMulHi), {U32, U32}, {0xFFFFFFFF, 0xFFFFFFFF}, U32,
         {umulhi(0xFFFFFFFF, 0xFFFFFFFF)}},
        {"SMinTri32", E(EmitSMinTri32), {U32, U32, U32}, {5, 0xFFFFFFFF, 7}, U32, {0xFFFFFFFF}},
        {"UMinTri32", E(EmitUMinTri32), {U32, U32, U32}, {5, 0xFFFFFFFF, 7}, U32, {5}},
        {"SMaxTri32", E(EmitSMaxTri32), {U32, U32, U32}, {5, 0xFFFFFFFF, 7}, U32, {7}},
        {"UMaxTri32", E(EmitUMaxTri32), {U32, U32, U32}, {5, 0xFFFFFFFF, 7}, U32, {0xFFFFFFFF}},
        {"SMedTri32", E(EmitSMedTri32), {U32, U32, U32}, {0xFFFFFFFF, 5, 0}, U32, {0}},
        {"UMedTri32", E(EmitUMedTri32), {U32, U32, U32}, {0xFFFFFFFF, 5, 0}, U32, {5}},
        {"SMedTri32 3 1 2", E(EmitSMedTri32), {U32, U32, U32}, {3, 1, 2}, U32, {2}},
        {"UMedTri32 1 2 3", E(EmitUMedTri32), {U32, U32, U32}, {1, 2, 3}, U32, {2}},
        {"FindUMsb64 bit 40", E(EmitFindUMsb64), {U64}, Q(u64{1} << 40), U32, {40}},
        {"FindUMsb64 zero", E(EmitFindUMsb64), {U64}, Q(0), U32, {0xFFFFFFFF}},
        {"FindUMsb64 low word", E(EmitFindUMsb64), {U64}, Q(0x8001), U32, {15}},
        {"FindUMsb64 top", E(EmitFindUMsb64), {U64}, Q(0x80000000'00000001), U32, {63}},
        {"FindILsb64 bit 40", E(EmitFindILsb64), {U64}, Q(u64{1} << 40), U32, {40}},
        {"FindILsb64 zero", E(EmitFindILsb64), {U64}, Q(0), U32, {0xFFFFFFFF}},
        {"FindILsb64 0x10", E(EmitFindILsb64), {U64}, Q(0x10), U32, {4}},
        {"FindILsb64 top", E(EmitFindILsb64), {U64}, Q(0x80000000'00000000), U32, {63}},
        {"BitCount64", E(EmitBitCount64), {U64}, Q(0xFFFFFFFF'00000001), U32, {33}},
        {"BitCount32", E(EmitBitCount32), {U32}, {0xF0F0}, U32, {8}},
        {"IAddCarry32 carries", E(EmitIAddCarry32), {U32, U32}, {0xFFFFFFFF, 1}, Carry, {0, 1}},
        {"IAddCarry32 no carry", E(EmitIAddCarry32), {U32, U32}, {1, 2}, Carry, {3, 0}},
        {"IAdd32", E(EmitIAdd32), {U32, U32}, {0xFFFFFFFF, 2}, U32, {1}},
        {"IAdd64", E(EmitIAdd64), {U64, U64}, Join({Q(0xFFFFFFFF), Q(1)}), U64, Q(0x1'00000000)},
        {"ISub32", E(EmitISub32), {U32, U32}, {1, 2}, U32, {0xFFFFFFFF}},
        {"ISub64", E(EmitISub64), {U64, U64}, Join({Q(0x1'00000000), Q(1)}), U64, Q(0xFFFFFFFF)},
        {"IMul32", E(EmitIMul32), {U32, U32}, {0x10000, 0x10001}, U32, {0x10000}},
        {"IMul64", E(EmitIMul64), {U64, U64}, Join({Q(0x1'00000001), Q(0x10)}), U64,
         Q(0x10'00000010)},
        {"SDiv32", E(EmitSDiv32), {U32, U32}, {neg(-7), 2}, U32, {neg(-3)}},
        {"UDiv32", E(EmitUDiv32), {U32, U32}, {neg(-7), 2}, U32, {0xFFFFFFF9u / 2}},
        // Vulkan leaves a signed remainder of negative operands undefined.
        {"SMod32", E(EmitSMod32), {U32, U32}, {7, 3}, U32, {1}},
        {"UMod32", E(EmitUMod32), {U32, U32}, {0xFFFFFFFF, 10}, U32, {0xFFFFFFFFu % 10}},
        {"INeg32", E(EmitINeg32), {U32}, {5}, U32, {neg(-5)}},
        {"INeg64", E(EmitINeg64), {U64}, Q(1), U64, Q(~u64{0})},
        {"IAbs32", E(EmitIAbs32), {U32}, {neg(-5)}, U32, {5}},
        {"ShiftLeftLogical32", E(EmitShiftLeftLogical32), {U32, U32}, {0x80000001, 1}, U32, {2}},
        {"ShiftLeftLogical64", E(EmitShiftLeftLogical64), {U64, U32}, Join({Q(1), {40}}), U64,
         Q(u64{1} << 40)},
        {"ShiftRightLogical32", E(EmitShiftRightLogical32), {U32, U32}, {0x80000000, 4}, U32,
         {0x08000000}},
        {"ShiftRightLogical64", E(EmitShiftRightLogical64), {U64, U32},
         Join({Q(0x80000000'00000000), {36}}), U64, Q(0x08000000)},
        {"ShiftRightArithmetic32", E(EmitShiftRightArithmetic32), {U32, U32}, {0x80000000, 4},
         U32, {0xF8000000}},
        {"ShiftRightArithmetic64", E(EmitShiftRightArithmetic64), {U64, U32},
         Join({Q(0x80000000'00000000), {36}}), U64, Q(0xFFFFFFFF'F8000000)},
        {"BitwiseAnd64", E(EmitBitwiseAnd64), {U64, U64},
         Join({Q(0xFF00FF00'FF00FF00), Q(0x0FF00FF0'0FF00FF0)}), U64, Q(0x0F000F00'0F000F00)},
        {"BitwiseOr32", E(EmitBitwiseOr32), {U32, U32}, {0xF0, 0x0F}, U32, {0xFF}},
        {"BitwiseXor64", E(EmitBitwiseXor64), {U64, U64}, Join({Q(~u64{0}), Q(1)}), U64,
         Q(~u64{1})},
        {"BitwiseNot64", E(EmitBitwiseNot64), {U64}, Q(0xFF), U64, Q(~u64{0xFF})},
        {"BitwiseNot32", E(EmitBitwiseNot32), {U32}, {0}, U32, {0xFFFFFFFF}},
        {"BitFieldInsert32", E(EmitBitFieldInsert32), {U32, U32, U32, U32},
         {0xFFFFFFFF, 0x10, 8, 4}, U32, {0xFFFFF0FF}},
        {"BitFieldInsert64", E(EmitBitFieldInsert64), {U64, U64, U32, U32},
         Join({Q(0), Q(0x1F), {36, 4}}), U64, Q(u64{0xF} << 36)},
        {"BitFieldInsert64 whole", E(EmitBitFieldInsert64), {U64, U64, U32, U32},
         Join({Q(0x1234), Q(0xFEDCBA98'76543210), {0, 64}}), U64, Q(0xFEDCBA98'76543210)},
        {"BitFieldInsert64 empty", E(EmitBitFieldInsert64), {U64, U64, U32, U32},
         Join({Q(0x1234), Q(~u64{0}), {8, 0}}), U64, Q(0x1234)},
        {"BitFieldSExtract", E(EmitBitFieldSExtract), {U32, U32, U32}, {0xF00, 8, 4}, U32,
         {0xFFFFFFFF}},
        {"BitFieldUExtract", E(EmitBitFieldUExtract), {U32, U32, U32}, {0xF00, 8, 4}, U32,
         {0xF}},
        {"BitReverse32", E(EmitBitReverse32), {U32}, {1}, U32, {0x80000000}},
        {"FindSMsb32 negative", E(EmitFindSMsb32), {U32}, {0xFFFFFFF0}, U32, {3}},
        {"FindSMsb32 minus one", E(EmitFindSMsb32), {U32}, {0xFFFFFFFF}, U32, {0xFFFFFFFF}},
        {"FindUMsb32", E(EmitFindUMsb32), {U32}, {0x10}, U32, {4}},
        {"FindILsb32 zero", E(EmitFindILsb32), {U32}, {0}, U32, {0xFFFFFFFF}},
        {"SMin32", E(EmitSMin32), {U32, U32}, {neg(-1), 1}, U32, {neg(-1)}},
        {"UMin32", E(EmitUMin32), {U32, U32}, {neg(-1), 1}, U32, {1}},
        {"SMax32", E(EmitSMax32), {U32, U32}, {neg(-1), 1}, U32, {1}},
        {"UMax32", E(EmitUMax32), {U32, U32}, {neg(-1), 1}, U32, {neg(-1)}},
        {"SLessThan32", E(EmitSLessThan32), {U32, U32}, {neg(-1), 0}, U1, {1}},
        {"ULessThan32", E(EmitULessThan32), {U32, U32}, {neg(-1), 0}, U1, {0}},
        {"SLessThan64", E(EmitSLessThan64), {U64, U64}, Join({Q(~u64{0}), Q(0)}), U1, {1}},
        {"ULessThan64", E(EmitULessThan64), {U64, U64}, Join({Q(~u64{0}), Q(0)}), U1, {0}},
        {"IEqual64", E(EmitIEqual64), {U64, U64}, Join({Q(u64{1} << 32), Q(0)}), U1, {0}},
        {"INotEqual32", E(EmitINotEqual32), {U32, U32}, {3, 3}, U1, {0}},
        {"SLessThanEqual64", E(EmitSLessThanEqual64), {U64, U64},
         Join({Q(u64{1} << 63), Q(u64{1} << 63)}), U1, {1}},
        {"ULessThanEqual32", E(EmitULessThanEqual32), {U32, U32}, {2, 1}, U1, {0}},
        {"SGreaterThan32", E(EmitSGreaterThan32), {U32, U32}, {1, neg(-1)}, U1, {1}},
        {"UGreaterThan64", E(EmitUGreaterThan64), {U64, U64}, Join({Q(1), Q(~u64{0})}), U1,
         {0}},
        {"SGreaterThanEqual32", E(EmitSGreaterThanEqual32), {U32, U32}, {neg(-2), neg(-1)}, U1,
         {0}},
        {"UGreaterThanEqual64", E(EmitUGreaterThanEqual64), {U64, U64},
         Join({Q(u64{1} << 33), Q(u64{1} << 32)}), U1, {1}},
    };
    // Run under the default profile here, together with the other integer cases; the next test
    // repeats them with the flag set.
    const std::vector<Case> clamps = ClampCases();
    cases.insert(cases.end(), clamps.begin(), clamps.end());
    Run(cases);
}

// With the flag the maximum applies first: a minimum above the maximum wins.
TEST_F(ValueEmittersOnDevice, IntegerClampAsMinAndMax) {
    Profile profile{};
    // Reaches the emitters through Run and MakeShader, which build the EmitContext from this
    // profile.
    profile.integer_clamp_as_min_max = true;
    std::vector<Case> cases = ClampCases();
    // Clamping 7 with minimum 10 and maximum 5 shows the order of the two steps: min(7, 5) = 5,
    // then max(5, 10) = 10. The other order would give max(7, 10) = 10, then min(10, 5) = 5.
    // GLSL.std.450's own clamps leave crossed limits undefined, so such cases are run only with
    // the flag.
    cases.push_back({"SClamp32 min above max", E(EmitSClamp32), {U32, U32, U32}, {7, 10, 5}, U32,
                     {10}});
    cases.push_back({"UClamp32 min above max", E(EmitUClamp32), {U32, U32, U32}, {7, 10, 5}, U32,
                     {10}});
    // With signed limits, the smallest s32 passes the maximum of 4 unchanged and is then raised to
    // the minimum, -4.
    cases.push_back({"SClamp32 signed", E(EmitSClamp32), {U32, U32, U32},
                     {0x80000000, static_cast<u32>(-4), 4}, U32, {static_cast<u32>(-4)}});
    Run(cases, profile);
}

// The two choices of each select differ, so taking the wrong side shows. For SelectU64 the chosen
// value has both words nonzero, so both halves must come through. A boolean operand still takes a
// whole input word, which makes that case 1 + 2 + 2 = 5 words long.
TEST_F(ValueEmittersOnDevice, SelectsAndLogicMatchTheCpu) {
    Run({
        {"SelectU1", E(EmitSelectU1), {U1, U1, U1}, {1, 0, 1}, U1, {0}},
        {"SelectU32", E(EmitSelectU32), {U1, U32, U32}, {0, 1, 2}, U32, {2}},
        {"SelectF32", E(EmitSelectF32), {U1, F32, F32}, {1, F(1.5f), F(2.5f)}, F32, {F(1.5f)}},
        {"SelectU64", E(EmitSelectU64), {U1, U64, U64},
         Join({{0}, Q(1), Q(0x1'00000002)}), U64, Q(0x1'00000002)},
        {"LogicalXor true true", E(EmitLogicalXor), {U1, U1}, {1, 1}, U1, {0}},
        {"LogicalXor true false", E(EmitLogicalXor), {U1, U1}, {1, 0}, U1, {1}},
        {"LogicalOr", E(EmitLogicalOr), {U1, U1}, {0, 1}, U1, {1}},
        {"LogicalAnd", E(EmitLogicalAnd), {U1, U1}, {1, 0}, U1, {0}},
        {"LogicalNot", E(EmitLogicalNot), {U1}, {0}, U1, {1}},
    });
}

// The side-by-side check: shaders/value_ops.comp and this module make, for
// each of 256 invocations, the same 52 output words from the same six input
// words (three integers, three floats).
constexpr u32 Invocations = 256;
// Also the stride of the input buffer: invocation i reads words 6i to 6i + 5.
constexpr u32 InputWords = 6;
// Also the stride of the output buffer, so word 24 of invocation 2 lies at 2 * 52 + 24 = 128. It
// must equal the number of words stored by `put` in MakeSideBySideShader, which checks this at its
// end.
constexpr u32 OutputWords = 52;

// Unlike MakeShader, this computes its addresses at run time from the invocation index, since one
// module serves all 256 sets of inputs. The emitters are called directly, with operands taken from
// the input words or derived from them in ways that keep each operation within its defined range.
std::vector<u32> MakeSideBySideShader() {
    RuntimeInfo runtime{};
    runtime.hw_stage = HwStage::Compute;
    runtime.sw_stage = SwStage::Compute;
    Info info{};
    info.hw_stage = HwStage::Compute;
    info.sw_stage = SwStage::Compute;
    // The order of these two entries fixes their indices: buffers[0] holds the inputs and
    // buffers[1] the outputs. The test passes its vectors in the same order.
    EXPECT_TRUE(info.buffers.push_back({.type_mask = IR::Type::U32}));
    EXPECT_TRUE(info.buffers.push_back({.type_mask = IR::Type::U32, .written = true}));
    Bindings bindings{};
    const Profile profile{};
    EmitContext ctx{profile, runtime, info, bindings};
    for (const spv::Capability capability :
         {spv::Capability::Int8, spv::Capability::Int16, spv::Capability::Int64}) {
        ctx.OpCapability(capability);
    }
    // The invocation index is declared by hand: a three-lane input variable decorated as
    // GlobalInvocationId. It must also be in the entry point's interface list, because SPIR-V
    // requires input variables to be named there.
    const Id invocation_var = ctx.OpVariable(
        ctx.OpTypePointer(spv::StorageClass::Input, ctx.U32[3]), spv::StorageClass::Input);
    ctx.OpDecorate(invocation_var, spv::Decoration::BuiltIn, spv::BuiltIn::GlobalInvocationId);
    ctx.interfaces.push_back(invocation_var);
    const Id main = ctx.OpFunction(ctx.void_id, spv::FunctionControlMask::MaskNone,
                                   ctx.OpTypeFunction(ctx.void_id));
    ctx.OpLabel();
    const auto u32_const = [&](u32 value) { return ctx.OpConstant(ctx.U32[1], value); };
    const auto f32_const = [&](f32 value) { return ctx.OpConstant(ctx.F32[1], value); };
    // Takes the index as an Id, not a number, because here it depends on the invocation.
    const auto element = [&](const BufferView& view, Id index) {
        return ctx.OpAccessChain(view.pointer_type, view.variable, ctx.u32_zero_value, index);
    };
    // Only x varies, because the workgroup is 256 by 1 by 1.
    const Id i = ctx.OpCompositeExtract(ctx.U32[1], ctx.OpLoad(ctx.U32[3], invocation_var), 0u);
    const Id input_base = ctx.OpIMul(ctx.U32[1], i, u32_const(InputWords));
    const auto input = [&](u32 k) {
        return ctx.OpLoad(ctx.U32[1], element(ctx.buffers[0].u32,
                                              ctx.OpIAdd(ctx.U32[1], input_base, u32_const(k))));
    };
    const Id a = input(0);
    const Id b = input(1);
    const Id c = input(2);
    const Id fa = ctx.OpBitcast(ctx.F32[1], input(3));
    const Id fb = ctx.OpBitcast(ctx.F32[1], input(4));
    const Id fc = ctx.OpBitcast(ctx.F32[1], input(5));
    // The bit field's offset is the low four bits of c and its count the next four. Each is at
    // most 15, so the field ends at bit 30 at the latest and stays inside the 32-bit word, beyond
    // which the bit field instructions are undefined.
    const Id offset = ctx.OpBitwiseAnd(ctx.U32[1], c, u32_const(15));
    const Id count = ctx.OpBitwiseAnd(
        ctx.U32[1], ctx.OpShiftRightLogical(ctx.U32[1], c, u32_const(4)), u32_const(15));
    const auto times = [&](Id x, f32 factor) {
        return ctx.OpFMul(ctx.F32[1], x, f32_const(factor));
    };
    // Keeps an operand away from zero and below: at least 1 for the inverse square root and the
    // logarithm, and at least 0.5 for the base of the power, which is undefined for a negative
    // base.
    const auto abs_plus = [&](Id x, f32 term) {
        return ctx.OpFAdd(ctx.F32[1], ctx.OpFAbs(ctx.F32[1], x), f32_const(term));
    };

    const Id output_base = ctx.OpIMul(ctx.U32[1], i, u32_const(OutputWords));
    u32 at = 0;
    // `at` advances while the module is built, so each call gets the next constant offset and the
    // order of the calls below is the output layout. A `put` added in the middle moves every later
    // word, and value_ops.comp must store its words in the same order.
    const auto put = [&](Id word) {
        ctx.OpStore(
            element(ctx.buffers[1].u32, ctx.OpIAdd(ctx.U32[1], output_base, u32_const(at++))),
            word);
    };
    const auto put_float = [&](Id value) { put(ctx.OpBitcast(ctx.U32[1], value)); };
    const auto put_floats = [&](Id vector, u32 lanes) {
        for (u32 lane = 0; lane < lanes; ++lane) {
            put_float(ctx.OpCompositeExtract(ctx.F32[1], vector, lane));
        }
    };

    // The floats lie between -4 and 4, so the normalised packers see values inside their range as
    // well as values they must clamp. The fourth lane is derived from the first because there are
    // only three float inputs.
    const Id v = ctx.OpCompositeConstruct(ctx.F32[4], fa, fb, fc, times(fa, 0.5f));
    const Id v_xy = ctx.OpCompositeConstruct(ctx.F32[2], fa, fb);
    put(EmitPackUnorm4x8(ctx, v));
    put(EmitPackSnorm4x8(ctx, v));
    put_floats(EmitUnpackUnorm4x8(ctx, a), 4);
    put_floats(EmitUnpackSnorm4x8(ctx, a), 4);
    put(EmitPackHalf2x16(ctx, v_xy));
    put_floats(EmitUnpackHalf2x16(ctx, a), 2);
    put(EmitPackUnorm2x16(ctx, v_xy));
    put(EmitPackSnorm2x16(ctx, v_xy));
    put_floats(EmitUnpackUnorm2x16(ctx, a), 2);
    put_floats(EmitUnpackSnorm2x16(ctx, a), 2);
    put(EmitFindSMsb32(ctx, a));
    put(EmitFindUMsb32(ctx, a));
    put(EmitFindILsb32(ctx, a));
    // Scaling spreads the magnitudes up to 4000, so that more exponents occur than the raw inputs
    // would give. An input of 1 becomes 1000 = 0.9765625 * 2^10.
    const Id scaled = times(fa, 1000.0f);
    put_float(EmitFPFrexpSig32(ctx, scaled));
    put(EmitFPFrexpExp32(ctx, scaled));
    put(EmitUMulHi(ctx, a, b));
    put(EmitSMulHi(ctx, a, b));
    // The emitter returns sum and carry as one struct, so the members are taken apart and stored
    // as two output words.
    const Id sum_carry = EmitIAddCarry32(ctx, a, b);
    put(ctx.OpCompositeExtract(ctx.U32[1], sum_carry, 0u));
    put(ctx.OpCompositeExtract(ctx.U32[1], sum_carry, 1u));
    put(EmitBitFieldInsert32(ctx, a, b, offset, count));
    put(EmitBitFieldSExtract(ctx, nullptr, a, offset, count));
    put(EmitBitFieldUExtract(ctx, nullptr, a, offset, count));
    put(EmitBitCount32(ctx, a));
    put(EmitBitReverse32(ctx, a));
    // Multiplied so that most inputs have both a whole part and a fraction to round; the factor of
    // 10 in the next four lines does the same.
    put_float(EmitFPRoundEven32(ctx, times(fa, 100.0f)));
    put_float(EmitFPFract32(ctx, times(fa, 10.0f)));
    put_float(EmitFPFloor32(ctx, times(fa, 10.0f)));
    put_float(EmitFPCeil32(ctx, times(fa, 10.0f)));
    put_float(EmitFPTrunc32(ctx, times(fa, 10.0f)));
    // The exponent is offset - 8 and so runs from -8 to 7, which scales the input both down and up
    // while the result stays far from overflow.
    put_float(EmitFPLdexp(ctx, fa, ctx.OpISub(ctx.U32[1], offset, u32_const(8))));
    put_float(EmitFPRecipSqrt32(ctx, abs_plus(fa, 1.0f)));
    put_float(EmitFPSqrt(ctx, ctx.OpFAbs(ctx.F32[1], fa)));
    put_float(EmitFPSin(ctx, fa));
    put_float(EmitFPCos(ctx, fa));
    put_float(EmitFPFma32(ctx, nullptr, fa, fb, fc));
    // The upper limit is the lower one plus 1, so the limits never cross, as clamp requires for a
    // defined result.
    put_float(EmitFPClamp32(ctx, fa, fb, ctx.OpFAdd(ctx.F32[1], fb, f32_const(1.0f))));
    put_float(EmitFPExp2(ctx, fb));
    put_float(EmitFPLog2(ctx, abs_plus(fa, 1.0f)));
    put_float(EmitFPPow(ctx, abs_plus(fa, 0.5f), fb));
    put(EmitConvertS32F32(ctx, times(fa, 1000.0f)));
    // The absolute value comes first, because converting a negative float to an unsigned integer
    // is undefined; the signed conversion above takes the sign as it is.
    put(EmitConvertU32F32(ctx, times(ctx.OpFAbs(ctx.F32[1], fa), 1000.0f)));
    put_float(EmitConvertF32S32(ctx, a));
    put_float(EmitConvertF32U32(ctx, a));
    // Catches a `put` added or removed without changing OutputWords. Too many words would run into
    // the next invocation's, and too few would leave filler behind.
    EXPECT_EQ(at, OutputWords);

    ctx.OpReturn();
    ctx.OpFunctionEnd();
    ctx.OpEntryPoint(spv::ExecutionModel::GLCompute, main, "main", ctx.interfaces);
    ctx.OpExecutionMode(main, spv::ExecutionMode::LocalSize, Invocations, 1u, 1u);
    return ctx.Assemble();
}

TEST_F(ValueEmittersOnDevice, MatchGlslSideBySide) {
    // A fixed seed gives the same inputs on each run, so a mismatch can be reproduced.
    std::mt19937 random{2026};
    std::uniform_real_distribution<float> floats{-4.0f, 4.0f};
    std::vector<u32> inputs;
    for (u32 i = 0; i < Invocations; ++i) {
        // Edge integers first, then random ones.
        const u32 edges[] = {0, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF};
        for (u32 k = 0; k < 3; ++k) {
            // Rotating the start puts each edge value in the place of a, b and c in turn over the
            // first four invocations: invocation 0 gets 0, 0xFFFFFFFF and 0x80000000, and
            // invocation 3 gets 0x7FFFFFFF, 0 and 0xFFFFFFFF.
            inputs.push_back(i < 4 ? edges[(i + k) % 4] : static_cast<u32>(random()));
        }
        for (u32 k = 0; k < 3; ++k) {
            // Stored as bits, because the buffer holds u32 words; the shader bitcasts them back to
            // floats.
            inputs.push_back(F(floats(random)));
        }
    }
    const std::vector<u32> ours_code = MakeSideBySideShader();
    ASSERT_TRUE(ZyrnTest::ValidSpirv(ours_code));
    const std::span<const u32> glsl_code{value_ops_comp, std::size(value_ops_comp)};
    // Each module works on its own copy of the inputs. The two output fillers differ on purpose: a
    // word that neither module writes then shows up as a mismatch, where equal fillers would hide
    // it.
    std::vector<std::vector<u32>> ours{inputs, std::vector<u32>(Invocations * OutputWords, 0xDEAD)};
    std::vector<std::vector<u32>> glsl{inputs, std::vector<u32>(Invocations * OutputWords, 0xBEEF)};
    RunOnBuffers(ours_code, ours);
    RunOnBuffers(glsl_code, glsl);

    std::vector<std::string> mismatches;
    for (u32 i = 0; i < Invocations; ++i) {
        for (u32 k = 0; k < OutputWords; ++k) {
            const u32 ours_word = ours[1][i * OutputWords + k];
            const u32 glsl_word = glsl[1][i * OutputWords + k];
            // Compared bit for bit with no tolerance, even for sine or power, because both modules
            // run on the same driver rather than one of them on the CPU.
            if (ours_word != glsl_word) {
                mismatches.push_back(fmt::format("invocation {} word {}: {:#x}, GLSL {:#x}", i, k,
                                                 ours_word, glsl_word));
            }
        }
    }
    // One expectation for all words, since up to 256 * 52 = 13312 of them could differ. The
    // message gives the total and at most the first 12; the min keeps the end iterator inside the
    // list when there are fewer.
    EXPECT_TRUE(mismatches.empty())
        << mismatches.size() << " mismatches, first: "
        << fmt::format("{}",
                       fmt::join(mismatches.begin(),
                                 mismatches.begin() + std::min<std::size_t>(mismatches.size(), 12),
                                 "\n"));
}

} // namespace
} // namespace Shader::Backend::SPIRV

// Emitted modules on lavapipe under the validation layers: a compute shader
// with every kind of declaration builds a pipeline, the device-address lookup
// maps pages or marks faults, the constant reads load guest memory through
// it or fall back, and the 10- and 11-bit unsigned float helpers
// match two oracles: the nearest representable value (ties to an even code)
// found by search on the CPU, finite values above the range giving the
// largest finite value, and lavapipe's own conversions of the B10G11R11
// image format, read and written by the same shader.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/compute_on_device.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_check.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {
namespace {

// Three things share this number: the side of the two test images, the local size that MakeShader
// declares, and the divisor of the group count when
// UfloatHelpersMatchNearestValueAndTheImageFormat dispatches Count / Width = 64 groups. With 4096
// invocations, the masks on i cover the 2048 codes of 11 bits twice and the 1024 codes of 10 bits
// four times.
constexpr u32 Width = 64;
constexpr u32 Count = Width * Width; // one invocation per texel
// Buffer layout in words: inputs, then two encodings per input, then four
// decodings per input (ours for 11 and 10 bits, the image's for both).
constexpr u32 EncodedAt = Count;
// Invocation i owns words EncodedAt + 2i and the next one, then DecodedAt + 4i to DecodedAt + 4i +
// 3. For i = 4095 the last encoding is word 4096 + 8191 = 12287, one below DecodedAt = 12288, so
// the regions meet without overlapping.
constexpr u32 DecodedAt = 3 * Count;
// The last decoding is word 12288 + 4 * 4095 + 3 = 28671, which is why 7 * 4096 = 28672 words
// suffice. The host buffer places the image texels from this word on, outside the range bound to
// the shader.
constexpr u32 BufferWords = 7 * Count;

// The value of an unsigned float code with `m` mantissa bits.
double Decode(u32 code, u32 m) {
    // These formats have no sign bit, so everything above the mantissa is the exponent. The caller
    // must pass a code below 2^(m + 5). For m = 6, code 0x3C0 splits into exponent 15 and mantissa
    // 0, which is 1.0.
    const u32 exponent = code >> m;
    const u32 mantissa = code & ((1u << m) - 1);
    // Exponent 31 is reserved: a zero mantissa is infinity and any other mantissa NaN. Callers
    // must test for NaN separately, since it compares unequal to itself.
    if (exponent == 31) {
        return mantissa == 0 ? std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::quiet_NaN();
    }
    // With exponent 0 there is no implicit leading one and the scale stays at 2^-14, so the values
    // continue evenly down to zero. For m = 6, code 1 is 2^-20; for m = 5 it is 2^-19.
    if (exponent == 0) {
        return std::ldexp(static_cast<double>(mantissa), -14 - static_cast<int>(m));
    }
    // A normal code is (1 + mantissa / 2^m) * 2^(exponent - 15). At m = 6, exponent 30 and
    // mantissa 63 give (1 + 63/64) * 32768 = 65024; at m = 5, mantissa 31 gives 64512. Both limits
    // appear among the inputs.
    return std::ldexp(1.0 + std::ldexp(static_cast<double>(mantissa), -static_cast<int>(m)),
                      static_cast<int>(exponent) - 15);
}

// The code nearest to `x`, ties to the even code; zero for negatives and
// zeros, infinity and NaN kept, finite values past the range clamped.
u32 Encode(float x, u32 m) {
    // Exponent 30 with a full mantissa is the last finite code, 0x7BF for 11 bits and 0x3DF for 10
    // bits. It is both the clamp target and the end of the search below.
    const u32 largest = (30u << m) | ((1u << m) - 1);
    // NaN is handled first because it may carry a sign bit, which the next test would turn into
    // zero. Every NaN maps to the single code with mantissa 1, and the test compares the shader
    // helper with that code exactly, so a helper returning another NaN payload fails.
    if (std::isnan(x)) {
        return (31u << m) | 1;
    }
    // Testing the sign before infinity sends negative infinity to 0 together with the other
    // negatives and -0.0.
    if (std::signbit(x) || x == 0.0f) {
        return 0;
    }
    if (std::isinf(x)) {
        return 31u << m;
    }
    // Infinity has returned by now, so this clamps finite values alone. For 65535 with m = 6 the
    // bound is 65024 and the result 0x7BF, where rounding with an unbounded exponent would have
    // gone to infinity.
    if (static_cast<double>(x) >= Decode(largest, m)) {
        return largest;
    }
    // The search walks the finite codes upward, and since Decode grows with the code, the best one
    // so far is the current code's direct neighbour when a tie occurs. At 11 bits that is 1984
    // steps per call, slow but independent of the bit tricks a shader helper might use.
    u32 best = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (u32 code = 0; code <= largest; ++code) {
        const double distance = std::fabs(Decode(code, m) - static_cast<double>(x));
        // On equal distance an even code replaces the odd one before it, while an odd code leaves
        // the even one in place. With m = 6, 2^-21 lies midway between codes 0 and 1 and stays at
        // 0; 3 * 2^-21 lies midway between 1 and 2 and moves to 2.
        if (distance < best_distance || (distance == best_distance && (code & 1) == 0)) {
            best = code;
            best_distance = distance;
        }
    }
    return best;
}

// Returns exactly Count values, one per invocation: hand-picked edge cases first, then generated
// ones up to the full size. The sequence is fixed, so a mismatch shows up at the same index on
// each run.
std::vector<float> Inputs() {
    // The list surrounds the places where the result changes kind. 64512 and 65024 are the largest
    // finite values for 10 and 11 bits, and 65025 lies just past the latter. 2^-14 is the smallest
    // normal; the entry before it, 2^-14 - 2^-22, is nearer to that normal than to the largest
    // denormal, so rounding must carry from the mantissa into the exponent.
    std::vector<float> inputs{0.0f,
                              -0.0f,
                              -1.0f,
                              1.0f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              std::ldexp(1.0f, -15),
                              std::ldexp(1.0f, -14) * (1.0f - std::ldexp(1.0f, -8)),
                              std::ldexp(1.0f, -14),
                              std::ldexp(1.0f, -20),
                              std::ldexp(1.0f, -30),
                              64512.0f,
                              65000.0f,
                              65024.0f,
                              65025.0f,
                              65535.0f,
                              65536.0f,
                              1e10f,
                              std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::denorm_min(),
                              0.5f,
                              1.5f,
                              3.14159f};
    // Spread over the exponents around the format's range, mantissas mixed.
    for (u32 i = static_cast<u32>(inputs.size()); i < Count; ++i) {
        // Biased exponents 100 to 159 stand for 2^-27 to 2^32, which reaches below the smallest
        // denormal and above the largest finite code on both sides. Since 37 and 60 share no
        // factor, any 60 consecutive values of i hit each exponent once.
        const u32 exponent = 100 + (i * 37) % 60;
        // The unsigned product wraps modulo 2^32, which is well defined, and the mask keeps the 23
        // bits of a float mantissa.
        const u32 mantissa = (i * 2654435761u) & 0x7FFFFF;
        // The sign bit stays clear, so the generated values are positive; negatives come from the
        // fixed list alone.
        inputs.push_back(std::bit_cast<float>(exponent << 23 | mantissa));
    }
    return inputs;
}

// The test shader: for invocation i, the helpers on input i and on the codes
// of i, stored into the buffer; input i stored to the output image at texel
// i, and the input image's texel i, holding the codes of i, loaded.
std::vector<u32> MakeShader() {
    const Profile profile{};
    RuntimeInfo runtime{};
    runtime.hw_stage = HwStage::Compute;
    runtime.sw_stage = SwStage::Compute;
    Info info{};
    info.hw_stage = HwStage::Compute;
    info.sw_stage = SwStage::Compute;
    // Info must be complete before the EmitContext below is built from it. The two pack flags
    // belong to the helper functions f32_to_uf11, f32_to_uf10, uf11_to_f32 and uf10_to_f32, which
    // the shader body calls through the context.
    info.uses_pack_10_11_11 = true;
    info.uses_unpack_10_11_11 = true;
    // The buffer takes binding 0 and the two images bindings 1 and 2, the numbers the test writes
    // into its descriptor set layout. EXPECT_TRUE is used here because ASSERT_TRUE returns without
    // a value and can't be used in a function that returns one.
    EXPECT_TRUE(info.buffers.push_back({.type_mask = IR::Type::U32, .written = true}));
    AmdGpu::Image image{};
    image.type = static_cast<u64>(AmdGpu::ImageType::Color2D);
    image.data_format = static_cast<u64>(AmdGpu::DataFormat::Format10_11_11);
    image.num_format = static_cast<u64>(AmdGpu::NumberFormat::Float);
    ImageResource resource{};
    // The resource keeps its image descriptor as raw dwords, so the filled bit-fields are copied
    // over as bytes.
    std::memcpy(resource.sharp_dwords.data(), &image, sizeof(image));
    resource.is_written = true;
    resource.is_atomic = true; // gives the image its storage format
    EXPECT_TRUE(info.images.push_back(resource)); // binding 1: input codes
    EXPECT_TRUE(info.images.push_back(resource)); // binding 2: output
    Bindings bindings{};
    EmitContext ctx{profile, runtime, info, bindings};
    // This function drives the EmitContext directly, so it declares the capabilities itself.
    // StorageImageExtendedFormats is what SPIR-V demands for a storage image of the R11fG11fB10f
    // format.
    for (const spv::Capability capability :
         {spv::Capability::Int8, spv::Capability::Int16, spv::Capability::Int64,
          spv::Capability::StorageImageExtendedFormats}) {
        ctx.OpCapability(capability);
    }
    const Id invocation_var = ctx.OpVariable(
        ctx.OpTypePointer(spv::StorageClass::Input, ctx.U32[3]), spv::StorageClass::Input);
    ctx.OpDecorate(invocation_var, spv::Decoration::BuiltIn, spv::BuiltIn::GlobalInvocationId);
    // The entry point has to list its input variables, so the variable joins ctx.interfaces before
    // OpEntryPoint reads that list at the end.
    ctx.interfaces.push_back(invocation_var);

    const Id main = ctx.OpFunction(ctx.void_id, spv::FunctionControlMask::MaskNone,
                                   ctx.OpTypeFunction(ctx.void_id));
    ctx.OpLabel();
    const BufferView& words = ctx.buffers[0].u32;
    // The first index, zero, selects the array inside the buffer's block and the second the word
    // in it. The index is in 32-bit words, as are EncodedAt and DecodedAt.
    const auto word = [&](Id index) {
        return ctx.OpAccessChain(words.pointer_type, words.variable, ctx.u32_zero_value, index);
    };
    const auto constant = [&](u32 value) { return ctx.OpConstant(ctx.U32[1], value); };
    const auto add = [&](Id a, u32 b) { return ctx.OpIAdd(ctx.U32[1], a, constant(b)); };
    const auto mul = [&](Id a, u32 b) { return ctx.OpIMul(ctx.U32[1], a, constant(b)); };

    // The x component alone is enough as an index: the dispatch is 64 x 1 x 1 groups of 64 x 1 x 1
    // invocations, so x runs from 0 to 4095.
    const Id i =
        ctx.OpCompositeExtract(ctx.U32[1], ctx.OpLoad(ctx.U32[3], invocation_var), 0u);
    // Buffer words are typed U32, so floats travel as bits: a bitcast here and on the results
    // below, with std::bit_cast as the counterpart on the CPU. A numeric conversion would lose NaN
    // and the fractions.
    const Id x = ctx.OpBitcast(ctx.F32[1], ctx.OpLoad(ctx.U32[1], word(i)));
    // The two encodings of an input sit side by side, 11 bits first. For i = 3 they are words 4096
    // + 6 = 4102 and 4103.
    const Id encoded = add(mul(i, 2), EncodedAt);
    ctx.OpStore(word(encoded), ctx.OpFunctionCall(ctx.U32[1], ctx.f32_to_uf11, x));
    ctx.OpStore(word(add(encoded, 1)), ctx.OpFunctionCall(ctx.U32[1], ctx.f32_to_uf10, x));

    // Four words per invocation: helper 11 bits, helper 10 bits, image red, image blue. For i = 3
    // they start at 12288 + 12 = 12300. The test reads them back in this order.
    const Id decoded = add(mul(i, 4), DecodedAt);
    // The masks must agree with the packing of the input texels in the test, (i & 0x7FF) | (i &
    // 0x3FF) << 22; otherwise the helper and the image would decode different codes and the
    // comparison would mean nothing.
    const Id code11 = ctx.OpBitwiseAnd(ctx.U32[1], i, constant(0x7FF));
    const Id code10 = ctx.OpBitwiseAnd(ctx.U32[1], i, constant(0x3FF));
    ctx.OpStore(word(decoded), ctx.OpBitcast(ctx.U32[1], ctx.OpFunctionCall(
                                                             ctx.F32[1], ctx.uf11_to_f32, code11)));
    ctx.OpStore(word(add(decoded, 1)),
                ctx.OpBitcast(ctx.U32[1], ctx.OpFunctionCall(ctx.F32[1], ctx.uf10_to_f32, code10)));

    // Row-major position of the invocation, so i = 70 is texel (6, 1). The buffer-to-image copies
    // use tightly packed rows of Width texels, which puts texel word i at the same place.
    const Id texel = ctx.OpBitcast(
        ctx.S32[2], ctx.OpCompositeConstruct(ctx.U32[2], ctx.OpUMod(ctx.U32[1], i, constant(Width)),
                                             ctx.OpUDiv(ctx.U32[1], i, constant(Width))));
    // Image 0 is the input at binding 1. Red holds the 11-bit code and blue the 10-bit code, hence
    // components 0 and 2 below; green is uploaded as zero and not looked at.
    const Id loaded = ctx.OpImageRead(
        ctx.F32[4], ctx.OpLoad(ctx.images[0].image_type, ctx.images[0].id), texel);
    ctx.OpStore(word(add(decoded, 2)),
                ctx.OpBitcast(ctx.U32[1], ctx.OpCompositeExtract(ctx.F32[1], loaded, 0u)));
    ctx.OpStore(word(add(decoded, 3)),
                ctx.OpBitcast(ctx.U32[1], ctx.OpCompositeExtract(ctx.F32[1], loaded, 2u)));
    const Id one = ctx.OpConstant(ctx.F32[1], 1.0f);
    // The same input goes to red and blue, so one texel yields the format's own 11-bit and 10-bit
    // conversion of x. The image write takes four components although this format has no alpha.
    ctx.OpImageWrite(ctx.OpLoad(ctx.images[1].image_type, ctx.images[1].id), texel,
                     ctx.OpCompositeConstruct(ctx.F32[4], x, ctx.f32_zero_value, x, one));
    ctx.OpReturn();
    ctx.OpFunctionEnd();
    ctx.OpEntryPoint(spv::ExecutionModel::GLCompute, main, "main", ctx.interfaces);
    ctx.OpExecutionMode(main, spv::ExecutionMode::LocalSize, Width, 1u, 1u);
    return ctx.Assemble();
}

// One workgroup of 64 invocations in a compute stage, with the state an
// emit context reads; buffer 0 (U32) holds the results.
constexpr u32 Lanes = 64;

// Start of the setup for the emitter tests that keep their results in one buffer. The constructor
// adds that buffer before the tests push images and samplers, which makes it buffer 0 for
// StoreResult and binding 0 in the descriptor sets. Resources have to be added before the
// EmitterHarness is built from the three members.
struct ComputeStage {
    ComputeStage() {
        runtime.hw_stage = HwStage::Compute;
        runtime.sw_stage = SwStage::Compute;
        runtime.cs_info.workgroup_size = {Lanes, 1, 1};
        info.hw_stage = HwStage::Compute;
        info.sw_stage = SwStage::Compute;
        // A gtest ASSERT can't be used in a constructor, so a failure here is recorded and the
        // test goes on.
        EXPECT_TRUE(info.buffers.push_back({.type_mask = IR::Type::U32, .written = true}));
    }
    Profile profile{};
    RuntimeInfo runtime{};
    Info info{};
};

// Describes a 2D image with one 32-bit channel. The number format has to fit the Vulkan image
// bound later: Uint goes with eR32Uint and Float with eR32Sfloat. With `storage` set the resource
// counts as written and atomic; otherwise it is a sampled image.
ImageResource ImageOf(AmdGpu::NumberFormat number, bool storage) {
    AmdGpu::Image image{};
    image.type = static_cast<u64>(AmdGpu::ImageType::Color2D);
    image.data_format = static_cast<u64>(AmdGpu::DataFormat::Format32);
    image.num_format = static_cast<u64>(number);
    ImageResource resource{};
    std::memcpy(resource.sharp_dwords.data(), &image, sizeof(image));
    resource.is_written = storage;
    resource.is_atomic = storage; // gives a storage image its format
    return resource;
}

// The invocation's index in the workgroup.
Id LaneIndex(EmitContext& ctx) {
    // Each call declares another input variable and adds it to the interface, where SPIR-V allows
    // one variable per builtin. The tests therefore call this once and hand the loaded id on.
    const Id variable = ctx.OpVariable(ctx.OpTypePointer(spv::StorageClass::Input, ctx.U32[1]),
                                       spv::StorageClass::Input);
    ctx.OpDecorate(variable, spv::Decoration::BuiltIn, spv::BuiltIn::LocalInvocationIndex);
    ctx.interfaces.push_back(variable);
    return ctx.OpLoad(ctx.U32[1], variable);
}

// Stores a U32 to word `at` + lane of buffer 0.
void StoreResult(EmitContext& ctx, Id lane, u32 at, Id value) {
    // The tests use `at` as a slot number times Lanes, so slot 2 covers words 128 to 191, one word
    // per lane. The view is U32: a float has to be bitcast by the caller first.
    const BufferView& view = ctx.buffers[0].u32;
    const Id index = ctx.OpIAdd(ctx.U32[1], lane, ctx.OpConstant(ctx.U32[1], at));
    ctx.OpStore(ctx.OpAccessChain(view.pointer_type, view.variable, ctx.u32_zero_value, index),
                value);
}

// The texel (lane % width, lane / width).
Id LaneTexel(EmitContext& ctx, Id lane, u32 width) {
    // Lane 13 with width 8 gives (5, 1). The arithmetic is unsigned and the result is bitcast to
    // signed because the image emitters are given signed coordinates here; the values are small,
    // so the bits mean the same.
    const Id w = ctx.OpConstant(ctx.U32[1], width);
    return ctx.OpBitcast(ctx.S32[2],
                         ctx.OpCompositeConstruct(ctx.U32[2], ctx.OpUMod(ctx.U32[1], lane, w),
                                                  ctx.OpUDiv(ctx.U32[1], lane, w)));
}

using EmitSpirvOnDevice = ZyrnTest::ComputeOnDeviceTest;

// Buffer and shared-memory atomics from one workgroup of 64 invocations:
// for each operation of the table, invocation i works on its own word with
// its own value, and the old and new words are compared with the CPU's
// result; then all invocations add to one buffer word and one shared word,
// and count on one shared word with the bound 9. The counters follow the
// hardware's bound (increment: old >= bound ? 0 : old + 1; decrement:
// old == 0 || old > bound ? bound : old - 1). The float minimum and maximum run on the integer bits (the profile has no
// float atomics) and are compared with std::fmin and std::fmax.
TEST_F(EmitSpirvOnDevice, AtomicsMatchTheCpu) {
    using Emitter = std::function<Id(EmitContext&, u32, Id, Id)>;
    // IR values standing for ids of the shader, for the counters' bounds.
    ZyrnTest::ShaderProgram scratch;
    // The bounded counters take their bound as an IR value instead of a SPIR-V id. This program
    // exists to hold instructions that can carry such an id; it isn't emitted itself.
    IR::Block* const scratch_block = scratch.NewBlock();
    const auto bound_of = [&](Id id) {
        // The opcode is a mere placeholder. What counts is the definition set next: the emitter
        // resolves the value to the id stored there, as though the instruction had been emitted
        // earlier in the module.
        IR::Inst* const inst =
            scratch.Append(scratch_block, IR::Opcode::GetPcLo, {IR::Value{0u}});
        inst->SetDefinition(id.value);
        return IR::Value{inst};
    };
    // With bound 9 an old value of 8 becomes 9, while 9 and anything above it become 0. The
    // decrement mirrors this: 0 and 10 both become 9, and 5 becomes 4.
    const auto inc = [](u32 old, u32 bound) { return old >= bound ? 0 : old + 1; };
    const auto dec = [](u32 old, u32 bound) { return old == 0 || old > bound ? bound : old - 1; };
    using Reference = std::function<u32(u32 old, u32 value)>;
    const auto f = [](u32 bits) { return std::bit_cast<float>(bits); };
    const auto bits = [](float x) { return std::bit_cast<u32>(x); };
    // One row of the table. `emit` receives the context, the buffer handle, the word index and the
    // operand, and returns the old value. `is_float` makes the shader loop bitcast the operand to
    // F32 and the old value back. `reference` works on raw bits in either case.
    struct Op {
        const char* name;
        Emitter emit;
        bool is_float;
        Reference reference;
    };
    const std::vector<Op> ops{
        {"IAdd32", EmitBufferAtomicIAdd32, false, [](u32 o, u32 v) { return o + v; }},
        {"ISub32", EmitBufferAtomicISub32, false, [](u32 o, u32 v) { return o - v; }},
        {"SMin32", EmitBufferAtomicSMin32, false,
         [](u32 o, u32 v) { return static_cast<u32>(std::min<s32>(o, v)); }},
        {"UMin32", EmitBufferAtomicUMin32, false, [](u32 o, u32 v) { return std::min(o, v); }},
        {"SMax32", EmitBufferAtomicSMax32, false,
         [](u32 o, u32 v) { return static_cast<u32>(std::max<s32>(o, v)); }},
        {"UMax32", EmitBufferAtomicUMax32, false, [](u32 o, u32 v) { return std::max(o, v); }},
        {"And32", EmitBufferAtomicAnd32, false, [](u32 o, u32 v) { return o & v; }},
        {"Or32", EmitBufferAtomicOr32, false, [](u32 o, u32 v) { return o | v; }},
        {"Xor32", EmitBufferAtomicXor32, false, [](u32 o, u32 v) { return o ^ v; }},
        {"Swap32", EmitBufferAtomicSwap32, false, [](u32, u32 v) { return v; }},
        {"Inc32 (all-ones bound)",
         [](EmitContext& ctx, u32 h, Id i, Id) {
             // With an all-ones bound the rule reduces to plain wrapping addition: the one value
             // that reaches the bound is 0xFFFFFFFF, and it goes to 0 just as o + 1 does. The
             // bound is an immediate here, unlike in the rows with the value as bound.
             return EmitBufferAtomicInc32(ctx, h, i, IR::Value{0xFFFFFFFFu});
         },
         false, [](u32 o, u32) { return o + 1; }},
        {"Dec32 (all-ones bound)",
         [](EmitContext& ctx, u32 h, Id i, Id) {
             // Old 0 becomes the bound 0xFFFFFFFF, which is also what o - 1 wraps to, and no old
             // value exceeds the bound, so the reference is a plain subtraction.
             return EmitBufferAtomicDec32(ctx, h, i, IR::Value{0xFFFFFFFFu});
         },
         false, [](u32 o, u32) { return o - 1; }},
        {"Inc32 (the value as bound)",
         [&](EmitContext& ctx, u32 h, Id i, Id v) {
             // The bound is an id loaded at run time, different per lane, so it must be wrapped by
             // bound_of before the emitter can take it.
             return EmitBufferAtomicInc32(ctx, h, i, bound_of(v));
         },
         false, inc},
        {"Dec32 (the value as bound)",
         [&](EmitContext& ctx, u32 h, Id i, Id v) {
             return EmitBufferAtomicDec32(ctx, h, i, bound_of(v));
         },
         false, dec},
        {"CmpSwap32 (compared with value ^ 1)",
         [](EmitContext& ctx, u32 h, Id i, Id v) {
             // The new value comes before the comparand. Comparing with value ^ 1 lets a single
             // operand per lane drive both: wherever the data below sets the value to old ^ 1, the
             // comparand equals the old word and the swap takes place.
             return EmitBufferAtomicCmpSwap32(ctx, h, i, v,
                                              ctx.OpBitwiseXor(ctx.U32[1], v, ctx.u32_one_value));
         },
         false, [](u32 o, u32 v) { return o == (v ^ 1) ? v : o; }},
        {"FMin32", EmitBufferAtomicFMin32, true,
         [&](u32 o, u32 v) { return bits(std::fmin(f(o), f(v))); }},
        {"FMax32", EmitBufferAtomicFMax32, true,
         [&](u32 o, u32 v) { return bits(std::fmax(f(o), f(v))); }},
    };
    // Operation k uses words k * Lanes + i of the memory, value and result
    // buffers; the shared sum goes to the result word after them, the
    // buffer sum to the memory word after them.
    const u32 SumAt = static_cast<u32>(ops.size()) * Lanes;
    // The shared bounded counter's old values follow the buffer sum's.
    const u32 CountedAt = SumAt + 1 + Lanes;
    // With 17 operations SumAt is 17 * 64 = 1088 and CountedAt is 1088 + 1 + 64 = 1153, which
    // makes 1217 result words. They are filled with 0xDEAD so that a store that doesn't happen
    // shows up in the comparisons.
    std::vector<u32> memory(SumAt + 1), values(SumAt), results(CountedAt + Lanes, 0xDEAD);
    // Finite, non-zero values of both signs, so std::fmin and std::fmax have one clear answer.
    // Negative ones matter because the order of their bit patterns is the reverse of their order
    // as numbers.
    const std::array<float, 8> floats{1.0f, 2.0f, -2.0f, -1.0f, 0.5f, -0.25f, 1e30f, -3e-20f};
    // A fixed seed makes the data the same on each run. `next` advances this shared state, so
    // inserting an operation in the table shifts the random words of the ones after it.
    u32 seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (u32 k = 0; k < ops.size(); ++k) {
        for (u32 i = 0; i < Lanes; ++i) {
            const u32 at = k * Lanes + i;
            if (ops[k].is_float) {
                // The memory index changes with each lane and the value index every eight lanes,
                // so 64 lanes try each of the 8 * 8 pairs once.
                memory[at] = bits(floats[i % 8]);
                values[at] = bits(floats[(i / 8) % 8]);
            } else {
                // The first four lanes start from the extremes of the unsigned and signed ranges,
                // where wrapping, bounds and signed comparison differ; the rest are pseudo-random.
                memory[at] = i < 4 ? std::array{0u, 1u, 0xFFFFFFFFu, 0x80000000u}[i] : next();
                // Every third lane gets an operand one away from its old word. That makes the
                // compare-and-swap succeed there, and puts the bounded counters right at their
                // bound: old 0 with bound 1, or old 0x80000000 with bound 0x80000001. This reads
                // memory[at], so it must follow the line above.
                values[at] = i % 3 == 0 ? memory[at] ^ 1 : next();
            }
        }
    }
    // Starting from 100 rather than 0 makes the old values seen by the lanes run from 100 to 163,
    // which can't be mistaken for a cleared word.
    memory[SumAt] = 100;

    Profile profile{};
    RuntimeInfo runtime{};
    runtime.hw_stage = HwStage::Compute;
    runtime.sw_stage = SwStage::Compute;
    runtime.cs_info.workgroup_size = {Lanes, 1, 1};
    // Shared addresses are in bytes: the sum lives at 0 and the bounded counter at 4, both within
    // these 16 bytes.
    runtime.cs_info.shared_memory_size = 16;
    Info info{};
    info.hw_stage = HwStage::Compute;
    info.sw_stage = SwStage::Compute;
    info.shared_types = static_cast<u32>(IR::Type::U32);
    // The order is the handle order used below, 0 for the memory operated on, 1 for the operands
    // and 2 for the results, and it has to match the vector given to RunOnBuffers. Each buffer is
    // viewed as U32 and F32 since the float operations use the same memory.
    for (int b = 0; b < 3; ++b) {
        ASSERT_TRUE(info.buffers.push_back(
            {.type_mask = IR::Type::U32 | IR::Type::F32, .written = true}));
    }
    ZyrnTest::EmitterHarness harness{profile, runtime, info};
    EmitContext& ctx = harness.Context();
    const Id lane = LaneIndex(ctx);
    const auto constant = [&](u32 value) { return ctx.OpConstant(ctx.U32[1], value); };
    const auto word = [&](u32 buffer, Id index) {
        const BufferView& view = ctx.buffers[buffer].u32;
        return ctx.OpAccessChain(view.pointer_type, view.variable, ctx.u32_zero_value, index);
    };
    const Id is_first = ctx.OpIEqual(ctx.U1[1], lane, ctx.u32_zero_value);
    // Emits `body` for lane 0 alone. SPIR-V wants structured control flow, so the merge block is
    // announced right before the branch, and the other lanes jump straight to it. The body must
    // leave its block open, as the closing branch is added here.
    const auto if_first = [&](const std::function<void()>& body) {
        const Id then_label = ctx.NewId();
        const Id merge_label = ctx.NewId();
        ctx.OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
        ctx.OpBranchConditional(is_first, then_label, merge_label);
        ctx.OpLabel(then_label);
        body();
        ctx.OpBranch(merge_label);
        ctx.OpLabel(merge_label);
    };
    // Workgroup memory has no defined contents at the start, so both words are zeroed. One lane
    // does it, which avoids 64 lanes writing the same word.
    if_first([&] {
        EmitWriteSharedU32(ctx, ctx.u32_zero_value, ctx.u32_zero_value);
        EmitWriteSharedU32(ctx, constant(4), ctx.u32_zero_value);
    });
    // The other lanes must not reach their shared atomics before lane 0 has stored the zeros, or a
    // late zero would wipe out additions already made.
    EmitBarrier(ctx);
    // This loop runs while the module is built, so the shader holds the operations one after
    // another, each on its own block of 64 words. An operation can't disturb the data of another,
    // nor one lane that of its neighbour.
    for (u32 k = 0; k < ops.size(); ++k) {
        const Id at = ctx.OpIAdd(ctx.U32[1], lane, constant(k * Lanes));
        Id value = ctx.OpLoad(ctx.U32[1], word(1, at));
        if (ops[k].is_float) {
            value = ctx.OpBitcast(ctx.F32[1], value);
        }
        // The emitters return the word as it was before the operation. For the float rows that id
        // is an F32 and is turned back into bits before it goes into the U32 result buffer.
        Id old = ops[k].emit(ctx, 0, at, value);
        if (ops[k].is_float) {
            old = ctx.OpBitcast(ctx.U32[1], old);
        }
        ctx.OpStore(word(2, at), old);
    }
    // Here the 64 lanes contend for one word. Each stores the old value it saw, which lets the CPU
    // tell real atomicity from a sum that merely came out right.
    const Id buffer_old = EmitBufferAtomicIAdd32(ctx, 0, constant(SumAt), ctx.u32_one_value);
    ctx.OpStore(word(2, ctx.OpIAdd(ctx.U32[1], lane, constant(SumAt + 1))), buffer_old);
    // The shared sum takes 3 from each lane, 192 in the end. The counter at byte 4 records its old
    // value per lane, from which the CPU works out how often each count occurred.
    EmitSharedAtomicIAdd32(ctx, ctx.u32_zero_value, constant(3));
    ctx.OpStore(word(2, ctx.OpIAdd(ctx.U32[1], lane, constant(CountedAt))),
                EmitSharedAtomicInc32(ctx, constant(4), IR::Value{9u}));
    // Lane 0 may read the sum only after the others have added to it, so a second barrier stands
    // between the additions and the load.
    EmitBarrier(ctx);
    if_first([&] { ctx.OpStore(word(2, constant(SumAt)), EmitLoadSharedU32(ctx, ctx.u32_zero_value)); });
    const std::vector<u32> code = harness.Finish();

    // The vectors are copied in, and RunOnBuffers puts the shader's output into the copies.
    // `memory` and `values` keep the original contents, which the references need below.
    std::vector<std::vector<u32>> buffers{memory, values, results};
    RunOnBuffers(code, buffers);
    for (u32 k = 0; k < ops.size(); ++k) {
        for (u32 i = 0; i < Lanes; ++i) {
            const u32 at = k * Lanes + i;
            // An old value equal to the uploaded word shows that the emitter returns the value
            // before the change and that the word was touched once.
            EXPECT_EQ(buffers[2][at], memory[at]) << ops[k].name << " old value, lane " << i;
            EXPECT_EQ(buffers[0][at], ops[k].reference(memory[at], values[at]))
                << fmt::format("{} of {:#x} and {:#x}, lane {}", ops[k].name, memory[at],
                               values[at], i);
        }
    }
    EXPECT_EQ(buffers[0][SumAt], 100 + Lanes);
    // The order in which lanes reach the word is open, so the old values are sorted first. If each
    // addition was atomic they are exactly 100 to 163; a lost update would leave a duplicate and a
    // gap.
    std::vector<u32> olds(buffers[2].begin() + SumAt + 1, buffers[2].begin() + CountedAt);
    std::ranges::sort(olds);
    for (u32 i = 0; i < Lanes; ++i) {
        EXPECT_EQ(olds[i], 100 + i);
    }
    EXPECT_EQ(buffers[2][SumAt], 3 * Lanes);
    // 64 increments bounded by 9 from 0 count 0..9 over and over.
    std::array<u32, 10> seen{};
    for (u32 i = 0; i < Lanes; ++i) {
        // This must be an ASSERT: the value is used as an index into the ten entries of `seen` on
        // the next line.
        ASSERT_LE(buffers[2][CountedAt + i], 9u);
        ++seen[buffers[2][CountedAt + i]];
    }
    // 64 is 6 * 10 + 4, so six full rounds are followed by a partial one over 0 to 3. Those four
    // counts occur 7 times and 4 to 9 occur 6 times.
    for (u32 v = 0; v < 10; ++v) {
        EXPECT_EQ(seen[v], v < Lanes % 10 ? 7u : 6u) << v;
    }
}

// Image atomics on an 8x9 R32ui storage image from 64 invocations: texel i
// is incremented and then decremented with the bound 9, as the hardware
// counts (increment: old >= 9 ? 0 : old + 1; decrement: old == 0 || old > 9
// ? 9 : old - 1); all invocations increment the texel of row 8; the texel
// read back and the image's size query are checked too.
TEST_F(EmitSpirvOnDevice, BoundedImageCountersMatchTheHardwareRule) {
    constexpr u32 Bound = 9;
    constexpr u32 ImageWidth = 8;
    constexpr u32 ImageHeight = 9;
    constexpr u32 Texels = ImageWidth * ImageHeight;
    ComputeStage stage;
    // The stage already holds its result buffer, so this image becomes image 0 for the emitters
    // and binding 1 in the descriptor set.
    ASSERT_TRUE(stage.info.images.push_back(ImageOf(AmdGpu::NumberFormat::Uint, true)));
    ZyrnTest::EmitterHarness harness{stage.profile, stage.runtime, stage.info};
    EmitContext& ctx = harness.Context();
    const Id lane = LaneIndex(ctx);
    // Lanes 0 to 63 fill rows 0 to 7. Row 8 stays free for the texel that the lanes increment
    // together.
    const Id coords = LaneTexel(ctx, lane, ImageWidth);
    const IR::Value bound{Bound};
    // The two counters act on the same texel in program order, so the old value returned by the
    // decrement is the result of the increment. The CPU checks that link as well as the final
    // texel.
    StoreResult(ctx, lane, 0, EmitImageAtomicInc32(ctx, 0, coords, bound));
    StoreResult(ctx, lane, Lanes, EmitImageAtomicDec32(ctx, 0, coords, bound));
    // Texel (0, 8) is word 8 * 8 + 0 = 64 of the image read back, which is the index Lanes in the
    // check of its final count.
    const Id shared_texel = ctx.OpConstantComposite(ctx.S32[2], ctx.OpConstant(ctx.S32[1], 0),
                                                    ctx.OpConstant(ctx.S32[1], 8));
    StoreResult(ctx, lane, 2 * Lanes, EmitImageAtomicInc32(ctx, 0, shared_texel, bound));
    // Reads give F32x4, integer texels reinterpreted.
    const Id texel = EmitImageRead(ctx, nullptr, 0, coords, {}, {});
    StoreResult(ctx, lane, 3 * Lanes,
                ctx.OpBitcast(ctx.U32[1], ctx.OpCompositeExtract(ctx.F32[1], texel, 0u)));
    // Slots 4 to 7 receive width, height, an unused zero and, last, the number of mip levels,
    // which is 1 for this image and 2 for the two-level image of the next test.
    const Id size = EmitImageQueryDimensions(ctx, nullptr, 0, {}, true);
    for (u32 k = 0; k < 4; ++k) {
        StoreResult(ctx, lane, (4 + k) * Lanes, ctx.OpCompositeExtract(ctx.U32[1], size, k));
    }
    const std::vector<u32> code = harness.Finish();

    std::vector<u32> initial(Texels, 0);
    for (u32 i = 0; i < Lanes; ++i) {
        // The first eight texels sit on both sides of the bound. Old 8 goes to 9 and back to 8;
        // old 9 goes to 0 and then to 9; old 10 also goes to 0 and ends at 9. The rest are below
        // 13, so values above the bound turn up among them too. Texels 64 to 71 stay 0, which
        // starts the common counter from 0.
        initial[i] = i < 8 ? std::array{0u, 1u, 8u, 9u, 10u, 0xFFFFFFFFu, 5u, 0x80000000u}[i]
                           : (i * 2654435761u) % 13;
    }
    constexpr u32 ResultWords = 8 * Lanes;
    // 512 result words followed by 72 texel words. The texel words serve the upload and then the
    // download, so the starting values survive in `initial` alone.
    const MappedBuffer buffer = MakeMappedBuffer(ResultWords + Texels);
    u32* const data = buffer.data;
    std::fill(data, data + ResultWords, 0xDEADu);
    std::memcpy(data + ResultWords, initial.data(), Texels * sizeof(u32));
    const DeviceImage image = MakeImage(vk::Format::eR32Uint, ImageWidth, ImageHeight, 1,
                                        vk::ImageUsageFlagBits::eStorage);
    // The types are listed in binding order, the result buffer at 0 and the image at 1, as the
    // emitter numbered them.
    const DescriptorSet set = MakeDescriptorSet(
        std::array{vk::DescriptorType::eStorageBuffer, vk::DescriptorType::eStorageImage});
    // The range ends where the texel words begin, so the shader sees the results while the copies
    // still use the whole buffer.
    const vk::DescriptorBufferInfo buffer_info{*buffer.buffer, 0, ResultWords * sizeof(u32)};
    const vk::DescriptorImageInfo image_info{{}, *image.view, vk::ImageLayout::eGeneral};
    GetInstance().GetDevice().updateDescriptorSets(
        {vk::WriteDescriptorSet{*set.set, 0, 0, vk::DescriptorType::eStorageBuffer, {},
                                buffer_info},
         vk::WriteDescriptorSet{*set.set, 1, 0, vk::DescriptorType::eStorageImage, image_info}},
        {});
    const ComputePipeline pipeline = MakePipeline(code, *set.layout);
    ASSERT_TRUE(pipeline.pipeline);
    // Byte offset 512 * 4 = 2048. The zeros after it mean tightly packed rows, so texel (x, y) is
    // word 512 + 8 * y + x.
    const vk::BufferImageCopy copy{ResultWords * sizeof(u32), 0, 0,
                                   {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0},
                                   {ImageWidth, ImageHeight, 1}};
    RunCommands([&](vk::CommandBuffer cmdbuf) {
        Upload(cmdbuf, *buffer.buffer, *image.image, 1, copy);
        Dispatch(cmdbuf, pipeline, *set.set);
        Download(cmdbuf, *image.image, 1, *buffer.buffer, copy);
    });

    const auto inc = [](u32 old) { return old >= Bound ? 0u : old + 1; };
    const auto dec = [](u32 old) { return old == 0 || old > Bound ? Bound : old - 1; };
    for (u32 i = 0; i < Lanes; ++i) {
        const u32 a = initial[i];
        EXPECT_EQ(data[i], a) << "increment's old value, texel " << i;
        // The old value seen by the decrement has to be what the increment left behind. For a
        // starting value of 9 that is 0.
        EXPECT_EQ(data[Lanes + i], inc(a)) << "decrement's old value, texel " << i;
        EXPECT_EQ(data[ResultWords + i], dec(inc(a))) << "texel " << i << " from " << a;
        EXPECT_EQ(data[3 * Lanes + i], dec(inc(a))) << "texel " << i << " read";
    }
    // 64 bounded increments from 0 count 0..9 over and over.
    std::array<u32, Bound + 1> seen{};
    for (u32 i = 0; i < Lanes; ++i) {
        // Guards the index into `seen`, which has Bound + 1 entries.
        ASSERT_LE(data[2 * Lanes + i], Bound);
        ++seen[data[2 * Lanes + i]];
    }
    for (u32 v = 0; v <= Bound; ++v) {
        EXPECT_EQ(seen[v], v < Lanes % (Bound + 1) ? 7u : 6u) << v;
    }
    // After 64 increments over a cycle of ten counts the common texel holds 64 % 10 = 4.
    EXPECT_EQ(data[ResultWords + Lanes], Lanes % (Bound + 1));
    // The size query doesn't depend on the lane, so the slots of lane 0 are enough.
    EXPECT_EQ((std::array{data[4 * Lanes], data[5 * Lanes], data[6 * Lanes], data[7 * Lanes]}),
              (std::array{ImageWidth, ImageHeight, 0u, 1u}));
}

// Sampled-image emitters on an 8x8 two-level R32 float image with a
// nearest, clamped sampler, and a write to a storage image, from 64
// invocations, against texel values known on the CPU: fetches at both
// levels, an explicit-LOD sample with the constant offset (1, -1), a gather
// of the four texels around a corner, the size query of level 1 and a
// written texel read back.
TEST_F(EmitSpirvOnDevice, ImageFetchSampleGatherSizeAndWriteMatchTheCpu) {
    // Hides the file-wide Width of 64 inside this test. The 8 x 8 image has one texel per lane.
    constexpr u32 Width = 8;
    constexpr u32 Level1Width = Width / 2;
    // Each texel has its own value, so a wrong coordinate or level is visible at once: level 1, x
    // = 3, y = 2 gives 1035. Level 0 ends at 119, far below the 1000 where level 1 starts, and the
    // numbers are small enough for a float to hold exactly.
    const auto texel_value = [](u32 level, u32 x, u32 y) {
        return static_cast<float>(level * 1000 + y * 16 + x);
    };
    ComputeStage stage;
    // With the result buffer at 0, the sampled image becomes binding 1, the storage image 2 and
    // the sampler 3. The descriptor set further down repeats this order.
    ASSERT_TRUE(stage.info.images.push_back(ImageOf(AmdGpu::NumberFormat::Float, false)));
    ASSERT_TRUE(stage.info.images.push_back(ImageOf(AmdGpu::NumberFormat::Uint, true)));
    ASSERT_TRUE(stage.info.samplers.push_back({}));
    stage.info.has_image_gather = true;
    ZyrnTest::EmitterHarness harness{stage.profile, stage.runtime, stage.info};
    EmitContext& ctx = harness.Context();
    constexpr u32 Sampled = 0; // image 0 with sampler 0
    constexpr u32 Storage = 1;
    const Id lane = LaneIndex(ctx);
    const auto constant = [&](u32 value) { return ctx.OpConstant(ctx.U32[1], value); };
    const auto bits = [&](Id f32) { return ctx.OpBitcast(ctx.U32[1], f32); };
    const auto x_of = [&](Id texel) { return ctx.OpCompositeExtract(ctx.F32[1], texel, 0u); };
    const Id level0 = LaneTexel(ctx, lane, Width);
    StoreResult(ctx, lane, 0, bits(x_of(EmitImageRead(ctx, nullptr, Sampled, level0,
                                                      ctx.u32_zero_value, {}))));
    // Level 1: texel (lane % 16 % 4, lane % 16 / 4).
    const Id small_lane = ctx.OpUMod(ctx.U32[1], lane, constant(Level1Width * Level1Width));
    const Id level1 = LaneTexel(ctx, small_lane, Level1Width);
    StoreResult(ctx, lane, Lanes,
                bits(x_of(EmitImageRead(ctx, nullptr, Sampled, level1, ctx.u32_one_value, {}))));
    // The same texel's centre sampled at LOD 1, offset by (1, -1).
    const Id half = ctx.OpConstant(ctx.F32[1], 0.5f);
    const Id scale = ctx.OpConstant(ctx.F32[1], 1.0f / Level1Width);
    const auto centre = [&](u32 component) {
        const Id index = ctx.OpConvertSToF(
            ctx.F32[1], ctx.OpCompositeExtract(ctx.S32[1], level1, component));
        // (index + 0.5) / 4 is the middle of the texel, where nearest filtering has no tie to
        // break. Index 1 gives 0.375.
        return ctx.OpFMul(ctx.F32[1], ctx.OpFAdd(ctx.F32[1], index, half), scale);
    };
    const Id uv1 = ctx.OpCompositeConstruct(ctx.F32[2], centre(0), centre(1));
    ZyrnTest::ShaderProgram scratch;
    IR::Block* const block = scratch.NewBlock();
    // The offset is passed as an IR value, so it is built in a scratch program instead of as a
    // SPIR-V id. 0xFFFFFFFF is -1 in two's complement, which makes the offset (1, -1).
    IR::Inst* const offset = scratch.Append(block, IR::Opcode::CompositeConstructU32x2,
                                            {IR::Value{1u}, IR::Value{0xFFFFFFFFu}});
    StoreResult(ctx, lane, 2 * Lanes,
                bits(x_of(EmitImageSampleExplicitLod(ctx, nullptr, Sampled, uv1,
                                                     ctx.OpConstant(ctx.F32[1], 1.0f),
                                                     IR::Value{offset}))));
    // Gather at the corner between texels (x, y) and (x + 1, y + 1) of level 0.
    const Id corner_scale = ctx.OpConstant(ctx.F32[1], 1.0f / Width);
    // (index + 1) / 8 is the border shared by texel `index` and the next one. For x = 2 that is
    // 0.375, or 2.5 after the half-texel shift of the gather, so texels 2 and 3 are taken with
    // half a texel of margin against rounding.
    const auto corner = [&](u32 component) {
        const Id index = ctx.OpConvertSToF(
            ctx.F32[1], ctx.OpCompositeExtract(ctx.S32[1], level0, component));
        return ctx.OpFMul(ctx.F32[1], ctx.OpFAdd(ctx.F32[1], index, ctx.OpConstant(ctx.F32[1], 1.0f)),
                          corner_scale);
    };
    IR::Inst* const gather = scratch.Append(block, IR::Opcode::ImageGather,
                                            {IR::Value{0u}, IR::Value{0u}, IR::Value{}});
    const Id gathered = EmitImageGather(
        ctx, gather, Sampled, ctx.OpCompositeConstruct(ctx.F32[2], corner(0), corner(1)),
        IR::Value{});
    for (u32 k = 0; k < 4; ++k) {
        StoreResult(ctx, lane, (3 + k) * Lanes,
                    bits(ctx.OpCompositeExtract(ctx.F32[1], gathered, k)));
    }
    // Asking for level 1 of the 8 x 8 image has to give 4 x 4, while the last component still
    // counts both levels.
    const Id size = EmitImageQueryDimensions(ctx, nullptr, Sampled, ctx.u32_one_value, true);
    for (u32 k = 0; k < 4; ++k) {
        StoreResult(ctx, lane, (7 + k) * Lanes, ctx.OpCompositeExtract(ctx.U32[1], size, k));
    }
    const Id written = ctx.OpIMul(ctx.U32[1], lane, constant(3));
    // The write takes an F32x4 even for an integer image, so the integers are passed as
    // reinterpreted bits. A numeric conversion in between would show up in the texel, which must
    // read back as 3 * lane.
    EmitImageWrite(ctx, nullptr, Storage, level0, {}, {},
                   ctx.OpBitcast(ctx.F32[4], ctx.OpCompositeConstruct(
                                                 ctx.U32[4], written, ctx.u32_zero_value,
                                                 ctx.u32_zero_value, ctx.u32_one_value)));
    const std::vector<u32> code = harness.Finish();

    constexpr u32 ResultWords = 11 * Lanes;
    constexpr u32 Level0At = ResultWords;
    constexpr u32 Level1At = Level0At + Width * Width;
    constexpr u32 WrittenAt = Level1At + Level1Width * Level1Width;
    // The words are 704 for results, 64 for level 0 from 704, 16 for level 1 from 768 and 64 for
    // the written image from 784, 848 in total.
    const MappedBuffer buffer = MakeMappedBuffer(WrittenAt + Width * Width);
    u32* const data = buffer.data;
    std::fill(data, data + ResultWords, 0xDEADu);
    for (u32 y = 0; y < Width; ++y) {
        for (u32 x = 0; x < Width; ++x) {
            // Texels are stored as float bits in rows of the level's own width; the smaller level
            // is filled from the same loop for the coordinates it has.
            data[Level0At + y * Width + x] = std::bit_cast<u32>(texel_value(0, x, y));
            if (x < Level1Width && y < Level1Width) {
                data[Level1At + y * Level1Width + x] = std::bit_cast<u32>(texel_value(1, x, y));
            }
        }
    }
    const DeviceImage sampled = MakeImage(vk::Format::eR32Sfloat, Width, Width, 2,
                                          vk::ImageUsageFlagBits::eSampled);
    const DeviceImage storage =
        MakeImage(vk::Format::eR32Uint, Width, Width, 1, vk::ImageUsageFlagBits::eStorage);
    const vk::Device device = GetInstance().GetDevice();
    // Clamping to the edge decides what the offset sample and the gather return at the borders,
    // and the CPU side clamps the same way. The maximum LOD of 1 is needed for the explicit LOD 1
    // to reach the second level.
    auto [sampler_result, sampler] = device.createSamplerUnique(
        {{}, vk::Filter::eNearest, vk::Filter::eNearest, vk::SamplerMipmapMode::eNearest,
         vk::SamplerAddressMode::eClampToEdge, vk::SamplerAddressMode::eClampToEdge,
         vk::SamplerAddressMode::eClampToEdge, 0.0f, false, 1.0f, false, vk::CompareOp::eNever,
         0.0f, 1.0f});
    ASSERT_EQ(sampler_result, vk::Result::eSuccess);
    const DescriptorSet set = MakeDescriptorSet(
        std::array{vk::DescriptorType::eStorageBuffer, vk::DescriptorType::eSampledImage,
                   vk::DescriptorType::eStorageImage, vk::DescriptorType::eSampler});
    const vk::DescriptorBufferInfo buffer_info{*buffer.buffer, 0, ResultWords * sizeof(u32)};
    const vk::DescriptorImageInfo sampled_info{{}, *sampled.view, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo storage_info{{}, *storage.view, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo sampler_info{*sampler, {}, {}};
    device.updateDescriptorSets(
        {vk::WriteDescriptorSet{*set.set, 0, 0, vk::DescriptorType::eStorageBuffer, {},
                                buffer_info},
         vk::WriteDescriptorSet{*set.set, 1, 0, vk::DescriptorType::eSampledImage, sampled_info},
         vk::WriteDescriptorSet{*set.set, 2, 0, vk::DescriptorType::eStorageImage, storage_info},
         vk::WriteDescriptorSet{*set.set, 3, 0, vk::DescriptorType::eSampler, sampler_info}},
        {});
    const ComputePipeline pipeline = MakePipeline(code, *set.layout);
    ASSERT_TRUE(pipeline.pipeline);
    const vk::ImageAspectFlags color = vk::ImageAspectFlagBits::eColor;
    // One copy per mip level, each with its own buffer offset and extent. The level is the second
    // member of the subresource layers.
    const std::array uploads{
        vk::BufferImageCopy{Level0At * sizeof(u32), 0, 0, {color, 0, 0, 1}, {0, 0, 0},
                            {Width, Width, 1}},
        vk::BufferImageCopy{Level1At * sizeof(u32), 0, 0, {color, 1, 0, 1}, {0, 0, 0},
                            {Level1Width, Level1Width, 1}}};
    const vk::BufferImageCopy download{WrittenAt * sizeof(u32), 0, 0, {color, 0, 0, 1},
                                       {0, 0, 0}, {Width, Width, 1}};
    RunCommands([&](vk::CommandBuffer cmdbuf) {
        Upload(cmdbuf, *buffer.buffer, *sampled.image, 2, uploads);
        // Nothing is uploaded to the storage image, so it goes from undefined straight to general.
        // Losing its old contents is fine because the 64 lanes write its 64 texels.
        Transition(cmdbuf, *storage.image, 1, vk::ImageLayout::eUndefined,
                   vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits::eTopOfPipe, {},
                   vk::PipelineStageFlagBits::eComputeShader, vk::AccessFlagBits::eShaderWrite);
        Dispatch(cmdbuf, pipeline, *set.set);
        Download(cmdbuf, *storage.image, 1, *buffer.buffer, download);
    });

    const auto value_at = [&](u32 slot, u32 i) { return std::bit_cast<float>(data[slot * Lanes + i]); };
    // Signed on purpose: the row above row 0 is -1 and has to clamp to 0, where unsigned
    // arithmetic would wrap to a huge index.
    const auto clamp = [](s32 v, u32 size) {
        return static_cast<u32>(std::clamp<s32>(v, 0, static_cast<s32>(size) - 1));
    };
    for (u32 i = 0; i < Lanes; ++i) {
        const u32 x = i % Width;
        const u32 y = i / Width;
        const u32 sx = i % 16 % Level1Width;
        const u32 sy = i % 16 / Level1Width;
        EXPECT_EQ(value_at(0, i), texel_value(0, x, y)) << "fetch, lane " << i;
        EXPECT_EQ(value_at(1, i), texel_value(1, sx, sy)) << "level-1 fetch, lane " << i;
        // The centre of (sx, sy) moved by (1, -1). For (3, 0) both coordinates run off the image
        // and clamp back to (3, 0).
        EXPECT_EQ(value_at(2, i), texel_value(1, clamp(static_cast<s32>(sx) + 1, Level1Width),
                                              clamp(static_cast<s32>(sy) - 1, Level1Width)))
            << "offset sample, lane " << i;
        // Gather order: (x, y + 1), (x + 1, y + 1), (x + 1, y), (x, y).
        const u32 x1 = clamp(static_cast<s32>(x) + 1, Width);
        const u32 y1 = clamp(static_cast<s32>(y) + 1, Width);
        const std::array expected{texel_value(0, x, y1), texel_value(0, x1, y1),
                                  texel_value(0, x1, y), texel_value(0, x, y)};
        for (u32 k = 0; k < 4; ++k) {
            EXPECT_EQ(value_at(3 + k, i), expected[k]) << "gather " << k << ", lane " << i;
        }
        EXPECT_EQ((std::array{data[7 * Lanes + i], data[8 * Lanes + i], data[9 * Lanes + i],
                              data[10 * Lanes + i]}),
                  (std::array{Level1Width, Level1Width, 0u, 2u}));
        EXPECT_EQ(data[WrittenAt + i], 3 * i) << "written texel " << i;
    }
}

// Implicit-LOD samples in a compute shader, plain and depth-compare, beside
// the same samples written with an explicit LOD: without a bias they read
// level 0, with a bias of 1 level 1. A two-level 8x8 R32 float image with a
// nearest sampler, and a two-level 8x8 D32 image of depths 0.25 and 0.75
// compared with 0.5 by a "less" sampler; the pipeline builds and runs under
// the validation layers.
TEST_F(EmitSpirvOnDevice, ImplicitLodSamplesInComputeReadTheirLevelExplicitly) {
    constexpr u32 Width = 8;
    constexpr u32 Levels = 2;
    // Compared with 0.5 by "less", level 0 fails and gives 0 while level 1 passes and gives 1. The
    // comparison result therefore tells which level was read.
    constexpr std::array<float, Levels> Depths{0.25f, 0.75f};
    const auto texel_value = [](u32 level, u32 x, u32 y) {
        return static_cast<float>(level * 1000 + y * 16 + x);
    };
    ComputeStage stage;
    ASSERT_TRUE(stage.info.images.push_back(ImageOf(AmdGpu::NumberFormat::Float, false)));
    ImageResource depth = ImageOf(AmdGpu::NumberFormat::Float, false);
    // Set before the resource is pushed, as the image is used by the depth-compare samples. It
    // becomes image 1 and binding 2.
    depth.is_depth = true;
    ASSERT_TRUE(stage.info.images.push_back(depth));
    ASSERT_TRUE(stage.info.samplers.push_back({}));
    ASSERT_TRUE(stage.info.samplers.push_back({}));
    ZyrnTest::EmitterHarness harness{stage.profile, stage.runtime, stage.info};
    EmitContext& ctx = harness.Context();
    constexpr u32 Colour = 0;              // image 0, sampler 0
    // The handle carries the image index in its low half and the sampler index from bit 16 up, so
    // this is 0x10001.
    constexpr u32 Compared = 1 | 1u << 16; // image 1, sampler 1
    const Id lane = LaneIndex(ctx);
    const auto bits = [&](Id f32) { return ctx.OpBitcast(ctx.U32[1], f32); };
    const auto x_of = [&](Id texel) { return ctx.OpCompositeExtract(ctx.F32[1], texel, 0u); };
    // The centre of the lane's level-0 texel.
    const Id texel = LaneTexel(ctx, lane, Width);
    // Centres of level-0 texels also work for level 1: x = 5 gives 5.5 / 8, which is 2.75 in
    // level-1 texels and falls in texel 2 = 5 / 2. The fraction is .25 or .75 there, away from the
    // borders.
    const auto centre = [&](u32 component) {
        const Id index = ctx.OpConvertSToF(ctx.F32[1],
                                           ctx.OpCompositeExtract(ctx.S32[1], texel, component));
        return ctx.OpFMul(ctx.F32[1],
                          ctx.OpFAdd(ctx.F32[1], index, ctx.OpConstant(ctx.F32[1], 0.5f)),
                          ctx.OpConstant(ctx.F32[1], 1.0f / Width));
    };
    const Id uv = ctx.OpCompositeConstruct(ctx.F32[2], centre(0), centre(1));
    const Id one = ctx.OpConstant(ctx.F32[1], 1.0f);
    const Id dref = ctx.OpConstant(ctx.F32[1], 0.5f);
    // The order matters: an implicit sample at an even index is followed by its explicit twin, and
    // the checks at the end compare index k with k + 1. Indices 0 to 3 are colour and 4 to 7
    // depth; within each four, the first pair has no bias and the second a bias of 1.
    const std::array samples{
        EmitImageSampleImplicitLod(ctx, nullptr, Colour, uv, {}, {}),
        EmitImageSampleExplicitLod(ctx, nullptr, Colour, uv, ctx.f32_zero_value, {}),
        EmitImageSampleImplicitLod(ctx, nullptr, Colour, uv, one, {}),
        EmitImageSampleExplicitLod(ctx, nullptr, Colour, uv, one, {}),
        EmitImageSampleDrefImplicitLod(ctx, nullptr, Compared, uv, dref, {}, {}),
        EmitImageSampleDrefExplicitLod(ctx, nullptr, Compared, uv, dref, ctx.f32_zero_value,
                                       {}),
        EmitImageSampleDrefImplicitLod(ctx, nullptr, Compared, uv, dref, one, {}),
        EmitImageSampleDrefExplicitLod(ctx, nullptr, Compared, uv, dref, one, {}),
    };
    for (u32 k = 0; k < samples.size(); ++k) {
        StoreResult(ctx, lane, k * Lanes, bits(x_of(samples[k])));
    }
    const std::vector<u32> code = harness.Finish();
    // A compute shader has no implicit derivatives in plain SPIR-V, so implicit-LOD instructions
    // aren't allowed in it. Searching the disassembly checks this directly, before any result is
    // looked at.
    ASSERT_EQ(ZyrnTest::CountOf(ZyrnTest::Disassemble(code), "ImplicitLod"), 0u);

    constexpr u32 ResultWords = samples.size() * Lanes;
    constexpr u32 Level0At = ResultWords;
    constexpr u32 Level1At = Level0At + Width * Width;
    constexpr u32 DepthAt = Level1At + Width * Width / 4;
    // 512 result words, 64 and 16 words for the two colour levels, then the depths from word 592.
    // The depth part needs 64 + 16 words, less than the 128 reserved.
    const MappedBuffer buffer = MakeMappedBuffer(DepthAt + Width * Width * 2);
    u32* const data = buffer.data;
    std::fill(data, data + ResultWords, 0xDEADu);
    for (u32 y = 0; y < Width; ++y) {
        for (u32 x = 0; x < Width; ++x) {
            data[Level0At + y * Width + x] = std::bit_cast<u32>(texel_value(0, x, y));
            data[DepthAt + y * Width + x] = std::bit_cast<u32>(Depths[0]);
            if (x < Width / 2 && y < Width / 2) {
                data[Level1At + y * Width / 2 + x] = std::bit_cast<u32>(texel_value(1, x, y));
                data[DepthAt + Width * Width + y * Width / 2 + x] =
                    std::bit_cast<u32>(Depths[1]);
            }
        }
    }
    const vk::Device device = GetInstance().GetDevice();
    const DeviceImage colour = MakeImage(vk::Format::eR32Sfloat, Width, Width, Levels,
                                         vk::ImageUsageFlagBits::eSampled);
    // The depth image and its view, with the depth aspect.
    auto [depth_result, depth_image] = device.createImageUnique(
        {{}, vk::ImageType::e2D, vk::Format::eD32Sfloat, {Width, Width, 1}, Levels, 1,
         vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal,
         vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst});
    ASSERT_EQ(depth_result, vk::Result::eSuccess);
    const vk::UniqueDeviceMemory depth_memory =
        Allocate(device.getImageMemoryRequirements(*depth_image), {});
    // Vulkan requires the memory to be bound before a view of the image is created, so this comes
    // ahead of createImageViewUnique.
    ASSERT_EQ(device.bindImageMemory(*depth_image, *depth_memory, 0), vk::Result::eSuccess);
    const vk::ImageSubresourceRange depth_levels{vk::ImageAspectFlagBits::eDepth, 0, Levels, 0,
                                                 1};
    auto [depth_view_result, depth_view] = device.createImageViewUnique(
        {{}, *depth_image, vk::ImageViewType::e2D, vk::Format::eD32Sfloat, {}, depth_levels});
    ASSERT_EQ(depth_view_result, vk::Result::eSuccess);
    // The two samplers differ in the compare flag; when it is off, the compare operation has no
    // effect. The maximum LOD of 2 leaves level 1 reachable for the bias of 1.
    const auto make_sampler = [&](bool compare) {
        auto [result, sampler] = device.createSamplerUnique(
            {{}, vk::Filter::eNearest, vk::Filter::eNearest, vk::SamplerMipmapMode::eNearest,
             vk::SamplerAddressMode::eClampToEdge, vk::SamplerAddressMode::eClampToEdge,
             vk::SamplerAddressMode::eClampToEdge, 0.0f, false, 1.0f, compare,
             vk::CompareOp::eLess, 0.0f, static_cast<float>(Levels)});
        EXPECT_EQ(result, vk::Result::eSuccess);
        // The name comes from a structured binding, which isn't moved implicitly on return, and a
        // unique handle can't be copied, so the explicit move is needed.
        return std::move(sampler);
    };
    const vk::UniqueSampler nearest = make_sampler(false);
    const vk::UniqueSampler less = make_sampler(true);
    const DescriptorSet set = MakeDescriptorSet(
        std::array{vk::DescriptorType::eStorageBuffer, vk::DescriptorType::eSampledImage,
                   vk::DescriptorType::eSampledImage, vk::DescriptorType::eSampler,
                   vk::DescriptorType::eSampler});
    const vk::DescriptorBufferInfo buffer_info{*buffer.buffer, 0, ResultWords * sizeof(u32)};
    const vk::DescriptorImageInfo colour_info{{}, *colour.view, vk::ImageLayout::eGeneral};
    // The layout named here has to be the one the image is in at the dispatch, which is where the
    // second depth barrier leaves it.
    const vk::DescriptorImageInfo depth_info{
        {}, *depth_view, vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::DescriptorImageInfo nearest_info{*nearest, {}, {}};
    const vk::DescriptorImageInfo less_info{*less, {}, {}};
    device.updateDescriptorSets(
        {vk::WriteDescriptorSet{*set.set, 0, 0, vk::DescriptorType::eStorageBuffer, {},
                                buffer_info},
         vk::WriteDescriptorSet{*set.set, 1, 0, vk::DescriptorType::eSampledImage, colour_info},
         vk::WriteDescriptorSet{*set.set, 2, 0, vk::DescriptorType::eSampledImage, depth_info},
         vk::WriteDescriptorSet{*set.set, 3, 0, vk::DescriptorType::eSampler, nearest_info},
         vk::WriteDescriptorSet{*set.set, 4, 0, vk::DescriptorType::eSampler, less_info}},
        {});
    const ComputePipeline pipeline = MakePipeline(code, *set.layout);
    ASSERT_TRUE(pipeline.pipeline);
    const vk::ImageAspectFlags color_aspect = vk::ImageAspectFlagBits::eColor;
    const vk::ImageAspectFlags depth_aspect = vk::ImageAspectFlagBits::eDepth;
    const std::array colour_uploads{
        vk::BufferImageCopy{Level0At * sizeof(u32), 0, 0, {color_aspect, 0, 0, 1}, {0, 0, 0},
                            {Width, Width, 1}},
        vk::BufferImageCopy{Level1At * sizeof(u32), 0, 0, {color_aspect, 1, 0, 1}, {0, 0, 0},
                            {Width / 2, Width / 2, 1}}};
    // The same two-level scheme as for colour, with the depth aspect. A D32 texel takes four bytes
    // in the buffer, a plain float.
    const std::array depth_uploads{
        vk::BufferImageCopy{DepthAt * sizeof(u32), 0, 0, {depth_aspect, 0, 0, 1}, {0, 0, 0},
                            {Width, Width, 1}},
        vk::BufferImageCopy{(DepthAt + Width * Width) * sizeof(u32), 0, 0,
                            {depth_aspect, 1, 0, 1}, {0, 0, 0}, {Width / 2, Width / 2, 1}}};
    RunCommands([&](vk::CommandBuffer cmdbuf) {
        Upload(cmdbuf, *buffer.buffer, *colour.image, Levels, colour_uploads);
        const auto depth_barrier = [&](vk::ImageLayout from, vk::ImageLayout to,
                                       vk::AccessFlags src, vk::AccessFlags dst) {
            return vk::ImageMemoryBarrier{src,
                                          dst,
                                          from,
                                          to,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          *depth_image,
                                          depth_levels};
        };
        // The image starts with undefined contents, so there is nothing to wait for; this barrier
        // puts both levels into the layout the copy needs.
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                               vk::PipelineStageFlagBits::eTransfer, {}, {}, {},
                               depth_barrier(vk::ImageLayout::eUndefined,
                                             vk::ImageLayout::eTransferDstOptimal, {},
                                             vk::AccessFlagBits::eTransferWrite));
        cmdbuf.copyBufferToImage(*buffer.buffer, *depth_image,
                                 vk::ImageLayout::eTransferDstOptimal, depth_uploads);
        // Makes the copied depths visible to shader reads before the dispatch and moves the image
        // into its sampling layout. Without it the samples could run ahead of the copy.
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                               vk::PipelineStageFlagBits::eComputeShader, {}, {}, {},
                               depth_barrier(vk::ImageLayout::eTransferDstOptimal,
                                             vk::ImageLayout::eShaderReadOnlyOptimal,
                                             vk::AccessFlagBits::eTransferWrite,
                                             vk::AccessFlagBits::eShaderRead));
        Dispatch(cmdbuf, pipeline, *set.set);
        // No image is downloaded at the end of this test, so the shader's buffer writes are made
        // visible to the CPU by this explicit barrier.
        const vk::MemoryBarrier to_host{vk::AccessFlagBits::eShaderWrite,
                                        vk::AccessFlagBits::eHostRead};
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                               vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
    });

    const auto value_at = [&](u32 slot, u32 i) {
        return std::bit_cast<float>(data[slot * Lanes + i]);
    };
    for (u32 i = 0; i < Lanes; ++i) {
        SCOPED_TRACE(fmt::format("lane {}", i));
        const u32 x = i % Width;
        const u32 y = i / Width;
        EXPECT_EQ(value_at(0, i), texel_value(0, x, y)) << "no bias";
        EXPECT_EQ(value_at(2, i), texel_value(1, x / 2, y / 2)) << "bias 1";
        EXPECT_EQ(value_at(4, i), 0.0f) << "compared, no bias: 0.5 < 0.25 fails";
        EXPECT_EQ(value_at(6, i), 1.0f) << "compared, bias 1: 0.5 < 0.75 holds";
        // Stepping by two visits the implicit samples; their explicit twins must agree exactly,
        // which also checks the slots the lines above leave out.
        for (u32 k = 0; k < samples.size(); k += 2) {
            EXPECT_EQ(value_at(k, i), value_at(k + 1, i)) << "the explicit twin of " << k;
        }
    }
}

// A one-invocation compute module over the buffers of `info`, with device
// addresses enabled, whose entry function `body` fills.
std::vector<u32> DeviceAddressModule(const Profile& profile, Info& info,
                                     const std::function<void(EmitContext&)>& body) {
    // `info` is changed in place, with the stage and uses_dma filled in before the context is
    // built from it. The caller must have added its buffers by then, in the order in which they
    // will be bound.
    RuntimeInfo runtime{};
    runtime.hw_stage = HwStage::Compute;
    runtime.sw_stage = SwStage::Compute;
    info.hw_stage = HwStage::Compute;
    info.sw_stage = SwStage::Compute;
    info.uses_dma = true;
    Bindings bindings{};
    EmitContext ctx{profile, runtime, info, bindings};
    // The 64-bit addresses and the loads through them need Int64 and
    // PhysicalStorageBufferAddresses; the matching extension is declared right after.
    for (const spv::Capability capability :
         {spv::Capability::Int8, spv::Capability::Int16, spv::Capability::Int64,
          spv::Capability::PhysicalStorageBufferAddresses}) {
        ctx.OpCapability(capability);
    }
    ctx.OpExtension("SPV_KHR_physical_storage_buffer");
    const Id main = ctx.OpFunction(ctx.void_id, spv::FunctionControlMask::MaskNone,
                                   ctx.OpTypeFunction(ctx.void_id));
    ctx.OpLabel();
    // The body writes into the one open block of the entry function and has to leave a block open
    // for the return that follows.
    body(ctx);
    ctx.OpReturn();
    ctx.OpFunctionEnd();
    ctx.OpEntryPoint(spv::ExecutionModel::GLCompute, main, "main", ctx.interfaces);
    // A single invocation is enough: the tests unroll their cases into the shader while building
    // it.
    ctx.OpExecutionMode(main, spv::ExecutionMode::LocalSize, 1u, 1u, 1u);
    std::vector<u32> code = ctx.Assemble();
    // The module is validated here, so callers get a recorded failure even before the device sees
    // the code.
    EXPECT_TRUE(ZyrnTest::ValidSpirv(code));
    return code;
}

TEST_F(EmitSpirvOnDevice, DeviceAddressLookupMapsOrMarksTheFault) {
    constexpr u32 PageBits = 12;
    struct Lookup {
        u64 address;
        u64 expected;
    };
    // Pages 1 and 2 are mapped; 3 and 37 are not.
    constexpr std::array<Lookup, 4> Lookups{{{(1u << PageBits) | 0x123, 0x7'0000'0123},
                                            {(3u << PageBits) | 0x10, 0},
                                            {(37u << PageBits), 0},
                                            {(2u << PageBits) | 0xFFF, 0x1'2345'6FFF}}};
    Profile profile{};
    profile.bda_page_bits = PageBits;
    Info info{};
    // Page table, fault buffer, results: handles 0, 1 and 2, and the same order again in the
    // vectors passed to RunOnBuffers.
    ASSERT_TRUE(
        info.buffers.push_back({.type_mask = IR::Type::U64, .kind = BufferKind::BdaPagetable}));
    ASSERT_TRUE(info.buffers.push_back(
        {.type_mask = IR::Type::U32, .kind = BufferKind::FaultBuffer, .written = true}));
    ASSERT_TRUE(info.buffers.push_back({.type_mask = IR::Type::U32, .written = true}));
    const std::vector<u32> code = DeviceAddressModule(profile, info, [&](EmitContext& ctx) {
        const BufferView& results = ctx.buffers[2].u32;
        for (u32 k = 0; k < Lookups.size(); ++k) {
            // The address is baked in as a 64-bit constant. The helper returns the host pointer,
            // or 0 for an unmapped page after marking the fault.
            const Id pointer = ctx.OpFunctionCall(ctx.U64, ctx.get_bda_pointer,
                                                  ctx.OpConstant(ctx.U64, Lookups[k].address));
            // The result buffer has 32-bit words, so the pointer is stored in halves: narrowing
            // keeps the low 32 bits and the shift by 32 brings the high ones down. Lookup k owns
            // words 2k and 2k + 1.
            const Id low = ctx.OpUConvert(ctx.U32[1], pointer);
            const Id high = ctx.OpUConvert(
                ctx.U32[1],
                ctx.OpShiftRightLogical(ctx.U64, pointer, ctx.OpConstant(ctx.U32[1], 32u)));
            for (const auto& [word, value] : {std::pair{2 * k, low}, std::pair{2 * k + 1, high}}) {
                ctx.OpStore(ctx.OpAccessChain(results.pointer_type, results.variable,
                                              ctx.u32_zero_value,
                                              ctx.OpConstant(ctx.U32[1], word)),
                            value);
            }
        }
    });

    // 64 entries of two words each, low half first, and a zero entry means unmapped. The highest
    // page looked up is 37, inside the table.
    std::vector<u32> page_table(2 * 64, 0);
    // Page 1 maps to 0x7'0000'0000. Address 0x1123 is page 1 with offset 0x123, so the result is
    // 0x7'0000'0123. This entry has a zero low half, which shows that the high half alone makes a
    // page count as mapped.
    page_table[2 * 1] = 0x0000'0000;
    page_table[2 * 1 + 1] = 0x7;
    // Page 2 maps to 0x1'2345'6000. The address with offset 0xFFF, the last byte of the page, has
    // to give 0x1'2345'6FFF without carrying into the next one.
    page_table[2 * 2] = 0x2345'6000;
    page_table[2 * 2 + 1] = 0x1;
    std::vector<std::vector<u32>> buffers{page_table, std::vector<u32>(4, 0),
                                          std::vector<u32>(2 * Lookups.size(), 0xDEAD)};
    RunOnBuffers(code, buffers);
    for (u32 k = 0; k < Lookups.size(); ++k) {
        const u64 result = u64{buffers[2][2 * k]} | u64{buffers[2][2 * k + 1]} << 32;
        EXPECT_EQ(result, Lookups[k].expected) << fmt::format("{:#x}", Lookups[k].address);
    }
    // One bit per unmapped page: page 3 in word 0, page 37 in word 1.
    EXPECT_EQ(buffers[1], (std::vector<u32>{1u << 3, 1u << 5, 0, 0}));
}

// The constant-read helpers over real device memory: 16 MiB pages, page 1
// and page 256 (guest address 2^32, reached through the base's high word)
// mapped onto a buffer of 8 KiB, page 0 unmapped. The page is looked up
// after the dword offset is added; an unmapped read takes the flat buffer's
// word (read_const) or 0 (read_const_dynamic) and marks the page's fault.
TEST_F(EmitSpirvOnDevice, ConstantReadsLoadGuestWordsOrFallBack) {
    constexpr u32 PageBits = 24;
    constexpr u32 GuestWords = 2048;
    // One case of the table. `offset` counts dwords, and `expected` is the word the helper has to
    // return.
    struct Read {
        const char* what;
        u64 base;
        u32 offset;
        std::optional<u32> flat_index; // read_const when set, else read_const_dynamic
        u32 expected;
    };
    const auto guest_word = [](u32 k) { return 0xA000 + k; };
    const std::array<u32, 4> flat{0xF0, 0xF1, 0xF2, 0xF3};
    // Base 0x1'0000'0010 plus 3 dwords is byte 0x1C of page 256, which is word 7. Base 0x00FF'FFF8
    // plus 2 dwords is 0x0100'0000, the first byte of page 1; looking up the page before adding
    // would find page 0 unmapped and return the flat word instead. Address 0x40 lies in page 0, so
    // the fallback applies.
    const std::vector<Read> reads{
        {"high page", 0x1'0000'0010, 3, 1, guest_word(7)},
        {"offset into the next page", 0x00FF'FFF8, 2, 1, guest_word(1024)},
        {"unmapped", 0x40, 0, 2, flat[2]},
        {"dynamic, high page", 0x1'0000'0010, 5, std::nullopt, guest_word(9)},
        {"dynamic, unmapped", 0x40, 1, std::nullopt, 0},
    };

    const vk::Device device = GetInstance().GetDevice();
    auto [buffer_result, guest] = device.createBufferUnique(
        {{}, GuestWords * sizeof(u32), vk::BufferUsageFlagBits::eShaderDeviceAddress});
    ASSERT_EQ(buffer_result, vk::Result::eSuccess);
    const vk::MemoryRequirements requirements = device.getBufferMemoryRequirements(*guest);
    // Memory behind a buffer whose address is taken must be allocated with this flag. The
    // structure is chained into the allocation through its pointer, so it has to stay alive until
    // the call is made.
    const vk::MemoryAllocateFlagsInfo address_flags{vk::MemoryAllocateFlagBits::eDeviceAddress};
    auto [memory_result, memory] = device.allocateMemoryUnique(
        {requirements.size,
         MemoryType(requirements.memoryTypeBits, vk::MemoryPropertyFlagBits::eHostVisible |
                                                     vk::MemoryPropertyFlagBits::eHostCoherent),
         &address_flags});
    ASSERT_EQ(memory_result, vk::Result::eSuccess);
    ASSERT_EQ(device.bindBufferMemory(*guest, *memory, 0), vk::Result::eSuccess);
    auto [map_result, mapped] = device.mapMemory(*memory, 0, GuestWords * sizeof(u32));
    ASSERT_EQ(map_result, vk::Result::eSuccess);
    // The memory is host-coherent, so these writes need no flush. Word k holds 0xA000 + k, so a
    // wrong result reveals the word that was read.
    for (u32 k = 0; k < GuestWords; ++k) {
        static_cast<u32*>(mapped)[k] = guest_word(k);
    }
    // The address may be queried once memory is bound to the buffer, which happened above.
    const u64 guest_address = device.getBufferAddress({*guest});

    Profile profile{};
    profile.bda_page_bits = PageBits;
    Info info{};
    info.readconst_types = 3;
    // Flat buffer, page table, fault buffer, results: handles 0 to 3, matched by the four vectors
    // passed to RunOnBuffers.
    ASSERT_TRUE(info.buffers.push_back({.type_mask = IR::Type::U32, .kind = BufferKind::Flatbuf}));
    ASSERT_TRUE(
        info.buffers.push_back({.type_mask = IR::Type::U64, .kind = BufferKind::BdaPagetable}));
    ASSERT_TRUE(info.buffers.push_back(
        {.type_mask = IR::Type::U32, .kind = BufferKind::FaultBuffer, .written = true}));
    ASSERT_TRUE(info.buffers.push_back({.type_mask = IR::Type::U32, .written = true}));
    const std::vector<u32> code = DeviceAddressModule(profile, info, [&](EmitContext& ctx) {
        const BufferView& results = ctx.buffers[3].u32;
        for (u32 k = 0; k < reads.size(); ++k) {
            const Read& read = reads[k];
            // The helpers take the base as two 32-bit words, low first. For base 0x1'0000'0010
            // they are 0x10 and 1; dropping the high word would land in the unmapped page 0.
            const Id base = ctx.OpConstantComposite(
                ctx.U32[2], ctx.OpConstant(ctx.U32[1], static_cast<u32>(read.base)),
                ctx.OpConstant(ctx.U32[1], static_cast<u32>(read.base >> 32)));
            const Id offset = ctx.OpConstant(ctx.U32[1], read.offset);
            const Id value =
                read.flat_index
                    ? ctx.OpFunctionCall(ctx.U32[1], ctx.read_const, base, offset,
                                         ctx.OpConstant(ctx.U32[1], *read.flat_index))
                    : ctx.OpFunctionCall(ctx.U32[1], ctx.read_const_dynamic, base, offset);
            ctx.OpStore(ctx.OpAccessChain(results.pointer_type, results.variable,
                                          ctx.u32_zero_value, ctx.OpConstant(ctx.U32[1], k)),
                        value);
        }
    });

    constexpr u32 GuestPage = 256;
    // Entries for pages 0 to 256, two words each. Page 256 is the last one, so the table can't be
    // any shorter.
    std::vector<u32> page_table(2 * (GuestPage + 1), 0);
    const auto map_page = [&](u32 page, u64 host) {
        page_table[2 * page] = static_cast<u32>(host);
        page_table[2 * page + 1] = static_cast<u32>(host >> 32);
    };
    // Page 1 starts at the second half of the guest buffer, word 1024, and page 256 at the first
    // half. The distinct targets show which page was used. The pages are far larger than the 8 KiB
    // behind them, so the cases keep to offsets near the start of a page.
    map_page(1, guest_address + 1024 * sizeof(u32));
    map_page(GuestPage, guest_address);
    std::vector<std::vector<u32>> buffers{std::vector<u32>(flat.begin(), flat.end()), page_table,
                                          std::vector<u32>(16, 0),
                                          std::vector<u32>(reads.size(), 0xDEAD)};
    RunOnBuffers(code, buffers);
    device.unmapMemory(*memory);
    for (u32 k = 0; k < reads.size(); ++k) {
        EXPECT_EQ(buffers[3][k], reads[k].expected) << reads[k].what;
    }
    std::vector<u32> faults(16, 0);
    // Both unmapped reads fall in page 0 and set the same bit. The other fifteen words must stay
    // 0, as the mapped reads mark no fault.
    faults[0] = 1; // page 0
    EXPECT_EQ(buffers[2], faults);
}

TEST_F(EmitSpirvOnDevice, EmittedComputeShaderBuildsAPipeline) {
    ZyrnTest::ShaderProgram built;
    built.MakeTrivialProgram();
    Info& info = built.info;
    built.runtime.cs_info.workgroup_size = {64, 1, 1};
    built.runtime.cs_info.shared_memory_size = 256;
    info.shared_types = static_cast<u32>(IR::Type::U32);
    info.uses_pack_10_11_11 = true;
    info.uses_unpack_10_11_11 = true;
    info.uses_dma = true;
    info.readconst_types = 3;
    info.user_data_mask = 0b111;
    // The five buffers take bindings 0 to 4 in this order, and the image and the sampler pushed
    // below take 5 and 6. The layout built from the emitted module relies on these numbers.
    for (const BufferResource& buffer : {
             BufferResource{.type_mask = IR::Type::U32 | IR::Type::F32, .written = true},
             BufferResource{.type_mask = IR::Type::U8 | IR::Type::U16 | IR::Type::U64},
             BufferResource{.type_mask = IR::Type::U32, .kind = BufferKind::Flatbuf},
             BufferResource{.type_mask = IR::Type::U64, .kind = BufferKind::BdaPagetable},
             BufferResource{.type_mask = IR::Type::U32, .kind = BufferKind::FaultBuffer,
                            .written = true},
         }) {
        ASSERT_TRUE(info.buffers.push_back(buffer));
    }
    AmdGpu::Image image{};
    image.type = static_cast<u64>(AmdGpu::ImageType::Color2D);
    image.data_format = static_cast<u64>(AmdGpu::DataFormat::Format8_8_8_8);
    ImageResource sampled{};
    std::memcpy(sampled.sharp_dwords.data(), &image, sizeof(image));
    ASSERT_TRUE(info.images.push_back(sampled));
    ASSERT_TRUE(info.samplers.push_back({}));

    Bindings bindings{};
    const std::vector<u32> code = built.EmitChecked(ZyrnTest::LavapipeProfile(), bindings);
    // EmitChecked advances `bindings` past what the stage uses: five buffers, one image and one
    // sampler make 7. If that count is off, the layout loop below would describe the wrong slots,
    // hence the ASSERT.
    ASSERT_EQ(bindings.unified, 7u);
    std::vector<vk::DescriptorSetLayoutBinding> layout_bindings;
    for (u32 binding = 0; binding < bindings.unified; ++binding) {
        const vk::DescriptorType type = binding < 5   ? vk::DescriptorType::eStorageBuffer
                                        : binding == 5 ? vk::DescriptorType::eSampledImage
                                                       : vk::DescriptorType::eSampler;
        layout_bindings.push_back({binding, type, 1, vk::ShaderStageFlagBits::eCompute});
    }
    const vk::Device device = GetInstance().GetDevice();
    auto [set_layout_result, set_layout] =
        device.createDescriptorSetLayoutUnique({{}, layout_bindings});
    ASSERT_EQ(set_layout_result, vk::Result::eSuccess);
    // Creating the pipeline is the whole test. Nothing is dispatched, so no descriptors are
    // written and no memory stands behind the bindings.
    const ComputePipeline pipeline = MakePipeline(code, *set_layout, true);
    EXPECT_TRUE(pipeline.pipeline);
}

TEST_F(EmitSpirvOnDevice, UfloatHelpersMatchNearestValueAndTheImageFormat) {
    const vk::Device device = GetInstance().GetDevice();
    constexpr vk::Format Format = vk::Format::eB10G11R11UfloatPack32;
    const auto format_features =
        GetInstance().GetPhysicalDevice().getFormatProperties(Format).optimalTilingFeatures;
    // Vulkan doesn't require storage support for this format, and without it the second oracle
    // can't run, so the test stops here.
    ASSERT_TRUE(format_features & vk::FormatFeatureFlagBits::eStorageImage);

    const std::vector<u32> code = MakeShader();
    // Checked ahead of pipeline creation, so that an invalid module is reported as such and
    // doesn't reach the driver.
    ASSERT_TRUE(ZyrnTest::ValidSpirv(code));

    // One host buffer: the shader's words, then the input image's texels, then
    // the output image's.
    constexpr u64 InputTexelsAt = BufferWords;
    // Words 28672 to 32767 hold the input texels and 32768 to 36863 the output texels, which makes
    // 147456 bytes in all.
    constexpr u64 OutputTexelsAt = BufferWords + Count;
    constexpr u64 BufferBytes = (BufferWords + 2 * Count) * sizeof(u32);
    auto [buffer_result, buffer] = device.createBufferUnique(
        {{},
         BufferBytes,
         vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferSrc |
             vk::BufferUsageFlagBits::eTransferDst});
    ASSERT_EQ(buffer_result, vk::Result::eSuccess);
    const vk::UniqueDeviceMemory buffer_memory = Allocate(
        device.getBufferMemoryRequirements(*buffer),
        vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent);
    ASSERT_EQ(device.bindBufferMemory(*buffer, *buffer_memory, 0), vk::Result::eSuccess);
    auto [map_result, mapped] = device.mapMemory(*buffer_memory, 0, BufferBytes);
    ASSERT_EQ(map_result, vk::Result::eSuccess);
    u32* const data = static_cast<u32*>(mapped);
    const std::vector<float> inputs = Inputs();
    for (u32 i = 0; i < Count; ++i) {
        data[i] = std::bit_cast<u32>(inputs[i]);
        // Red occupies the low 11 bits of a texel and blue the top 10, from bit 22; green stays 0.
        // For i = 1025 this is 0x401 | 1 << 22 = 0x400401. The shader masks i in the same way for
        // its helpers.
        data[InputTexelsAt + i] = (i & 0x7FF) | (i & 0x3FF) << 22;
    }

    const DeviceImage codes = MakeImage(Format, Width, Width, 1, vk::ImageUsageFlagBits::eStorage);
    const DeviceImage stored = MakeImage(Format, Width, Width, 1, vk::ImageUsageFlagBits::eStorage);

    const std::array layout_bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageImage, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{2, vk::DescriptorType::eStorageImage, 1,
                                       vk::ShaderStageFlagBits::eCompute},
    };
    auto [set_layout_result, set_layout] =
        device.createDescriptorSetLayoutUnique({{}, layout_bindings});
    ASSERT_EQ(set_layout_result, vk::Result::eSuccess);
    const std::array pool_sizes{vk::DescriptorPoolSize{vk::DescriptorType::eStorageBuffer, 1},
                                vk::DescriptorPoolSize{vk::DescriptorType::eStorageImage, 2}};
    // The unique handles free their sets one by one when they go out of scope, which a pool
    // permits only with the eFreeDescriptorSet flag.
    auto [pool_result, pool] = device.createDescriptorPoolUnique(
        {vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet, 1, pool_sizes});
    ASSERT_EQ(pool_result, vk::Result::eSuccess);
    auto [sets_result, sets] = device.allocateDescriptorSetsUnique({*pool, *set_layout});
    ASSERT_EQ(sets_result, vk::Result::eSuccess);
    // The bound range stops before the texels, so the shader's view of the buffer ends at
    // BufferWords.
    const vk::DescriptorBufferInfo buffer_info{*buffer, 0, BufferWords * sizeof(u32)};
    const vk::DescriptorImageInfo codes_info{{}, *codes.view, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo stored_info{{}, *stored.view, vk::ImageLayout::eGeneral};
    device.updateDescriptorSets(
        {vk::WriteDescriptorSet{*sets[0], 0, 0, vk::DescriptorType::eStorageBuffer, {},
                                buffer_info},
         vk::WriteDescriptorSet{*sets[0], 1, 0, vk::DescriptorType::eStorageImage, codes_info},
         vk::WriteDescriptorSet{*sets[0], 2, 0, vk::DescriptorType::eStorageImage, stored_info}},
        {});
    const ComputePipeline pipeline = MakePipeline(code, *set_layout);
    RunCommands([&](vk::CommandBuffer cmdbuf) {
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        const auto transition = [&](vk::Image image, vk::ImageLayout from, vk::ImageLayout to,
                                    vk::PipelineStageFlags src_stage, vk::AccessFlags src_access,
                                    vk::PipelineStageFlags dst_stage, vk::AccessFlags dst_access) {
            const vk::ImageMemoryBarrier barrier{src_access,
                                                 dst_access,
                                                 from,
                                                 to,
                                                 VK_QUEUE_FAMILY_IGNORED,
                                                 VK_QUEUE_FAMILY_IGNORED,
                                                 image,
                                                 range};
            cmdbuf.pipelineBarrier(src_stage, dst_stage, {}, {}, {}, barrier);
        };
        const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
        // The input image passes through three states: undefined, then the layout for the copy,
        // then general for the shader's image reads. Each barrier makes the previous step's writes
        // visible to the next one.
        transition(*codes.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal,
                   vk::PipelineStageFlagBits::eTopOfPipe, {}, vk::PipelineStageFlagBits::eTransfer,
                   vk::AccessFlagBits::eTransferWrite);
        cmdbuf.copyBufferToImage(*buffer, *codes.image, vk::ImageLayout::eTransferDstOptimal,
                                 vk::BufferImageCopy{InputTexelsAt * sizeof(u32), 0, 0, layers,
                                                     {0, 0, 0}, {Width, Width, 1}});
        transition(*codes.image, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eGeneral,
                   vk::PipelineStageFlagBits::eTransfer, vk::AccessFlagBits::eTransferWrite,
                   vk::PipelineStageFlagBits::eComputeShader, vk::AccessFlagBits::eShaderRead);
        // The output image is written without being read, so its undefined contents can be dropped
        // and it goes straight to general.
        transition(*stored.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral,
                   vk::PipelineStageFlagBits::eTopOfPipe, {},
                   vk::PipelineStageFlagBits::eComputeShader, vk::AccessFlagBits::eShaderWrite);
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline.pipeline);
        cmdbuf.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *pipeline.layout, 0, *sets[0],
                                  {});
        // 64 groups of 64 invocations give the 4096 indices that GlobalInvocationId.x runs
        // through.
        cmdbuf.dispatch(Count / Width, 1, 1);
        Download(cmdbuf, *stored.image, 1, *buffer,
                 vk::BufferImageCopy{OutputTexelsAt * sizeof(u32), 0, 0, layers, {0, 0, 0},
                                     {Width, Width, 1}});
    });

    // Mismatches are counted and the first few shown.
    std::vector<std::string> mismatches;
    // Thousands of checks run below, so failures are collected as text and reported in a single
    // assertion at the end instead of one gtest failure each.
    const auto expect = [&](bool ok, std::string what) {
        if (!ok) {
            mismatches.push_back(std::move(what));
        }
    };
    const auto is_nan_code = [](u32 code, u32 m) {
        return (code >> m) == 31 && (code & ((1u << m) - 1)) != 0;
    };
    for (u32 i = 0; i < Count; ++i) {
        const float x = inputs[i];
        const u32 packed = data[OutputTexelsAt + i];
        // The pair is mantissa width 6 with the red bits and width 5 with the blue bits. The shift
        // by 22 needs no mask, because blue reaches up to bit 31.
        for (const auto& [m, ours, image] :
             {std::tuple{6u, data[EncodedAt + 2 * i], packed & 0x7FF},
              std::tuple{5u, data[EncodedAt + 2 * i + 1], packed >> 22}}) {
            // The first oracle must agree exactly, including the NaN code and the clamp.
            expect(ours == Encode(x, m),
                   fmt::format("{} ({:#x}) to {}-bit code: {:#x}, nearest {:#x}", x,
                               std::bit_cast<u32>(x), m + 5, ours, Encode(x, m)));
            // The format's conversion may round toward zero.
            const bool close = is_nan_code(ours, m) ? is_nan_code(image, m)
                                                    : (image == ours || image + 1 == ours);
            expect(close, fmt::format("{} ({:#x}) to {}-bit code: {:#x}, the image format's {:#x}",
                                      x, std::bit_cast<u32>(x), m + 5, ours, image));
        }
        for (const auto& [m, code, ours, image] :
             {std::tuple{6u, i & 0x7FF, data[DecodedAt + 4 * i], data[DecodedAt + 4 * i + 2]},
              std::tuple{5u, i & 0x3FF, data[DecodedAt + 4 * i + 1],
                         data[DecodedAt + 4 * i + 3]}}) {
            const float value = std::bit_cast<float>(ours);
            const double expected = Decode(code, m);
            // Each code has an exact float value, so the comparison needs no tolerance. NaN is
            // unequal to itself and takes the other branch.
            expect(std::isnan(expected) ? std::isnan(value)
                                        : static_cast<double>(value) == expected,
                   fmt::format("{}-bit code {:#x}: {}, expected {}", m + 5, code, value, expected));
            // Apart from NaN, the helper and the image must agree bit for bit.
            expect(std::isnan(value) ? std::isnan(std::bit_cast<float>(image)) : image == ours,
                   fmt::format("{}-bit code {:#x}: {}, the image format's {}", m + 5, code, value,
                               std::bit_cast<float>(image)));
        }
    }
    device.unmapMemory(*buffer_memory);
    // At most 12 messages are joined, and the min keeps the end iterator inside the vector when
    // there are fewer.
    EXPECT_TRUE(mismatches.empty())
        << mismatches.size() << " mismatches, first: "
        << fmt::format("{}",
                       fmt::join(mismatches.begin(),
                                 mismatches.begin() + std::min<std::size_t>(mismatches.size(), 12),
                                 "\n"));
}

// A translated compute program run end to end: user data from the push
// data, constant-buffer reads, buffer loads and stores of every width with
// and without per-buffer offsets, shared memory, and lane operations, each
// against the CPU's expectation. Lavapipe lacks aliasing workgroup layouts:
// shared memory of several widths is checked by spirv-val only.
TEST_F(EmitSpirvOnDevice, ComputeProgramMatchesTheCpu) {
    using IR::Attribute;
    using IR::Opcode;
    using IR::Value;
    // Guest lanes number 64 per group, so 128 invocations also make the guest lane numbers repeat
    // once: invocations 3 and 67 are both lane 3.
    constexpr u32 N = 128; // invocations, more than one host subgroup
    constexpr u32 SrcWords = 4 * N + 64;
    constexpr u32 OffsetBytes = 16; // the source's offset in the offset run
    // The enumerators are the buffer handles and, at the same time, the indices of the vectors
    // passed to RunOnBuffers. The resources below must be added in this order. The last enumerator
    // is the number of buffers, 16, and hides the file-wide constant of that name.
    enum Buffer : u32 {
        Src, Addr8, O8, O16, O32, O64, OF32, OVecU, OVecF, OConst, OUserData, OShared,
        OLane, OWriteLane, OReadLane, OBallot, Count,
    };
    const vk::PhysicalDevice physical = GetInstance().GetPhysicalDevice();
    const auto properties =
        physical.getProperties2<vk::PhysicalDeviceProperties2,
                                vk::PhysicalDeviceSubgroupProperties>();
    const u32 subgroup = properties.get<vk::PhysicalDeviceSubgroupProperties>().subgroupSize;
    // The lane checks need a workgroup spread over several host subgroups; otherwise reading the
    // subgroup's lane and reading the workgroup's lane would look the same.
    ASSERT_LT(subgroup, N);
    // User-data registers read (0-3 and 9) and their values; an earlier
    // stage holds the first two dwords.
    constexpr u32 UserDataMask = 0b10'0000'1111;
    // Registers 0 to 2 hold the element indices of the vector accesses, register 3 the lane for
    // WriteLane and ReadLane, and register 9 a value to be copied out. Registers 4 to 8 aren't in
    // the mask and take no slot in the push data.
    constexpr std::array<u32, 10> UserData{0, 2, 5, 3, 0, 0, 0, 0, 0, 0xC0FFEE};
    constexpr u32 EarlierUserData = 2;
    constexpr u32 WrittenLaneValue = 1000;
    constexpr u64 BallotMask = 0xA5;

    for (const bool offsets : {false, true}) {
        SCOPED_TRACE(offsets ? "with buffer offsets" : "without buffer offsets");
        ZyrnTest::ShaderProgram built;
        Info& info = built.info;
        built.runtime.cs_info.workgroup_size = {N, 1, 1};
        built.runtime.cs_info.shared_memory_size = 8 * N;
        info.user_data_mask = UserDataMask;
        info.attribute_loads[static_cast<std::size_t>(Attribute::LocalInvocationIndex)] = 1;
        info.shared_types = static_cast<u32>(IR::Type::U32);
        info.uses_group_basic = true;
        info.uses_group_ballot = true;
        // An ASSERT inside this lambda leaves the lambda alone, not the test. The size check after
        // the additions stops the test if one of them failed.
        const auto add = [&](IR::Type type, bool written) {
            ASSERT_TRUE(info.buffers.push_back({.type_mask = type, .written = written}));
        };
        add(IR::Type::U8 | IR::Type::U16 | IR::Type::U32 | IR::Type::U64 | IR::Type::F32, false);
        add(IR::Type::U32, false);
        // Types for O8 to OBallot in enumerator order; each has to fit the store that writes the
        // buffer.
        for (const IR::Type type :
             {IR::Type::U8, IR::Type::U16, IR::Type::U32, IR::Type::U64, IR::Type::F32,
              IR::Type::U32, IR::Type::F32, IR::Type::U32, IR::Type::U32, IR::Type::U32,
              IR::Type::U32, IR::Type::U32, IR::Type::U32, IR::Type::U64}) {
            add(type, true);
        }
        ASSERT_EQ(info.buffers.size(), std::size_t{Count});

        IR::Block* const block = built.NewBlock();
        const auto emit = [&](Opcode op, std::initializer_list<Value> args) {
            return Value{built.Append(block, op, args)};
        };
        const auto handle = [](Buffer b) { return Value{static_cast<u32>(b)}; };
        emit(Opcode::Prologue, {});
        const Value i = emit(Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationIndex},
                                                       Value{u32{0}}});
        // Loads an element from the source and stores it at the same index of `to`. The index
        // counts elements of the access's own width: index 5 is byte 5 for U8 and byte 40 for U64.
        // The loaded value is returned so that the dword can go through shared memory later.
        const auto copy = [&](Opcode load, Opcode store, Buffer to, Value index) {
            const Value loaded = emit(load, {handle(Src), index});
            emit(store, {handle(to), index, loaded});
            return loaded;
        };
        copy(Opcode::LoadBufferU8, Opcode::StoreBufferU8, O8, i);
        copy(Opcode::LoadBufferU16, Opcode::StoreBufferU16, O16, i);
        const Value dword = copy(Opcode::LoadBufferU32, Opcode::StoreBufferU32, O32, i);
        copy(Opcode::LoadBufferU64, Opcode::StoreBufferU64, O64, i);
        copy(Opcode::LoadBufferF32, Opcode::StoreBufferF32, OF32, i);
        const auto user_data = [&](u32 reg) {
            return emit(Opcode::GetUserData, {Value{IR::ScalarReg{reg}}});
        };
        // Vectors of 2, 3 and 4 at elements 0, 2 and 5: uniform indices.
        copy(Opcode::LoadBufferU32x2, Opcode::StoreBufferU32x2, OVecU, user_data(0));
        copy(Opcode::LoadBufferU32x3, Opcode::StoreBufferU32x3, OVecU, user_data(1));
        copy(Opcode::LoadBufferU32x4, Opcode::StoreBufferU32x4, OVecU, user_data(2));
        copy(Opcode::LoadBufferF32x2, Opcode::StoreBufferF32x2, OVecF, user_data(0));
        copy(Opcode::LoadBufferF32x3, Opcode::StoreBufferF32x3, OVecF, user_data(1));
        copy(Opcode::LoadBufferF32x4, Opcode::StoreBufferF32x4, OVecF, user_data(2));
        emit(Opcode::StoreBufferU32,
             {handle(OConst), i, emit(Opcode::ReadConstBuffer, {handle(Src), i})});
        emit(Opcode::StoreBufferU32, {handle(OUserData), i, user_data(9)});

        // Addr8 holds 8 * k, so each invocation has its own dword of shared memory and can read it
        // back without a barrier. The highest is byte 1016, inside the 8 * 128 = 1024 bytes
        // declared.
        const Value address = emit(Opcode::LoadBufferU32, {handle(Addr8), i});
        emit(Opcode::WriteSharedU32, {address, dword});
        emit(Opcode::StoreBufferU32,
             {handle(OShared), i, emit(Opcode::LoadSharedU32, {address})});

        const Value lane = emit(Opcode::LaneId, {});
        emit(Opcode::StoreBufferU32, {handle(OLane), i, lane});
        // Replaces the value in the guest lane named by register 3, lane 3, with 1000; the other
        // lanes keep their invocation index.
        const Value written =
            emit(Opcode::WriteLane, {i, Value{WrittenLaneValue}, user_data(3)});
        emit(Opcode::StoreBufferU32, {handle(OWriteLane), i, written});
        emit(Opcode::StoreBufferU32,
             {handle(OReadLane), i, emit(Opcode::ReadLane, {written, user_data(3)})});
        // InverseBallot turns the mask into one condition per lane and Ballot gathers those back
        // into a mask, so the result is the original mask cut down to the lanes that exist in the
        // subgroup.
        const Value ballot =
            emit(Opcode::Ballot, {emit(Opcode::InverseBallot, {Value{BallotMask}})});
        emit(Opcode::StoreBufferU64, {handle(OBallot), i, ballot});
        built.AddBlockNode(block);
        built.AddNode(IR::AbstractSyntaxNode::Type::Return);

        Profile profile = ZyrnTest::LavapipeProfile();
        // The profile must name the device's real subgroup size, since the expectations for
        // ReadLane and Ballot below are computed from the same number.
        profile.subgroup_size = subgroup;
        profile.needs_buffer_offsets = offsets;
        Bindings bindings{};
        // An earlier stage is taken to own two user-data slots, so this stage has to read its
        // registers from slot 2 on. A wrong start would mix up the indices, the lane and the
        // value.
        bindings.user_data = EarlierUserData;
        const std::vector<u32> code = built.EmitChecked(profile, bindings);

        std::vector<u32> src(SrcWords);
        for (u32 k = 0; k < SrcWords; ++k) {
            // The multiplier is odd, so the wrapped products differ from word to word and a
            // misplaced load can't match by chance on a whole dword.
            src[k] = 0x9E3779B9u * (k + 1);
        }
        std::vector<std::vector<u32>> buffers(Count);
        buffers[Src] = src;
        buffers[Addr8].resize(N);
        for (u32 k = 0; k < N; ++k) {
            buffers[Addr8][k] = 8 * k;
        }
        for (const Buffer b : {O8, O16}) {
            buffers[b].assign(N / 2, 0);
        }
        for (const Buffer b : {O32, OF32, OConst, OUserData, OShared, OLane, OWriteLane,
                               OReadLane}) {
            buffers[b].assign(N, 0);
        }
        for (const Buffer b : {O64, OBallot}) {
            buffers[b].assign(2 * N, 0);
        }
        buffers[OVecU].assign(16, 0);
        buffers[OVecF].assign(16, 0);

        // The words the shader reads as push data. Everything that isn't set stays 0, including
        // the offsets of the other buffers.
        std::array<u32, 32> push{};
        for (u32 reg = 0, slot = EarlierUserData; reg < UserData.size(); ++reg) {
            if ((UserDataMask >> reg & 1) != 0) {
                // Only the registers in the mask are stored, packed in ascending order behind the
                // earlier stage's slots; user data starts at word 4. Registers 0 to 3 land in
                // words 6 to 9 and register 9 in word 10.
                push[4 + slot++] = UserData[reg];
            }
        }
        if (offsets) {
            // The offset is a byte count for the source buffer alone. Loads then start 16 bytes
            // in, at word 4, while the output buffers keep offset 0.
            push[20] = OffsetBytes; // byte 0 of buf_offsets0: buffer number 0
        }
        RunOnBuffers(code, buffers, push);

        // The expected values are taken this many bytes further into the source, so the same
        // checks serve both runs.
        const u32 shift = offsets ? OffsetBytes : 0;
        const auto src_bytes = reinterpret_cast<const u8*>(src.data());
        const auto bytes_of = [](const std::vector<u32>& words) {
            return reinterpret_cast<const u8*>(words.data());
        };
        const auto src_u64 = [&](u32 k) {
            u64 value;
            // Copied as bytes, which avoids reading the u32 data through a pointer to a wider
            // type.
            std::memcpy(&value, src_bytes + shift + 8 * k, 8);
            return value;
        };
        const auto u64_at = [](const std::vector<u32>& words, u32 k) {
            return u64{words[2 * k]} | u64{words[2 * k + 1]} << 32;
        };
        for (u32 k = 0; k < N; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(bytes_of(buffers[O8])[k], src_bytes[shift + k]);
            u16 half;
            std::memcpy(&half, src_bytes + shift + 2 * k, 2);
            EXPECT_EQ(reinterpret_cast<const u16*>(bytes_of(buffers[O16]))[k], half);
            EXPECT_EQ(buffers[O32][k], src[shift / 4 + k]);
            // Compared as raw words: the random patterns include ones that aren't ordinary floats,
            // and a float comparison would reject a NaN copied correctly.
            EXPECT_EQ(buffers[OF32][k], src[shift / 4 + k]);
            EXPECT_EQ(buffers[OConst][k], src[shift / 4 + k]);
            EXPECT_EQ(u64_at(buffers[O64], k), src_u64(k));
            EXPECT_EQ(buffers[OUserData][k], UserData[9]);
            EXPECT_EQ(buffers[OShared][k], src[shift / 4 + k]);
            // Guest lanes: the index in the workgroup mod 64.
            const u32 guest_lane = k % 64;
            EXPECT_EQ(buffers[OLane][k], guest_lane);
            // What WriteLane leaves in a given invocation. With lane 3 chosen, invocations 3 and
            // 67 hold 1000 and the others their own index.
            const auto written_value = [&](u32 invocation) {
                return invocation % 64 == UserData[3] ? WrittenLaneValue : invocation;
            };
            EXPECT_EQ(buffers[OWriteLane][k], written_value(k));
            // ReadLane reads the host subgroup's lane.
            EXPECT_EQ(buffers[OReadLane][k], written_value(k / subgroup * subgroup + UserData[3]));
            // Shifting a 64-bit value by 64 is undefined in C++, so the full mask is a case of its
            // own. A subgroup of 8 gives 0xFF and keeps all of 0xA5; one of 4 gives 0xF and leaves
            // 0x5.
            const u64 subgroup_mask = subgroup >= 64 ? ~u64{0} : (u64{1} << subgroup) - 1;
            EXPECT_EQ(u64_at(buffers[OBallot], k), BallotMask & subgroup_mask);
        }
        for (u32 k = 0; k < 16; ++k) {
            // The vectors write 2 + 3 + 4 = 9 words. The seven behind them must still be 0, which
            // catches a vector store that writes too many components.
            const u32 expected = k < 9 ? src[shift / 4 + k] : 0;
            EXPECT_EQ(buffers[OVecU][k], expected) << k;
            EXPECT_EQ(buffers[OVecF][k], expected) << k;
        }
    }
}

} // namespace
} // namespace Shader::Backend::SPIRV

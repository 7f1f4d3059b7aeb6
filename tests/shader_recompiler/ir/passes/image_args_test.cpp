// Image operand rewriting: per view type and flag combination, the opcode
// each image instruction becomes and the operands it gets, with the
// arithmetic around it (coordinate fixes, scaling, selects, conversions) run
// on the IR evaluator. Image results are stood in by constants.
#include <bit>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/ir/passes/resource_fixture.h"
#include "video_core/amdgpu/resource.h"

namespace Shader::IR {
namespace {

using ZyrnTest::WaveEvaluator;
using ZyrnTest::WaveInput;

// T# words: a 64 x 32 image of `type`, data format `format`, number format
// `number`, selects `selects` (x first, three bits each), depth field `depth`.
std::vector<u32> ImageWords(u32 type, u32 format = 10, u32 number = 0, u32 selects = 0xfac,
                            u32 depth = 0) {
    return {0x1000, format << 20 | number << 26, 63 | 31 << 14, selects | type << 28, depth, 0, 0,
            0};
}

constexpr u32 ForceUnnormalized = 1u << 15;
constexpr u32 ForceDegamma = 1u << 20;
// What image instructions read, in place of a texture.
constexpr std::array<f32, 4> Texel{0.25f, 0.5f, 0.75f, 1.0f};

bool IsImageOp(Opcode op) {
    return op >= Opcode::ImageSampleImplicitLod && op <= Opcode::ImageAtomicCmpSwap32;
}

class ImageArgsTest : public ResourceFixture {
protected:
    ImageArgsTest() {
        Fresh();
    }
    // T# in user data 0 to 7, S# words 0 and 1 in 8 and 9.
    void SetImage(const std::vector<u32>& words, u32 sampler_word0 = 0) {
        std::vector<u32> data = words;
        data.resize(16);
        data[8] = sampler_word0;
        SetUserData(data);
    }
    Value Sampler() {
        return ir.CompositeConstruct(UserData(8), UserData(9), ir.Imm32(0u), ir.Imm32(0u));
    }
    // ImageSampleRaw whose address component k is `address[k]` (1.0 + k when
    // not given).
    Value Sample(TextureInstInfo flags, std::vector<f32> address = {}) {
        std::array<Value, 13> c;
        for (u32 k = 0; k < 13; ++k) {
            c[k] = ir.Imm32(k < address.size() ? address[k] : 1.0f + static_cast<f32>(k));
        }
        const auto group = [&](u32 first) {
            return ir.CompositeConstruct(c[first], c[first + 1], c[first + 2], c[first + 3]);
        };
        return ir.ImageSampleRaw(UserImage(0), Sampler(), group(0), group(4), group(8), c[12],
                                 flags);
    }
    // Starts over with an empty block and resource lists.
    void Fresh() {
        block = NewProgramBlock();
        program.blocks = {block};
        program.post_order_blocks = {block};
        ir = IREmitter{*block};
        info.images = {};
        info.samplers = {};
        next = 0;
    }
    Value Body(u32 a, u32 b, u32 c, u32 d) {
        return ir.CompositeConstruct(ir.Imm32(a), ir.Imm32(b), ir.Imm32(c), ir.Imm32(d));
    }
    // Writes the components of `value` (which must outlive patching) to
    // registers from `next`; returns the first.
    u32 Capture(const Value& value) {
        const u32 first = next;
        const u32 count = value.Type() == Type::F32x4 || value.Type() == Type::U32x4   ? 4
                          : value.Type() == Type::F32x3 || value.Type() == Type::U32x3 ? 3
                          : value.Type() == Type::F32x2 || value.Type() == Type::U32x2 ? 2
                                                                                       : 1;
        for (u32 i = 0; i < count; ++i) {
            const Value component = count == 1 ? value : ir.CompositeExtract(value, i);
            if (component.Type() == Type::F32) {
                ir.SetVectorReg(static_cast<VectorReg>(next++), F32{component});
            } else {
                ir.SetVectorReg(static_cast<VectorReg>(next++), U32{component});
            }
        }
        return first;
    }

    // Patches, then finds the one new image instruction: records it, and
    // answers it (Texel, or the 64 x 32 size for a query) so that the rest
    // runs on the evaluator; every register written is read back.
    void PatchAndRun(const Value& result) {
        result_reg = result.IsEmpty() ? 0 : Capture(result);
        Patch();
        image = nullptr;
        for (Inst& inst : block->Instructions()) {
            if (IsImageOp(inst.GetOpcode()) && inst.GetOpcode() != Opcode::ImageQueryDimensions) {
                image = &inst;
            }
        }
        ASSERT_NE(image, nullptr);
        opcode = image->GetOpcode();
        args.clear();
        arg_types.clear();
        ir = IREmitter{*block};
        for (std::size_t i = 1; i < image->NumArgs(); ++i) {
            args.push_back(image->Arg(i).IsEmpty() ? ~0u : Capture(image->Arg(i)));
            arg_types.push_back(image->Arg(i).Type());
        }
        for (Inst& inst : block->Instructions()) {
            const Opcode op = inst.GetOpcode();
            if (op == Opcode::ImageHandle) {
                // Nothing reads the descriptor words any more.
                inst.Invalidate();
                continue;
            }
            if (!IsImageOp(op)) {
                continue;
            }
            IREmitter at{inst};
            if (op == Opcode::ImageQueryDimensions) {
                inst.ReplaceUsesWith(at.CompositeConstruct(at.Imm32(64u), at.Imm32(32u),
                                                           at.Imm32(1u), at.Imm32(1u)));
            } else if (inst.Type() == Type::Void) {
                inst.Invalidate();
            } else {
                inst.ReplaceUsesWith(at.CompositeConstruct(at.Imm32(Texel[0]), at.Imm32(Texel[1]),
                                                           at.Imm32(Texel[2]), at.Imm32(Texel[3])));
            }
        }
        WaveInput input;
        input.user_data = user_data;
        WaveEvaluator evaluator{input};
        evaluator.Run(block);
        lanes = evaluator.Lanes()[0];
    }
    u32 Reg(u32 index) const {
        return lanes.vgpr[index].value_or(0xDEADBEEF);
    }
    f32 F(u32 index) const {
        return std::bit_cast<f32>(Reg(index));
    }
    // Operand `n` (1 = the one after the handle) of the image instruction.
    std::vector<f32> ArgF(u32 n, u32 count) const {
        std::vector<f32> values;
        for (u32 i = 0; i < count; ++i) {
            values.push_back(F(args[n - 1] + i));
        }
        return values;
    }
    bool HasArg(u32 n) const {
        return args[n - 1] != ~0u;
    }

    u32 next = 0;
    Inst* image = nullptr;
    Opcode opcode{};
    std::vector<u32> args;
    // The operands' IR types as patching left them.
    std::vector<Type> arg_types;
    u32 result_reg = 0;
    ZyrnTest::LaneState lanes;
};

TEST_F(ImageArgsTest, SampleOpcodeAndOperandsPerFlagCombination) {
    struct Case {
        const char* name;
        u32 flags;
        Opcode opcode;
        std::vector<f32> coords;
        u32 lod_arg; // operand holding the LOD, bias or reference; 0: none checked
        f32 lod;
    };
    constexpr u32 Compare = 1 << 0, Bias = 1 << 1, LodClamp = 1 << 2, LevelZero = 1 << 3,
                  Lod = 1 << 4, Derivatives = 1 << 8, Gather = 1 << 11;
    const Case cases[] = {
        {"implicit", 0, Opcode::ImageSampleImplicitLod, {1, 2}, 0, 0},
        {"bias", Bias, Opcode::ImageSampleImplicitLod, {2, 3}, 2, 1},
        {"level zero", LevelZero, Opcode::ImageSampleExplicitLod, {1, 2}, 2, 0},
        {"lod", Lod, Opcode::ImageSampleExplicitLod, {1, 2}, 2, 3},
        {"compare", Compare, Opcode::ImageSampleDrefImplicitLod, {2, 3}, 2, 1},
        {"compare lod", Compare | Lod, Opcode::ImageSampleDrefExplicitLod, {2, 3}, 3, 4},
        {"compare bias", Compare | Bias, Opcode::ImageSampleDrefImplicitLod, {3, 4}, 3, 1},
        {"gather", Gather, Opcode::ImageGather, {1, 2}, 0, 0},
        {"gather compare", Gather | Compare, Opcode::ImageGatherDref, {2, 3}, 3, 1},
        {"gradient", Derivatives, Opcode::ImageGradient, {5, 6}, 0, 0},
        {"gradient clamp", Derivatives | LodClamp, Opcode::ImageGradient, {5, 6}, 5, 7},
    };
    for (const Case& c : cases) {
        Fresh();
        SetImage(ImageWords(9));
        TextureInstInfo flags{};
        flags.raw = c.flags;
        PatchAndRun(Sample(flags));
        EXPECT_EQ(opcode, c.opcode) << c.name;
        EXPECT_EQ(ArgF(1, 2), c.coords) << c.name;
        if (c.lod_arg != 0) {
            EXPECT_EQ(ArgF(c.lod_arg, 1)[0], c.lod) << c.name;
        }
        if (c.flags & Derivatives) {
            EXPECT_EQ(ArgF(2, 2), (std::vector<f32>{1, 2})) << c.name;
            EXPECT_EQ(ArgF(3, 2), (std::vector<f32>{3, 4})) << c.name;
        }
        // No conversion: the texel as read.
        EXPECT_EQ(F(result_reg + 2), Texel[2]) << c.name;
    }
}

TEST_F(ImageArgsTest, TexelOffsetsAreSignedSixBitFields) {
    // -1 and 5 in an immediate word; x and y of a 2D view.
    SetImage(ImageWords(9));
    TextureInstInfo flags{};
    flags.offsets = 1;
    PatchAndRun(Sample(flags, {std::bit_cast<f32>(0x3Fu | 5u << 8 | 9u << 16), 4.0f, 5.0f}));
    ASSERT_EQ(opcode, Opcode::ImageSampleImplicitLod);
    EXPECT_EQ(ArgF(1, 2), (std::vector<f32>{4, 5}));
    EXPECT_EQ(static_cast<s32>(Reg(args[2])), -1);
    EXPECT_EQ(Reg(args[2] + 1), 5u);

    // A dynamic word is extracted field by field; a 3D view has three.
    Fresh();
    SetImage(ImageWords(10));
    user_data[10] = 0x3Fu << 16 | 0x20u << 8 | 0x1Fu;
    info.user_data = user_data;
    std::array<Value, 4> first{ir.BitCast<F32>(UserData(10)), ir.Imm32(1.0f), ir.Imm32(2.0f),
                               ir.Imm32(3.0f)};
    const Value zero = ZeroF32x4();
    const Value sample = ir.ImageSampleRaw(UserImage(0), Sampler(), ir.CompositeConstruct(first),
                                           zero, zero, ir.Imm32(0.0f), flags);
    PatchAndRun(sample);
    EXPECT_EQ(ArgF(1, 3), (std::vector<f32>{1, 2, 3}));
    EXPECT_EQ(static_cast<s32>(Reg(args[2])), 31);
    EXPECT_EQ(static_cast<s32>(Reg(args[2] + 1)), -32);
    EXPECT_EQ(static_cast<s32>(Reg(args[2] + 2)), -1);
}

TEST_F(ImageArgsTest, CubeCoordinatesBecomeArrayCoordinates) {
    SetImage(ImageWords(11));
    PatchAndRun(Sample({}, {1.5f, 1.5f, 10.0f}));
    EXPECT_EQ(opcode, Opcode::ImageSampleImplicitLod);
    // Face 2 of layer 1.
    EXPECT_EQ(ArgF(1, 3), (std::vector<f32>{0.5f, 0.5f, 8.0f}));
}

TEST_F(ImageArgsTest, CoordinateScalingByViewAndNormalisation) {
    struct Case {
        const char* name;
        u32 type;
        bool unnormalized_flag;
        u32 sampler_word0;
        Opcode opcode;
        std::vector<u32> coords; // as bits
    };
    const auto bits = [](f32 v) {
        return std::bit_cast<u32>(v);
    };
    const Case cases[] = {
        {"2D unnormalised flag",
         9,
         true,
         0,
         Opcode::ImageSampleImplicitLod,
         {bits(16.0f / 64), bits(8.0f / 32)}},
        {"2D unnormalised sampler",
         9,
         false,
         ForceUnnormalized,
         Opcode::ImageSampleImplicitLod,
         {bits(16.0f / 64), bits(8.0f / 32)}},
        {"2D normalised", 9, false, 0, Opcode::ImageSampleImplicitLod, {bits(16), bits(8)}},
        {"MSAA normalised", 14, false, 0, Opcode::ImageRead, {16 * 64, 8 * 32}},
        {"MSAA unnormalised", 14, true, 0, Opcode::ImageRead, {16, 8}},
    };
    for (const Case& c : cases) {
        Fresh();
        SetImage(ImageWords(c.type), c.sampler_word0);
        TextureInstInfo flags{};
        flags.unorm = c.unnormalized_flag;
        PatchAndRun(Sample(flags, {16.0f, 8.0f}));
        EXPECT_EQ(opcode, c.opcode) << c.name;
        EXPECT_EQ((std::vector<u32>{Reg(args[0]), Reg(args[0] + 1)}), c.coords) << c.name;
        if (c.opcode == Opcode::ImageRead) {
            // Level and sample index 0, typed as the opcode wants them.
            EXPECT_EQ(arg_types[1], Type::U32) << c.name;
            EXPECT_EQ(arg_types[2], Type::U32) << c.name;
            EXPECT_EQ(Reg(args[1]), 0u) << c.name;
            EXPECT_EQ(Reg(args[2]), 0u) << c.name;
        }
    }
}

TEST_F(ImageArgsTest, DegammaAndNumberConversionsOfSamples) {
    const auto srgb = [](f32 v) {
        return v > 0.04045f ? std::pow((v + 0.055f) / 1.055f, 2.4f) : v / 12.92f;
    };
    struct Case {
        const char* name;
        u32 format;
        u32 number;
        u32 sampler_word0;
        std::array<f32, 4> expected;
    };
    const Case cases[] = {
        {"degamma", 10, 0, ForceDegamma, {srgb(0.25f), srgb(0.5f), srgb(0.75f), 1.0f}},
        {"sRGB view decodes itself", 10, 9, ForceDegamma, Texel},
        {"sRGB BC4 view does not",
         38,
         9,
         ForceDegamma,
         {srgb(0.25f), srgb(0.5f), srgb(0.75f), 1.0f}},
        {"UBNORM", 10, 10, ForceDegamma, {-0.5f, 0.0f, 0.5f, 1.0f}},
        {"no degamma", 10, 0, 0, Texel},
    };
    for (const Case& c : cases) {
        Fresh();
        SetImage(ImageWords(9, c.format, c.number), c.sampler_word0);
        PatchAndRun(Sample({}));
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_NEAR(F(result_reg + i), c.expected[i], 1e-6f) << c.name << " " << i;
        }
    }
}

TEST_F(ImageArgsTest, StorageReadsApplySelectsAndConversions) {
    // Format8 bound for storage, selects (x, 1, 0, w): (R, 1.0, 0.0, R).
    SetImage(ImageWords(9, 1, 0, 4 | 1 << 3 | 0 << 6 | 7 << 9));
    const Value body = Body(1, 2, 0, 0);
    ir.ImageWrite(UserImage(0), body, {}, {}, ZeroF32x4(), {});
    PatchAndRun(ir.ImageRead(UserImage(0), body, {}, {}, {}));
    EXPECT_EQ(opcode, Opcode::ImageRead);
    EXPECT_EQ(F(result_reg + 0), Texel[0]);
    EXPECT_EQ(F(result_reg + 1), 1.0f);
    EXPECT_EQ(F(result_reg + 2), 0.0f);
    EXPECT_EQ(F(result_reg + 3), Texel[0]);

    // Format32 Unorm: the bits as an unsigned integer over 2^32.
    Fresh();
    SetImage(ImageWords(9, 4, 0));
    PatchAndRun(ir.ImageRead(UserImage(0), Body(1, 2, 0, 0), {}, {}, {}));
    EXPECT_EQ(F(result_reg), static_cast<f32>(std::bit_cast<u32>(Texel[0])) / 4294967296.0f);
}

TEST_F(ImageArgsTest, StorageOperandsPerViewType) {
    struct Case {
        const char* name;
        u32 type;
        bool array;
        bool lod;
        std::vector<u32> coords;
        u32 lod_value;    // 0 without one
        u32 sample_value; // 0 without one
    };
    const Case cases[] = {
        {"1D", 8, false, true, {10}, 11, 0},
        {"2D", 9, false, true, {10, 11}, 12, 0},
        {"2D no lod", 9, false, false, {10, 11}, 0, 0},
        {"3D", 10, false, true, {10, 11, 12}, 13, 0},
        {"1D array", 12, true, true, {10, 11}, 12, 0},
        {"1D array, no array bit", 12, false, true, {10}, 11, 0},
        {"2D array", 13, true, true, {10, 11, 12}, 13, 0},
        {"2D array, no array bit", 13, false, true, {10, 11}, 12, 0},
        {"cube", 11, false, true, {10, 11, 12}, 13, 0},
        {"MSAA", 14, false, false, {10, 11}, 0, 12},
        {"MSAA array", 15, true, false, {10, 11, 12}, 0, 13},
    };
    for (const Case& c : cases) {
        Fresh();
        SetImage(ImageWords(c.type));
        TextureInstInfo flags{};
        flags.da = c.array;
        flags.lod = c.lod;
        PatchAndRun(ir.ImageRead(UserImage(0), Body(10, 11, 12, 13), {}, {}, flags));
        std::vector<u32> coords;
        for (u32 i = 0; i < c.coords.size(); ++i) {
            coords.push_back(Reg(args[0] + i));
        }
        EXPECT_EQ(coords, c.coords) << c.name;
        for (const std::size_t arg : {2, 3}) {
            ASSERT_TRUE(HasArg(static_cast<u32>(arg))) << c.name;
            EXPECT_EQ(arg_types[arg - 1], Type::U32) << c.name << " operand " << arg;
        }
        EXPECT_EQ(Reg(args[1]), c.lod_value) << c.name;
        EXPECT_EQ(Reg(args[2]), c.sample_value) << c.name;
    }
}

TEST_F(ImageArgsTest, WritesReorderConvertAndDropBoundLevels) {
    // Selects (y, x, 1, 0) on 8_8_8_8: memory x takes the value's y, memory
    // y its x, memory z and w no select names: 0.0.
    SetImage(ImageWords(9, 10, 0, 5 | 4 << 3 | 1 << 6 | 0 << 9));
    const Value value =
        ir.CompositeConstruct(ir.Imm32(0.1f), ir.Imm32(0.2f), ir.Imm32(0.3f), ir.Imm32(0.4f));
    ir.ImageWrite(UserImage(0), Body(1, 2, 3, 0), {}, {}, value, {});
    PatchAndRun(Value{});
    EXPECT_EQ(opcode, Opcode::ImageWrite);
    EXPECT_EQ(ArgF(4, 4), (std::vector<f32>{0.2f, 0.1f, 0.0f, 0.0f}));

    // Format32 Unorm: written as the integer of v x 2^32, 1.0 saturating.
    Fresh();
    SetImage(ImageWords(9, 4, 0));
    const Value unorm =
        ir.CompositeConstruct(ir.Imm32(0.5f), ir.Imm32(1.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
    ir.ImageWrite(UserImage(0), Body(1, 2, 3, 0), {}, {}, unorm, {});
    PatchAndRun(Value{});
    EXPECT_EQ(Reg(args[3]), 0x80000000u);
    EXPECT_EQ(Reg(args[3] + 1), 0xFFFFFFFFu);

    // An immediate level bound by the entry: the view is at that level, the
    // write at its base, level 0.
    Fresh();
    profile.supports_image_load_store_lod = false;
    SetImage(ImageWords(9));
    TextureInstInfo lod{};
    lod.lod = 1;
    ir.ImageWrite(UserImage(0), Body(1, 2, 3, 0), {}, {}, ZeroF32x4(), lod);
    PatchAndRun(Value{});
    ASSERT_EQ(info.images[0].mip_mode, MipMode::Immediate);
    EXPECT_EQ(arg_types[1], Type::U32);
    EXPECT_EQ(Reg(args[1]), 0u);
    EXPECT_EQ(Reg(args[2]), 0u);
    EXPECT_EQ(ArgF(1, 2), (std::vector<f32>{std::bit_cast<f32>(1u), std::bit_cast<f32>(2u)}));
}

TEST_F(ImageArgsTest, MipAccessOfMultisampleImages) {
    // Level 0: logged and dropped, the sample index follows it.
    SetImage(ImageWords(14));
    TextureInstInfo lod{};
    lod.lod = 1;
    PatchAndRun(ir.ImageRead(UserImage(0), Body(4, 5, 0, 3), {}, {}, lod));
    EXPECT_EQ(image->Flags<TextureInstInfo>().lod, 0u);
    EXPECT_EQ(Reg(args[1]), 0u);
    EXPECT_EQ(Reg(args[2]), 3u);

    // A non-zero or dynamic level, and sampling a multisample array, fail
    // the shader.
    const auto fails = [&](auto build) {
        Fresh();
        build();
        EXPECT_THROW(Patch(), TranslationError);
    };
    fails([&] { (void)ir.ImageRead(UserImage(0), Body(4, 5, 1, 3), {}, {}, lod); });
    fails([&] {
        (void)ir.ImageRead(
            UserImage(0),
            ir.CompositeConstruct(ir.Imm32(4u), ir.Imm32(5u), UserData(9), ir.Imm32(3u)), {}, {},
            lod);
    });
    SetImage(ImageWords(15));
    TextureInstInfo array{};
    array.da = 1;
    fails([&] { (void)Sample(array); });
    // SnormNz has no 32-bit form; sRGB block formats cannot be written.
    SetImage(ImageWords(9, 4, 6));
    fails([&] { (void)ir.ImageRead(UserImage(0), Body(0, 0, 0, 0), {}, {}, {}); });
    SetImage(ImageWords(9, 40, 9));
    fails([&] { ir.ImageWrite(UserImage(0), Body(0, 0, 0, 0), {}, {}, ZeroF32x4(), {}); });
}

} // namespace
} // namespace Shader::IR

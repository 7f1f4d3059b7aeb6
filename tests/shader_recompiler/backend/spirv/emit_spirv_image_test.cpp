// Image emitters called directly on an open entry function: the operand
// lists of samples, gathers, fetches and writes, the texel offsets kept,
// turned into constants or dropped, the size queries per view, and the
// refusals. Every module is checked by SPIRV-Tools and read back from its
// disassembly.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_check.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/inst_info.h"
#include "support/stderr_capture.h"

namespace Shader::Backend::SPIRV {
namespace emit_spirv_image_test {

using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;
using IR::Opcode;
using IR::Value;
using ZyrnTest::SpirvText;

// The defaults describe a sampled, single-sample, non-array 2D float image with one level. The
// tests fill this in with designated initializers, which must follow the order of the fields here,
// so moving a field breaks their compilation.
struct ImageSpec {
    ImageType type = ImageType::Color2D;
    NumberFormat number = NumberFormat::Float;
    bool written = false;
    bool array = false;
    MipMode mip_mode = MipMode::None;
    u32 last_level = 0;
};

using ZyrnTest::EmitterHarness;

// Gives an id the spelling it has in the disassembly ("%12"), so expected ids compare directly
// with the words from SpirvText::Operands.
std::string IdText(Id id) {
    return fmt::format("%{}", id.value);
}

// Start builds the image state and opens an entry function, the test calls emitters with ids of
// its own, and Finish turns the module into text. The context outlives Finish and stays until the
// next Start, which is why checks after Finish can still ask Ctx() for type and constant ids.
class EmitImage : public ZyrnTest::EmitterTest {
protected:
    // The fragment stage is the default because implicit-LOD samples keep their implicit form only
    // there; a test that needs another stage calls SetStage before Start.
    EmitImage() {
        SetStage(HwStage::Fragment, SwStage::Fragment);
        block = NewBlock();
    }

    void AddImage(const ImageSpec& spec) {
        AmdGpu::Image image{};
        image.type = static_cast<u64>(spec.type);
        image.data_format = static_cast<u64>(DataFormat::Format32);
        image.num_format = static_cast<u64>(spec.number);
        image.last_level = spec.last_level;
        ImageResource resource{};
        resource.sharp_dwords = ZyrnTest::ImageWords(image);
        resource.is_written = spec.written;
        resource.is_array = spec.array;
        resource.mip_mode = spec.mip_mode;
        // A fatal assertion can only be used in a function returning void, and it leaves this
        // function, not the test.
        ASSERT_TRUE(info.images.push_back(resource));
    }

    // One image (handle 0) with a sampler, and the harness over them.
    EmitterHarness& Start(const ImageSpec& spec,
                          const Profile& profile = ZyrnTest::LavapipeProfile()) {
        // Emptying both lists first keeps the new image and sampler at handle 0 when a test calls
        // Start again, as the loops over cases do.
        info.images = {};
        info.samplers = {};
        AddImage(spec);
        // A written image is a storage image, which is read and written without a sampler.
        if (!spec.written) {
            EXPECT_TRUE(info.samplers.push_back({}));
        }
        // The Start above hides the base class's, so the call has to be qualified.
        return EmitterTest::Start(profile);
    }

    // An IR instruction that is not emitted, standing for an operand.
    IR::Inst* Operand(Opcode op, std::initializer_list<Value> args, Id definition = {}) {
        IR::Inst* const inst = Append(block, op, args);
        // The definition is the id an emitter uses when it refers to this operand at run time. It
        // can stay empty for operands whose constant arguments are read instead.
        inst->SetDefinition(definition.value);
        return inst;
    }

    // Two float components fit the non-array 2D images of the tests that call this; an array or 3D
    // image would need a third.
    Id Coords2() {
        return harness->Opaque(Ctx().F32[2]);
    }

    IR::Block* block;
};

// The four words are the result type, the sampled image, the coordinates and the operand mask. The
// mask is written even when it is zero, and the disassembler prints that as "None".
TEST_F(EmitImage, SampleWithoutOperandsCarriesAZeroMask) {
    Start({});
    const Id result = EmitImageSampleImplicitLod(Ctx(), nullptr, 0, Coords2(), {}, Value{});
    const SpirvText text = Finish();
    const std::vector<std::string> operands = text.Operands(result.value);
    ASSERT_EQ(operands.size(), 4u) << text.Definition(result.value);
    EXPECT_EQ(operands[3], "None");
    EXPECT_TRUE(text.Has("OpImageSampleImplicitLod"));
}

// Outside fragment shaders there are no implicit derivatives: an
// implicit-LOD sample reads level 0, or its bias as the level, explicitly.
TEST_F(EmitImage, ImplicitLodOutsideFragmentShadersIsExplicit) {
    struct Stage {
        const char* name;
        HwStage hw;
        SwStage sw;
    };
    const Stage stages[] = {{"compute", HwStage::Compute, SwStage::Compute},
                            {"vertex", HwStage::Vertex, SwStage::Vertex},
                            {"fragment", HwStage::Fragment, SwStage::Fragment}};
    for (const Stage& stage : stages) {
        // Three stages, each with and without a bias, give six modules; each Start drops the
        // harness of the round before.
        for (const bool biased : {false, true}) {
            SCOPED_TRACE(fmt::format("{}{}", stage.name, biased ? ", with a bias" : ""));
            SetStage(stage.hw, stage.sw);
            Start({});
            // An empty Id stands for no bias.
            const Id bias = biased ? Ctx().OpConstant(Ctx().F32[1], 1.5f) : Id{};
            const Id dref = Ctx().OpConstant(Ctx().F32[1], 0.5f);
            const Id plain = EmitImageSampleImplicitLod(Ctx(), nullptr, 0, Coords2(), bias,
                                                        Value{});
            const Id widened = EmitImageSampleDrefImplicitLod(Ctx(), nullptr, 0, Coords2(),
                                                              dref, bias, Value{});
            const SpirvText text = Finish();
            const std::vector<std::string> sample = text.Operands(plain.value);
            // The depth compare returns one value that the emitter widens to a vector, so the id
            // it hands back is the composite. Word 0 of that is its type and word 1 its first
            // component, the sample itself; substr(1) strips the "%".
            const u32 compared =
                static_cast<u32>(std::stoul(text.Operands(widened.value).at(1).substr(1)));
            const std::vector<std::string> compare = text.Operands(compared);
            if (stage.sw == SwStage::Fragment) {
                EXPECT_NE(text.Definition(plain.value).find("OpImageSampleImplicitLod"),
                          std::string::npos);
                EXPECT_NE(text.Definition(compared).find("OpImageSampleDrefImplicitLod"),
                          std::string::npos);
                EXPECT_EQ(sample.at(3), biased ? "Bias" : "None");
                continue;
            }
            // The bare suffix matches the plain and the depth-compare opcode alike, so neither may
            // appear in the module.
            EXPECT_FALSE(text.Has("ImplicitLod"));
            // With a bias of 1.5 the Lod operand must be the very id of that constant; without one
            // it is the context's float zero.
            const std::string level = IdText(biased ? bias : Ctx().f32_zero_value);
            EXPECT_NE(text.Definition(plain.value).find("OpImageSampleExplicitLod"),
                      std::string::npos);
            ASSERT_EQ(sample.size(), 5u) << text.Definition(plain.value);
            EXPECT_EQ(sample[3], "Lod");
            EXPECT_EQ(sample[4], level);
            EXPECT_NE(text.Definition(compared).find("OpImageSampleDrefExplicitLod"),
                      std::string::npos);
            // The reference value sits between the coordinates and the mask, so the mask is word 4
            // here, against word 3 in the plain sample.
            ASSERT_EQ(compare.size(), 6u) << text.Definition(compared);
            EXPECT_EQ(compare[4], "Lod");
            EXPECT_EQ(compare[5], level);
        }
    }
}

TEST_F(EmitImage, ConstantOffsetsAreSignedConstants) {
    Start({});
    // The IR holds offsets as unsigned words, so 0xFFFFFFFF stands for -1 and has to come out as a
    // signed constant.
    IR::Inst* const offset =
        Operand(Opcode::CompositeConstructU32x2, {Value{1u}, Value{0xFFFFFFFFu}});
    const Id lod = Ctx().OpConstant(Ctx().F32[1], 2.0f);
    const Id result =
        EmitImageSampleExplicitLod(Ctx(), nullptr, 0, Coords2(), lod, Value{offset});
    const SpirvText text = Finish();
    const std::vector<std::string> operands = text.Operands(result.value);
    ASSERT_EQ(operands.size(), 6u) << text.Definition(result.value);
    // Operands follow the mask in the order of its bits, lowest first. Lod is the lower bit, so
    // the level is word 4 and the offset word 5.
    EXPECT_EQ(operands[3], "Lod|ConstOffset");
    EXPECT_EQ(operands[4], IdText(lod));
    // Follows the offset to its constant vector: the type, then one constant for each of the two
    // components.
    const std::vector<std::string> constant =
        text.Operands(static_cast<u32>(std::stoul(operands[5].substr(1))));
    ASSERT_EQ(constant.size(), 3u);
    // The newline in the pattern ends the number, so a constant such as 10 cannot pass for 1.
    EXPECT_TRUE(text.Has(fmt::format("{} = OpConstant %{} 1\n", constant[1],
                                     Ctx().S32[1].value)));
    EXPECT_TRUE(text.Has(fmt::format("{} = OpConstant %{} -1\n", constant[2],
                                     Ctx().S32[1].value)));
}

// Offsets that are not two- or three-component constants: samples drop
// them, gathers pass them on as run-time offsets.
TEST_F(EmitImage, OtherOffsetsAreDroppedBySamplesAndKeptByGathers) {
    Start({});
    // All four components are constants; the count alone rules this offset out.
    IR::Inst* const four =
        Operand(Opcode::CompositeConstructU32x4, {Value{1u}, Value{2u}, Value{3u}, Value{4u}});
    const Id computed_id = harness->Opaque(Ctx().U32[2]);
    IR::Inst* const pc = Operand(Opcode::GetPcLo, {Value{0u}});
    // The first component comes from an instruction, so no constant can be formed. The definition
    // computed_id is what a run-time offset must refer to.
    IR::Inst* const computed =
        Operand(Opcode::CompositeConstructU32x2, {Value{pc}, Value{1u}}, computed_id);
    const Id lod = Ctx().OpConstant(Ctx().F32[1], 0.0f);
    const Id sample_four = EmitImageSampleImplicitLod(Ctx(), nullptr, 0, Coords2(), {}, Value{four});
    const Id sample_computed =
        EmitImageSampleExplicitLod(Ctx(), nullptr, 0, Coords2(), lod, Value{computed});
    // The gather takes its component from the instruction's flags, so it needs a real instruction
    // where the samples pass nullptr. The arguments are placeholders, as coordinates and offset
    // are handed to the emitter directly.
    IR::Inst* const gather_inst = Operand(Opcode::ImageGather, {Value{0u}, Value{pc}, Value{pc}});
    IR::TextureInstInfo flags{};
    flags.gather_component = 2;
    gather_inst->SetFlags(flags);
    const Id gather = EmitImageGather(Ctx(), gather_inst, 0, Coords2(), Value{computed});
    const SpirvText text = Finish();
    EXPECT_EQ(text.Operands(sample_four.value).at(3), "None");
    const std::vector<std::string> explicit_lod = text.Operands(sample_computed.value);
    // Five words are the type, sampled image, coordinates, mask and level, which leaves no room
    // for an offset.
    EXPECT_EQ(explicit_lod.size(), 5u);
    EXPECT_EQ(explicit_lod.at(3), "Lod");
    const std::vector<std::string> gathered = text.Operands(gather.value);
    ASSERT_EQ(gathered.size(), 6u) << text.Definition(gather.value);
    // Word 3 of a gather is the id of a constant holding the component, so the 2 from the flags is
    // read through that constant.
    EXPECT_EQ(text.ConstantValue(static_cast<u32>(std::stoul(gathered[3].substr(1)))), 2u);
    EXPECT_EQ(gathered[4], "Offset");
    EXPECT_EQ(gathered[5], IdText(computed_id));
}

// A phi offset is refused with an exception, unlike the computed offset above, which a sample
// drops. The module is left unfinished because the throw ends its emission.
TEST_F(EmitImage, OffsetFromAPhiFailsTheShader) {
    Start({});
    IR::Inst* const phi = Operand(Opcode::Phi, {});
    EXPECT_THROW(EmitImageSampleImplicitLod(Ctx(), nullptr, 0, Coords2(), {}, Value{phi}),
                 TranslationError);
}

// The result is checked backwards from the returned id: a float vector (x, 0, 0, 0), whose x is a
// bitcast to float, whose source is the depth compare with an unsigned result, matching the
// component type of the Uint image.
TEST_F(EmitImage, DepthCompareOnIntegerImageIsReinterpretedAndWidened) {
    Start({.number = NumberFormat::Uint});
    const Id dref = Ctx().OpConstant(Ctx().F32[1], 0.5f);
    const Id lod = Ctx().OpConstant(Ctx().F32[1], 1.0f);
    const Id result =
        EmitImageSampleDrefExplicitLod(Ctx(), nullptr, 0, Coords2(), dref, lod, Value{});
    const SpirvText text = Finish();
    const std::vector<std::string> widened = text.Operands(result.value);
    ASSERT_EQ(widened.size(), 5u) << text.Definition(result.value);
    EXPECT_EQ(widened[0], IdText(Ctx().F32[4]));
    // Word 0 is the type and word 1 the compared value, so words 2 to 4 are the y, z and w that
    // must be zero.
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(widened[i], IdText(Ctx().f32_zero_value));
    }
    const u32 cast = static_cast<u32>(std::stoul(widened[1].substr(1)));
    EXPECT_NE(text.Definition(cast).find("OpBitcast %" + std::to_string(Ctx().F32[1].value)),
              std::string::npos)
        << text.Definition(cast);
    const u32 compare = static_cast<u32>(std::stoul(text.Operands(cast).at(1).substr(1)));
    EXPECT_NE(text.Definition(compare).find("OpImageSampleDrefExplicitLod %" +
                                            std::to_string(Ctx().U32[1].value)),
              std::string::npos);
}

// Per view: the size query used, and which components of the result are
// the size, zero or the level count.
TEST_F(EmitImage, SizeQueriesPerView) {
    // size_components counts the leading result components that hold a size, array layers
    // included: a 2D array has 3, for width, height and layers. has_mips is passed to the emitter
    // as its request for the level count.
    struct Case {
        const char* name;
        ImageSpec spec;
        const char* query;
        u32 size_components;
        bool has_mips;
    };
    // The trailing space in "OpImageQuerySize " keeps it from matching "OpImageQuerySizeLod", of
    // which it would otherwise be a prefix.
    const Case cases[] = {
        {"1D", {.type = ImageType::Color1D}, "OpImageQuerySizeLod", 1, true},
        {"2D", {.type = ImageType::Color2D}, "OpImageQuerySizeLod", 2, false},
        {"1D array", {.type = ImageType::Color1DArray, .array = true}, "OpImageQuerySizeLod", 2,
         true},
        {"3D", {.type = ImageType::Color3D}, "OpImageQuerySizeLod", 3, true},
        {"2D array", {.type = ImageType::Color2DArray, .array = true}, "OpImageQuerySizeLod", 3,
         true},
        {"2D multisampled", {.type = ImageType::Color2DMsaa}, "OpImageQuerySize ", 2, true},
        {"2D storage", {.type = ImageType::Color2D, .written = true}, "OpImageQuerySize ", 2,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.spec);
        const Id lod = harness->Opaque(Ctx().U32[1]);
        const Id result = EmitImageQueryDimensions(Ctx(), nullptr, 0, lod, c.has_mips);
        const SpirvText text = Finish();
        EXPECT_TRUE(text.Has(c.query));
        const bool passes_lod = std::string{c.query} == "OpImageQuerySizeLod";
        // The level's id ends a line only as the last operand of the size query; where it is
        // defined, it starts the line.
        EXPECT_EQ(text.Has(IdText(lod) + "\n"), passes_lod);
        // The five words are the vector type, three size components and the level count.
        const std::vector<std::string> parts = text.Operands(result.value);
        ASSERT_EQ(parts.size(), 5u);
        const std::string zero = IdText(Ctx().u32_zero_value);
        for (u32 i = 0; i < 3; ++i) {
            // For a 1D image only component 0 differs from the zero constant, and components 1 and
            // 2 must be it.
            EXPECT_EQ(parts[1 + i] == zero, i >= c.size_components) << "component " << i;
        }
        // SPIR-V has no level query for storage or multisampled images, so none may be emitted for
        // them even when has_mips is set.
        const bool queries_levels = c.has_mips && !c.spec.written &&
                                    c.spec.type != ImageType::Color2DMsaa;
        EXPECT_EQ(text.Has("OpImageQueryLevels"), queries_levels);
        if (!c.has_mips) {
            EXPECT_EQ(parts[4], zero);
        }
    }
}

// The sample index is taken modulo the image's sample count, which is queried at run time: index 5
// on a four-sample image reads sample 1.
TEST_F(EmitImage, MultisampledReadWrapsTheSampleIndex) {
    Start({.type = ImageType::Color2DMsaa});
    const Id coords = harness->Opaque(Ctx().S32[2]);
    const Id sample = Ctx().OpConstant(Ctx().U32[1], 5u);
    const Id result = EmitImageRead(Ctx(), nullptr, 0, coords, {}, sample);
    const SpirvText text = Finish();
    const std::vector<std::string> fetch = text.Operands(result.value);
    ASSERT_EQ(fetch.size(), 5u) << text.Definition(result.value);
    EXPECT_EQ(fetch[3], "Sample");
    const std::vector<std::string> wrapped =
        text.Operands(static_cast<u32>(std::stoul(fetch[4].substr(1))));
    // The words of the modulo are the type, the index given and the queried count.
    ASSERT_EQ(wrapped.size(), 3u);
    EXPECT_EQ(wrapped[1], IdText(sample));
    EXPECT_NE(text.Definition(static_cast<u32>(std::stoul(wrapped[2].substr(1))))
                  .find("OpImageQuerySamples"),
              std::string::npos);
    EXPECT_TRUE(text.Has("OpUMod"));
}

// SPIR-V allows the Sample operand only on multisampled images, so index 3 has to vanish while
// level 1 stays as the only operand.
TEST_F(EmitImage, SingleSampleReadDropsTheSampleIndexAndKeepsTheLod) {
    Start({});
    const Id coords = harness->Opaque(Ctx().S32[2]);
    const Id lod = Ctx().OpConstant(Ctx().U32[1], 1u);
    const Id result =
        EmitImageRead(Ctx(), nullptr, 0, coords, lod, Ctx().OpConstant(Ctx().U32[1], 3u));
    const SpirvText text = Finish();
    const std::vector<std::string> fetch = text.Operands(result.value);
    ASSERT_EQ(fetch.size(), 5u) << text.Definition(result.value);
    EXPECT_EQ(fetch[3], "Lod");
    EXPECT_EQ(fetch[4], IdText(lod));
}

// The level is 1 because level 0 needs no operand and would be accepted on both profiles.
TEST_F(EmitImage, StorageReadWithLodNeedsTheHostExtension) {
    Start({.written = true}, ZyrnTest::LavapipeProfile());
    const Id coords = harness->Opaque(Ctx().S32[2]);
    EXPECT_THROW(EmitImageRead(Ctx(), nullptr, 0, coords, Ctx().u32_one_value, {}),
                 TranslationError);

    // The throw left the first module half built, so a new harness replaces it. Ids belong to
    // their context, which is why the coordinates are made afresh.
    Start({.written = true}, ZyrnTest::EveryFeatureProfile());
    const Id result = EmitImageRead(Ctx(), nullptr, 0, harness->Opaque(Ctx().S32[2]),
                                    Ctx().u32_one_value, {});
    const SpirvText text = Finish();
    EXPECT_NE(text.Definition(result.value).find("OpImageRead"), std::string::npos);
    EXPECT_EQ(text.Operands(result.value).at(3), "Lod");
}

TEST_F(EmitImage, WriteWithLodUsesTheOperandOrTheLevelsImage) {
    Start({.written = true}, ZyrnTest::EveryFeatureProfile());
    const Id lod = harness->Opaque(Ctx().U32[1]);
    EmitImageWrite(Ctx(), nullptr, 0, harness->Opaque(Ctx().S32[2]), lod, {},
                   harness->Opaque(Ctx().F32[4]));
    SpirvText text = Finish();
    EXPECT_TRUE(text.Has(fmt::format("Lod {}\n", IdText(lod))));

    // Without LOD writes every level is bound; the write goes to the level's.
    Start({.written = true, .mip_mode = MipMode::Dynamic, .last_level = 3},
          ZyrnTest::LavapipeProfile());
    // A last level of 3 means four bound images, and this run-time level becomes the index into
    // them.
    const Id level = harness->Opaque(Ctx().U32[1]);
    EmitImageWrite(Ctx(), nullptr, 0, harness->Opaque(Ctx().S32[2]), level, {},
                   harness->Opaque(Ctx().F32[4]));
    text = Finish();
    // Looks for a line ending in the image variable and then the level, which is the shape of an
    // access chain into the array.
    EXPECT_TRUE(
        text.Has(fmt::format(" {} {}\n", IdText(Ctx().images[0].id), IdText(level))));
    // The level has already chosen the image, so the write itself must carry no Lod operand.
    EXPECT_FALSE(text.Has(" Lod "));
    EXPECT_TRUE(text.Has("OpImageWrite"));
}

TEST_F(EmitImage, ZeroLevelAndSampleIndexNeedNoOperand) {
    // The translator and the resource passes give reads and writes without a
    // level or sample index the immediate 0, which is this constant.
    Start({});
    ASSERT_EQ(Ctx().Def(Value{0u}).value, Ctx().u32_zero_value.value);

    struct Case {
        const char* name;
        ImageSpec spec;
        bool write;
        // The operand words after the image, coordinates (and texel).
        std::string operands;
    };
    const Case cases[] = {
        {"storage read on a host without LOD reads", {.written = true}, false, "None"},
        {"single-sample fetch", {}, false, "None"},
        {"multisample fetch keeps sample 0", {.type = ImageType::Color2DMsaa}, false, "Sample"},
        {"storage write", {.written = true}, true, "None"},
        {"multisample storage write keeps sample 0",
         {.type = ImageType::Color2DMsaa, .written = true},
         true,
         "Sample"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing starts before Start, so messages from setting up the context count as well as
        // those from the emitter.
        const ZyrnTest::StderrCapture log;
        Start(c.spec, ZyrnTest::LavapipeProfile());
        const Id zero = Ctx().u32_zero_value;
        const Id coords = harness->Opaque(Ctx().S32[2]);
        std::string line;
        if (c.write) {
            EmitImageWrite(Ctx(), nullptr, 0, coords, zero, zero, harness->Opaque(Ctx().F32[4]));
            // SPIR-V requires this capability for a multisampled storage image. The test declares
            // it before Finish, which validates the module.
            if (c.spec.type == ImageType::Color2DMsaa) {
                Ctx().OpCapability(spv::Capability::StorageImageMultisample);
            }
            const SpirvText text = Finish();
            ASSERT_TRUE(text.Has("OpImageWrite"));
            // A write has no result id to look up, so its line is found by opcode and cut at the
            // line's end.
            line = text.Text().substr(text.Text().find("OpImageWrite"));
            line = line.substr(0, line.find('\n'));
        } else {
            const Id result = EmitImageRead(Ctx(), nullptr, 0, coords, zero, zero);
            const SpirvText text = Finish();
            line = text.Definition(result.value);
        }
        // The space after the id makes the match exact: "%12 " does not match "%120".
        const std::size_t coords_at = line.find(IdText(coords) + " ");
        ASSERT_NE(coords_at, std::string::npos) << line;
        std::string operands = line.substr(coords_at + IdText(coords).size() + 1);
        if (c.write) {
            operands = operands.substr(operands.find(' ') + 1); // the texel
        }
        // Takes the mask word alone. When "None" ends the line, find returns npos and substr keeps
        // the whole rest.
        EXPECT_EQ(operands.substr(0, operands.find(' ')), c.operands) << line;
        EXPECT_EQ(log.Text().find("ms operand"), std::string::npos) << log.Text();
        EXPECT_EQ(log.Text().find("Fallback"), std::string::npos) << log.Text();
    }

    // Images bound one per level reach level 0 through its element.
    Start({.written = true, .mip_mode = MipMode::Dynamic, .last_level = 3},
          ZyrnTest::LavapipeProfile());
    // The zero level still matters here: it is the index of the array element, so it has to appear
    // in the access chain.
    EmitImageWrite(Ctx(), nullptr, 0, harness->Opaque(Ctx().S32[2]), Ctx().u32_zero_value,
                   Ctx().u32_zero_value, harness->Opaque(Ctx().F32[4]));
    const SpirvText text = Finish();
    EXPECT_TRUE(text.Has(fmt::format(" {} {}\n", IdText(Ctx().images[0].id),
                                     IdText(Ctx().u32_zero_value))));
}

// The texel arrives as a float vector, while the image's component type is signed. The bits are
// reinterpreted, not converted, so an integer carried in a float register keeps its value.
TEST_F(EmitImage, IntegerWritesAreReinterpreted) {
    Start({.number = NumberFormat::Sint, .written = true});
    const Id color = harness->Opaque(Ctx().F32[4]);
    EmitImageWrite(Ctx(), nullptr, 0, harness->Opaque(Ctx().S32[2]), {}, {}, color);
    const SpirvText text = Finish();
    EXPECT_TRUE(text.Has(fmt::format("OpBitcast %{} {}\n", Ctx().S32[4].value, IdText(color))));
    // With neither level nor sample index the write's line ends in "None". A function's "None" is
    // followed by its type, so the newline tells the two apart.
    EXPECT_TRUE(text.Has(" None\n"));
}

// The cube face index comes from an AMD extended instruction set, hence the profile with every
// feature.
TEST_F(EmitImage, GradientAndCubeFace) {
    Start({}, ZyrnTest::EveryFeatureProfile());
    const Id dx = harness->Opaque(Ctx().F32[2]);
    const Id dy = harness->Opaque(Ctx().F32[2]);
    const Id result = EmitImageGradient(Ctx(), nullptr, 0, Coords2(), dx, dy, Value{},
                                        Value{1.0f});
    const Id face = EmitCubeFaceIndex(Ctx(), nullptr, harness->Opaque(Ctx().F32[3]));
    const SpirvText text = Finish();
    const std::vector<std::string> sample = text.Operands(result.value);
    // Type, sampled image, coordinates, mask and the two derivatives make six words, so the
    // trailing 1.0 argument adds no operand.
    ASSERT_EQ(sample.size(), 6u) << text.Definition(result.value);
    EXPECT_EQ(sample[3], "Grad");
    EXPECT_EQ(sample[4], IdText(dx));
    EXPECT_EQ(sample[5], IdText(dy));
    EXPECT_FALSE(text.Has("MinLod"));
    EXPECT_NE(text.Definition(face.value).find("CubeFaceIndexAMD"), std::string::npos);
}

} // namespace emit_spirv_image_test
} // namespace Shader::Backend::SPIRV

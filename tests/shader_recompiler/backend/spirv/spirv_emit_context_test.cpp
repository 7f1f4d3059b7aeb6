// The emit context's declarations: push data, buffers with their views and
// offsets, images, samplers and shared memory, numbered across the stages of
// a pipeline. Modules are checked by SPIRV-Tools and read back from their
// disassembly.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "shader_recompiler/backend/spirv/spirv_check.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "support/stderr_capture.h"

namespace Shader::Backend::SPIRV {
namespace {

using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;
using ZyrnTest::Disassemble;
using ZyrnTest::SpirvText;

class EmitContextResources : public ZyrnTest::EmitSpirvTest {
protected:
    // The program is made once here. What a test varies is info, runtime, the profile and the
    // bindings, and it may emit several times.
    EmitContextResources() {
        MakeTrivialProgram();
    }

    // Falls back to "none", which equals no binding number, so a variable without the decoration
    // fails the comparison.
    std::string Binding(const SpirvText& text, const std::string& name) {
        return text.Decoration(text.IdOf(name), "Binding").value_or("none");
    }
};

AmdGpu::Image MakeImage(ImageType type, DataFormat data_format = DataFormat::Format8_8_8_8,
                        NumberFormat number_format = NumberFormat::Unorm) {
    AmdGpu::Image image{};
    image.type = static_cast<u64>(type);
    image.data_format = static_cast<u64>(data_format);
    image.num_format = static_cast<u64>(number_format);
    return image;
}

// Stores the descriptor as immediate words, so that the image type and format can be found without
// user data. The other properties keep their defaults until a test sets them.
ImageResource Resource(const AmdGpu::Image& image) {
    ImageResource resource{};
    resource.sharp_dwords = ZyrnTest::ImageWords(image);
    return resource;
}

// The element types of one buffer get a variable each but share its binding, and the emission
// advances the bindings by one per buffer, the flatbuf included.
TEST_F(EmitContextResources, BufferViewsShareOneBinding) {
    BufferResource u32_f32{.type_mask = IR::Type::U32 | IR::Type::F32, .written = true};
    BufferResource narrow{.type_mask = IR::Type::U8 | IR::Type::U16 | IR::Type::U64};
    // Its u32 element type is already used by the first buffer, so the six views need only five
    // block types; the member-name count below depends on this.
    BufferResource flat{.type_mask = IR::Type::U32, .kind = BufferKind::Flatbuf};
    ASSERT_TRUE(info.buffers.push_back(u32_f32));
    ASSERT_TRUE(info.buffers.push_back(narrow));
    ASSERT_TRUE(info.buffers.push_back(flat));
    Bindings bindings{};
    const SpirvText text{Disassemble(EmitChecked(ZyrnTest::LavapipeProfile(), bindings))};
    EXPECT_EQ(bindings.unified, 3u);
    EXPECT_EQ(bindings.buffer, 3u);
    // Views of one buffer: one variable per element type, one binding.
    const std::string& all = text.Text();
    EXPECT_EQ(ZyrnTest::CountOf(all, "\"ssbo_1\""), 2u);
    EXPECT_EQ(ZyrnTest::CountOf(all, "\"ssbo_2\""), 3u);
    EXPECT_EQ(Binding(text, "ssbo_1"), "0");
    EXPECT_EQ(Binding(text, "ssbo_2"), "1");
    EXPECT_EQ(Binding(text, "srt_flatbuf"), "2");
    EXPECT_TRUE(text.Decoration(text.IdOf("ssbo_2"), "NonWritable"));
    EXPECT_FALSE(text.Decoration(text.IdOf("ssbo_1"), "NonWritable"));
    // The push data's 13 members, and "data" once per element type.
    EXPECT_EQ(ZyrnTest::CountOf(all, "OpMemberName"), 13u + 5u) << all;
}

TEST_F(EmitContextResources, CoherenceComesFromTheDescriptor) {
    // Bits 27 and 28 of descriptor word 3, both set. The last case has only bit 27 and must not be
    // coherent.
    const u32 coherent_word = 3u << 27;
    const std::vector<u32> user_data{0, 0, coherent_word, 0x40000000u | coherent_word};
    info.user_data = user_data;
    struct Case {
        const char* what;
        BufferResource buffer;
        bool coherent;
    };
    // Bit 3 of the mask makes word 3 come from user data: location 2 picks user_data[2], the
    // coherent word, and location 3 picks user_data[3], where an extra high bit rules coherence
    // out. A first location of 0xFFFF voids the whole descriptor, although its immediate word 3
    // would qualify. Shared memory is coherent with no descriptor words given.
    const Case cases[] = {
        {"immediate word", {.sharp_dwords = {0, 0, 0, coherent_word}}, true},
        {"word from user data",
         {.sharp_locations = {0, 0, 0, 2}, .sharp_location_mask = 0b1000}, true},
        {"type bits set", {.sharp_locations = {0, 0, 0, 3}, .sharp_location_mask = 0b1000},
         false},
        {"location unresolved",
         {.sharp_dwords = {0, 0, 0, coherent_word}, .sharp_locations = {0xFFFF, 0, 0, 0}},
         false},
        {"shared memory in a buffer", {.kind = BufferKind::SharedMemory}, true},
        {"other mode", {.sharp_dwords = {0, 0, 0, 1u << 27}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied so that the buffer of this case is the first one and is named ssbo_1.
        info.buffers = {};
        BufferResource buffer = c.buffer;
        buffer.type_mask = IR::Type::U32;
        buffer.written = true;
        ASSERT_TRUE(info.buffers.push_back(buffer));
        const SpirvText text{Disassemble(EmitChecked())};
        const u32 id = text.IdOf(buffer.kind == BufferKind::SharedMemory ? "ssbo_shmem" : "ssbo_1");
        ASSERT_NE(id, 0u);
        EXPECT_EQ(text.Decoration(id, "Coherent").has_value(), c.coherent);
    }
}

// Declares eleven images and two samplers together, because each binding depends on how many the
// entries before it took. The order in which the images are added fixes their names, fs_img0 to
// fs_img10.
TEST_F(EmitContextResources, ImagesByTypeWithMipBindingsAndSamplers) {
    SetStage(HwStage::Fragment, SwStage::Fragment);
    ImageResource plain = Resource(MakeImage(ImageType::Color2D));
    ImageResource cube = Resource(MakeImage(ImageType::Cube));
    // The descriptor says array but is_array is not set, and the expected type is a plain 2D
    // image; the next one sets it and is arrayed.
    ImageResource flat_array = Resource(MakeImage(ImageType::Color2DArray));
    ImageResource real_array = Resource(MakeImage(ImageType::Color2DArray));
    real_array.is_array = true;
    AmdGpu::Image mipped_image = MakeImage(ImageType::Color3D, DataFormat::Format32,
                                           NumberFormat::Float);
    // Levels 2 to 5 make 5 - 2 + 1 = 4 descriptors, so this image takes bindings 11 to 14 and the
    // next one starts at 15.
    mipped_image.base_level = 2;
    mipped_image.last_level = 5;
    ImageResource mipped = Resource(mipped_image);
    mipped.mip_mode = MipMode::Dynamic;
    AmdGpu::Image inverted_image = MakeImage(ImageType::Color1D);
    // The last level lies below the base level; the count must come out as one, not as a negative
    // number.
    inverted_image.base_level = 5;
    inverted_image.last_level = 2;
    ImageResource inverted = Resource(inverted_image);
    inverted.mip_mode = MipMode::Dynamic;
    ImageResource atomic =
        Resource(MakeImage(ImageType::Color2D, DataFormat::Format8_8_8_8, NumberFormat::Uint));
    atomic.is_written = true;
    atomic.is_atomic = true;
    // Same descriptor, but written without atomics: the Rgba8ui format of the atomic image gives
    // way to Unknown.
    ImageResource storage = atomic;
    storage.is_atomic = false;
    ImageResource unresolved = Resource(MakeImage(ImageType::Color3D));
    // With a location missing, the stored words must be ignored: the type falls back to a 2D float
    // image, not the 3D one of the descriptor, and its depth operand stays 0 although is_depth is
    // set.
    unresolved.sharp_locations[5] = NoSharpLocation;
    unresolved.is_depth = true;
    ImageResource cube_as_array = Resource(MakeImage(ImageType::Cube));
    cube_as_array.sharp_pattern = SharpPattern::CubeTo2DArray;
    cube_as_array.is_array = true;
    // The guest code forces the type field to a 2D array whatever it held.
    ImageResource forced_array = Resource(MakeImage(ImageType::Color2D));
    forced_array.sharp_pattern = SharpPattern::CubeTo2DArray;
    forced_array.is_array = true;
    for (const ImageResource& image : {plain, cube, flat_array, real_array, mipped, inverted,
                                       atomic, storage, unresolved, cube_as_array, forced_array}) {
        ASSERT_TRUE(info.images.push_back(image));
    }
    ASSERT_TRUE(info.samplers.push_back({}));
    ASSERT_TRUE(info.samplers.push_back({}));
    info.has_image_writes = true;

    // Starts at 7 to show that numbering continues from earlier resources instead of restarting at
    // zero.
    Bindings bindings{.unified = 7, .buffer = 0, .user_data = 0};
    const SpirvText text{Disassemble(EmitChecked(ZyrnTest::LavapipeProfile(), bindings))};
    // Image i: expected binding and OpTypeImage operands after the sampled
    // type (dim, depth, arrayed, ms, sampled, format).
    struct Expected {
        u32 binding;
        std::string type;
        std::string sampled;
    };
    // Cubes are declared as 2D arrays, which is why rows 1 and 9 have the arrayed operand set.
    const Expected expected[] = {
        {7, "2D 0 0 0 1 Unknown", "float"},  {8, "2D 0 1 0 1 Unknown", "float"},
        {9, "2D 0 0 0 1 Unknown", "float"},  {10, "2D 0 1 0 1 Unknown", "float"},
        {11, "3D 0 0 0 1 Unknown", "float"}, {15, "1D 0 0 0 1 Unknown", "float"},
        {16, "2D 0 0 0 2 Rgba8ui", "uint"},  {17, "2D 0 0 0 2 Unknown", "uint"},
        {18, "2D 0 0 0 1 Unknown", "float"}, {19, "2D 0 1 0 1 Unknown", "float"},
        {20, "2D 0 1 0 1 Unknown", "float"},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(fmt::format("fs_img{}", i));
        const u32 variable = text.IdOf(fmt::format("fs_img{}", i));
        ASSERT_NE(variable, 0u);
        EXPECT_EQ(text.Decoration(variable, "Binding"), std::to_string(expected[i].binding));
        EXPECT_EQ(text.Decoration(variable, "DescriptorSet"), "0");
        u32 type = text.PointeeOf(variable);
        // Images 4 and 5 use the dynamic mip mode. The inverted range of image 5 still gives an
        // array, of length one, so both need one more step to reach the image type.
        if (i == 4 || i == 5) {
            // Dynamic mip level: an array of one image per level.
            const std::vector<std::string> array = text.Operands(type);
            ASSERT_EQ(array.size(), 2u) << text.Definition(type);
            EXPECT_EQ(text.ConstantValue(static_cast<u32>(std::stoul(array[1].substr(1)))),
                      i == 4 ? 4u : 1u);
            type = static_cast<u32>(std::stoul(array[0].substr(1)));
        }
        // The first operand is the id of the sampled type, whose number is not fixed, so it is
        // checked apart from the other six, which are literals and can be compared as text.
        const std::vector<std::string> operands = text.Operands(type);
        ASSERT_EQ(operands.size(), 7u) << text.Definition(type);
        std::string dims;
        for (std::size_t k = 1; k < operands.size(); ++k) {
            dims += (k > 1 ? " " : "") + operands[k];
        }
        EXPECT_EQ(dims, expected[i].type);
        const u32 sampled = static_cast<u32>(std::stoul(operands[0].substr(1)));
        EXPECT_EQ(text.Definition(sampled).find(expected[i].sampled == "uint" ? "OpTypeInt 32 0"
                                                                              : "OpTypeFloat 32") !=
                      std::string::npos,
                  true)
            << text.Definition(sampled);
    }
    // Eleven images take 14 bindings because one has four mip levels, so the samplers begin at 7 +
    // 14 = 21 and the count ends at 23.
    EXPECT_EQ(Binding(text, "fs_samp0"), "21");
    EXPECT_EQ(Binding(text, "fs_samp1"), "22");
    EXPECT_EQ(bindings.unified, 23u);
    // Atomic operations on an image go through a pointer in the Image storage class, the result of
    // OpImageTexelPointer, so the module must declare such a pointer type.
    EXPECT_TRUE(text.Has("OpTypePointer Image %"));
}

// Maps the data and number format of a descriptor to the declared SPIR-V format. SPIR-V has no
// normalized format with 32-bit components, so Format32 with Unorm must come out as R32ui.
TEST_F(EmitContextResources, StorageFormatsForAtomics) {
    struct Case {
        DataFormat data;
        NumberFormat number;
        spv::ImageFormat format;
    };
    const Case cases[] = {
        {DataFormat::Format8, NumberFormat::Unorm, spv::ImageFormat::R8},
        {DataFormat::Format16, NumberFormat::Uint, spv::ImageFormat::R16ui},
        {DataFormat::Format32, NumberFormat::Sint, spv::ImageFormat::R32i},
        // Number formats read as the class a shader sees.
        {DataFormat::Format32, NumberFormat::Unorm, spv::ImageFormat::R32ui},
        {DataFormat::Format32_32, NumberFormat::Uscaled, spv::ImageFormat::Rg32ui},
        {DataFormat::Format16_16, NumberFormat::Snorm, spv::ImageFormat::Rg16Snorm},
        {DataFormat::Format11_11_10, NumberFormat::Float, spv::ImageFormat::R11fG11fB10f},
        {DataFormat::Format16_16_16_16, NumberFormat::Ubnorm, spv::ImageFormat::Rgba16},
        {DataFormat::Format32_32_32_32, NumberFormat::Float, spv::ImageFormat::Rgba32f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetFormat(MakeImage(ImageType::Color2D, c.data, c.number)), c.format)
            << static_cast<u32>(c.data) << " " << static_cast<u32>(c.number);
    }
    // Capture starts before the call, so that the message logged along with the exception is
    // caught. Format5_6_5 has no SPIR-V counterpart, and here that is an error, while
    // StorageImageFormat in the next test only warns.
    const ZyrnTest::StderrCapture log;
    EXPECT_THROW(GetFormat(MakeImage(ImageType::Color2D, DataFormat::Format5_6_5)),
                 TranslationError);
    EXPECT_NE(log.Text().find("Unknown storage format data_format=Format5_6_5, num_format=Unorm"),
              std::string::npos)
        << log.Text();
}

TEST_F(EmitContextResources, StorageReadsDeclareTheirFormatWhereTheHostNeedsOne) {
    using spv::ImageFormat;
    // A format is declared for an atomic image on any host, and for an image both written and read
    // when the host cannot read without one. The other rows expect Unknown, and only the row where
    // a needed format has no SPIR-V counterpart expects a warning.
    struct Case {
        const char* name;
        bool written;
        bool atomic;
        bool read;
        bool host_reads_unformatted;
        DataFormat data;
        NumberFormat number;
        ImageFormat format;
        bool warns;
    };
    constexpr auto Unorm = NumberFormat::Unorm;
    constexpr auto Uint = NumberFormat::Uint;
    const Case cases[] = {
        {"read storage image", true, false, true, false, DataFormat::Format8_8_8_8, Unorm,
         ImageFormat::Rgba8, false},
        {"the host reads without a format", true, false, true, true, DataFormat::Format8_8_8_8,
         Unorm, ImageFormat::Unknown, false},
        {"written only", true, false, false, false, DataFormat::Format8_8_8_8, Unorm,
         ImageFormat::Unknown, false},
        {"sampled image", false, false, true, false, DataFormat::Format8_8_8_8, Unorm,
         ImageFormat::Unknown, false},
        {"atomics keep their format on any host", true, true, false, true, DataFormat::Format32,
         Uint, ImageFormat::R32ui, false},
        {"32-bit unorm reads as unsigned", true, false, true, false, DataFormat::Format32, Unorm,
         ImageFormat::R32ui, false},
        {"a format only reads name", true, false, true, false, DataFormat::Format8_8_8_8,
         NumberFormat::Snorm, ImageFormat::Rgba8Snorm, false},
        {"16-bit signed pairs", true, false, true, false, DataFormat::Format16_16,
         NumberFormat::Sint, ImageFormat::Rg16i, false},
        {"no SPIR-V format", true, false, true, false, DataFormat::Format5_6_5, Unorm,
         ImageFormat::Unknown, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageResource resource = Resource(MakeImage(ImageType::Color2D, c.data, c.number));
        resource.is_written = c.written;
        resource.is_atomic = c.atomic;
        Profile profile = ZyrnTest::LavapipeProfile();
        profile.supports_image_read_without_format = c.host_reads_unformatted;
        // A new capture for each case, so that a warning logged by one is not counted for another.
        const ZyrnTest::StderrCapture log;
        EXPECT_EQ(StorageImageFormat(resource, resource.GetSharp(info), c.read, profile),
                  c.format);
        EXPECT_EQ(log.Text().find("has no declared format") != std::string::npos, c.warns)
            << log.Text();
    }
}

TEST_F(EmitContextResources, StagesOfOnePipelineNumberOnFromEachOther) {
    // Passed to both emissions, each of which starts where the last one stopped. The vertex stage
    // uses bindings 0 and 1, one buffer and two user data words, so the fragment stage begins at
    // binding 2 with its buffer named ssbo_2.
    Bindings bindings{};
    SetStage(HwStage::Vertex, SwStage::Vertex);
    ASSERT_TRUE(info.buffers.push_back({.type_mask = IR::Type::U32}));
    ASSERT_TRUE(info.images.push_back(Resource(MakeImage(ImageType::Color2D))));
    info.user_data_mask = 0b11;
    const SpirvText vertex{Disassemble(EmitChecked(ZyrnTest::LavapipeProfile(), bindings))};
    EXPECT_EQ(Binding(vertex, "ssbo_1"), "0");
    EXPECT_EQ(Binding(vertex, "vs_img0"), "1");

    // Clears the resources of the vertex stage, while bindings keeps its counts.
    info = {};
    SetStage(HwStage::Fragment, SwStage::Fragment);
    ASSERT_TRUE(info.buffers.push_back({.type_mask = IR::Type::F32}));
    ASSERT_TRUE(info.samplers.push_back({}));
    const SpirvText fragment{Disassemble(EmitChecked(ZyrnTest::LavapipeProfile(), bindings))};
    EXPECT_EQ(Binding(fragment, "ssbo_2"), "2");
    EXPECT_EQ(Binding(fragment, "fs_samp0"), "3");
    EXPECT_EQ(bindings.unified, 4u);
    EXPECT_EQ(bindings.buffer, 2u);
    EXPECT_EQ(bindings.user_data, 2u);
}

// The sizes add up to 96 + 4 = 100 bytes: 25 elements of u32, 50 of u16, and 12.5 of u64, which
// must round up to 13 so that the tail stays covered.
TEST_F(EmitContextResources, SharedMemoryBySizeAndWidths) {
    runtime.cs_info.shared_memory_size = 96;
    info.extra_shared_memory_size = 4;
    info.shared_types = static_cast<u32>(IR::Type::U32 | IR::Type::U64);
    const SpirvText both{Disassemble(EmitChecked(ZyrnTest::EveryFeatureProfile()))};
    // With block set, the variable points to a struct whose first member is the array, so one more
    // type has to be unwrapped. EveryFeatureProfile declares shared memory that way and
    // MinimalProfile as a bare array.
    const auto elements = [](const SpirvText& text, const char* name, bool block) {
        u32 type = text.PointeeOf(text.IdOf(name));
        if (block) {
            type = static_cast<u32>(std::stoul(text.Operands(type).at(0).substr(1)));
        }
        const std::vector<std::string> array = text.Operands(type);
        return text.ConstantValue(static_cast<u32>(std::stoul(array.at(1).substr(1))));
    };
    EXPECT_EQ(elements(both, "shared_mem_u32", true), 25u);
    EXPECT_EQ(elements(both, "shared_mem_u64", true), 13u);
    // Two views of the same memory must both be marked Aliased; the single u16 view further down
    // must not.
    EXPECT_TRUE(both.Decoration(both.IdOf("shared_mem_u32"), "Aliased"));
    EXPECT_TRUE(both.Decoration(both.IdOf("shared_mem_u64"), "Aliased"));
    EXPECT_EQ(both.IdOf("shared_mem_u16"), 0u);

    info.shared_types = static_cast<u32>(IR::Type::U16);
    const SpirvText one{Disassemble(EmitChecked(ZyrnTest::MinimalProfile()))};
    EXPECT_EQ(elements(one, "shared_mem_u16", false), 50u);
    EXPECT_FALSE(one.Decoration(one.IdOf("shared_mem_u16"), "Aliased"));
}

// Builds the module by hand around EmitContext, so that the body of main holds only what
// DefineBufferProperties emits and the return.
TEST_F(EmitContextResources, BufferOffsetsComeFromTheirPushDataByte) {
    for (u32 i = 0; i < 18; ++i) {
        ASSERT_TRUE(info.buffers.push_back({.type_mask = i == 17 ? IR::Type::U16 | IR::Type::U32 |
                                                                       IR::Type::U64
                                                                 : IR::Type::U32}));
    }
    ASSERT_TRUE(info.buffers.push_back({.type_mask = IR::Type::U32, .kind = BufferKind::Flatbuf}));
    const Profile profile = ZyrnTest::EveryFeatureProfile();
    Bindings bindings{};
    EmitContext ctx{profile, runtime, info, bindings};
    const Id main = ctx.OpFunction(ctx.void_id, spv::FunctionControlMask::MaskNone,
                                   ctx.OpTypeFunction(ctx.void_id));
    // DefineBufferProperties emits instructions, so it needs an open block: after the label and
    // before the return.
    ctx.OpLabel();
    ctx.DefineBufferProperties();
    ctx.OpReturn();
    ctx.OpFunctionEnd();
    // EmitSPIRV is not involved in this test, so these capabilities, the entry point and the local
    // size are added here before the module is assembled.
    for (const spv::Capability capability :
         {spv::Capability::Int8, spv::Capability::Int16, spv::Capability::Int64,
          spv::Capability::StorageBuffer16BitAccess}) {
        ctx.OpCapability(capability);
    }
    ctx.OpEntryPoint(spv::ExecutionModel::GLCompute, main, "main", ctx.interfaces);
    ctx.OpExecutionMode(main, spv::ExecutionMode::LocalSize, 1u, 1u, 1u);
    const std::vector<u32> words = ctx.Assemble();
    ASSERT_TRUE(ZyrnTest::ValidSpirv(words));
    const SpirvText text{Disassemble(words)};

    EXPECT_EQ(text.IdOf("buf18_off"), 0u) << "only guest buffers";
    // Buffer 17: byte 1 of component 0 of "buf_offsets1" (member 9).
    const std::vector<std::string> extract = text.Operands(text.IdOf("buf17_off"));
    // Sixteen offsets of one byte fit in a vector of four u32: 17 = 16 + 1 gives the second
    // vector, component 1 / 4 = 0 and byte 1, hence bit offset 8 and bit count 8.
    ASSERT_EQ(extract.size(), 4u);
    EXPECT_EQ(text.ConstantValue(static_cast<u32>(std::stoul(extract[2].substr(1)))), 8u);
    EXPECT_EQ(text.ConstantValue(static_cast<u32>(std::stoul(extract[3].substr(1)))), 8u);
    // Follows the extract back to its load and the load to its access chain, whose operands are
    // the result type, the base, the member index and the component index.
    const u32 load = static_cast<u32>(std::stoul(extract[1].substr(1)));
    const u32 chain = static_cast<u32>(std::stoul(text.Operands(load).at(1).substr(1)));
    const std::vector<std::string> access = text.Operands(chain);
    ASSERT_EQ(access.size(), 4u) << text.Definition(chain);
    EXPECT_EQ(access[1], fmt::format("%{}", text.IdOf("push_data")));
    EXPECT_EQ(text.ConstantValue(static_cast<u32>(std::stoul(access[2].substr(1)))), 9u);
    EXPECT_EQ(text.ConstantValue(static_cast<u32>(std::stoul(access[3].substr(1)))), 0u);
    for (const char* name : {"buf17_word_off", "buf17_dword_off", "buf17_qword_off"}) {
        EXPECT_NE(text.IdOf(name), 0u) << name;
    }
    // Buffer 16 has a u32 view only, so it gets a dword offset and no word offset.
    EXPECT_EQ(text.IdOf("buf16_word_off"), 0u);
    EXPECT_NE(text.IdOf("buf16_dword_off"), 0u);
}

TEST_F(EmitContextResources, GuestBuffersPastTheOffsetBytesFailWhenOffsetsAreNeeded) {
    // Forty buffers numbered from 0 end at 39 and fit. Numbered from 1, as after a stage with one
    // buffer, the last is number 40 and has no byte.
    for (u32 i = 0; i < 40; ++i) {
        ASSERT_TRUE(info.buffers.push_back({.type_mask = IR::Type::U32}));
    }
    EmitChecked(ZyrnTest::EveryFeatureProfile());
    Bindings bindings{.unified = 0, .buffer = 1, .user_data = 0};
    const ZyrnTest::StderrCapture log;
    EXPECT_THROW(EmitSPIRV(ZyrnTest::EveryFeatureProfile(), runtime, program, bindings),
                 TranslationError);
    EXPECT_NE(log.Text().find("Buffer number 40 has no offset byte: the push data holds 40"),
              std::string::npos)
        << log.Text();
    // Without offsets in the push data, any number of buffers is fine.
    Bindings more{.unified = 0, .buffer = 1, .user_data = 0};
    EmitChecked(ZyrnTest::LavapipeProfile(), more);
}

} // namespace
} // namespace Shader::Backend::SPIRV

// Formatted buffer accesses lowered to raw ones, emitted and run on lavapipe
// under the validation layers: every data format and number format pair is
// loaded and stored through the lowered code and compared with the Python
// model of Vulkan's conversion rules and the hardware's scaled and SNORM_NZ
// formats; the stores of three packed formats are also compared with
// lavapipe's own conversions into images of the matching Vulkan formats.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/compute_on_device.h"
#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "shader_recompiler/backend/spirv/spirv_check.h"
#include "shader_recompiler/backend/spirv/stored_formats_comp.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/buffer_format_cases.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "support/tree_paths.h"
#include "video_core/amdgpu/pixel_format.h"

namespace lowered_formats_device_test {

using namespace Shader;
using IR::Opcode;
using ZyrnTest::BufferFormatCase;

// Result words stored per load, after the words of the stored values.
constexpr u32 ResultWords = 4;
constexpr u32 ResultsAt = 256;
// Each case's buffer: the dwords a load reads, then where a store writes.
constexpr u32 CaseWords = 8;
constexpr u32 StoreByteOffset = 16;
constexpr IR::Type FormattedTypes = IR::Type::U8 | IR::Type::U16 | IR::Type::U32 | IR::Type::F32;

// log2 of the bytes in one address unit of a formatted access: the width
// of the raw access the format lowers to, a dword at the most.
u32 AddressShift(u32 dfmt) {
    const u32 bits = AmdGpu::NumBitsPerElement(static_cast<AmdGpu::DataFormat>(dfmt));
    return static_cast<u32>(std::countr_zero(std::min(bits, 32u) / 8));
}

BufferResource RawEntry() {
    BufferResource entry{};
    entry.sharp_dwords = {0x100000, 0, 0x10000, 4u << 15 | 4u << 12 | 0xfac};
    entry.type_mask = IR::Type::U32 | IR::Type::F32;
    entry.written = true;
    return entry;
}

BufferResource FormattedEntry(u32 base, u32 word3) {
    BufferResource entry{};
    entry.sharp_dwords = {base, 0, CaseWords * 4, word3};
    entry.type_mask = FormattedTypes;
    entry.written = true;
    entry.formatted = true;
    return entry;
}

// Lowers the program's one block, checks nothing formatted is left,
// collects what the backend reads and emits the module.
std::vector<u32> LowerAndEmit(ZyrnTest::ShaderProgram& shader, IR::Block* block) {
    shader.AddBlockNode(block);
    shader.AddNode(IR::AbstractSyntaxNode::Type::Return);
    shader.program.post_order_blocks = {block};
    Optimization::LowerBufferFormatToRaw(shader.program);
    for (const IR::Inst& inst : *block) {
        EXPECT_NE(inst.GetOpcode(), Opcode::LoadBufferFormatF32);
        EXPECT_NE(inst.GetOpcode(), Opcode::StoreBufferFormatF32);
    }
    Optimization::DeadCodeEliminationPass(shader.program);
    Optimization::CollectShaderInfoPass(shader.program, ZyrnTest::LavapipeProfile());
    return shader.EmitChecked(ZyrnTest::LavapipeProfile());
}

// The field of `width` bits at `offset` of the words.
u64 FieldOf(std::span<const u32> words, u32 offset, u32 width) {
    unsigned __int128 element = 0;
    for (u32 i = 0; i < words.size() && i < 4; ++i) {
        element |= static_cast<unsigned __int128>(words[i]) << (32 * i);
    }
    return static_cast<u64>(element >> offset) & ((u64{1} << width) - 1);
}

class BufferFormatsOnDevice : public ZyrnTest::ComputeOnDeviceTest {
protected:
    const std::vector<u32> push = std::vector<u32>(32, 0);
};

// One shader per format pair: case k loads its buffer's first dwords
// through its selects into the results, and stores its values (read from
// the first buffer) through the same selects behind them.
TEST_F(BufferFormatsOnDevice, EveryFormatPairMatchesThePythonModel) {
    std::map<std::pair<u32, u32>, std::vector<const BufferFormatCase*>> pairs;
    const std::vector<BufferFormatCase> cases = ZyrnTest::ReadBufferFormatCases();
    for (const BufferFormatCase& c : cases) {
        if (c.kind == 'L' || c.kind == 'S') {
            pairs[{c.dfmt, c.nfmt}].push_back(&c);
        }
    }
    ASSERT_FALSE(pairs.empty());
    for (const auto& [pair, lines] : pairs) {
        const auto [dfmt, nfmt] = pair;
        ZyrnTest::ShaderProgram shader;
        ASSERT_TRUE(shader.info.buffers.push_back(RawEntry()));
        std::vector<std::vector<u32>> buffers{std::vector<u32>{}};
        IR::Block* const block = shader.NewBlock();
        IR::IREmitter ir{*block};
        std::vector<const BufferFormatCase*> loads;
        std::vector<u32> inputs; // the stored values, in front of the results
        std::vector<std::pair<const BufferFormatCase*, u32>> stores; // and their buffer
        for (const BufferFormatCase* c : lines) {
            if (c->kind == 'S') {
                // The store of the load before it, through the same entry.
                ASSERT_FALSE(loads.empty()) << c->line;
                ASSERT_EQ(c->selects, loads.back()->selects) << c->line;
                // The values come from the buffer: constants would let the
                // device's compiler fold the packing on its own.
                const u32 entry = static_cast<u32>(shader.info.buffers.size()) - 1;
                const IR::Value values = ir.LoadBufferF32(
                    4, ir.Imm32(0u), ir.Imm32(static_cast<u32>(inputs.size())), {});
                inputs.insert(inputs.end(), c->words.begin(), c->words.end());
                ir.StoreBufferFormat(ir.Imm32(entry),
                                     ir.Imm32(StoreByteOffset >> AddressShift(dfmt)), values, {});
                stores.emplace_back(c, entry);
                continue;
            }
            const u32 entry = static_cast<u32>(shader.info.buffers.size());
            ASSERT_TRUE(shader.info.buffers.push_back(FormattedEntry(
                0x1000 * (entry + 1), ZyrnTest::BufferWord3(dfmt, nfmt, c->selects))));
            std::vector<u32> memory(CaseWords, 0);
            std::copy(c->words.begin(), c->words.end(), memory.begin());
            buffers.push_back(std::move(memory));
            const IR::Value loaded = ir.LoadBufferFormat(ir.Imm32(entry), ir.Imm32(0u), {});
            const u32 result_at = ResultsAt + static_cast<u32>(loads.size()) * ResultWords;
            ir.StoreBufferF32(4, ir.Imm32(0u), ir.Imm32(result_at), loaded, {});
            loads.push_back(c);
        }
        ASSERT_LE(inputs.size(), ResultsAt);
        inputs.resize(ResultsAt, 0);
        buffers[0] = inputs;
        buffers[0].resize(ResultsAt + loads.size() * ResultWords, 0xDEADBEEF);
        const std::vector<u32> code = LowerAndEmit(shader, block);
        ASSERT_FALSE(code.empty());
        RunOnBuffers(code, buffers, push);

        const bool exact = ZyrnTest::ExactBufferFormat(dfmt, nfmt);
        for (u32 k = 0; k < loads.size(); ++k) {
            for (u32 i = 0; i < 4; ++i) {
                const u32 got = buffers[0][ResultsAt + k * ResultWords + i];
                EXPECT_TRUE(ZyrnTest::WithinUlps(got, loads[k]->expected[i], exact ? 0 : 1))
                    << loads[k]->line << " component " << i << ": " << std::hex << got;
            }
        }
        for (const auto& [c, entry] : stores) {
            const std::span<const u32> written{buffers[entry].data() + StoreByteOffset / 4, 4};
            for (const BufferFormatCase::Field& field : c->fields) {
                const u64 got = FieldOf(written, field.offset, field.width);
                EXPECT_TRUE(ZyrnTest::FieldMatches(*c, field, got))
                    << c->line << " field at " << field.offset << ": " << std::hex << got;
            }
        }
    }
}

// Lavapipe's image formats as a second opinion on the stored bits: the same
// 64 values per format stored through the lowered code (identity selects)
// and by a GLSL shader into an image of the matching Vulkan format, and the
// fields compared within one unit.
TEST_F(BufferFormatsOnDevice, PackedStoresMatchLavapipesImageFormats) {
    struct Format {
        const char* name;
        u32 dfmt;
        u32 nfmt;
        vk::Format image_format;
        std::array<u32, 4> widths;
    };
    constexpr u32 Unorm = 0, Snorm = 1, Float = 7;
    const std::array<Format, 3> formats{{
        {"8_8_8_8 Snorm", 10, Snorm, vk::Format::eR8G8B8A8Snorm, {8, 8, 8, 8}},
        {"2_10_10_10 Unorm", 9, Unorm, vk::Format::eA2B10G10R10UnormPack32, {10, 10, 10, 2}},
        {"10_11_11 Float", 6, Float, vk::Format::eB10G11R11UfloatPack32, {11, 11, 10, 0}},
    }};
    constexpr u32 Values = 64;
    constexpr u32 Side = 8;
    constexpr f32 Inf = std::numeric_limits<f32>::infinity();

    // Per format: edge values, then random ones over and around its range.
    std::mt19937 random{20261218};
    std::vector<f32> inputs;
    for (const Format& format : formats) {
        const bool is_float = format.nfmt == Float;
        const std::vector<f32> edges =
            is_float ? std::vector<f32>{0.0f, 1.0f, 0.5f, 65024.0f, 70000.0f, Inf, -1.0f,
                                        std::ldexp(1.0f, -14), std::ldexp(1.0f, -17),
                                        std::ldexp(1.0f, -24), 3.14159f, 1e-7f}
                     : std::vector<f32>{0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -2.0f, 1.0f / 255.0f,
                                        -1.0f / 127.0f, 0.999f, 1.0f / 1023.0f, 1.5f / 1023.0f};
        std::uniform_real_distribution<f32> unit{-1.25f, 1.25f};
        std::uniform_int_distribution<int> exponent{-20, 16};
        for (u32 i = 0; i < Values * 4; ++i) {
            if (i < edges.size()) {
                inputs.push_back(edges[i]);
            } else if (is_float) {
                inputs.push_back(std::ldexp(std::fabs(unit(random)), exponent(random)));
            } else {
                inputs.push_back(unit(random));
            }
        }
    }
    std::vector<u32> input_words(inputs.size());
    std::memcpy(input_words.data(), inputs.data(), inputs.size() * sizeof(u32));

    // The lowered stores: invocation i stores value i of each run.
    ZyrnTest::ShaderProgram shader;
    shader.runtime.cs_info.workgroup_size = {Values, 1, 1};
    BufferResource input = RawEntry();
    input.written = false;
    ASSERT_TRUE(shader.info.buffers.push_back(input));
    IR::Block* const block = shader.NewBlock();
    IR::IREmitter ir{*block};
    const IR::U32 lane = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex);
    std::vector<std::vector<u32>> buffers{input_words};
    for (u32 f = 0; f < formats.size(); ++f) {
        const u32 entry = static_cast<u32>(shader.info.buffers.size());
        const u32 word3 = ZyrnTest::BufferWord3(formats[f].dfmt, formats[f].nfmt, "4567");
        ASSERT_TRUE(shader.info.buffers.push_back(FormattedEntry(0x1000 * (entry + 1), word3)));
        buffers.emplace_back(Values, 0xDEADBEEF);
        const IR::U32 at{ir.IAdd(ir.IMul(lane, ir.Imm32(4u)), ir.Imm32(f * Values * 4))};
        const IR::Value value = ir.LoadBufferF32(4, ir.Imm32(0u), at, {});
        ir.StoreBufferFormat(ir.Imm32(entry), lane, value, {});
    }
    const std::vector<u32> code = LowerAndEmit(shader, block);
    ASSERT_FALSE(code.empty());
    RunOnBuffers(code, buffers, push);

    // The same values through lavapipe's image formats.
    const vk::Device device = GetInstance().GetDevice();
    const MappedBuffer mapped = MakeMappedBuffer(input_words.size() + formats.size() * Values);
    std::memcpy(mapped.data, input_words.data(), input_words.size() * sizeof(u32));
    std::vector<DeviceImage> images;
    for (const Format& format : formats) {
        images.push_back(
            MakeImage(format.image_format, Side, Side, 1, vk::ImageUsageFlagBits::eStorage));
    }
    const DescriptorSet set = MakeDescriptorSet(
        std::array{vk::DescriptorType::eStorageBuffer, vk::DescriptorType::eStorageImage,
                   vk::DescriptorType::eStorageImage, vk::DescriptorType::eStorageImage});
    const vk::DescriptorBufferInfo buffer_info{*mapped.buffer, 0,
                                               input_words.size() * sizeof(u32)};
    std::vector<vk::DescriptorImageInfo> image_infos;
    for (const DeviceImage& image : images) {
        image_infos.push_back({{}, *image.view, vk::ImageLayout::eGeneral});
    }
    std::vector<vk::WriteDescriptorSet> writes{
        {*set.set, 0, 0, vk::DescriptorType::eStorageBuffer, {}, buffer_info}};
    for (u32 f = 0; f < images.size(); ++f) {
        writes.push_back({*set.set, f + 1, 0, vk::DescriptorType::eStorageImage, image_infos[f]});
    }
    device.updateDescriptorSets(writes, {});
    const ComputePipeline pipeline = MakePipeline(stored_formats_comp, *set.layout);
    ASSERT_TRUE(pipeline.pipeline);
    RunCommands([&](vk::CommandBuffer cmdbuf) {
        for (const DeviceImage& image : images) {
            Transition(cmdbuf, *image.image, 1, vk::ImageLayout::eUndefined,
                       vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits::eTopOfPipe, {},
                       vk::PipelineStageFlagBits::eComputeShader,
                       vk::AccessFlagBits::eShaderWrite);
        }
        Dispatch(cmdbuf, pipeline, *set.set);
        for (u32 f = 0; f < images.size(); ++f) {
            const u64 at = (input_words.size() + f * Values) * sizeof(u32);
            Download(cmdbuf, *images[f].image, 1, *mapped.buffer,
                     {at, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0},
                      {Side, Side, 1}});
        }
    });

    for (u32 f = 0; f < formats.size(); ++f) {
        const Format& format = formats[f];
        for (u32 i = 0; i < Values; ++i) {
            const u32 ours = buffers[f + 1][i];
            const u32 theirs = mapped.data[input_words.size() + f * Values + i];
            u32 offset = 0;
            for (u32 c = 0; c < 4 && format.widths[c] != 0; ++c) {
                const u32 width = format.widths[c];
                const u64 a = FieldOf(std::array{ours}, offset, width);
                const u64 b = FieldOf(std::array{theirs}, offset, width);
                const u64 diff = a > b ? a - b : b - a;
                // One unit either way; for SNORM also -128 against -127,
                // which both read as -1.0.
                const bool snorm_floor = format.nfmt == Snorm && ((a == 0x80 && b == 0x81) ||
                                                                  (a == 0x81 && b == 0x80));
                EXPECT_TRUE(diff <= 1 || snorm_floor)
                    << format.name << " value " << i << " component " << c << " ("
                    << inputs[(f * Values + i) * 4 + c] << "): ours " << std::hex << a
                    << ", lavapipe's " << b;
                offset += width;
            }
        }
    }
}

} // namespace lowered_formats_device_test

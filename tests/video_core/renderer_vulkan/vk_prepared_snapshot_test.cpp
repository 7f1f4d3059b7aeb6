// Prepared resource and vertex-input snapshots over synthetic shader
// descriptions: the image, sampler and buffer rules, the vertex-input
// formats and merged ranges, and the image hash against an independent
// Python model of its formula.
#include <array>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "support/tree_paths.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_preparation_arena.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/vk_prepared_snapshot.h"

namespace vk_prepared_snapshot_test {

using Shader::SharpPattern;
using Words8 = std::array<u32, 8>;

// Dword 3 shared by the null images expected below. Its top four bits hold type 9 and its low
// twelve bits are the same 0xFAC that ImageWords writes.
constexpr u32 NullImageDword3 = 0x90D00FAC;

// A vertex-stage description whose user data the test fills.
struct Stage {
    // Connects the description to the array once. Set later writes the array alone, so the new
    // words reach `info` through this connection; a copied Stage would not have its own.
    Stage() {
        info.user_data = user_data;
        info.PrepareFlatBuf();
    }
    // Overwrites user data from word `first` on and rebuilds the flat buffer, which would
    // otherwise still reflect the earlier words. The copy has no bounds check: `first` plus the
    // word count must stay within MaxUserData.
    void Set(u32 first, std::span<const u32> words) {
        std::copy(words.begin(), words.end(), user_data.begin() + first);
        info.PrepareFlatBuf();
    }
    // An image resource reading its descriptor from user data `first`.
    Shader::ImageResource& AddImage(u32 first, bool r128 = false) {
        Shader::ImageResource image{};
        for (u32 i = 0; i < 8; ++i) {
            // The eight descriptor words are taken from consecutive user-data words. All eight
            // locations are filled in even for a four-dword descriptor, where the flag, not the
            // locations, decides how much is used.
            image.sharp_locations[i] = static_cast<u16>(first + i);
        }
        image.sharp_location_mask = 0xFF;
        image.is_r128 = r128;
        EXPECT_TRUE(info.images.push_back(image));
        // Returns the stored element, not the local one, so a caller can change its pattern,
        // locations or depth flag in place before Snapshot runs.
        return info.images[info.images.size() - 1];
    }
    // Builds from whatever user data and resources are set at the time of the call. The builder
    // places data in this Stage's arena, so use the result while the Stage is alive.
    Vulkan::PreparedStage Snapshot() {
        Vulkan::PreparedStage stage{};
        Vulkan::BuildStageSnapshot(info, stage, arena);
        return stage;
    }

    std::array<u32, Shader::MaxUserData> user_data{};
    Shader::Info info;
    Vulkan::PreparationArena arena;
};

// bit_cast compiles only if the image descriptor is trivially copyable and exactly 32 bytes, so a
// layout change of that size shows up at build time.
Words8 Dwords(const AmdGpu::Image& image) {
    return std::bit_cast<Words8>(image);
}

// T# words: data format in dword 1 bits 20-25, number format 26-29, type in
// dword 3 bits 28-31, as the public register reference lays them out.
Words8 ImageWords(u32 data_format, u32 number_format, u32 type, u32 width = 64) {
    // The width is stored minus one, so 200 becomes 199 in dword 2. Fields are shifted in without
    // masking; an argument too large for its field would spill into the next one.
    return {0x1000, data_format << 20 | number_format << 26, width - 1, type << 28 | 0xFAC,
            0, 0, 0, 0};
}

// Five images share overlapping user data, each exercising one rule. The order of the AddImage
// calls fixes the indices checked further down: four-dword, cube, unbound, rejected depth,
// accepted depth.
TEST(PreparedStageSnapshot, ImageRules) {
    Stage s;
    // Four-dword descriptor: pitch (dword 4 bits 13-26) takes the width field.
    const Words8 small = ImageWords(10, 0, 9, 200);
    s.Set(0, std::span{small}.first(4));
    s.AddImage(0, true);
    // Cube read as an array, with an invalid type: kept, type 13, depth 6*0+5.
    const Words8 cube = ImageWords(10, 0, 2);
    s.Set(4, std::span{cube}.first(8));
    s.AddImage(4).sharp_pattern = SharpPattern::CubeTo2DArray;
    // Unbound: any dword without a location is the null image.
    s.AddImage(0).sharp_locations[5] = Shader::NoSharpLocation;
    // Depth resources keep 32-bit and 16-bit formats only.
    s.AddImage(4).is_depth = true; // 8_8_8_8: null depth image
    auto& depth = s.AddImage(12, true);
    depth.is_depth = true;
    const Words8 d32 = ImageWords(4, 7, 9);
    // Setting these words after adding the resource is fine, because descriptors are read when the
    // snapshot is built.
    s.Set(12, std::span{d32}.first(4));

    const Vulkan::PreparedStage stage = s.Snapshot();
    ASSERT_EQ(stage.num_images, 5u);
    const Words8 r128 = Dwords(stage.images[0]);
    // Pitch comes from the stored width: 199 shifted left by 13 is 1630208, with the bits below it
    // zero.
    EXPECT_EQ(r128[4], (199u & 0x3FFF) << 13);
    // Location 5 of this image names a user-data word that holds the cube's format, 10 << 20. Zero
    // here shows that the upper four words are not read for a four-dword descriptor.
    EXPECT_EQ(r128[5], 0u);
    const Words8 array = Dwords(stage.images[1]);
    // Type 2 went in and 13 comes out. The base address word checked below must pass through
    // unchanged.
    EXPECT_EQ(array[3] >> 28, 13u);
    EXPECT_EQ(array[4] & 0x1FFF, 5u);
    EXPECT_EQ(array[0], cube[0]);
    // One missing location discards the whole descriptor, although its other words held real data.
    // The null image still carries a format, data format 10, and no address.
    EXPECT_EQ(Dwords(stage.images[2]), (Words8{0, 10u << 20, 0, NullImageDword3, 0, 0, 0, 0}));
    // Data format 10 is not a depth format, so the depth resource gets a null image with data
    // format 4 and number format 7 in place of the colour one.
    EXPECT_EQ(Dwords(stage.images[3]),
              (Words8{0, 4u << 20 | 7u << 26, 0, NullImageDword3, 0, 0, 0, 0}));
    EXPECT_EQ(Dwords(stage.images[4])[1], d32[1]);
    for (u32 i = 0; i < stage.num_images; ++i) {
        // The hash is taken over the adjusted image and its resource flags, not over the raw
        // user-data words, so recomputing it from the snapshot must give the same value.
        EXPECT_EQ(stage.image_hashes[i],
                  Vulkan::ImageDescriptorHash(stage.images[i], s.info.images[i]));
    }
}

TEST(PreparedStageSnapshot, ImageHashMatchesModel) {
    // A fixed seed with a generator whose output the C++ standard defines gives the same 64 cases
    // on each run.
    std::mt19937_64 random{63};
    std::vector<std::pair<AmdGpu::Image, Shader::ImageResource>> cases;
    std::string input;
    for (u32 i = 0; i < 64; ++i) {
        // Braced initialisation evaluates its elements from left to right, so the four draws land
        // in a defined order.
        std::array<u64, 4> q{random(), random(), random(), random()};
        Shader::ImageResource resource{};
        // The low three bits of `i` choose the flags, so each of the eight combinations occurs
        // eight times. For i = 5 the image is an array and written, but not depth.
        resource.is_array = (i & 1) != 0;
        resource.is_depth = (i & 2) != 0;
        resource.is_written = (i & 4) != 0;
        cases.emplace_back(std::bit_cast<AmdGpu::Image>(q), resource);
        // One line per case: four 64-bit words in hexadecimal, then the flags. The conversion to
        // int prints 1 and 0 where a bool would print true and false.
        input += fmt::format("{:x} {:x} {:x} {:x} {} {} {}\n", q[0], q[1], q[2], q[3],
                             int{resource.is_array}, int{resource.is_depth},
                             int{resource.is_written});
    }
    // The process id keeps test processes running at the same time from writing to one another's
    // file.
    const std::string path = fmt::format("/tmp/zyrn_image_hash_{}.txt", ::getpid());
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(input.c_str(), file);
    // Closing flushes the buffered text; the Python process must not start before the whole input
    // is on disk.
    std::fclose(file);
    const std::string command =
        fmt::format("python3 {} < {}",
                    ZyrnTest::SourcePath("tests/video_core/renderer_vulkan/image_hash_model.py"),
                    path);
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::array<char, 64> line{};
    for (const auto& [image, resource] : cases) {
        // The model answers with one line per case in input order, so the replies are paired by
        // position. A model that stops early is caught here, before a stale buffer could be
        // compared.
        ASSERT_NE(std::fgets(line.data(), line.size(), pipe), nullptr);
        EXPECT_EQ(std::strtoull(line.data(), nullptr, 16),
                  Vulkan::ImageDescriptorHash(image, resource));
    }
    EXPECT_EQ(pclose(pipe), 0);
    std::remove(path.c_str());
}

TEST(PreparedStageSnapshot, SamplerAdjustments) {
    // Clamp 1,1,1, aniso ratio 3, aniso threshold 5.
    constexpr u32 Dword0 = 1 | 1 << 3 | 1 << 6 | 3 << 9 | 5 << 16;
    struct Case {
        SharpPattern kind;
        u16 second_index; // the T# word kind 4 tests
        u32 expected;
    };
    // Dword0 is 0x50649. Clearing the ratio gives 0x50049, wrapping all three axes gives 0x50600,
    // and the last-texel clamp gives 0x50612, where 0x12 sets the first two axes to 2 and leaves
    // the third at 0. Clearing ratio and threshold leaves 0x49.
    const std::array cases{
        Case{SharpPattern::DisableAnisoLod0, 4, Dword0 & ~(7u << 9)}, // word 4 mip bits 0
        Case{SharpPattern::DisableAnisoLod0, 5, Dword0},              // word 5 has mips
        // Names no user-data word of the stage: the ratio stays.
        Case{SharpPattern::DisableAnisoLod0, Shader::NoSharpLocation, Dword0},
        Case{SharpPattern::DisableAnisoLod0, 200, Dword0},
        Case{SharpPattern::ForceClampToWrap, 0, Dword0 & ~0x1FFu},
        Case{SharpPattern::ForceClampToLastTexel, 0, (Dword0 & ~0x1FFu) | 0x12},
        Case{SharpPattern::ClearAnisoRatioAndThreshold, 0, Dword0 & ~(7u << 9 | 7u << 16)},
        Case{SharpPattern::StridePatch, 0, Dword0},
    };
    Stage s;
    // Words 0 to 3 are the sampler; 4 and 5 play the part of image descriptor words. Word 4 has
    // every bit set except 12 to 19, so looking at wrong bits would show, and word 5 has bit 12
    // alone set.
    const std::array<u32, 6> words{Dword0, 0x11, 0x22, 0x33, 0xFFF00FFF, 0x1000};
    s.Set(0, words);
    for (const Case& c : cases) {
        Shader::SamplerResource sampler{};
        sampler.sharp_locations = {0, 1, 2, 3};
        sampler.sharp_location_mask = 0xF;
        sampler.sampler_pattern = c.kind;
        sampler.lod_source_location = c.second_index;
        ASSERT_TRUE(s.info.samplers.push_back(sampler));
    }
    Shader::SamplerResource unbound{};
    // The third word has no location. The other three are valid, yet their contents must not leak
    // into the result.
    unbound.sharp_locations = {0, 1, Shader::NoSharpLocation, 3};
    unbound.sampler_pattern = SharpPattern::ForceClampToLastTexel;
    ASSERT_TRUE(s.info.samplers.push_back(unbound));

    const Vulkan::PreparedStage stage = s.Snapshot();
    ASSERT_EQ(stage.num_samplers, cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto dwords = std::bit_cast<std::array<u32, 4>>(stage.samplers[i]);
        EXPECT_EQ(dwords[0], cases[i].expected) << "case " << i;
        // The last word must come through unchanged whichever adjustment is applied.
        EXPECT_EQ(dwords[3], 0x33u);
    }
    // An unbound sampler is zero before its adjustment.
    using Dwords4 = std::array<u32, 4>;
    // Expecting 0x12 and not 0 shows that the clamp adjustment still runs on an unbound sampler.
    EXPECT_EQ(std::bit_cast<Dwords4>(stage.samplers[cases.size()]), (Dwords4{0x12, 0, 0, 0}));
}

TEST(PreparedStageSnapshot, BufferRules) {
    Stage s;
    // Two buffer descriptors back to back, at words 0 and 4. They differ mainly in the last word,
    // where the second sits exactly on the 0x40000000 limit.
    const std::array<u32, 8> words{0x2000, 0x10 << 16, 64, 0x7000, 0x100, 0x1, 64, 0x40000000};
    s.Set(0, words);
    // This is 2^40 minus 0x1000, chosen so that adding the buffer's base overflows 40 bits.
    s.info.pgm_base = 0xFF'FFFF'F000;
    const auto add = [&](Shader::BufferKind kind, u16 first, SharpPattern pattern) {
        Shader::BufferResource buffer{};
        buffer.kind = kind;
        buffer.sharp_locations = {first, static_cast<u16>(first + 1), static_cast<u16>(first + 2),
                                  static_cast<u16>(first + 3)};
        buffer.sharp_location_mask = 0xF;
        buffer.sharp_pattern = pattern;
        // Every buffer carries stride bits, but just the StridePatch one may apply them; the
        // others show that the field is ignored without that pattern.
        buffer.stride_bits = 0x0003'0000;
        ASSERT_TRUE(s.info.buffers.push_back(buffer));
    };
    add(Shader::BufferKind::Guest, 0, SharpPattern::None);
    add(Shader::BufferKind::Guest, 0, SharpPattern::StridePatch);
    add(Shader::BufferKind::Guest, 0, SharpPattern::InlineCbuf);
    add(Shader::BufferKind::Guest, 4, SharpPattern::None); // dword 3 >= 0x40000000
    // Not guest memory: the null record without reading anything.
    add(Shader::BufferKind::GdsBuffer, Shader::NoSharpLocation, SharpPattern::None);
    add(Shader::BufferKind::Flatbuf, 0, SharpPattern::None);

    const Vulkan::PreparedStage stage = s.Snapshot();
    ASSERT_EQ(stage.num_buffers, 6u);
    const auto dwords = [&](u32 i) { return std::bit_cast<std::array<u32, 4>>(stage.buffers[i]); };
    // The null record is not all zero: its first dword is 1.
    constexpr std::array<u32, 4> Null{1, 0, 0, 0};
    EXPECT_EQ(dwords(0), (std::array<u32, 4>{0x2000, 0x10 << 16, 64, 0x7000}));
    // The patch is combined with the stride already there: 0x10 with 0x3 gives 0x13 in the upper
    // half of dword 1.
    EXPECT_EQ(dwords(1)[1], 0x13u << 16);
    // Base relative to the program, modulo 2^40.
    EXPECT_EQ(dwords(2)[0], 0x1000u);
    EXPECT_EQ(dwords(2)[1], 0x10u << 16);
    EXPECT_EQ(dwords(3), Null);
    EXPECT_EQ(dwords(4), Null);
    EXPECT_EQ(dwords(5), Null);
}

TEST(PreparationArena, PlacementsAreAlignedAndLargeOnesGetTheirOwnBlock) {
    Vulkan::PreparationArena arena;
    const std::array<u32, 3> three{1, 2, 3};
    const u32* first = arena.Place(std::span<const u32>{three});
    const u32* second = arena.Place(std::span<const u32>{three});
    // Three words are placed, but the next start is rounded up to four. Even word positions keep
    // each placement aligned to 8 bytes.
    EXPECT_EQ(second - first, 4) << "placements start on even words";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 8, 0u);
    // Five words more than a block holds, so this placement cannot share the current block.
    std::vector<u32> large(Vulkan::PreparationArena::BlockWords + 5, 7);
    const u32* big = arena.Place(std::span<const u32>{large});
    const u32* after = arena.Place(std::span<const u32>{three});
    EXPECT_EQ(after[2], 3u);
    EXPECT_EQ(big[large.size() - 1], 7u);
    EXPECT_EQ(second[0], 1u) << "earlier placements stay put";
    // Hands the blocks over in the order they were created. The pointers compared below stay valid
    // because `blocks` now owns the memory.
    const auto blocks = arena.TakeBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].get(), big);
    // The small placement after the large one opens a third block; the arena does not go back to
    // the first, though that one still had room.
    EXPECT_EQ(blocks[2].get(), after);
    // Nothing stays behind after a take, so the same memory cannot be handed out twice.
    EXPECT_TRUE(arena.TakeBlocks().empty());
}

// V# words: base, stride in dword 1 bits 16-29, records, number format in
// dword 3 bits 12-14, data format 15-18.
std::array<u32, 4> VertexBuffer(u64 base, u32 stride, u32 records, u32 dfmt, u32 nfmt) {
    // For base 0x1000, stride 16, 16 records and formats 14 and 7 the words are 0x1000, 0x100000,
    // 16 and 0x77000. The base's upper bits share dword 1 with the stride, and no field is masked.
    return {static_cast<u32>(base), static_cast<u32>(base >> 32) | stride << 16, records,
            nfmt << 12 | dfmt << 15};
}

// Pointing the table at UserDataTableSgpr makes `table_dword` an index into user data itself.
// `step` selects the input rate: 0 per vertex, 1 and 2 per instance with the step-rate registers,
// 3 per instance with divisor 1.
Shader::Gcn::VertexAttribute Attribute(u8 index, u8 table_dword, u8 step) {
    Shader::Gcn::VertexAttribute attribute{};
    attribute.attribute_index = index;
    attribute.table_sgpr = Shader::Gcn::UserDataTableSgpr;
    attribute.table_dword = table_dword;
    attribute.index_vgpr = step;
    return attribute;
}

TEST(PreparedVertexInput, FormatsDivisorsAndMergedRanges) {
    Stage s;
    s.Set(0, VertexBuffer(0x1000, 16, 16, 14, 7));  // [0x1000, 0x1100) 32_32_32_32 float
    s.Set(4, VertexBuffer(0x1100, 0, 0x100, 1, 7)); // [0x1100, 0x1200) 8 float: as uint
    s.Set(8, VertexBuffer(0, 4, 8, 10, 0));         // base 0: no range
    s.Set(12, VertexBuffer(0x8000, 4, 8, 10, 0));
    // The attribute indices 3, 5, 7 and 9 differ from their array positions, so confusing the two
    // would be noticed.
    const std::array attributes{Attribute(3, 0, 0), Attribute(5, 4, 1), Attribute(7, 8, 2),
                                Attribute(9, 12, 3)};
    auto regs = std::make_unique<AmdGpu::Regs>();
    regs->reg_array[0xA2A8] = 6; // VGT_INSTANCE_STEP_RATE_0
    regs->reg_array[0xA2A9] = 9;
    Vulkan::PreparedVertexInput input{};
    Vulkan::BuildVertexInputSnapshot(s.info, attributes, *regs, input, s.arena);

    ASSERT_TRUE(input.valid);
    ASSERT_EQ(input.num_attributes, 4u);
    EXPECT_EQ(input.attributes[0].format, vk::Format::eR32G32B32A32Sfloat);
    EXPECT_EQ(input.attributes[1].format, vk::Format::eR8Uint);
    // Location and binding follow the attribute's own index, 5, and not its position in the list,
    // 1.
    EXPECT_EQ(input.attributes[1].location, 5u);
    EXPECT_EQ(input.attributes[1].binding, 5u);
    EXPECT_EQ(input.attributes[0].sType, vk::StructureType::eVertexInputAttributeDescription2EXT);
    // The divisors 6 and 9 come from the two step-rate registers set above. Step 3 uses neither
    // and advances once per instance.
    const std::array<std::pair<vk::VertexInputRate, u32>, 4> rates{
        std::pair{vk::VertexInputRate::eVertex, 1u}, {vk::VertexInputRate::eInstance, 6u},
        {vk::VertexInputRate::eInstance, 9u}, {vk::VertexInputRate::eInstance, 1u}};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(input.bindings[i].inputRate, rates[i].first) << i;
        EXPECT_EQ(input.bindings[i].divisor, rates[i].second) << i;
    }
    EXPECT_EQ(input.bindings[0].stride, 16u);
    ASSERT_EQ(input.num_ranges, 2u);
    // The first range ends at 0x1100, exactly where the second starts, so both attributes share
    // one range and index 0.
    EXPECT_EQ(input.ranges[0], (std::array<u64, 2>{0x1000, 0x1200})) << "touching ranges merge";
    // Eight records with stride 4 cover 0x20 bytes from 0x8000.
    EXPECT_EQ(input.ranges[1], (std::array<u64, 2>{0x8000, 0x8020}));
    EXPECT_EQ(input.range_index[0], 0u);
    EXPECT_EQ(input.range_index[1], 0u);
    // Range indices are packed without gaps, so the fourth attribute uses entry 2. Code walking
    // them must skip base-0 attributes without advancing in this array.
    EXPECT_EQ(input.range_index[2], 1u) << "the base-0 attribute has no index byte";
    using Dwords4 = std::array<u32, 4>;
    EXPECT_EQ(std::bit_cast<Dwords4>(input.sharps[3]), VertexBuffer(0x8000, 4, 8, 10, 0));
    EXPECT_NE(input.hash, 0u);

    Vulkan::PreparedVertexInput none{};
    Vulkan::BuildVertexInputSnapshot(s.info, {}, *regs, none, s.arena);
    EXPECT_TRUE(none.valid);
    // An empty attribute list is valid and hashes to 0, while the filled input above must not.
    EXPECT_EQ(none.hash, 0u);
    EXPECT_EQ(none.num_attributes, 0u);
}

TEST(PreparedVertexInput, AFormatWithoutHostEquivalentInvalidatesOnlyValid) {
    Stage s;
    s.Set(0, VertexBuffer(0x1000, 16, 16, 14, 7));
    s.Set(4, VertexBuffer(0x1000, 16, 16, 15, 7)); // data format 15 has no vertex format
    const std::array attributes{Attribute(0, 0, 0), Attribute(1, 4, 0)};
    const AmdGpu::Regs regs{};
    Vulkan::PreparedVertexInput input{};
    // Preset to true so that the false result below can come only from the builder.
    input.valid = true;
    Vulkan::BuildVertexInputSnapshot(s.info, attributes, regs, input, s.arena);
    EXPECT_FALSE(input.valid);
    // The first attribute could be converted, but one unsupported format rejects the whole input:
    // the count and pointer stay at their initial values and no partial result is published.
    EXPECT_EQ(input.num_attributes, 0u);
    EXPECT_EQ(input.attributes, nullptr);
}

} // namespace vk_prepared_snapshot_test

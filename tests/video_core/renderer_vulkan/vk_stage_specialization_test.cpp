/*
 * Checks how StageSpecialization resolves descriptors and runtime state into a record of what a
 * shader depends on, and when two such records compare equal. The fixture holds one Info and one
 * RuntimeInfo: the Add helpers append packed descriptor words to the flat user data and register a
 * resource pointing at them, and Build resolves whatever is there at that moment. Equality tests
 * build once, change a word or field, and build again. Word positions follow the order of the Add
 * calls, so the indices given to Patch depend on that order. Some tests also place tessellation
 * constants or a fetch shader in guest memory, which SetUp maps and TearDown releases.
 */
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gcn_assemble.h"
#include "guest_memory.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/pixel_format.h"
#include "shader_recompiler/profile.h"
#include "support/stderr_capture.h"
#include "video_core/renderer_vulkan/vk_stage_specialization.h"

namespace vk_stage_specialization_test {

using Shader::HwStage;
using Shader::StageSpecialization;
using Shader::SwStage;

// Unit of the guest mapping: the fixture maps four of these, and tests place their data at whole
// multiples from GuestArea.
constexpr u64 Page = 4096;
constexpr u64 GuestArea = StandinEngine::GuestBase + 0x500'0000;
// Lies 64 KiB past GuestArea, outside the 16 KiB that SetUp maps.
constexpr u64 ImageAddress = GuestArea + 0x10000; // never read: only its field matters

// Destination selectors.
constexpr u32 X = 4, Y = 5, Z = 6, W = 7;

// Descriptor words built from AMD's public field tables (Sea Islands), not
// from the project's own bit-field structs.
struct VSharp {
    // Tests fill these members with designated initialisers, which C++ accepts only in declaration
    // order, so reordering them breaks the callers.
    u64 base = GuestArea;
    u32 stride = 16;
    bool swizzle_enable = false;
    u32 num_records = 64;
    std::array<u32, 4> sel{X, Y, Z, W};
    u32 nfmt = 7;
    u32 dfmt = 14;
    u32 element_size = 0;
    u32 index_stride = 0;
    u32 type = 0;

    // Packs the fields by shifting alone; apart from the base's high byte nothing is masked, so a
    // value too wide for its field would spill into its neighbour. With the defaults, the
    // selectors give 0xFAC, and adding nfmt 7 at bit 12 and dfmt 14 at bit 15 makes the last word
    // 0x77FAC.
    std::array<u32, 4> Words() const {
        return {static_cast<u32>(base),
                static_cast<u32>(base >> 32 & 0xFF) | stride << 16 |
                    (swizzle_enable ? 1u : 0u) << 31,
                num_records,
                sel[0] | sel[1] << 3 | sel[2] << 6 | sel[3] << 9 | nfmt << 12 | dfmt << 15 |
                    element_size << 19 | index_stride << 21 | type << 30};
    }
};

// Image counterpart of VSharp, eight words long. Width and height are the raw field values, and an
// address of zero serves in the tests as an image that is not there.
struct TSharp {
    u64 address = ImageAddress;
    u32 dfmt = 10;
    u32 nfmt = 0;
    u32 width = 255;
    u32 height = 127;
    std::array<u32, 4> sel{X, Y, Z, W};
    u32 base_level = 0;
    u32 last_level = 0;
    u32 type = 9;
    u32 depth = 0;

    std::array<u32, 8> Words() const {
        // The descriptor holds the address in units of 256 bytes, so the low eight bits are
        // dropped and the address should be a multiple of 256.
        const u64 base = address >> 8;
        return {static_cast<u32>(base),
                static_cast<u32>(base >> 32 & 0x3F) | dfmt << 20 | nfmt << 26,
                width | height << 14,
                sel[0] | sel[1] << 3 | sel[2] << 6 | sel[3] << 9 | base_level << 12 |
                    last_level << 16 | type << 28,
                depth,
                0,
                0,
                0};
    }
};

// Only the first word carries anything. For example, degamma with aniso 2 gives 1 << 20 | 2 << 9,
// which is 0x100400.
std::array<u32, 4> SSharp(bool unnormalized, bool degamma, u32 aniso) {
    return {(unnormalized ? 1u : 0u) << 15 | (degamma ? 1u : 0u) << 20 | aniso << 9, 0, 0, 0};
}

// Lists N consecutive dword indices for a descriptor stored in one piece: Locations<4>(8) is 8, 9,
// 10, 11.
template <std::size_t N>
std::array<u16, N> Locations(u16 first) {
    std::array<u16, N> locations;
    for (u16 i = 0; i < N; ++i) {
        locations[i] = first + i;
    }
    return locations;
}

// One Info whose resources read their descriptors from its flat user data.
class SpecializationTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body. Tests for other stages overwrite
    // both pairs of stage fields, so that info and runtime keep naming the same stage.
    void SetUp() override {
        ASSERT_TRUE(StandinEngine::MapGuest(GuestArea, 4 * Page, true));
        info.sw_stage = SwStage::Fragment;
        info.hw_stage = HwStage::Fragment;
        runtime.sw_stage = SwStage::Fragment;
        runtime.hw_stage = HwStage::Fragment;
    }
    // The snapshot count is static and outlives the fixture. Without the reset, a later test could
    // follow a snapshot entry whose Info and words are gone.
    void TearDown() override {
        Shader::Info::num_ud_snapshots = 0;
        StandinEngine::UnmapAllGuest();
    }

    // Returns the index of the first word, taken before the insertion. Two buffers added in turn
    // therefore start at 0 and 4, which is what the indices in the Patch calls rely on.
    template <std::size_t N>
    u16 Put(const std::array<u32, N>& words) {
        const auto at = static_cast<u16>(info.flat_user_data.size());
        info.flat_user_data.insert(info.flat_user_data.end(), words.begin(), words.end());
        return at;
    }
    // The mask has one bit for each located word, so 0xF covers the four words of a V#. An
    // assertion failing in this helper returns from the helper only, and the test goes on with the
    // failure recorded.
    void AddBuffer(const VSharp& sharp, bool formatted) {
        Shader::BufferResource buffer{};
        buffer.sharp_locations = Locations<4>(Put(sharp.Words()));
        buffer.sharp_location_mask = 0xF;
        buffer.formatted = formatted;
        ASSERT_TRUE(info.buffers.push_back(buffer));
    }
    // The same scheme as AddBuffer, with eight words and therefore a mask of 0xFF. The flags
    // describe how the shader uses the image, independently of the type in its descriptor.
    void AddImage(const TSharp& sharp, bool storage, bool is_array = false, bool depth = false,
                  Shader::MipMode mips = Shader::MipMode::None) {
        Shader::ImageResource image{};
        image.sharp_locations = Locations<8>(Put(sharp.Words()));
        image.sharp_location_mask = 0xFF;
        image.is_written = storage;
        image.is_array = is_array;
        image.is_depth = depth;
        image.mip_mode = mips;
        ASSERT_TRUE(info.images.push_back(image));
    }
    void AddSampler(const std::array<u32, 4>& words) {
        Shader::SamplerResource sampler{};
        sampler.sharp_locations = Locations<4>(Put(words));
        sampler.sharp_location_mask = 0xF;
        ASSERT_TRUE(info.samplers.push_back(sampler));
    }
    // Resolves the descriptors afresh on each call. The bindings are fixed, so a difference
    // between two results comes from info, runtime or the snapshots. It can throw when a format or
    // a needed constant buffer is refused.
    StageSpecialization Build() const {
        return StageSpecialization{info, runtime, profile, Shader::Backend::Bindings{1, 2, 3}};
    }
    // Rewrites descriptor word `word` of the flat user data.
    void Patch(u16 word, u32 value) {
        // The index is not checked, so it must lie within words already added through Put.
        info.flat_user_data[word] = value;
    }

    Shader::Info info{};
    Shader::RuntimeInfo runtime{};
    Shader::Profile profile{};
};

// Pins the packed layout through raw bytes, so moving or resizing a bit field fails here even if
// the fields still read back correctly.
TEST(SpecializationRecords, StoredLayoutsMatchTheirByteOffsets) {
    Shader::BufferSpecialization buffer{};
    buffer.stride = 0x2ABC;
    buffer.is_formatted = 1;
    buffer.swizzled = 1;
    buffer.data_format = 0x2A;
    buffer.number_format = 0x9;
    buffer.index_stride = 2;
    buffer.element_size = 3;
    buffer.swizzle = {1, 2, 3, 4};
    buffer.num_conversion = 0x55667788;
    std::array<u8, 12> bytes;
    std::memcpy(bytes.data(), &buffer, bytes.size());
    // These are the two packed halfwords, worked out by hand: 0xEABC and 0x3A6A. On a
    // little-endian host they appear in memory as BC EA 6A 3A, ahead of the four swizzle bytes and
    // the conversion, low byte first.
    const u16 word0 = 0x2ABC | 1 << 14 | 1 << 15;
    const u16 word1 = 0x2A | 0x9 << 6 | 2 << 10 | 3 << 12;
    EXPECT_EQ(bytes, (std::array<u8, 12>{static_cast<u8>(word0), static_cast<u8>(word0 >> 8),
                                         static_cast<u8>(word1), static_cast<u8>(word1 >> 8), 1,
                                         2, 3, 4, 0x88, 0x77, 0x66, 0x55}));

    EXPECT_EQ(offsetof(Shader::VsAttribSpecialization, number_class), 4u);
    EXPECT_EQ(offsetof(Shader::VsAttribSpecialization, swizzle), 5u);
    EXPECT_EQ(offsetof(Shader::ImageSpecialization, is_integer), 8u);
    EXPECT_EQ(offsetof(Shader::ImageSpecialization, is_srgb), 11u);
    EXPECT_EQ(offsetof(Shader::ImageSpecialization, swizzle), 12u);
    EXPECT_EQ(offsetof(Shader::ImageSpecialization, num_conversion), 16u);
    EXPECT_EQ(offsetof(Shader::ImageSpecialization, mip_count), 20u);
    EXPECT_EQ(offsetof(Shader::FMaskSpecialization, height), 4u);
}

TEST(SpecializationRecords, NumberConversionTable) {
    // A row pairs a number format and a data format with the conversion code expected for them; an
    // empty optional means the pair has no mapping.
    struct Case {
        u32 nfmt;
        u32 dfmt;
        std::optional<u32> conversion;
    };
    const Case cases[] = {
        {0, 10, 0}, {0, 4, 6},  {0, 11, 6}, {0, 13, 6},          {0, 14, 6},
        {1, 4, 0},  {2, 10, 1}, {3, 10, 2}, {4, 4, 0},           {5, 4, 0},
        {6, 1, 4},  {6, 3, 4},  {6, 10, 4}, {6, 2, 5},           {6, 5, 5},
        {6, 12, 5}, {6, 4, std::nullopt},   {6, 14, std::nullopt}, {7, 4, 0},
        {9, 40, 7}, {9, 38, 0}, {10, 10, 3},
    };
    for (const Case& c : cases) {
        const auto conversion = AmdGpu::MapNumberConversion(
            static_cast<AmdGpu::NumberFormat>(c.nfmt), static_cast<AmdGpu::DataFormat>(c.dfmt));
        // Turns the optional enum into an optional integer, so that "no mapping" can be compared
        // with the table just like a code.
        const std::optional<u32> code =
            conversion ? std::optional<u32>{static_cast<u32>(*conversion)} : std::nullopt;
        EXPECT_EQ(code, c.conversion) << c.nfmt << "/" << c.dfmt;
    }
}

TEST_F(SpecializationTest, FormattedBuffersRecordFormatsAndSwizzle) {
    // DATA_FORMAT 8 (10_10_10_2) is stored as 9 with the selectors reversed.
    AddBuffer({.sel = {X, Y, Z, W}, .nfmt = 4, .dfmt = 8}, true);
    // Uses values other than the defaults in the swizzle, element size and index stride fields, so
    // a field that was not copied would show up.
    AddBuffer({.stride = 12, .swizzle_enable = true, .nfmt = 7, .dfmt = 7, .element_size = 2,
               .index_stride = 3},
              true);
    AddBuffer({.stride = 4, .num_records = 0}, true);
    AddBuffer({.stride = 8, .nfmt = 2, .dfmt = 10}, false);
    const StageSpecialization spec = Build();
    ASSERT_EQ(spec.buffers.size(), 4u);

    const Shader::BufferSpecialization& a = spec.buffers[0];
    EXPECT_EQ(a.stride, 16);
    EXPECT_TRUE(a.is_formatted);
    EXPECT_FALSE(a.swizzled);
    EXPECT_EQ(a.data_format, 9);
    EXPECT_EQ(a.number_format, 4);
    // The selectors went in as X, Y, Z, W and come out fully reversed.
    EXPECT_EQ(a.swizzle, (std::array<u8, 4>{W, Z, Y, X}));
    EXPECT_EQ(a.num_conversion, 0u);

    const Shader::BufferSpecialization& b = spec.buffers[1];
    EXPECT_EQ(b.data_format, 6) << "11_11_10 is stored as 10_11_11";
    // Here only the first three selectors are reversed, and W stays in place.
    EXPECT_EQ(b.swizzle, (std::array<u8, 4>{Z, Y, X, W}));
    EXPECT_TRUE(b.swizzled);
    EXPECT_EQ(b.element_size, 2);
    EXPECT_EQ(b.index_stride, 3);

    // Comparing the whole record shows that not even the stride of 4 was taken over from the
    // descriptor.
    std::array<u8, 12> zero{}, bytes;
    std::memcpy(bytes.data(), &spec.buffers[2], 12);
    EXPECT_EQ(bytes, zero) << "a buffer without records keeps a zero record";
    EXPECT_EQ(spec.buffers[3].stride, 8);
    EXPECT_FALSE(spec.buffers[3].is_formatted);
    EXPECT_EQ(spec.buffers[3].data_format, 0) << "unformatted buffers ignore their formats";
    EXPECT_EQ(spec.buffers[3].num_conversion, 0u);
    // Bits follow the buffer index. Bit 2 is clear because that buffer has no records, while the
    // unformatted buffer 3 still counts as present.
    EXPECT_EQ(spec.resource_mask.to_ulong(), 0b1011u);
}

// Words 0 to 3 belong to the first buffer and words 4 to 7 to the second.
TEST_F(SpecializationTest, BufferEqualityLooksOnlyAtWhatReachesTheShader) {
    AddBuffer({.num_records = 0}, true);
    AddBuffer({.nfmt = 4, .dfmt = 10}, false);
    const StageSpecialization base = Build();

    // Another V# without records, with every other field changed.
    Patch(0, 0x1234);
    // Word 2, the record count, is left at zero on purpose: the first buffer has to stay absent
    // while its other words change.
    Patch(1, 0x00FF0000);
    Patch(3, 0xFFFF);
    // Another base address and unused formats for the unformatted buffer.
    Patch(4, static_cast<u32>(GuestArea + 0x400));
    // Word 3 of the second descriptor, where the formats are. The buffer was added as unformatted,
    // so they must not affect equality.
    Patch(7, VSharp{.nfmt = 7, .dfmt = 14}.Words()[3]);
    // Compared in both directions, because either operand may be the one that decides which
    // resources are looked at.
    EXPECT_TRUE(Build() == base);
    EXPECT_TRUE(base == Build());

    // Word 5 holds the second buffer's stride, which goes from 16 to 32 while the address bits in
    // that word stay as they were.
    Patch(5, VSharp{.stride = 32}.Words()[1]);
    EXPECT_FALSE(Build() == base) << "the stride reaches the shader";
}

TEST_F(SpecializationTest, ImagesResolveTypeFormatAndMips) {
    AddImage({.nfmt = 9, .sel = {X, Y, Z, W}, .type = 11}, false);              // cube, srgb
    AddImage({.dfmt = 4, .nfmt = 0, .type = 13}, true, false);                  // storage 2D array
    AddImage({.dfmt = 5, .type = 9}, false, false, true);                       // depth, two channels
    AddImage({.base_level = 1, .last_level = 4, .type = 12}, false, true, false,
             Shader::MipMode::Dynamic);                                        // 1D array, 4 mips
    AddImage({.address = 0, .type = 9}, false);                                 // no base address
    const StageSpecialization spec = Build();
    ASSERT_EQ(spec.images.size(), 5u);

    // A cube is recorded under the 2D array type, and is_cube keeps the difference.
    EXPECT_EQ(spec.images[0].type, 13u);
    EXPECT_TRUE(spec.images[0].is_cube);
    EXPECT_TRUE(spec.images[0].is_srgb);
    EXPECT_EQ(spec.images[0].mip_count, 1u);

    EXPECT_EQ(spec.images[1].type, 9u) << "an array type read as a single layer";
    EXPECT_TRUE(spec.images[1].is_storage);
    EXPECT_TRUE(spec.images[1].is_integer) << "32-bit unorm reads as uint";
    EXPECT_EQ(spec.images[1].num_conversion, 6u);
    // The fourth selector comes back as X although W went in.
    EXPECT_EQ(spec.images[1].swizzle, (std::array<u8, 4>{X, Y, Z, X}));

    EXPECT_EQ(spec.images[2].type, 9u) << "a depth image with two channels is absent";
    EXPECT_FALSE(spec.resource_mask.test(2));

    EXPECT_EQ(spec.images[3].type, 12u);
    // Levels 1 to 4 are counted inclusively: 4 - 1 + 1 = 4.
    EXPECT_EQ(spec.images[3].mip_count, 4u);
    EXPECT_FALSE(spec.resource_mask.test(4));
    // Images 2 and 4 are absent, which leaves bits 0, 1 and 3.
    EXPECT_EQ(spec.resource_mask.to_ulong(), 0b1011u);
}

TEST_F(SpecializationTest, SamplersAndFmasks) {
    AddSampler(SSharp(true, false, 0));
    AddSampler(SSharp(false, true, 2));
    AddSampler({0, 0, 0, 0});
    // An fmask is registered by the index of its first word alone, unlike the other resources,
    // which list the location of each word.
    ASSERT_TRUE(info.fmasks.push_back(Put(TSharp{.width = 0x1234, .height = 0x2345}.Words())));
    ASSERT_TRUE(info.fmasks.push_back(Put(TSharp{.address = 0}.Words())));
    const StageSpecialization spec = Build();
    ASSERT_EQ(spec.samplers.size(), 3u);
    EXPECT_EQ(spec.samplers[0].bits, 1);
    // Degamma alone accounts for the 2; the anisotropy of the same sampler is not recorded.
    EXPECT_EQ(spec.samplers[1].bits, 2);
    EXPECT_EQ(spec.samplers[2].bits, 0);
    ASSERT_EQ(spec.fmasks.size(), 2u);
    EXPECT_EQ(spec.fmasks[0], (Shader::FMaskSpecialization{0x1234, 0x2345}));
    EXPECT_EQ(spec.fmasks[1], (Shader::FMaskSpecialization{0, 0}));
    // The three samplers take no bits in the mask. Bit 0 is the first fmask, and the second has no
    // address and stays clear.
    EXPECT_EQ(spec.resource_mask.to_ulong(), 0b01u);

    // Word 0 belongs to the first sampler, which loses its unnormalized flag, so its bits go from
    // 1 to 0.
    Patch(0, SSharp(false, false, 0)[0]);
    EXPECT_FALSE(Build() == spec) << "the sampler bits reach the shader";
}

TEST_F(SpecializationTest, DescriptorsComeFromTheThreadsSnapshot) {
    AddBuffer({.stride = 16}, false);
    const StageSpecialization live = Build();
    // The stride is changed only in this copy, so the result tells which source was read: 16 from
    // the live words or 48 from the snapshot. The vector has to outlive the Build call, since the
    // entry holds pointers into it.
    std::vector<u32> captured = info.flat_user_data;
    captured[1] = VSharp{.stride = 48}.Words()[1];
    const auto count = static_cast<u32>(captured.size());
    Shader::Info::ud_snapshots[0] = {&info, captured.data(), count, captured.data(), count, 0};
    // Raised only after the entry is filled in, and put back to zero by TearDown.
    Shader::Info::num_ud_snapshots = 1;
    const StageSpecialization snapshot = Build();
    EXPECT_EQ(live.buffers[0].stride, 16);
    EXPECT_EQ(snapshot.buffers[0].stride, 48);
}

TEST_F(SpecializationTest, UnsupportedSnormNzFormatRefusesTheStage) {
    AddBuffer({.nfmt = 6, .dfmt = 4}, true);
    // Must exist before Build runs, or the message about the refused format would go out
    // uncaptured.
    ZyrnTest::StderrCapture capture;
    EXPECT_THROW(Build(), Shader::TranslationError);
    EXPECT_NE(capture.Text().find("data_fmt = 4"), std::string::npos) << capture.Text();
}

TEST_F(SpecializationTest, RuntimeInfoEqualityByStage) {
    struct Case {
        const char* what;
        HwStage hw;
        SwStage sw;
        // Changes one field of a fresh RuntimeInfo. A plain function pointer is enough because the
        // lambdas capture nothing.
        void (*change)(Shader::RuntimeInfo&);
        bool equal;
    };
    const Case cases[] = {
        {"geometry invocations", HwStage::Geometry, SwStage::Geometry,
         [](Shader::RuntimeInfo& r) { r.gs_info.num_invocations = 4; }, false},
        {"geometry mode", HwStage::Geometry, SwStage::Geometry,
         [](Shader::RuntimeInfo& r) { r.gs_info.gs_mode = 3; }, true},
        {"compute shared memory", HwStage::Compute, SwStage::Compute,
         [](Shader::RuntimeInfo& r) { r.cs_info.shared_memory_size = 4096; }, false},
        {"compute workgroup", HwStage::Compute, SwStage::Compute,
         [](Shader::RuntimeInfo& r) { r.cs_info.workgroup_size[1] = 2; }, false},
        {"compute group id", HwStage::Compute, SwStage::Compute,
         [](Shader::RuntimeInfo& r) { r.cs_info.tgid_enable[2] = true; }, false},
        {"geometry output primitive", HwStage::Geometry, SwStage::Geometry,
         [](Shader::RuntimeInfo& r) { r.gs_info.output_primitive[3] = 2; }, false},
        {"vertex outputs", HwStage::Vertex, SwStage::Vertex,
         [](Shader::RuntimeInfo& r) { r.vs_info.outputs[1][2] = Shader::Output::ClipDist0; },
         false},
        {"fragment input past num_interp", HwStage::Fragment, SwStage::Fragment,
         [](Shader::RuntimeInfo& r) { r.fs_info.inputs[5].flat = true; }, true},
        {"fragment input", HwStage::Fragment, SwStage::Fragment,
         [](Shader::RuntimeInfo& r) { r.fs_info.inputs[1].flat = true; }, false},
        {"fragment high enable bits", HwStage::Fragment, SwStage::Fragment,
         [](Shader::RuntimeInfo& r) { r.fs_info.input_enable |= 0x10000; }, true},
        {"colour buffer export format", HwStage::Fragment, SwStage::Fragment,
         [](Shader::RuntimeInfo& r) { r.fs_info.color_buffers[2][1] = 0x40; }, false},
        {"colour buffer high bits", HwStage::Fragment, SwStage::Fragment,
         [](Shader::RuntimeInfo& r) { r.fs_info.color_buffers[2][2] = 0x80; }, true},
        {"vertex step rate", HwStage::Vertex, SwStage::Vertex,
         [](Shader::RuntimeInfo& r) { r.vs_sw_info.step_rate_1 = 2; }, false},
        {"vertex clip planes", HwStage::Vertex, SwStage::Vertex,
         [](Shader::RuntimeInfo& r) { r.vs_info.clip_plane_enable = 1; }, false},
        {"export vertex size", HwStage::Export, SwStage::Vertex,
         [](Shader::RuntimeInfo& r) { r.es_info.vertex_data_size = 4; }, false},
        {"float mode", HwStage::Export, SwStage::Vertex,
         [](Shader::RuntimeInfo& r) { r.float_denorm_32 = 3; }, false},
    };
    for (const Case& c : cases) {
        info.hw_stage = c.hw;
        info.sw_stage = c.sw;
        // Starts again from defaults, so that a change made by one case cannot leak into the next.
        runtime = {};
        runtime.hw_stage = c.hw;
        runtime.sw_stage = c.sw;
        // Sets the limit for the two fragment input cases: input 1 is below 3 and must count,
        // while input 5 is beyond it and must be ignored.
        runtime.fs_info.num_interp = 3;
        const StageSpecialization before = Build();
        c.change(runtime);
        EXPECT_EQ(Build() == before, c.equal) << c.what;
    }
}

// A hull stage whose constants are in guest memory, through a V# in user data.
class TessellationSpecializationTest : public SpecializationTest {
protected:
    // The base SetUp goes first because it maps the memory that is written next. The constants go
    // into the second page, and the V# pointing at them fills the first four user data words,
    // where dword offset 0 finds it.
    void SetUp() override {
        SpecializationTest::SetUp();
        // Distinct consecutive values make each result show its source: reading 13 means the dword
        // at index 3 was used.
        const std::array<u32, 9> block{10, 11, 12, 13, 14, 15, 16, 17, 18};
        std::memcpy(reinterpret_cast<void*>(GuestArea + Page), block.data(), sizeof(block));
        user_data = {};
        const auto sharp = VSharp{.base = GuestArea + Page}.Words();
        std::copy(sharp.begin(), sharp.end(), user_data.begin());
        info.user_data = user_data;
        info.tess_consts_dword_offset = 0;
    }
    // Held as a member, so the words still exist when the test body calls Build.
    std::array<u32, 16> user_data{};
};

// The constants are checked in the specialization's own copy of the runtime info; the fixture's
// runtime is never given them.
TEST_F(TessellationSpecializationTest, ConstantsCompleteTheRuntimeInfoCopy) {
    info.sw_stage = runtime.sw_stage = SwStage::TessellationControl;
    info.hw_stage = runtime.hw_stage = HwStage::Hull;
    const StageSpecialization hull = Build();
    EXPECT_EQ(hull.runtime_info.hs_info.ls_stride, 10u);
    EXPECT_EQ(hull.runtime_info.hs_info.tess_constant_1, 11u);
    EXPECT_EQ(hull.runtime_info.hs_info.tess_constant_3, 13u);

    info.sw_stage = runtime.sw_stage = SwStage::TessellationEval;
    info.hw_stage = runtime.hw_stage = HwStage::Vertex;
    const StageSpecialization domain = Build();
    EXPECT_EQ(domain.runtime_info.ds_info.tess_constant_1, 11u);

    // With a negative offset there is no V# to read the constants through, and Build must refuse
    // the stage.
    info.tess_consts_dword_offset = -1;
    ZyrnTest::StderrCapture capture;
    EXPECT_THROW(Build(), Shader::TranslationError);
}

TEST_F(SpecializationTest, VertexStageWithoutFetchShaderHasNoAttributes) {
    info.sw_stage = runtime.sw_stage = SwStage::Vertex;
    info.hw_stage = runtime.hw_stage = HwStage::Vertex;
    const StageSpecialization spec = Build();
    EXPECT_TRUE(spec.vs_attribs.empty());
    EXPECT_FALSE(spec.fetch_shader_data.has_value());
    // A copy must equal its source, which also serves as the control for the null Info case below.
    EXPECT_TRUE(StageSpecialization(spec) == spec);
    StageSpecialization without_info = spec;
    without_info.info = nullptr;
    EXPECT_FALSE(without_info == spec) << "a specialization without an Info matches nothing";
}

TEST_F(SpecializationTest, VertexAttributesFollowTheFetchShader) {
    // The code goes into the third mapped page and the table of vertex descriptors into the
    // fourth, so neither overlaps the other.
    constexpr u64 FetchShader = GuestArea + 2 * Page;
    constexpr u64 Table = GuestArea + 3 * Page;
    // The load brings two V#s from the table into s[8:15]. The first fetch uses s[8:11] with index
    // v0 and the second s[12:15] with index v1, which yields attributes 0 and 1 in that order.
    const std::vector<u32> code = ZyrnTest::AssembleGcn(
        "s_load_dwordx8 s[8:15], s[2:3], 0x0\n"
        "buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen\n"
        "buffer_load_format_xy v[8:9], v1, s[12:15], 0 idxen\n"
        "s_waitcnt vmcnt(0)\n"
        "s_setpc_b64 s[0:1]");
    if (code.empty()) {
        GTEST_SKIP() << "llvm-mc-14 is not installed";
    }
    std::memcpy(reinterpret_cast<void*>(FetchShader), code.data(), code.size() * 4);
    const auto absent = VSharp{.num_records = 0}.Words();
    const auto packed = VSharp{.nfmt = 4, .dfmt = 8}.Words();
    std::memcpy(reinterpret_cast<void*>(Table), absent.data(), 16);
    std::memcpy(reinterpret_cast<void*>(Table + 16), packed.data(), 16);
    // These words stand for s0 to s3: the fetch shader's address in s[0:1], matching
    // fetch_shader_sgpr 0, and the table's address in s[2:3], where the load expects it.
    std::array<u32, 16> user_data{static_cast<u32>(FetchShader),
                                  static_cast<u32>(FetchShader >> 32), static_cast<u32>(Table),
                                  static_cast<u32>(Table >> 32)};
    info.user_data = user_data;
    info.uses_fetch_shader = true;
    info.fetch_shader_sgpr = 0;
    info.sw_stage = runtime.sw_stage = SwStage::Vertex;
    info.hw_stage = runtime.hw_stage = HwStage::Vertex;
    // A nonzero rate, so that the value found in attribute 1 cannot be mistaken for a default.
    runtime.vs_sw_info.step_rate_0 = 5;

    const StageSpecialization spec = Build();
    ASSERT_TRUE(spec.fetch_shader_data.has_value());
    ASSERT_EQ(spec.vs_attribs.size(), 2u);
    EXPECT_EQ(spec.vs_attribs[0], Shader::VsAttribSpecialization{}) << "no records: left zero";
    EXPECT_EQ(spec.vs_attribs[1].step_rate, 5u) << "indexed by v1: instance step rate 0";
    EXPECT_EQ(spec.vs_attribs[1].number_class, 2);
    EXPECT_EQ(spec.vs_attribs[1].swizzle, (std::array<u8, 4>{W, Z, Y, X}));

    // Nothing but the step rate changes, from 5 to 6, and that alone must make the two differ.
    runtime.vs_sw_info.step_rate_0 = 6;
    EXPECT_FALSE(Build() == spec);
}

} // namespace vk_stage_specialization_test

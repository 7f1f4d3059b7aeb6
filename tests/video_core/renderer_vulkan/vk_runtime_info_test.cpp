/*
 * Checks how register state becomes the runtime info of each shader stage, and how shader trailers
 * and tessellation constants are found in guest memory. A test writes registers by index and calls
 * Build, which fills the selection's entry for that software stage and returns it, or returns null
 * when the stage is refused. The base fixture maps a guest area before each test, and this has to
 * come first because code, trailers and buffer descriptors are written there through raw
 * addresses. Derived fixtures add an assembled copy shader or a block of tessellation constants.
 * Teardown unmaps the area and resets the global snapshot count, so neither carries over to the
 * next test.
 */
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gcn_assemble.h"
#include "guest_memory.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "video_core/amdgpu/binary_info.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"
#include "video_core/renderer_vulkan/vk_runtime_info.h"

namespace vk_runtime_info_test {

using Shader::HwStage;
using Shader::Output;
using Shader::SwStage;
using Vulkan::BuildRuntimeInfo;
using Vulkan::BuildVsOutputMap;

constexpr u64 Page = 4096;
constexpr u64 GuestArea = StandinEngine::GuestBase + 0x300'0000;
// 128 KiB, twice the 64 KiB that a trailer search covers, so the tests can place data both inside
// and beyond its reach.
constexpr u64 GuestAreaBytes = 32 * Page;

// Register numbers, as the console's register reference gives them.
constexpr u32 VsProgram = 0x2C48;
// First of 32 consecutive registers, one per interpolant. All these numbers count dwords, as they
// index reg_array directly.
constexpr u32 SpiPsInputCntl0 = 0xA191;
constexpr u32 SpiPsInputEna = 0xA1B3;
constexpr u32 SpiPsInputAddr = 0xA1B4;
constexpr u32 SpiPsInControl = 0xA1B6;
constexpr u32 CbBlend0Control = 0xA1E0;
constexpr u32 DbShaderControl = 0xA203;
constexpr u32 PaClClipCntl = 0xA204;
constexpr u32 PaClVsOutCntl = 0xA207;
constexpr u32 VgtGsOutPrimType = 0xA29B;
constexpr u32 VgtInstanceStepRate0 = 0xA2A8;
constexpr u32 VgtShaderStagesEn = 0xA2D5;
constexpr u32 VgtLsHsConfig = 0xA2D6;
constexpr u32 VgtTfParam = 0xA2DB;
constexpr u32 VgtGsInstanceCnt = 0xA2E4;
constexpr u32 PaScAaConfig = 0xA2F8;
constexpr u32 VgtPrimitiveType = 0xC242;

// A shader trailer as the console's compiler writes it.
std::array<u32, 6> Trailer(u32 code_bytes, u64 hash) {
    // The code length in bytes starts at bit 8 of the third word, so at most 0xFFFFFF fits; 12
    // bytes are stored as 0xC00. The hash follows with its low word first.
    return {0x5362724F /* "OrbS" */, 0x07726468 /* "hdr", version 7 */, code_bytes << 8, 0,
            static_cast<u32>(hash), static_cast<u32>(hash >> 32)};
}

// V# words from AMD's public field table (Sea Islands).
std::array<u32, 4> BufferWords(u64 base, u32 stride, u32 num_records) {
    constexpr u32 SelXyzw = 4 | 5 << 3 | 6 << 6 | 7 << 9;
    // Word 1 shares its bits between address bits 32 to 39 and the stride from bit 16 up, so the
    // base must lie below 2^40. With stride 0, num_records counts bytes: the tessellation tests
    // pass 36 for nine dwords.
    return {static_cast<u32>(base), static_cast<u32>(base >> 32 & 0xFF) | stride << 16,
            num_records, SelXyzw | 4u << 12 | 4u << 15};
}

class RuntimeInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        regs = std::make_unique<AmdGpu::Regs>();
        // The selection only borrows the register block; the fixture owns it and keeps it alive
        // for the whole test.
        selection.regs = regs.get();
        // A fatal failure in SetUp keeps googletest from running the test body, so no test writes
        // to the area when the mapping failed.
        ASSERT_TRUE(StandinEngine::MapGuest(GuestArea, GuestAreaBytes, true));
    }
    // The snapshot list is static and may point at an array on a test's stack. Without the reset,
    // a later test in the same process could read through that dead pointer.
    void TearDown() override {
        Shader::Info::num_ud_snapshots = 0;
        StandinEngine::UnmapAllGuest();
    }

    // Profile, clip control and compute program are passed afresh on each call, so a test can
    // change them between builds. The result points into the selection, so building the same
    // software stage again rewrites what an earlier pointer shows.
    Shader::RuntimeInfo* Build(HwStage hw, SwStage sw) {
        return BuildRuntimeInfo({&profile, depth_clip_control, &compute}, selection, hw, sw);
    }
    u32& Reg(u32 index) {
        return regs->reg_array[index];
    }
    // Writes straight to the guest address, so the whole range must lie in mapped, writable
    // memory.
    static void Place(u64 address, std::span<const u32> words) {
        std::memcpy(reinterpret_cast<void*>(address), words.data(), words.size_bytes());
    }
    // Program addresses are stored in units of 256 bytes: bits 8 to 39 go into the first register,
    // the rest into the second. The low eight bits are lost, so the address must be 256-byte
    // aligned.
    void PointVsProgramAt(u64 address) {
        Reg(VsProgram) = static_cast<u32>(address >> 8);
        Reg(VsProgram + 1) = static_cast<u32>(address >> 40);
    }

    std::unique_ptr<AmdGpu::Regs> regs;
    Vulkan::PipelineSelection selection{};
    Shader::Profile profile{};
    bool depth_clip_control = false;
    AmdGpu::ComputeProgram compute{};
};

TEST_F(RuntimeInfoTest, HeaderComesFromTheStageProgramRegisters) {
    // RSRC1: VGPRS 3, FLOAT_MODE round 1/2, denorm 3/1, VGPR_COMP_CNT 2.
    const u32 rsrc1 = 3 | 1 << 12 | 2 << 14 | 3 << 16 | 1 << 18 | 2 << 24;
    const u32 rsrc2 = 5 << 1; // USER_SGPR 5
    // The program block holds the address in its first two registers and the two resource words in
    // the next two.
    Reg(VsProgram + 2) = rsrc1;
    Reg(VsProgram + 3) = rsrc2;
    const Shader::RuntimeInfo* vs = Build(HwStage::Vertex, SwStage::Vertex);
    ASSERT_NE(vs, nullptr);
    // The entry is chosen by the software stage, not by the hardware stage it runs on.
    EXPECT_EQ(vs, &selection.runtime_infos[static_cast<u32>(SwStage::Vertex)]);
    EXPECT_EQ(vs->sw_stage, SwStage::Vertex);
    EXPECT_EQ(vs->hw_stage, HwStage::Vertex);
    // Registers are granted in groups of four and graphics stages store the count less one: (3 +
    // 1) * 4 = 16. The compute case below reads the same field as 3 * 4 = 12.
    EXPECT_EQ(vs->vgpr_count, 16u);
    EXPECT_EQ(vs->vgpr_comp_count, 2u);
    EXPECT_EQ(vs->user_sgpr_count, 5u);
    EXPECT_EQ(vs->float_round_32, 1u);
    EXPECT_EQ(vs->float_round_16_64, 2u);
    EXPECT_EQ(vs->float_denorm_32, 3u);
    EXPECT_EQ(vs->float_denorm_16_64, 1u);

    // Compute: from the compute queue's block, without the +1 and the
    // component count.
    compute.reg_array[0x12] = rsrc1;
    compute.reg_array[0x13] = rsrc2 | 7 << 7 | 3 << 15; // TGID x, y, z; LDS 3 x 512
    // Only the low half is the workgroup size: 0x10040 must come out as 0x40, with the 1 in the
    // upper half dropped.
    compute.reg_array[0x07] = 0x10040;
    compute.reg_array[0x08] = 2;
    compute.reg_array[0x09] = 1;
    const Shader::RuntimeInfo* cs = Build(HwStage::Compute, SwStage::Compute);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->vgpr_count, 12u);
    // The same resource word holds a component count of 2, which compute must not report.
    EXPECT_EQ(cs->vgpr_comp_count, 0u);
    EXPECT_EQ(cs->user_sgpr_count, 5u);
    // The field counts blocks of 512 bytes, and 3 * 512 = 1536.
    EXPECT_EQ(cs->cs_info.shared_memory_size, 1536u);
    EXPECT_EQ(cs->cs_info.workgroup_size, (std::array<u32, 3>{0x40, 2, 1}));
    EXPECT_EQ(cs->cs_info.tgid_enable, (std::array<bool, 3>{true, true, true}));
}

TEST_F(RuntimeInfoTest, FragmentInputsStopAtTheInterpolantCount) {
    for (u32 i = 0; i < 32; ++i) {
        // Each register gets the offset in its low five bits, then the default flag, a default
        // value of 2 and the flat flag. Using i + 1 keeps the offset different from the index, so
        // returning the index would fail; for i = 31 it wraps to 0.
        Reg(SpiPsInputCntl0 + i) = ((i + 1) & 0x1F) | 1 << 5 | 2 << 8 | 1 << 10;
    }
    // Covers no inputs, a few, exactly all 32, and 40, which is more than there are registers and
    // has to be cut to 32.
    for (const u32 count : {0u, 3u, 32u, 40u}) {
        Reg(SpiPsInControl) = count;
        const Shader::RuntimeInfo* fs = Build(HwStage::Fragment, SwStage::Fragment);
        ASSERT_NE(fs, nullptr);
        const u32 written = std::min(count, 32u);
        EXPECT_EQ(fs->fs_info.num_interp, written) << count;
        // All 32 registers hold non-zero values in each round, so a zero entry past the count
        // shows that the count stopped the loop and not an empty register.
        for (u32 i = 0; i < 32; ++i) {
            const Shader::PsInput& input = fs->fs_info.inputs[i];
            if (i < written) {
                EXPECT_EQ(input.param_offset, (i + 1) & 0x1F);
                EXPECT_TRUE(input.use_default);
                EXPECT_EQ(input.default_value, 2);
                EXPECT_TRUE(input.flat);
            } else {
                EXPECT_EQ(input.param_offset, 0) << count << " " << i;
                EXPECT_FALSE(input.flat);
            }
        }
    }
}

TEST_F(RuntimeInfoTest, FragmentSamplesExportsAndDualSourceBlend) {
    // The register holds the base-2 logarithm of the sample count, so 2 stands for 4 samples.
    Reg(PaScAaConfig) = 2;
    Reg(SpiPsInputEna) = 1 << 14;
    EXPECT_EQ(Build(HwStage::Fragment, SwStage::Fragment)->fs_info.num_samples, 1)
        << "sample coverage must be in both the enable and the address register";
    Reg(SpiPsInputAddr) = 1 << 14;
    EXPECT_EQ(Build(HwStage::Fragment, SwStage::Fragment)->fs_info.num_samples, 4);

    // Four scattered bits, 0, 2, 7 and 8, are gathered into the low four bits of export_flags.
    Reg(DbShaderControl) = 1 | 1 << 2 | 1 << 7 | 1 << 8;
    EXPECT_EQ(Build(HwStage::Fragment, SwStage::Fragment)->fs_info.export_flags, 0xF);

    struct Case {
        u32 blend;
        bool dual;
    };
    // The colour source factor starts at bit 0, the colour destination at bit 8, the alpha source
    // at bit 16 and the alpha destination at bit 24. Factors 15 to 18 use the second source, and
    // each appears in a case below; 19 is the nearest value that does not. Alpha factors count
    // only with the separate alpha bit, and nothing counts while blending is off.
    constexpr u32 Enable = 1u << 30, SeparateAlpha = 1u << 29, Src1Color = 15, One = 1;
    const Case cases[] = {
        {Src1Color | Src1Color << 8, false},                // blending off
        {Enable | One | One << 8, false},                   // no dual factor
        {Enable | Src1Color | One << 8, true},              // colour source
        {Enable | One | 18 << 8, true},                     // colour destination
        {Enable | One | One << 8 | 17 << 16, false},        // alpha ignored without separate
        {Enable | SeparateAlpha | One | 16 << 24, true},    // alpha destination
        {Enable | One | One << 8 | 19 << 16 | SeparateAlpha, false}, // constant alpha
    };
    for (const Case& c : cases) {
        Reg(CbBlend0Control) = c.blend;
        EXPECT_EQ(Build(HwStage::Fragment, SwStage::Fragment)->fs_info.dual_source_blend, c.dual)
            << std::hex << c.blend;
    }
}

TEST_F(RuntimeInfoTest, ClipDistanceEmulationNeedsTheProfileAndClipState) {
    Reg(PaClClipCntl) = 1; // user clip plane 0
    EXPECT_FALSE(Build(HwStage::Fragment, SwStage::Fragment)->fs_info.clip_distance_emulation);
    // The clip plane alone was not enough: the emulation also depends on this profile flag, which
    // stays set for the rest of the test.
    profile.is_nvidia_proprietary = true;
    EXPECT_TRUE(Build(HwStage::Fragment, SwStage::Fragment)->fs_info.clip_distance_emulation);
    // With the geometry stage on, the user clip plane no longer asks for emulation, though the
    // plane and the profile flag are unchanged.
    Reg(VgtShaderStagesEn) = 1 << 5; // geometry stage on
    EXPECT_FALSE(Build(HwStage::Fragment, SwStage::Fragment)->fs_info.clip_distance_emulation);
    Reg(PaClClipCntl) = 0;
    // The geometry bit is still set here, so a clip distance written by the vertex side counts
    // even where a user plane did not.
    Reg(PaClVsOutCntl) = 1; // vertex clip distance 0, local stage off
    EXPECT_TRUE(Build(HwStage::Fragment, SwStage::Fragment)->fs_info.clip_distance_emulation);
    // Overwrites the whole register: the geometry stage goes off and the local stage on, and now
    // the clip distance is ignored.
    Reg(VgtShaderStagesEn) = 1;
    EXPECT_FALSE(Build(HwStage::Fragment, SwStage::Fragment)->fs_info.clip_distance_emulation);
}

TEST(VsOutputMap, VectorsFollowTheirEnableBits) {
    using O = Output;
    struct Case {
        u32 cntl;
        u32 count;
        std::array<Shader::OutputMap, 3> maps;
    };
    // Bits 21, 22 and 23 enable the misc vector, distances 0-3 and distances 4-7. Enabled vectors
    // are packed in that order without gaps, so in the second case distances 4-7 land in slot 1.
    // An enabled vector takes its slot even when all its lanes are None. Clip bits start at 0 and
    // cull bits at 8, so bit 13 is cull distance 5.
    const Case cases[] = {
        {0, 0, {}},
        // Misc and distances 4-7 without distances 0-3.
        {1u << 21 | 1u << 23 | 1u << 4 | 1u << 13, 2,
         {{{O::None, O::None, O::None, O::None}, {O::ClipDist4, O::CullDist5, O::None, O::None}}}},
        // A lane with both its clip and cull bit is a clip distance.
        {1u << 22 | 1u << 0 | 1u << 8 | 1u << 9 | 1u << 3, 1,
         {{{O::ClipDist0, O::CullDist1, O::None, O::ClipDist3}}}},
        // Misc lanes: point size, edge flag over cut flag, kill over layer, viewport.
        {1u << 21 | 1u << 16 | 1u << 17 | 1u << 25 | 1u << 20 | 1u << 18 | 1u << 19, 1,
         {{{O::PointSize, O::EdgeFlag, O::KillFlag, O::ViewportIndex}}}},
        {1u << 21 | 1u << 25 | 1u << 18, 1,
         {{{O::None, O::GsCutFlag, O::RenderTargetIndex, O::None}}}},
        {1u << 21 | 1u << 22 | 1u << 23 | 0xFF, 3,
         {{{O::None, O::None, O::None, O::None},
           {O::ClipDist0, O::ClipDist1, O::ClipDist2, O::ClipDist3},
           {O::ClipDist4, O::ClipDist5, O::ClipDist6, O::ClipDist7}}}},
    };
    for (const Case& c : cases) {
        // Zeroed for each case, and all three maps are compared, so writing past the returned
        // count would fail as well.
        std::array<Shader::OutputMap, 3> maps{};
        EXPECT_EQ(BuildVsOutputMap(maps, c.cntl), c.count) << std::hex << c.cntl;
        EXPECT_EQ(maps, c.maps) << std::hex << c.cntl;
    }
}

TEST_F(RuntimeInfoTest, VertexStageClipStateAndLogicalPart) {
    // Six user clip planes, plus the bit that turns clipping off.
    Reg(PaClClipCntl) = 0x3F | 1 << 16;
    // Enables the misc vector with the point size in its first lane, which makes one output
    // vector.
    Reg(PaClVsOutCntl) = 1 << 21 | 1 << 16;
    Reg(VgtInstanceStepRate0) = 3;
    Reg(VgtInstanceStepRate0 + 1) = 7;
    Reg(VgtPrimitiveType) = 0x13; // quad list
    // Both values are wider than 16 bits on purpose. Each is cut to its low half before packing,
    // the first below and the second above: 0x2345 and 0xABCDE's low half 0xBCDE give 0xBCDE2345.
    selection.draw_params = {0x12345, 0xABCDE};
    selection.object_motion = true;
    const Shader::RuntimeInfo* vs = Build(HwStage::Vertex, SwStage::Vertex);
    ASSERT_NE(vs, nullptr);
    EXPECT_EQ(vs->vs_info.clip_plane_enable, 0x3Fu);
    EXPECT_TRUE(vs->vs_info.clip_disable);
    EXPECT_EQ(vs->vs_info.num_outputs, 1u);
    EXPECT_EQ(vs->vs_info.outputs[0][0], Output::PointSize);
    // Depth needs the emulation here because the DX clip space bit is clear and depth_clip_control
    // is false; the two builds further down change one of these each.
    EXPECT_TRUE(vs->vs_info.emulate_depth_minus_one_to_one);
    EXPECT_TRUE(vs->vs_info.object_motion);
    EXPECT_EQ(vs->vs_sw_info.step_rate_0, 3u);
    EXPECT_EQ(vs->vs_sw_info.step_rate_1, 7u);
    EXPECT_EQ(vs->vs_sw_info.indirect_user_data_locations, 0xBCDE2345u);
    EXPECT_TRUE(vs->vs_sw_info.rect_or_quad_list);

    Reg(PaClClipCntl) = 1 << 19; // DX clip space: nothing to emulate
    // 0x11 is the rect list. The clip disable bit was cleared on the line above, so clip_disable
    // can only come from the primitive type.
    Reg(VgtPrimitiveType) = 0x11;
    vs = Build(HwStage::Vertex, SwStage::Vertex);
    EXPECT_FALSE(vs->vs_info.emulate_depth_minus_one_to_one);
    EXPECT_TRUE(vs->vs_info.clip_disable) << "rect lists are never clipped";
    // Takes the DX bit away again, so that depth_clip_control alone must turn the emulation off.
    Reg(PaClClipCntl) = 0;
    depth_clip_control = true;
    EXPECT_FALSE(Build(HwStage::Vertex, SwStage::Vertex)->vs_info.emulate_depth_minus_one_to_one);
}

TEST_F(RuntimeInfoTest, HullAndDomainPartsComeFromTessellationRegisters) {
    // Three input control points from bit 8 and four output control points from bit 14.
    Reg(VgtLsHsConfig) = 3 << 8 | 4 << 14;
    // Type 2 in the two lowest bits, partitioning 3 from bit 2 and topology 1 from bit 5. The hull
    // stage takes only the type from here, the domain stage all three.
    Reg(VgtTfParam) = 2 | 3 << 2 | 1 << 5;
    Reg(0x2D08 + 3) = 1 << 7; // offchip LDS
    const Shader::RuntimeInfo* hs = Build(HwStage::Hull, SwStage::TessellationControl);
    ASSERT_NE(hs, nullptr);
    EXPECT_EQ(hs->hs_info.input_control_points, 3u);
    EXPECT_EQ(hs->hs_info.output_control_points, 4u);
    EXPECT_EQ(hs->hs_info.tess_type, 2u);
    EXPECT_TRUE(hs->hs_info.offchip_lds);
    EXPECT_EQ(hs->hs_info.ls_stride, 0u) << "the specialization fills the constants";
    // The domain shader runs on the hardware vertex stage, so it is the software stage that
    // selects the tessellation evaluation part.
    const Shader::RuntimeInfo* ds = Build(HwStage::Vertex, SwStage::TessellationEval);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->ds_info.tess_type, 2u);
    EXPECT_EQ(ds->ds_info.tess_partitioning, 3u);
    EXPECT_EQ(ds->ds_info.tess_topology, 1u);
}

// Puts a small copy shader with its trailer into guest memory and points the hardware vertex
// program at it, since a geometry build looks for its copy shader there.
class GeometryStageTest : public RuntimeInfoTest {
protected:
    void SetUp() override {
        // Has to run first: it maps the memory and creates the registers that the lines below
        // write to.
        RuntimeInfoTest::SetUp();
        code = ZyrnTest::AssembleGcn("s_nop 0\ns_nop 0\ns_endpgm");
        if (code.empty()) {
            GTEST_SKIP() << "llvm-mc-14 is not installed";
        }
        // One word for each of the three instructions; the length of 12 bytes in the trailer below
        // relies on it.
        ASSERT_EQ(code.size(), 3u);
        Place(CopyShader, code);
        Place(CopyShader + code.size() * 4, Trailer(12, CopyHash));
        PointVsProgramAt(CopyShader);
    }

    // Kept after SetUp so that the dump test can compare the file with it.
    std::vector<u32> code;

    // On a page boundary, which also meets the 256-byte alignment of program addresses.
    static constexpr u64 CopyShader = GuestArea + 0x1000;
    static constexpr u64 CopyHash = 0x0123456789ABCDEF;
};

TEST_F(GeometryStageTest, InvocationsPrimitivesAndCopyShader) {
    struct Case {
        u32 instance_cnt;
        u32 invocations;
    };
    // The low two bits switch instancing on when they are not zero, and bits 2 to 7 hold the
    // count, with 1 as the minimum. 0x0D gives 3 and 0xFE gives 63. 0x7C has a count but no
    // switch, 0x01 a switch but count 0, and in 0x105 bit 8 lies outside the field, which leaves
    // 1.
    for (const Case c : {Case{0x00, 1}, Case{0x01, 1}, Case{0x0D, 3}, Case{0x7C, 1},
                         Case{0x105, 1}, Case{0xFE, 63}}) {
        Reg(VgtGsInstanceCnt) = c.instance_cnt;
        const Shader::RuntimeInfo* gs = Build(HwStage::Geometry, SwStage::Geometry);
        ASSERT_NE(gs, nullptr);
        EXPECT_EQ(gs->gs_info.num_invocations, c.invocations) << std::hex << c.instance_cnt;
    }

    Reg(VgtPrimitiveType) = 2;
    // Types 5, 6 and 7 for the first three streams. Until bit 27 is set further down, the first
    // type holds for all four.
    Reg(VgtGsOutPrimType) = 5 | 6 << 6 | 7 << 12;
    const Shader::RuntimeInfo* gs = Build(HwStage::Geometry, SwStage::Geometry);
    ASSERT_NE(gs, nullptr);
    EXPECT_EQ(gs->gs_info.input_primitive, 2u);
    EXPECT_EQ(gs->gs_info.output_primitive, (std::array<u32, 4>{5, 5, 5, 5}));
    // The span refers to guest memory itself and is not a copy; its three words come from the 12
    // bytes in the trailer.
    EXPECT_EQ(gs->gs_info.copy_shader_code.data(), reinterpret_cast<const u32*>(CopyShader));
    EXPECT_EQ(gs->gs_info.copy_shader_code.size(), 3u);
    EXPECT_EQ(gs->gs_info.copy_shader_hash, CopyHash);

    Reg(VgtGsOutPrimType) |= 1 << 27;
    EXPECT_EQ(Build(HwStage::Geometry, SwStage::Geometry)->gs_info.output_primitive,
              (std::array<u32, 4>{5, 6, 7, 0}));

    // After tessellation the tessellator's topology decides.
    Reg(VgtShaderStagesEn) = 0xAD;
    // Topologies 2 and 3 both give primitive type 4. The primitive type register still holds 2 in
    // each round, so it cannot be the source of 1 or 4.
    for (const auto& [topology, primitive] : {std::pair{0u, 1u}, std::pair{1u, 2u},
                                             std::pair{2u, 4u}, std::pair{3u, 4u}}) {
        Reg(VgtTfParam) = topology << 5;
        EXPECT_EQ(Build(HwStage::Geometry, SwStage::Geometry)->gs_info.input_primitive,
                  primitive);
    }
}

// Builds the geometry stage once, with the dump switch as the parent set it.
class GeometryStageChild : public GeometryStageTest {};

TEST_F(GeometryStageChild, Build) {
    ZYRN_CHILD_ONLY();
    ASSERT_NE(Build(HwStage::Geometry, SwStage::Geometry), nullptr);
}

TEST_F(GeometryStageTest, CopyShaderIsDumpedWhenDumpsAreOn) {
    // First with the switch set, then with the variable absent from the environment.
    for (const std::optional<std::string>& value : {std::optional<std::string>{"t"},
                                                   std::optional<std::string>{}}) {
        // A new directory per round, so a dump from the first cannot be taken for one from the
        // second.
        ZyrnTest::TempDir dir;
        // The build runs in a child process because the environment differs per round and must not
        // change for this process.
        const auto child = ZyrnTest::RunTestInChild(
            "GeometryStageChild.Build",
            {{"ZYRN_DUMP_SHADERS", value}, {"ZYRN_GPU_USER_DIR", dir.Path().string()}});
        ASSERT_EQ(child.exit_code, 0) << child.output;
        const std::filesystem::path dumps = dir.Path() / "shader" / "dumps";
        if (!value) {
            EXPECT_FALSE(std::filesystem::exists(dumps));
            continue;
        }
        // The name carries the hash from the trailer as 16 hex digits, so the leading zero of
        // 0x0123456789abcdef must be kept.
        std::ifstream file{dumps / "vs_0x0123456789abcdef_0.copy.bin", std::ios::binary};
        ASSERT_TRUE(file) << child.output;
        const std::vector<char> bytes{std::istreambuf_iterator<char>{file}, {}};
        // The dump is the code alone, 12 bytes, without the trailer that follows it in memory.
        ASSERT_EQ(bytes.size(), code.size() * 4);
        EXPECT_EQ(std::memcmp(bytes.data(), code.data(), bytes.size()), 0);
    }
}

TEST_F(GeometryStageTest, BadTopologyOrMissingTrailerRefusesTheStage) {
    Reg(VgtShaderStagesEn) = 0xAD;
    // Topology 4 lies past the four values, 0 to 3, that have a primitive type.
    Reg(VgtTfParam) = 4 << 5;
    {
        // The inner scope ends this capture before the second one starts, so each message is
        // looked for in the output of its own build.
        ZyrnTest::StderrCapture capture;
        EXPECT_EQ(Build(HwStage::Geometry, SwStage::Geometry), nullptr);
        EXPECT_NE(capture.Text().find("Unreachable code!"), std::string::npos);
    }
    // Turns tessellation off, so the topology left in VgtTfParam plays no part and only the
    // missing trailer can fail the next build.
    Reg(VgtShaderStagesEn) = 0;
    // A copy shader at the end of mapped memory with no trailer after it.
    const u64 last_page = GuestArea + GuestAreaBytes - Page;
    // Zeroing the page rules out a chance signature, so the search runs up to the end of the
    // mapping and has to stop there.
    std::memset(reinterpret_cast<void*>(last_page), 0, Page);
    PointVsProgramAt(last_page);
    ZyrnTest::StderrCapture capture;
    EXPECT_EQ(Build(HwStage::Geometry, SwStage::Geometry), nullptr);
    EXPECT_NE(capture.Text().find("Shader binary info not found."), std::string::npos);
}

class BinaryInfoTest : public RuntimeInfoTest {};

TEST_F(BinaryInfoTest, FoundThroughTheLengthLiteralOrByScanning) {
    const std::vector<u32> lead = ZyrnTest::AssembleGcn("s_mov_b32 vcc_hi, 0x60");
    const std::vector<u32> body = ZyrnTest::AssembleGcn("v_mov_b32 v0, 1.0\ns_endpgm");
    if (lead.empty() || body.empty()) {
        GTEST_SKIP() << "llvm-mc-14 is not installed";
    }
    // Pins the exact encoding, as the search recognises the lead instruction by its first word and
    // takes the second as the literal.
    ASSERT_EQ(lead, (std::vector<u32>{0xBEEB03FF, 0x60}));
    const auto* base = reinterpret_cast<const u32*>(GuestArea);

    // The literal says the trailer is at word 2 + 2 x 0x60; an earlier false
    // signature inside the code is not taken.
    std::vector<u32> code = lead;
    // Fills the code up to 2 + 192 = 194 words, which puts the trailer at word 194, where the
    // literal points.
    code.resize(2 + 2 * 0x60, 0xBF800000); // s_nop 0
    const auto decoy = Trailer(4, 0xDEAD);
    // Words 8 to 13 hold a complete trailer with another hash, so a plain scan would return 0xDEAD
    // instead of 0xFEED.
    std::copy(decoy.begin(), decoy.end(), code.begin() + 8);
    const auto trailer = Trailer(static_cast<u32>(code.size() * 4), 0xFEED);
    code.insert(code.end(), trailer.begin(), trailer.end());
    Place(GuestArea, code);
    const AmdGpu::BinaryInfo* info = AmdGpu::SearchBinaryInfo(base);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->ShaderHash(), 0xFEEDu);
    EXPECT_EQ(info->CodeLengthWords(), 2u + 2 * 0x60);

    // Without the lead instruction the first signature is the trailer.
    std::vector<u32> scanned = body;
    const auto scanned_trailer = Trailer(8, 0xBEEF);
    scanned.insert(scanned.end(), scanned_trailer.begin(), scanned_trailer.end());
    Place(GuestArea + Page, scanned);
    info = AmdGpu::SearchBinaryInfo(base + Page / 4);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->ShaderHash(), 0xBEEFu);
    // The body is two words long, so its trailer starts 8 bytes in.
    EXPECT_EQ(reinterpret_cast<u64>(info), GuestArea + Page + 8);

    // A lead literal pointing at no trailer falls back to scanning.
    std::vector<u32> wrong = lead;
    // Now points to word 2 + 2 * 0x1000 = 8194. That is still inside the mapped area, but no
    // trailer was placed there, so the search must go back to scanning and find the one at word 2.
    wrong[1] = 0x1000;
    wrong.insert(wrong.end(), scanned_trailer.begin(), scanned_trailer.end());
    Place(GuestArea + 2 * Page, wrong);
    info = AmdGpu::SearchBinaryInfo(base + 2 * Page / 4);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(reinterpret_cast<u64>(info), GuestArea + 2 * Page + 8);
}

TEST_F(BinaryInfoTest, CodeNeverReachesPastItsTrailer) {
    // A trailer in the last words of mapped memory that claims 16 MiB of code.
    const u64 code = GuestArea + GuestAreaBytes - Page;
    const u64 trailer_at = GuestArea + GuestAreaBytes - sizeof(AmdGpu::BinaryInfo);
    Place(trailer_at, Trailer(0xFFFFFF, 0x1));
    const auto* start = reinterpret_cast<const u32*>(code);
    const AmdGpu::BinaryInfo* info = AmdGpu::SearchBinaryInfo(start);
    ASSERT_NE(info, nullptr);
    // The length is limited to the distance between the start and the trailer, so the claimed 16
    // MiB can never carry the span past the mapping.
    const std::span<const u32> words = AmdGpu::ShaderCode(start, *info);
    EXPECT_EQ(words.data(), start);
    EXPECT_EQ(words.size(), (trailer_at - code) / 4);
    // A length short of the trailer is kept.
    Place(trailer_at, Trailer(40, 0x1));
    // The same info pointer is used again: it points into guest memory and so sees the new length
    // of 40 bytes, 10 words.
    EXPECT_EQ(AmdGpu::ShaderCode(start, *info).size(), 10u);
}

TEST_F(BinaryInfoTest, SearchStaysInsideMappedMemoryAndSixtyFourKiB) {
    // Clears the area so that the only signatures in it are those placed below.
    std::memset(reinterpret_cast<void*>(GuestArea), 0, GuestAreaBytes);
    // A signature cut off by the end of mapped memory is not read.
    const u64 tail = GuestArea + GuestAreaBytes - 8;
    // Only the two signature words fit before the end of the mapping; reading the length or hash
    // would already touch unmapped memory.
    Place(tail, std::array<u32, 2>{0x5362724F, 0x07726468});
    EXPECT_EQ(AmdGpu::SearchBinaryInfo(reinterpret_cast<const u32*>(GuestArea + 31 * Page)),
              nullptr);
    // A lead literal far past the end does not read there either.
    Place(GuestArea + 31 * Page, std::array<u32, 2>{0xBEEB03FF, 0x7FFFFFFF});
    EXPECT_EQ(AmdGpu::SearchBinaryInfo(reinterpret_cast<const u32*>(GuestArea + 31 * Page)),
              nullptr);
    // A trailer 64 KiB or more past the start is out of reach.
    std::memset(reinterpret_cast<void*>(tail), 0, 8);
    // Word 16384 is exactly 64 KiB from the start of the area and is not found. Starting one word
    // later makes the distance 65532 bytes, the last one within reach.
    Place(GuestArea + 16384 * 4, Trailer(0, 1));
    EXPECT_EQ(AmdGpu::SearchBinaryInfo(reinterpret_cast<const u32*>(GuestArea)), nullptr);
    EXPECT_NE(AmdGpu::SearchBinaryInfo(reinterpret_cast<const u32*>(GuestArea + 4)), nullptr);
    // Nothing mapped at all.
    EXPECT_EQ(AmdGpu::SearchBinaryInfo(reinterpret_cast<const u32*>(0x1000)), nullptr);
}

// Keeps nine constants in one guest page and a descriptor table in another, with a hull Info that
// reads the fixture's user data.
class TessConstantsTest : public RuntimeInfoTest {
protected:
    static constexpr u64 Block = GuestArea + 0x2000;
    static constexpr u64 Table = GuestArea + 0x3000;

    void SetUp() override {
        RuntimeInfoTest::SetUp();
        // Each word has its own value, so a read shifted by a single dword is noticed.
        for (u32 i = 0; i < 9; ++i) {
            block_words[i] = 0x100 + i;
        }
        Place(Block, block_words);
        hull.sw_stage = SwStage::TessellationControl;
        hull.user_data = user_data;
    }

    std::array<u32, 9> block_words{};
    std::array<u32, 16> user_data{};
    Shader::Info hull{};
};

TEST_F(TessConstantsTest, ReadFromUserDataPointerOrSnapshot) {
    Shader::TessConstantBlock block;
    // A V# in user-data words 2-5.
    const auto sharp = BufferWords(Block, 0, 36);
    std::copy(sharp.begin(), sharp.end(), user_data.begin() + 2);
    // Without a pointer base, the offset counts dwords in the user data itself.
    hull.tess_consts_dword_offset = 2;
    ASSERT_TRUE(hull.ReadTessConstantBuffer(block));
    EXPECT_EQ(block.words, block_words);

    // A V# at dword 4 of a table that user-data words 0 and 1 point to; the
    // pointer's top 16 bits are ignored.
    Place(Table + 16, sharp);
    user_data = {};
    user_data[0] = static_cast<u32>(Table);
    user_data[1] = static_cast<u32>(Table >> 32) | 0xABCD0000;
    hull.tess_consts_ptr_base = 0;
    // With a pointer base set, the offset counts dwords in the table: 4 * 4 = 16 bytes, where the
    // descriptor was placed.
    hull.tess_consts_dword_offset = 4;
    // Cleared so that the words from the first read cannot satisfy the second check.
    block = {};
    ASSERT_TRUE(hull.ReadTessConstantBuffer(block));
    EXPECT_EQ(block.words, block_words);

    // An installed snapshot for this Info wins over its live user data.
    std::array<u32, 16> captured{};
    // The offset of 4 dwords still applies, so a captured pointer to Table + 16 leads to the
    // descriptor at Table + 32. That one starts at Block + 4, so the first word becomes 0x101,
    // while live user data would give 0x100.
    captured[0] = static_cast<u32>(Table + 16);
    captured[1] = static_cast<u32>((Table + 16) >> 32);
    Place(Table + 32, BufferWords(Block + 4, 0, 36));
    Shader::Info::ud_snapshots[0] = {&hull, captured.data(), 16, captured.data(), 16, 0};
    Shader::Info::num_ud_snapshots = 1;
    ASSERT_TRUE(hull.ReadTessConstantBuffer(block));
    EXPECT_EQ(block.words[0], 0x101u);
}

TEST_F(TessConstantsTest, UnreadableConstantsAreRefused) {
    Shader::TessConstantBlock block;
    ZyrnTest::StderrCapture capture;
    EXPECT_FALSE(hull.ReadTessConstantBuffer(block)) << "no offset";
    // A V# takes four words, so one at word 14 would need words 14 to 17 of only 16.
    hull.tess_consts_dword_offset = 14;
    EXPECT_FALSE(hull.ReadTessConstantBuffer(block)) << "V# past the user data";
    hull.tess_consts_dword_offset = 0;
    // Just 16 bytes remain before the end of the mapping, while the constants need 36.
    const auto unmapped = BufferWords(GuestArea + GuestAreaBytes - 16, 0, 36);
    std::copy(unmapped.begin(), unmapped.end(), user_data.begin());
    EXPECT_FALSE(hull.ReadTessConstantBuffer(block)) << "block runs past mapped memory";
    // The pointer takes two words, and the second would be word 16, one past the end.
    hull.tess_consts_ptr_base = 15;
    EXPECT_FALSE(hull.ReadTessConstantBuffer(block)) << "pointer past the user data";
    // A table pointer whose V# runs past mapped memory: refused before the
    // V# is read.
    const u64 table = GuestArea + GuestAreaBytes - 8;
    user_data[0] = static_cast<u32>(table);
    user_data[1] = static_cast<u32>(table >> 32);
    hull.tess_consts_ptr_base = 0;
    EXPECT_FALSE(hull.ReadTessConstantBuffer(block)) << "pointer to an unmapped V#";
    EXPECT_NE(capture.Text().find(fmt::format("V# at {:#x} is not mapped", table)),
              std::string::npos);
}

TEST_F(TessConstantsTest, LocalStageTakesItsStrideFromTheHullConstants) {
    const auto sharp = BufferWords(Block, 0, 36);
    std::copy(sharp.begin(), sharp.end(), user_data.begin());
    hull.tess_consts_dword_offset = 0;
    // The local stage has no constants of its own: the build reaches them through the hull's Info
    // in the selection, which must be set before a local build.
    selection.infos[static_cast<u32>(SwStage::TessellationControl)] = &hull;
    const Shader::RuntimeInfo* ls = Build(HwStage::Local, SwStage::Vertex);
    ASSERT_NE(ls, nullptr);
    // The stride is the first word of the block.
    EXPECT_EQ(ls->ls_info.ls_stride, 0x100u);

    // A hull that has no constant buffer leaves the stride unknown, so the local stage is refused
    // with null instead of getting a stride of 0.
    hull.tess_consts_dword_offset = -1;
    ZyrnTest::StderrCapture capture;
    EXPECT_EQ(Build(HwStage::Local, SwStage::Vertex), nullptr);
    EXPECT_NE(capture.Text().find("Assertion Failed!"), std::string::npos);
}

} // namespace vk_runtime_info_test

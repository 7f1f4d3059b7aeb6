// Every stage's prologue, run by the evaluator over system values that
// differ per lane: each input register must hold what the hardware would
// have put there, and registers the stage does not receive stay unwritten.
#include <bit>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/stderr_capture.h"
#include "translator_fixture.h"

namespace ZyrnTest {
namespace prologue_test {

using Shader::HwStage;
using Shader::SwStage;
using A = Shader::IR::Attribute;

u32 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}

// System values with a distinct value per lane and attribute.
WaveInput SystemValues() {
    WaveInput input;
    // Values start 0x100 apart and rise by 3 per lane. Over 64 lanes that is at most 189, below
    // 0x100, so no two of these inputs share a value and a mixed-up attribute, component or lane
    // is noticed.
    u32 seed = 0x100;
    const auto add = [&](A attribute, u32 component) {
        input.system_values[{attribute, component}] = LaneSequence(seed, 3);
        seed += 0x100;
    };
    for (const A attribute :
         {A::BaryCoordSmoothSample, A::BaryCoordSmooth, A::BaryCoordSmoothCentroid,
          A::BaryCoordPullModel, A::BaryCoordNoPerspSample, A::BaryCoordNoPersp,
          A::BaryCoordNoPerspCentroid, A::LocalInvocationId, A::WorkgroupId}) {
        for (u32 component = 0; component < 3; ++component) {
            add(attribute, component);
        }
    }
    for (const A attribute :
         {A::PrimitiveId, A::PackedHullInvocationInfo, A::OffChipLdsBase, A::TessFactorsBufferBase,
          A::TessellationEvaluationPointU, A::TessellationEvaluationPointV, A::PackedAncillary,
          A::SampleMask, A::VertexId, A::BaseVertex, A::BaseInstance}) {
        add(attribute, 0);
    }
    // FragCoord holds float bits, since the prologue does arithmetic on w. The w component starts
    // at 4.0 and its bit pattern rises per lane, so it is never zero and 1/w is finite.
    for (u32 component = 0; component < 4; ++component) {
        input.system_values[{A::FragCoord, component}] =
            LaneSequence(Bits(1.0f + static_cast<f32>(component)), 0x10000);
    }
    // Steps of 5 are not multiples of the step rate 4 used below, so the division has to truncate:
    // lane 1 holds 5 and 5 / 4 gives 1.
    input.system_values[{A::InstanceId, 0}] = LaneSequence(0, 5);
    LaneWords alternate{};
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        alternate[lane] = lane % 2;
    }
    input.system_values[{A::IsFrontFace, 0}] = alternate;
    LaneWords helper{};
    // A single helper lane is enough to show that the sample mask is cleared for that lane alone.
    helper[3] = 1;
    input.system_values[{A::IsHelperInvocation, 0}] = helper;
    // Eight words cover the small user-data counts of most tests; a test that asks for more has to
    // enlarge this vector itself.
    input.user_data = {11, 22, 33, 44, 55, 66, 77, 88};
    return input;
}

// What a lane of an input holds.
u32 Value(const WaveInput& input, A attribute, u32 component, u32 lane) {
    // `at` throws for a pair that SystemValues did not fill in, so a mistyped attribute cannot
    // quietly compare as zero.
    return input.system_values.at({attribute, component})[lane];
}

// A test calls Describe, adjusts `runtime_info`, `profile` or `fetch_data`, then calls Run and
// checks the returned wave. These settings persist between runs of one test, so a later run must
// reset what it does not want.
class GcnPrologue : public ::testing::Test {
protected:
    // The stages are stored in both `info` and `runtime_info`, which have to agree. The other
    // fields are left alone, so stage-specific settings survive a second Describe.
    void Describe(SwStage sw_stage, HwStage hw_stage, u32 user_data_count) {
        info.sw_stage = sw_stage;
        info.hw_stage = hw_stage;
        runtime_info.sw_stage = sw_stage;
        runtime_info.hw_stage = hw_stage;
        runtime_info.user_sgpr_count = user_data_count;
    }

    // Emits the prologue into a fresh empty program and runs it.
    WaveEvaluator Run() {
        // Replacing the harness discards the previous program. `h` stays alive after Run so that
        // tests can look at the block and translator of the latest run, and only that one.
        h = std::make_unique<TranslatorHarness>();
        h->info = info;
        h->runtime_info = runtime_info;
        h->profile = profile;
        Shader::Gcn::Translator& t = h->MakeTranslator();
        // The fetch data has to be in place before EmitPrologue, which uses it to decide whether
        // base vertex and base instance are subtracted.
        t.fetch_data = fetch_data;
        t.EmitPrologue(h->block);
        return h->Run(input);
    }

    // The text is empty when the prologue is emitted and run without an error, which lets a test
    // also assert that a setting is accepted.
    std::string ErrorText() {
        StderrCapture capture;
        return TRANSLATION_ERROR_TEXT(Run());
    }

    // Expects `reg` of every lane to be `expected(lane)`, nullopt for unwritten.
    template <typename Expected>
    void ExpectVgpr(const WaveEvaluator& wave, u32 reg, Expected expected) {
        // The comparison is between optionals, so an unwritten register and one written with 0 are
        // different results: Is(std::nullopt) against Is(0).
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            EXPECT_EQ(wave.Lanes()[lane].vgpr[reg], std::optional<u32>{expected(lane)})
                << "v" << reg << " lane " << lane;
        }
    }
    template <typename Expected>
    void ExpectSgpr(const WaveEvaluator& wave, u32 reg, Expected expected) {
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            EXPECT_EQ(wave.Lanes()[lane].sgpr[reg], std::optional<u32>{expected(lane)})
                << "s" << reg << " lane " << lane;
        }
    }
    // The returned function reads `input` when it is called, not when it is made, so it follows
    // later changes to the fixture's input.
    auto Of(A attribute, u32 component = 0) {
        return [this, attribute, component](u32 lane) {
            return Value(input, attribute, component, lane);
        };
    }
    static auto Is(std::optional<u32> value) {
        return [value](u32) { return value; };
    }

    Shader::Info info = ComputeInfo();
    Shader::RuntimeInfo runtime_info = ComputeRuntimeInfo(0);
    Shader::Profile profile{};
    std::unique_ptr<TranslatorHarness> h; // the latest run's program
    WaveInput input = SystemValues();
    // Empty means that no fetch shader is present, in which case indirect draws get their base
    // subtracted.
    std::optional<Shader::Gcn::FetchShaderData> fetch_data;
};

TEST_F(GcnPrologue, CopiesUserDataAndTurnsEveryLaneOn) {
    Describe(SwStage::Compute, HwStage::Compute, 3);
    const WaveEvaluator wave = Run();
    for (u32 reg = 0; reg < 3; ++reg) {
        ExpectSgpr(wave, reg, Is(input.user_data[reg]));
    }
    // The input has a fourth word, 44, but only three were asked for, so s3 must stay unwritten.
    ExpectSgpr(wave, 3, Is(std::nullopt));
    for (const LaneState& lane : wave.Lanes()) {
        EXPECT_EQ(lane.exec, true);
    }
    EXPECT_EQ(h->block->begin()->GetOpcode(), Shader::IR::Opcode::Prologue);
}

// The body is emitted first and the prologue afterwards. s9 can receive user word 0 only if the
// prologue is inserted at the front of the block; appended, it would fill s0 after the copy.
TEST_F(GcnPrologue, PutsThePrologueBeforeTranslatedCode) {
    TranslatorHarness program;
    program.runtime_info.user_sgpr_count = 1;
    Shader::Gcn::Translator& t = program.MakeTranslator();
    t.ir.SetScalarReg(Shader::Gcn::ScalarRegister(9),
                      t.ir.GetScalarReg(Shader::Gcn::ScalarRegister(0)));
    t.EmitPrologue(program.block);
    const WaveEvaluator wave = program.Run(input);
    ExpectSgpr(wave, 9, Is(input.user_data[0]));
}

TEST_F(GcnPrologue, ComputeGetsThreadIdsAndTheEnabledGroupIds) {
    Describe(SwStage::Compute, HwStage::Compute, 3);
    // Disabled group ids take no register. After three user words x goes to s3, and z follows
    // directly in s4 because y is off.
    runtime_info.cs_info.tgid_enable = {true, false, true};
    const WaveEvaluator wave = Run();
    for (u32 component = 0; component < 3; ++component) {
        ExpectVgpr(wave, component, Of(A::LocalInvocationId, component));
    }
    ExpectSgpr(wave, 3, Of(A::WorkgroupId, 0));
    ExpectSgpr(wave, 4, Of(A::WorkgroupId, 2));
    ExpectSgpr(wave, 5, Is(std::nullopt));
}

TEST_F(GcnPrologue, FragmentBarycentricsNeedAHostSource) {
    Describe(SwStage::Fragment, HwStage::Fragment, 0);
    // Bits 1 and 5 take two registers each, so x from bit 8 lands in v4. Without host support v0
    // to v3 are still reserved but not written; otherwise x would move.
    runtime_info.fs_info.input_address = 0x122; // smooth, no-perspective, x
    runtime_info.fs_info.input_enable = 0x100;
    {
        const WaveEvaluator wave = Run();
        for (u32 reg = 0; reg < 4; ++reg) {
            ExpectVgpr(wave, reg, Is(std::nullopt));
        }
        ExpectVgpr(wave, 4, Of(A::FragCoord, 0));
    }
    profile.supports_fragment_shader_barycentric = true;
    const WaveEvaluator wave = Run();
    ExpectVgpr(wave, 0, Of(A::BaryCoordSmooth, 0));
    ExpectVgpr(wave, 1, Of(A::BaryCoordSmooth, 1));
    ExpectVgpr(wave, 2, Of(A::BaryCoordNoPersp, 0));
    ExpectVgpr(wave, 3, Of(A::BaryCoordNoPersp, 1));
    ExpectVgpr(wave, 4, Of(A::FragCoord, 0));
    // The translator's table names the same registers.
    const Shader::Gcn::Translator& t = *h->translator;
    EXPECT_EQ(t.input_vgpr_interp[1], A::BaryCoordSmooth);
    EXPECT_EQ(t.input_vgpr_interp[2], A::BaryCoordNoPersp);
    // A register that carries no barycentric has RenderTarget0 in this table, as v4 does here for
    // the x coordinate.
    EXPECT_EQ(t.input_vgpr_interp[4], A::RenderTarget0);
}

TEST_F(GcnPrologue, FragmentInputsTakeRegistersInBitOrder) {
    Describe(SwStage::Fragment, HwStage::Fragment, 0);
    // This capability alone is enough for the barycentric inputs; the one used in the previous
    // test stays off.
    profile.supports_amd_shader_explicit_vertex_parameter = true;
    // Bit 3, the pull model, takes three registers and bit 4 takes two, so the second input starts
    // at v3.
    runtime_info.fs_info.input_address = 0x18; // pull model, no-perspective sample
    {
        const WaveEvaluator wave = Run();
        for (u32 component = 0; component < 3; ++component) {
            ExpectVgpr(wave, component, Of(A::BaryCoordPullModel, component));
        }
        ExpectVgpr(wave, 3, Of(A::BaryCoordNoPerspSample, 0));
        ExpectVgpr(wave, 4, Of(A::BaryCoordNoPerspSample, 1));
        EXPECT_EQ(h->translator->input_vgpr_interp[2], A::BaryCoordPullModel);
        EXPECT_EQ(h->translator->input_vgpr_interp[4], A::BaryCoordNoPerspSample);
    }
    // Bit 7 reserves one register that stays unwritten; bit 15 reserves none.
    runtime_info.fs_info.input_address = 0xA080;
    // All enable bits are set, yet only bits in the address mask claim registers. Bit 7 takes v0
    // and bit 13, the ancillary word, takes v1.
    runtime_info.fs_info.input_enable = 0xFFFF;
    const WaveEvaluator wave = Run();
    ExpectVgpr(wave, 0, Is(std::nullopt));
    ExpectVgpr(wave, 1, Of(A::PackedAncillary));
    ExpectVgpr(wave, 2, Is(std::nullopt));
}

TEST_F(GcnPrologue, FragmentSystemValuesOrZeroWhenNotEnabled) {
    Describe(SwStage::Fragment, HwStage::Fragment, 0);
    runtime_info.fs_info.input_address = 0x7F00;
    runtime_info.fs_info.input_enable = 0x7F00;
    runtime_info.fs_info.num_samples = 4;
    {
        const WaveEvaluator wave = Run();
        for (u32 component = 0; component < 3; ++component) {
            ExpectVgpr(wave, component, Of(A::FragCoord, component));
        }
        // The guest receives the reciprocal of the host's w: lane 0 has 4.0 and must read 0.25.
        ExpectVgpr(wave, 3, [&](u32 lane) {
            return Bits(1.0f / std::bit_cast<f32>(Value(input, A::FragCoord, 3, lane)));
        });
        // By default the facing is a float, 1.0 for front and -1.0 for back; odd lanes are the
        // front-facing ones.
        ExpectVgpr(wave, 4, [](u32 lane) { return Bits(lane % 2 ? 1.0f : -1.0f); });
        ExpectVgpr(wave, 5, Of(A::PackedAncillary));
        // The mask is cut to the sample count, so four samples keep the low four bits. The helper
        // lane 3 gets 0.
        ExpectVgpr(wave, 6, [&](u32 lane) {
            return lane == 3 ? 0 : Value(input, A::SampleMask, 0, lane) & 0xF;
        });
    }
    runtime_info.fs_info.front_face_all_bits = true;
    runtime_info.fs_info.num_samples = 1;
    {
        const WaveEvaluator wave = Run();
        ExpectVgpr(wave, 4, [](u32 lane) { return lane % 2; });
        // With one sample the register is 1 whatever the host mask says. Lane 0's mask word has
        // its lowest bit clear and still must give 1.
        ExpectVgpr(wave, 6, [](u32 lane) { return lane == 3 ? 0u : 1u; });
    }
    // The address mask is unchanged, so the registers are still assigned but hold zero. The w
    // register becomes 0.0 and no reciprocal is taken of it.
    runtime_info.fs_info.input_enable = 0;
    const WaveEvaluator wave = Run();
    for (u32 reg = 0; reg < 4; ++reg) {
        ExpectVgpr(wave, reg, Is(Bits(0.0f)));
    }
    for (u32 reg = 4; reg < 7; ++reg) {
        ExpectVgpr(wave, reg, Is(0));
    }
}

// On another hardware stage the barycentric bit does not even reserve registers, so x moves down
// to v0 instead of v2.
TEST_F(GcnPrologue, FragmentBarycentricsOnlyOnTheFragmentHardwareStage) {
    Describe(SwStage::Fragment, HwStage::Vertex, 0);
    profile.supports_fragment_shader_barycentric = true;
    runtime_info.fs_info.input_address = 0x102;
    runtime_info.fs_info.input_enable = 0x100;
    const WaveEvaluator wave = Run();
    ExpectVgpr(wave, 0, Of(A::FragCoord, 0));
    ExpectVgpr(wave, 1, Is(std::nullopt));
}

TEST_F(GcnPrologue, HullGetsPrimitiveAndInvocationAndRingBases) {
    Describe(SwStage::TessellationControl, HwStage::Hull, 2);
    {
        const WaveEvaluator wave = Run();
        ExpectVgpr(wave, 0, Of(A::PrimitiveId));
        ExpectVgpr(wave, 1, Of(A::PackedHullInvocationInfo));
        ExpectSgpr(wave, 2, Of(A::TessFactorsBufferBase));
        ExpectSgpr(wave, 3, Is(std::nullopt));
    }
    // The off-chip base is placed right after the user data and pushes the tessellation factor
    // base from s2 to s3.
    runtime_info.hs_info.offchip_lds = true;
    const WaveEvaluator wave = Run();
    ExpectSgpr(wave, 2, Of(A::OffChipLdsBase));
    ExpectSgpr(wave, 3, Of(A::TessFactorsBufferBase));
}

TEST_F(GcnPrologue, DomainGetsTheTessellationCoordinates) {
    Describe(SwStage::TessellationEval, HwStage::Vertex, 0);
    const WaveEvaluator wave = Run();
    ExpectVgpr(wave, 0, Of(A::TessellationEvaluationPointU));
    ExpectVgpr(wave, 1, Of(A::TessellationEvaluationPointV));
    // v2 is written with zero, not left unwritten, and the primitive id follows in v3.
    ExpectVgpr(wave, 2, Is(0));
    ExpectVgpr(wave, 3, Of(A::PrimitiveId));
}

TEST_F(GcnPrologue, VertexIndexIncludesTheBaseUnlessAnIndirectDrawPassesIt) {
    Describe(SwStage::Vertex, HwStage::Vertex, 4);
    {
        const WaveEvaluator wave = Run();
        ExpectVgpr(wave, 0, Of(A::VertexId));
        ExpectVgpr(wave, 1, Is(std::nullopt));
    }
    // The low 16 bits locate the base vertex: 0x4E less the vertex stage's first location 0x4C
    // gives SGPR 2.
    runtime_info.vs_sw_info.indirect_user_data_locations = 0x4E; // SGPR 2
    {
        const WaveEvaluator wave = Run();
        ExpectSgpr(wave, 2, Of(A::BaseVertex));
        // The host index already contains the base, so it is subtracted here. The subtraction
        // wraps: these inputs differ by 0x100 in every lane and give 0xFFFFFF00.
        ExpectVgpr(wave, 0, [&](u32 lane) {
            return Value(input, A::VertexId, 0, lane) - Value(input, A::BaseVertex, 0, lane);
        });
    }
    // A fetch shader that adds the same register gets the host index as is.
    fetch_data.emplace();
    fetch_data->vertex_base_sgpr = 2;
    {
        const WaveEvaluator wave = Run();
        ExpectVgpr(wave, 0, Of(A::VertexId));
    }
    // The indirect draw still puts the base in SGPR 2, so a fetch shader that adds SGPR 3
    // contradicts it and must be rejected.
    fetch_data->vertex_base_sgpr = 3;
    EXPECT_EQ(ErrorText(),
              "Assertion Failed!\nFetch shader in indirect draw uses wrong base vertex");
}

TEST_F(GcnPrologue, VertexInstanceInputsFollowTheStepRates) {
    Describe(SwStage::Vertex, HwStage::Vertex, 4);
    runtime_info.vgpr_comp_count = 3;
    runtime_info.vs_sw_info.step_rate_0 = 4;
    const auto instance = Of(A::InstanceId);
    {
        const WaveEvaluator wave = Run();
        // v1 counts in units of the step rate, so instances 0 to 3 share index 0 and instance 5
        // gets 1. v3 carries the undivided instance.
        ExpectVgpr(wave, 1, [&](u32 lane) { return instance(lane) / 4; });
        ExpectVgpr(wave, 2, Is(0));
        ExpectVgpr(wave, 3, instance);
    }
    // The upper 16 bits locate the base instance. The lower half is zero, so no base vertex is
    // passed and v0 keeps the host index.
    runtime_info.vs_sw_info.indirect_user_data_locations = 0x4F << 16; // SGPR 3
    {
        const WaveEvaluator wave = Run();
        ExpectSgpr(wave, 3, Of(A::BaseInstance));
        ExpectVgpr(wave, 3, [&](u32 lane) {
            return instance(lane) - Value(input, A::BaseInstance, 0, lane);
        });
        ExpectVgpr(wave, 0, Of(A::VertexId));
    }
    fetch_data.emplace();
    fetch_data->instance_base_sgpr = 3;
    {
        const WaveEvaluator wave = Run();
        ExpectVgpr(wave, 3, instance);
    }
    fetch_data->instance_base_sgpr = 1;
    EXPECT_EQ(ErrorText(),
              "Assertion Failed!\nFetch shader in indirect draw uses wrong base instance");
    // One input VGPR after V0: V1 only.
    runtime_info.vgpr_comp_count = 1;
    // The mismatched fetch data has to go first, or the next run would stop at the same assertion.
    fetch_data.reset();
    const WaveEvaluator wave = Run();
    ExpectVgpr(wave, 1, [&](u32 lane) { return instance(lane) / 4; });
    ExpectVgpr(wave, 2, Is(std::nullopt));
    ExpectVgpr(wave, 3, Is(std::nullopt));
}

TEST_F(GcnPrologue, LocalStageHasNoStepRateInputs) {
    Describe(SwStage::Vertex, HwStage::Local, 2);
    runtime_info.vgpr_comp_count = 3;
    runtime_info.vs_sw_info.step_rate_0 = 4;
    // Locations on the local stage start at 0x14C, so 0x14D is SGPR 1.
    runtime_info.vs_sw_info.indirect_user_data_locations = 0x14D; // SGPR 1 on the local stage
    const WaveEvaluator wave = Run();
    ExpectSgpr(wave, 1, Of(A::BaseVertex));
    ExpectVgpr(wave, 1, Is(0));
    ExpectVgpr(wave, 2, Is(std::nullopt));
    ExpectVgpr(wave, 3, Of(A::InstanceId));
}

TEST_F(GcnPrologue, IndirectRegistersOutsideTheUserDataFailTheShader) {
    Describe(SwStage::Vertex, HwStage::Vertex, 4);
    // 0x5C is 16 above the first location 0x4C, one past the last valid index, and is tried in
    // both halves. 0x10 lies below the range, and 0x14C is valid only on the local stage.
    for (const u32 locations : {0x5Cu, 0x5Cu << 16, 0x10u, 0x14Cu}) {
        runtime_info.vs_sw_info.indirect_user_data_locations = locations;
        EXPECT_EQ(ErrorText(), "Assertion Failed!\nOut of bounds indirect SGPR copy")
            << std::hex << locations;
    }
    Describe(SwStage::Vertex, HwStage::Export, 4);
    // The export stage starts at 0xCC, so 0xDB gives index 15, the last one allowed. It passes
    // with four user-data words because the limit is 16 registers, not the user-data count.
    runtime_info.vs_sw_info.indirect_user_data_locations = 0xDB; // SGPR 15 on the export stage
    EXPECT_EQ(ErrorText(), "");
}

TEST_F(GcnPrologue, GeometryGetsItsPrimitivesVertexNumbers) {
    Describe(SwStage::Geometry, HwStage::Geometry, 0);
    struct Case {
        u32 primitive;
        // Vertex numbers skip v2, which holds the primitive id: with three vertices they are in
        // v0, v1 and v3. Entry 2 stays in the list to keep index and register equal, but is never
        // compared.
        std::vector<std::optional<u32>> constants; // V0..V6, V2 apart
    };
    const std::optional<u32> none;
    for (const Case& c : std::vector<Case>{
             {1, {0, none, none, none, none, none, none}},
             {3, {0, 1, none, none, none, none, none}},
             {4, {0, 1, none, 2, none, none, none}},
             {17, {0, 1, none, 2, none, none, none}},
             {11, {0, 1, none, 2, 3, none, none}},
             {12, {0, 1, none, 2, 3, 4, 5}},
         }) {
        SCOPED_TRACE(fmt::format("primitive {}", c.primitive));
        runtime_info.gs_info.input_primitive = c.primitive;
        const WaveEvaluator wave = Run();
        for (u32 reg = 0; reg < 7; ++reg) {
            if (reg == 2) {
                ExpectVgpr(wave, 2, Of(A::PrimitiveId));
            } else {
                ExpectVgpr(wave, reg, Is(c.constants[reg]));
            }
        }
    }
}

TEST_F(GcnPrologue, RegisterRangesAndUnknownStagesFailTheShader) {
    Describe(static_cast<SwStage>(9), HwStage::Compute, 0);
    EXPECT_EQ(ErrorText(), "Unreachable code!\nUnknown shader stage");
    // 105 words would fill s0 to s104, one register beyond the last, s103.
    Describe(SwStage::Compute, HwStage::Compute, 105);
    input.user_data.assign(105, 1);
    EXPECT_EQ(ErrorText(), "Unreachable code!\nOverflow on register arithmetic");
    // Group indices after 103 user-data words run past S103.
    Describe(SwStage::Compute, HwStage::Compute, 103);
    // The first id still fits in s103 and the second needs s104, so it takes two enabled ids to
    // reach the overflow.
    runtime_info.cs_info.tgid_enable = {true, true, false};
    EXPECT_EQ(ErrorText(), "Unreachable code!\nOverflow on register arithmetic");
}

} // namespace prologue_test
} // namespace ZyrnTest

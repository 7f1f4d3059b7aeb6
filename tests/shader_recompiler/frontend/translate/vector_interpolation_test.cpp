// Fragment input interpolation under the three host profiles: the rasterizer
// interpolates (qualifiers recorded), per-vertex reads, and interpolation in
// the shader. Expected values come from the CPU: P0 + I(P1 - P0) + J(P2 - P0)
// over given vertex values.
#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "translator_fixture.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using Shader::Qualifier;

// A VINTRP word; the asserts below hold it to what llvm-mc-14 (bonaire)
// writes for the same instruction.
constexpr u32 Vintrp(u32 op, u32 vdst, u32 vsrc, u32 attr, u32 chan) {
    // Fields from the low bit up: VSRC 0-7, channel 8-9, attribute 10-15, opcode 16-17, VDST
    // 18-25. Nothing is masked, so an oversized operand would spill into the field above it. With
    // vdst 2, op 1, vsrc 1 and attribute 32 this ORs 0x80000, 0x10000, 0x8000 and 1 into
    // 0xC8098001.
    return 0xC8000000 | vdst << 18 | op << 16 | attr << 10 | chan << 8 | vsrc;
}
constexpr u32 P1 = 0, P2 = 1, Mov = 2;
// For V_INTERP_MOV_F32 the VSRC field carries one of these selectors instead of a VGPR number.
// Value 3 is left over, and the refusal test uses it as the invalid selector.
constexpr u32 SelP10 = 0, SelP20 = 1, SelP0 = 2;
static_assert(Vintrp(P1, 2, 0, 0, 0) == 0xC8080000);  // v_interp_p1_f32 v2, v0, attr0.x
static_assert(Vintrp(P2, 2, 1, 3, 3) == 0xC8090F01);  // v_interp_p2_f32 v2, v1, attr3.w
static_assert(Vintrp(Mov, 3, SelP20, 1, 1) == 0xC80E0501); // v_interp_mov_f32 v3, p20, attr1.y
static_assert(Vintrp(P2, 2, 1, 32, 0) == 0xC8098001); // v_interp_p2_f32 v2, v1, attr32.x

// Bits of the input address flags.
constexpr u32 PerspCenter = 1u << 1;

// Test messages print the value as an integer, so the order here is what a reader needs to decode
// "host 3" as Manual. Barycentric and Manual differ in one profile flag, yet only Manual moves the
// P1/P2 pair into the shader.
enum class Host { Rasterizer, ExplicitVertex, Barycentric, Manual };

// Manual must set the general barycentric flag as well as the NVIDIA one; the second flag alone is
// what tells it from Barycentric. Rasterizer leaves all three false, and the braces zero whatever
// else the profile holds.
Shader::Profile ProfileOf(Host host) {
    Shader::Profile profile{};
    profile.supports_amd_shader_explicit_vertex_parameter = host == Host::ExplicitVertex;
    profile.supports_fragment_shader_barycentric = host == Host::Barycentric || host == Host::Manual;
    profile.supports_nvidia_barycentrics = host == Host::Manual;
    return profile;
}

// Exact binary fractions, so the CPU's float arithmetic is the oracle.
float VertexValue(u32 param, u32 chan, u32 vertex, u32 lane) {
    // For parameter 3, channel 3 the base is 1 + 3 + 0.75 = 4.75, giving vertices 4.75, 14.75 and
    // -2.25 in lane 0. The lane term is added to all three alike, so P1 - P0 = 10 and P2 - P0 = -7
    // hold in any lane.
    const float base = 1.0f + static_cast<float>(param) + 0.25f * static_cast<float>(chan);
    const float by_vertex[] = {base, base * 3.0f + 0.5f, base - 7.0f};
    // There is no range check, so vertex must be 0, 1 or 2.
    return by_vertex[vertex] + static_cast<float>(lane) * 0.125f;
}
float BaryI(u32 lane) {
    return static_cast<float>(lane) / 64.0f;
}
float BaryJ(u32 lane) {
    // The subtraction is unsigned, so a lane above 63 would wrap to a huge value. Lane 0 gives
    // 63/128 and lane 63 gives 0.
    return static_cast<float>(63 - lane) / 128.0f;
}

// One case per object: alter inputs first, then Translate, then Run or read the qualifiers.
// Translate builds its translator at the time of the call, so the settings have to be in place by
// then.
struct InterpHarness {
    InterpHarness(Host host, u32 input_address) {
        h.info = FragmentInfo();
        h.runtime_info = FragmentRuntimeInfo(0);
        // These two fields are set after the whole runtime_info has been assigned, as that
        // assignment would overwrite them.
        h.runtime_info.fs_info.input_address = input_address;
        // Parameters 0 to 3 are declared, which makes 4 the first index the translator has to
        // refuse.
        h.runtime_info.fs_info.num_interp = 4; // the parameters Run supplies
        h.profile = ProfileOf(host);
    }

    // Hands out a reference so that a test can change flat, use_default or default_value in place
    // before Translate.
    Shader::PsInput& Input(u32 param) {
        return h.runtime_info.fs_info.inputs[param];
    }

    // The translation error's text, empty when there is none.
    std::string Translate(const std::vector<u32>& words) {
        // Declared ahead of the return so that it stays alive until the translation inside the
        // macro has finished.
        StderrCapture capture;
        return TRANSLATION_ERROR_TEXT(
            h.MakeTranslator().Translate(h.block, 0, IR::Condition::True, Decode(words)));
    }

    // Runs with I in v0 and J in v1 and every parameter's vertex values.
    WaveEvaluator Run() {
        WaveInput input;
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            // VGPRs hold raw 32-bit words, hence the bit casts here and in the comparisons of
            // ExpectLanes.
            input.vgprs[0][lane] = std::bit_cast<u32>(BaryI(lane));
            input.vgprs[1][lane] = std::bit_cast<u32>(BaryJ(lane));
        }
        for (u32 param = 0; param < 4; ++param) {
            // Parameters 0 to 3 become attributes 32 to 35, so the cast depends on the parameter
            // attributes being consecutive from 32.
            const auto attribute = static_cast<IR::Attribute>(32 + param);
            for (u32 chan = 0; chan < 4; ++chan) {
                for (u32 lane = 0; lane < WaveLanes; ++lane) {
                    const auto bits = [&](u32 v) {
                        return std::bit_cast<u32>(VertexValue(param, chan, v, lane));
                    };
                    // Vertex 0 doubles as the value the host delivers for a plain attribute read.
                    // That is why the rasterizer cases expect exactly P0, even for a smooth input:
                    // seeing it proves the shader did no interpolation of its own.
                    input.system_values[{attribute, chan}][lane] = bits(0);
                    // The third key element is the vertex index. Only 1 and 2 are stored here,
                    // since vertex 0 was supplied above.
                    input.vertex_values[{attribute, chan, 1}][lane] = bits(1);
                    input.vertex_values[{attribute, chan, 2}][lane] = bits(2);
                }
            }
        }
        return h.Run(std::move(input));
    }

    // Counts the reads present in the translated block, not those executed per lane, so it is
    // meaningful only after Translate.
    int AttributeReads() const {
        int reads = 0;
        for (const IR::Opcode op : OpcodesOf(*h.block)) {
            reads += op == IR::Opcode::GetAttribute ? 1 : 0;
        }
        return reads;
    }

    Shader::ParamQualifiers Qualifiers(u32 param) const {
        return h.info.param_qualifiers[param];
    }

    TranslatorHarness h;
};

// Every lane's VGPR `reg` against `expected(lane)`, by bits.
void ExpectLanes(const WaveEvaluator& wave, u32 reg, const std::function<float(u32)>& expected,
                 const std::string& what) {
    // The ASSERT returns from this helper alone, so a lane without a value ends the comparison
    // while the calling test goes on. Comparing bits is stricter than comparing floats: 0.0 and
    // -0.0 would differ.
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        const std::optional<u32> got = wave.Lanes()[lane].vgpr[reg];
        ASSERT_TRUE(got.has_value()) << what << ": lane " << lane;
        EXPECT_EQ(*got, std::bit_cast<u32>(expected(lane))) << what << ": lane " << lane;
    }
}

TEST(GcnInterpolation, PairReadsTheHostValueOrInterpolatesInTheShader) {
    for (const Host host : {Host::Rasterizer, Host::Barycentric, Host::Manual}) {
        InterpHarness t(host, PerspCenter);
        const std::string what = fmt::format("host {}", static_cast<int>(host));
        ASSERT_EQ(t.Translate({Vintrp(P1, 2, 0, 3, 3), Vintrp(P2, 2, 1, 3, 3)}), "") << what;
        const WaveEvaluator wave = t.Run();
        if (host == Host::Manual) {
            ExpectLanes(
                wave, 2,
                [](u32 lane) {
                    const float p0 = VertexValue(3, 3, 0, lane);
                    const float partial =
                        std::fma(VertexValue(3, 3, 1, lane) - p0, BaryI(lane), p0);
                    return std::fma(VertexValue(3, 3, 2, lane) - p0, BaryJ(lane), partial);
                },
                what);
            // Interpolating in the shader needs the separate vertices, so the input is recorded as
            // per-vertex and carries no sampling qualifier, although the barycentrics are
            // perspective ones.
            EXPECT_EQ(t.Qualifiers(3).interpolation, Qualifier::PerVertex);
            EXPECT_EQ(t.Qualifiers(3).sampling, Qualifier::None);
        } else {
            // One read of the host-interpolated value, by the second instruction.
            EXPECT_EQ(t.AttributeReads(), 1) << what;
            ExpectLanes(wave, 2, [](u32 lane) { return VertexValue(3, 3, 0, lane); }, what);
            EXPECT_EQ(t.Qualifiers(3).interpolation, Qualifier::Smooth) << what;
            EXPECT_EQ(t.Qualifiers(3).sampling, Qualifier::None) << what;
        }
    }
}

// Which barycentrics VSRC holds decides the host's qualifiers: the first
// VGPR of the only input enabled, and of the second when two are.
TEST(GcnInterpolation, QualifiersFollowTheBarycentricsInVsrc) {
    struct Case {
        u32 input_address;
        u32 vsrc;
        Qualifier interpolation;
        Qualifier sampling;
    };
    // Enabled inputs take VGPRs in bit order, and bit 3 takes three where the others used ahead of
    // a second input take two. So with bits 1 and 6 the second input starts at v2, and with bits 3
    // and 5 it starts at v3. Bit 3 alone is probed through its last register, v2.
    const std::vector<Case> cases = {
        {1u << 0, 0, Qualifier::Smooth, Qualifier::Sample},
        {1u << 1, 0, Qualifier::Smooth, Qualifier::None},
        {1u << 2, 0, Qualifier::Smooth, Qualifier::Centroid},
        {1u << 3, 2, Qualifier::Smooth, Qualifier::None},
        {1u << 4, 0, Qualifier::NoPerspective, Qualifier::Sample},
        {1u << 5, 0, Qualifier::NoPerspective, Qualifier::None},
        {1u << 6, 0, Qualifier::NoPerspective, Qualifier::Centroid},
        {(1u << 1) | (1u << 6), 2, Qualifier::NoPerspective, Qualifier::Centroid},
        {(1u << 3) | (1u << 5), 3, Qualifier::NoPerspective, Qualifier::None},
    };
    for (const Case& c : cases) {
        InterpHarness t(Host::Rasterizer, c.input_address);
        const std::string what = fmt::format("input address {:#x}, v{}", c.input_address, c.vsrc);
        // A lone P2 is enough to record the qualifiers; no P1 has to come before it.
        ASSERT_EQ(t.Translate({Vintrp(P2, 4, c.vsrc, 1, 0)}), "") << what;
        EXPECT_EQ(t.Qualifiers(1).interpolation, c.interpolation) << what;
        EXPECT_EQ(t.Qualifiers(1).sampling, c.sampling) << what;
        // Parameter 0 is not read, so its qualifiers must keep their initial value.
        EXPECT_EQ(t.Qualifiers(0).interpolation, Qualifier::None) << what;
    }
}

// An input that takes a constant: V_INTERP_P1_F32 emits nothing and
// V_INTERP_P2_F32 writes the selector's component, whatever the host does.
TEST(GcnInterpolation, DefaultInputWritesItsConstant) {
    // Rows are indexed by the selector and columns by the component: selector 1 gives 0, 0, 0, 1,
    // and selector 2 gives 1, 1, 1, 0.
    const float defaults[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 0}, {1, 1, 1, 1}};
    for (const Host host : {Host::Rasterizer, Host::Manual}) {
        for (u32 selector = 0; selector < 4; ++selector) {
            for (u32 chan = 0; chan < 4; ++chan) {
                InterpHarness t(host, PerspCenter);
                t.Input(2).use_default = true;
                t.Input(2).default_value = static_cast<u8>(selector);
                const std::string what = fmt::format("host {}, selector {}, component {}",
                                                     static_cast<int>(host), selector, chan);
                ASSERT_EQ(t.Translate({Vintrp(P1, 2, 0, 2, chan), Vintrp(P2, 2, 1, 2, chan)}),
                          "")
                    << what;
                // The constant replaces the input entirely, so not even the host-interpolated
                // value may be read.
                EXPECT_EQ(t.AttributeReads(), 0) << what;
                ExpectLanes(t.Run(), 2, [&](u32) { return defaults[selector][chan]; }, what);
            }
        }
    }
}

TEST(GcnInterpolation, MoveReadsAVertexOrTheFlatValue) {
    struct Case {
        const char* what;
        Host host;
        bool flat;
        bool use_default;
        u32 selector;
        Qualifier interpolation;
        // The value from the vertex values P0, P1, P2.
        float (*expected)(float, float, float);
    };
    const auto p0 = [](float a, float, float) { return a; };
    const auto p2 = [](float, float, float c) { return c; };
    const auto p10 = [](float a, float b, float) { return b - a; };
    const auto p20 = [](float a, float, float c) { return c - a; };
    // For parameter 1, channel 1 the lane 0 vertices are 2.25, 7.25 and -4.75, so P10 is 5 and P20
    // is -7. The rasterizer has one flat value to offer, hence P20 there still yields P0. With
    // use_default set, P20 yields the plain P2, with no P0 subtracted.
    const std::vector<Case> cases = {
        {"flat P0 on the rasterizer", Host::Rasterizer, true, false, SelP0, Qualifier::Flat, p0},
        {"flat P0 per vertex", Host::Barycentric, true, false, SelP0, Qualifier::PerVertex, p0},
        {"flat P20 on the rasterizer", Host::Rasterizer, true, false, SelP20, Qualifier::Flat,
         p0},
        {"flat P20 per vertex", Host::ExplicitVertex, true, false, SelP20, Qualifier::PerVertex,
         p20},
        {"flat default P20", Host::ExplicitVertex, true, true, SelP20, Qualifier::PerVertex, p2},
        {"flat P10 per vertex", Host::Barycentric, true, false, SelP10, Qualifier::PerVertex,
         p10},
        {"interpolated P0 on the rasterizer", Host::Rasterizer, false, false, SelP0,
         Qualifier::Flat, p0},
        {"interpolated P10 per vertex", Host::Barycentric, false, false, SelP10,
         Qualifier::PerVertex, p10},
        {"interpolated P20 per vertex", Host::ExplicitVertex, false, false, SelP20,
         Qualifier::PerVertex, p20},
    };
    for (const Case& c : cases) {
        InterpHarness t(c.host, PerspCenter);
        t.Input(1).flat = c.flat;
        t.Input(1).use_default = c.use_default;
        ASSERT_EQ(t.Translate({Vintrp(Mov, 3, c.selector, 1, 1)}), "") << c.what;
        // The move records Flat or PerVertex according to the host, even where the input itself is
        // not marked flat.
        EXPECT_EQ(t.Qualifiers(1).interpolation, c.interpolation) << c.what;
        EXPECT_EQ(t.Qualifiers(1).sampling, Qualifier::None) << c.what;
        ExpectLanes(
            t.Run(), 3,
            [&](u32 lane) {
                return c.expected(VertexValue(1, 1, 0, lane), VertexValue(1, 1, 1, lane),
                                  VertexValue(1, 1, 2, lane));
            },
            c.what);
    }
}

// The guest codes without a translation fail the shader, not the process.
TEST(GcnInterpolation, RefusesWhatItCannotTranslate) {
    struct Case {
        const char* what;
        Host host;
        u32 input_address;
        bool flat;
        u32 word;
        std::string error;
    };
    // PerspCenter fills v0 and v1, so v2 and v20 hold no barycentrics. Parameters 32 and 63 fail
    // earlier, and with another message, than parameter 4, which is a valid attribute but lies
    // beyond the four declared.
    const std::vector<Case> cases = {
        {"parameter 32", Host::Rasterizer, PerspCenter, false, Vintrp(P2, 2, 0, 32, 0),
         "Unreachable code!\nOverflow on register arithmetic"},
        {"parameter 63 moved", Host::Barycentric, PerspCenter, false,
         Vintrp(Mov, 2, SelP0, 63, 0), "Unreachable code!\nOverflow on register arithmetic"},
        {"parameter 4 of 4 declared", Host::Rasterizer, PerspCenter, false,
         Vintrp(P2, 2, 0, 4, 0), "Unreachable code!\nParameter 4 read, 4 declared"},
        {"parameter 4 of 4 declared, moved", Host::Barycentric, PerspCenter, false,
         Vintrp(Mov, 2, SelP0, 4, 0), "Unreachable code!\nParameter 4 read, 4 declared"},
        {"P2 of a flat input", Host::Rasterizer, PerspCenter, true, Vintrp(P2, 2, 0, 1, 0),
         "Assertion Failed!"},
        {"P2 of a VGPR without barycentrics", Host::Rasterizer, PerspCenter, false,
         Vintrp(P2, 2, 2, 1, 0), "Unreachable code!\nUnhandled barycentric attribute RenderTarget0"},
        {"P2 of a VGPR past the inputs", Host::Rasterizer, PerspCenter, false,
         Vintrp(P2, 2, 20, 1, 0), "Unreachable code!\nUnhandled barycentric attribute v20"},
        {"move selector 3", Host::Barycentric, PerspCenter, true, Vintrp(Mov, 2, 3, 1, 0),
         "Assertion Failed!\nInvalid V_INTERP_MOV_F32 selector 3"},
        {"P10 of an interpolated input without vertex values", Host::Rasterizer, PerspCenter,
         false, Vintrp(Mov, 2, SelP10, 1, 0), "Assertion Failed!"},
    };
    for (const Case& c : cases) {
        InterpHarness t(c.host, c.input_address);
        // The flag goes to parameter 1 alone, so it has an effect only in the cases whose word
        // names attribute 1.
        t.Input(1).flat = c.flat;
        EXPECT_EQ(t.Translate({c.word}), c.error) << c.what;
    }
}

} // namespace
} // namespace ZyrnTest

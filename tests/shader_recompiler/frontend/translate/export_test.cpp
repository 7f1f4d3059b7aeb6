// Exports beyond the model's programs: the render-target mask, the valid
// mask, the vertex stage's position map with its warnings and errors, and
// the export forms that fail the shader. Encodings come from llvm-mc-14
// (bonaire).
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "translator_fixture.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using Shader::Output;
using Strings = std::vector<std::string>;

// A colour-buffer export description in its stored layout, with the
// identity swizzle.
constexpr std::array<u8, 8> Record(u32 data_format, u32 number_format, u32 conversion,
                                   u32 export_format) {
    // Packs the format fields from bit 0 up: six bits of data format, four of number format, three
    // of conversion, then the export format. Record(14, 7, 0, 9) gives 0xE | 0x1C0 | 0x12000 =
    // 0x121CE. Arguments are not masked, so a value too wide for its field would spill into the
    // next one.
    const u32 fields = data_format | number_format << 6 | conversion << 10 | export_format << 13;
    // The low byte goes first, so 0x121CE is stored as CE 21 01. The third byte is needed because
    // the export format starts at bit 13 and a 9 there reaches bit 16.
    return {static_cast<u8>(fields),
            static_cast<u8>(fields >> 8),
            static_cast<u8>(fields >> 16),
            4,
            5,
            6,
            7,
            0};
}

// 32_32_32_32 float: four components, no conversion.
constexpr std::array<u8, 8> FourFloats = Record(14, 7, 0, 9);

// A fragment or vertex translator over one block; `Run` translates words.
struct ExportHarness {
    // Any stage other than Fragment sets up a vertex shader. Tests change `h.info` and
    // `h.runtime_info` after this and before Run, which makes the translator.
    explicit ExportHarness(Shader::HwStage stage) {
        if (stage == Shader::HwStage::Fragment) {
            h.info = FragmentInfo();
            h.runtime_info = FragmentRuntimeInfo(0);
        } else {
            // The stage is kept both in the info and in the runtime info, so each chained
            // assignment sets the two copies together.
            h.info.hw_stage = h.runtime_info.hw_stage = Shader::HwStage::Vertex;
            h.info.sw_stage = h.runtime_info.sw_stage = Shader::SwStage::Vertex;
        }
    }

    // The translation error's text, empty when there is none.
    std::string Run(const std::vector<u32>& words) {
        // The capture has to exist before the translation starts, or warnings printed on the way
        // would not reach `log`.
        StderrCapture capture;
        const std::string error = TRANSLATION_ERROR_TEXT(
            h.MakeTranslator().Translate(h.block, 0, IR::Condition::True, Decode(words)));
        // Replaces the text of an earlier Run, so `log` describes the latest translation alone.
        log = capture.Text();
        return error;
    }

    // Every SetAttribute, as "<attribute>.<component>=<value>".
    Strings Writes() const {
        // Walks the block in instruction order, so comparing the list checks the order of the
        // writes as well as their values. Argument 0 is the attribute, 1 the value and 2 the
        // component.
        Strings writes;
        for (const IR::Inst& inst : *h.block) {
            if (inst.GetOpcode() == IR::Opcode::SetAttribute) {
                writes.push_back(fmt::format("{}.{}={}", inst.Arg(0).GetAttribute(),
                                             inst.Arg(2).GetU32(), Describe(inst.Arg(1))));
            }
        }
        return writes;
    }

    TranslatorHarness h;
    std::string log;
};

// A target is recorded even when nothing is written to it: mrt2 has export format 0 and mrt5
// enables no component, yet both set their bits.
TEST(GcnExport, RenderTargetMaskRecordsEveryColourExport) {
    ExportHarness e(Shader::HwStage::Fragment);
    e.h.runtime_info.fs_info.color_buffers[0] = FourFloats;
    e.h.runtime_info.fs_info.color_buffers[2] = Record(14, 7, 0, 0);
    e.h.runtime_info.fs_info.color_buffers[5] = FourFloats;
    ASSERT_EQ(e.Run({
                  0xF800000F, 0x03020100, // exp mrt0 v0, v1, v2, v3
                  0xF800002F, 0x03020100, // exp mrt2 v0, v1, v2, v3 (export format 0)
                  0xF8000050, 0x00000000, // exp mrt5 off, off, off, off
              }),
              "");
    // Bits 0, 2 and 5 stand for mrt0, mrt2 and mrt5.
    EXPECT_EQ(e.h.info.render_target_mask, 0b100101);
    EXPECT_EQ(e.Writes(), (Strings{"RenderTarget0.0=v0", "RenderTarget0.1=v1", "RenderTarget0.2=v2",
                                   "RenderTarget0.3=v3"}));
}

// The valid mask is bit 12 of the first word, the difference between 0xF800000F and 0xF800100F. In
// a fragment shader it must yield a discard under the inverted exec mask ahead of everything else
// in the block.
TEST(GcnExport, ValidMaskDiscardsLanesOutsideExecBeforeTheColours) {
    // exp mrt0 v0, v1, v2, v3 vm
    const std::vector<u32> words{0xF800100F, 0x03020100};
    ExportHarness fragment(Shader::HwStage::Fragment);
    fragment.h.runtime_info.fs_info.color_buffers[0] = FourFloats;
    ASSERT_EQ(fragment.Run(words), "");
    const std::vector<IR::Opcode> opcodes = OpcodesOf(*fragment.h.block);
    // Stops the test here if the block is shorter, since the range below reads three elements
    // without a check.
    ASSERT_GE(opcodes.size(), 3u);
    EXPECT_EQ(std::vector(opcodes.begin(), opcodes.begin() + 3),
              (std::vector{IR::Opcode::GetExec, IR::Opcode::LogicalNot, IR::Opcode::DiscardCond}));

    // A vertex shader's valid mask discards nothing.
    ExportHarness vertex(Shader::HwStage::Vertex);
    ASSERT_EQ(vertex.Run({0xF80010CF, 0x03020100}), ""); // exp pos0 v0, v1, v2, v3 vm
    for (const IR::Inst& inst : *vertex.h.block) {
        EXPECT_NE(inst.GetOpcode(), IR::Opcode::DiscardCond);
    }
}

// Neither export consults the output map, which this test leaves untouched. The low four bits of
// the first word enable components: 0x255 is target 0x25 with mask 5, so param5 receives only x
// and z.
TEST(GcnExport, ParametersAndThePrimaryPositionPassThrough) {
    ExportHarness e(Shader::HwStage::Vertex);
    ASSERT_EQ(e.Run({
                  0xF80000CF, 0x03020100, // exp pos0 v0, v1, v2, v3
                  0xF8000255, 0x00020000, // exp param5 v0, off, v2, off
              }),
              "");
    EXPECT_EQ(e.Writes(), (Strings{"Position0.0=v0", "Position0.1=v1", "Position0.2=v2",
                                   "Position0.3=v3", "Param5.0=v0", "Param5.2=v2"}));
}

// Position N takes its meaning from outputs[N - 1], one entry per component, so pos1 reads entry 0
// and pos3 reads entry 2.
TEST(GcnExport, ExtraPositionsFollowTheOutputMap) {
    ExportHarness e(Shader::HwStage::Vertex);
    auto& outputs = e.h.runtime_info.vs_info.outputs;
    // The None in the second place must drop v1 with a warning instead of an error.
    outputs[0] = {Output::ClipDist3, Output::None, Output::PointSize, Output::CullDist7};
    outputs[2] = {Output::RenderTargetIndex, Output::ViewportIndex, Output::ClipDist0,
                  Output::CullDist0};
    ASSERT_EQ(e.Run({
                  0xF80000DF, 0x03020100, // exp pos1 v0, v1, v2, v3
                  0xF80000FF, 0x03020100, // exp pos3 v0, v1, v2, v3
              }),
              "");
    // The number at the end of a clip or cull kind becomes the component of the attribute:
    // ClipDist3 is written as ClipDistance.3, whichever position component carried it.
    EXPECT_EQ(e.Writes(), (Strings{"ClipDistance.3=v0", "PointSize.0=v2", "CullDistance.7=v3",
                                   "RenderTargetIndex.0=v0", "ViewportIndex.0=v1",
                                   "ClipDistance.0=v2", "CullDistance.0=v3"}));
    EXPECT_NE(e.log.find("<Warning> export.cpp"), std::string::npos) << e.log;
    EXPECT_NE(e.log.find("[Render.Recompiler]"), std::string::npos) << e.log;
    EXPECT_NE(e.log.find("The y component of Position1 isn't mapped, skipping"), std::string::npos)
        << e.log;
}

// The same export runs under two software stages while the hardware stage stays Vertex. Only
// SwStage::Vertex loses point size, target index and viewport index; the clip distance survives in
// both.
TEST(GcnExport, PrimitiveEmulationDropsSystemValuesOfTheVertexStageOnly) {
    const auto run = [](ExportHarness& e, Shader::SwStage stage) {
        // Overrides the software stage chosen by the harness constructor, so it has to come before
        // Run.
        e.h.info.sw_stage = e.h.runtime_info.sw_stage = stage;
        e.h.runtime_info.vs_sw_info.rect_or_quad_list = true;
        e.h.runtime_info.vs_info.outputs[0] = {Output::PointSize, Output::RenderTargetIndex,
                                               Output::ViewportIndex, Output::ClipDist1};
        EXPECT_EQ(e.Run({0xF80000DF, 0x03020100}), ""); // exp pos1 v0, v1, v2, v3
    };
    ExportHarness vertex(Shader::HwStage::Vertex);
    run(vertex, Shader::SwStage::Vertex);
    EXPECT_EQ(vertex.Writes(), (Strings{"ClipDistance.1=v3"}));
    EXPECT_NE(vertex.log.find("GPU [Render] <Warning> export.cpp"), std::string::npos)
        << vertex.log;
    // Each dropped kind needs its own warning, so one message for the first of them would not be
    // enough.
    for (const char* kind : {"PointSize", "RenderTargetIndex", "ViewportIndex"}) {
        EXPECT_NE(vertex.log.find(fmt::format("{} is exported in vertex shader but "
                                              "tessellation-based primitive emulation is "
                                              "active. Not implemented yet.",
                                              kind)),
                  std::string::npos)
            << vertex.log;
    }
    // The flag belongs to the vertex stage's part of the pipeline state.
    ExportHarness domain(Shader::HwStage::Vertex);
    run(domain, Shader::SwStage::TessellationEval);
    EXPECT_EQ(domain.Writes(), (Strings{"PointSize.0=v0", "RenderTargetIndex.0=v1",
                                        "ViewportIndex.0=v2", "ClipDistance.1=v3"}));
}

// All three words use the same map and enable one component each. The last enables z alone and
// must name GsCutFlag, which shows that the unsupported kinds in the disabled x and y raise
// nothing.
TEST(GcnExport, UnsupportedOutputKindsFailTheShader) {
    for (const auto& [kind, word] : std::vector<std::pair<Output, u32>>{
             {Output::EdgeFlag, 0xF80000E1},  // exp pos2 v0, off, off, off
             {Output::KillFlag, 0xF80000E2},  // exp pos2 off, v1, off, off
             {Output::GsCutFlag, 0xF80000E4}, // exp pos2 off, off, v2, off
         }) {
        ExportHarness e(Shader::HwStage::Vertex);
        // Entry 1 describes pos2, the target of all three words.
        e.h.runtime_info.vs_info.outputs[1] = {Output::EdgeFlag, Output::KillFlag,
                                               Output::GsCutFlag, Output::None};
        EXPECT_EQ(
            e.Run({word, 0x03020100}),
            fmt::format("Unreachable code!\nUnhandled output {} on attribute Position2", kind));
    }
}

// Each case is compared with the whole error text, so a form that fails for another reason does
// not pass. Bit 10 of the first word marks a compressed export, whose second word names only two
// registers here, v0 and v1.
TEST(GcnExport, UnsupportedExportFormsFailTheShader) {
    // Export format 4 is accepted by neither the record's uncompressed export nor silently
    // skipped: the mrt0 case expects it to be named in the error.
    const std::array<u8, 8> compressed_float = Record(12, 7, 0, 4);
    const std::array<u8, 8> srgb_to_linear = Record(10, 9, 7, 9);
    struct Case {
        std::vector<u32> words;
        std::array<u8, 8> record;
        // Export format for mrtz. Those cases keep FourFloats, whose format is 9, yet the
        // uncompressed one reports 0, so the number comes from here and not from the colour
        // record.
        u32 z_format;
        std::string error;
        const char* what;
    };
    for (const Case& c : std::vector<Case>{
             {{0xF800060F, 0x00000100},
              FourFloats,
              0,
              "Assertion Failed!\nCompressed exports only supported for render targets",
              "exp param0 compr"},
             {{0xF80004CF, 0x00000100},
              FourFloats,
              0,
              "Assertion Failed!\nCompressed exports only supported for render targets",
              "exp pos0 compr"},
             {{0xF800040F, 0x00000100},
              FourFloats,
              0,
              "Unreachable code!\nUnimplemented compressed export format 9",
              "exp mrt0 compr"},
             {{0xF800000F, 0x03020100},
              compressed_float,
              0,
              "Unreachable code!\nUnimplemented uncompressed export format 4",
              "exp mrt0"},
             {{0xF800008F, 0x03020100},
              FourFloats,
              0,
              "Unreachable code!\nUnimplemented uncompressed export format 0",
              "exp mrtz"},
             {{0xF800048F, 0x00000100},
              FourFloats,
              9,
              "Unreachable code!\nUnimplemented compressed export format 9",
              "exp mrtz compr"},
             {{0xF800000F, 0x03020100},
              srgb_to_linear,
              0,
              "Unreachable code!",
              "exp mrt0 to an srgb-to-linear target"},
         }) {
        // The param0 and pos0 cases run in a fragment shader too; being compressed is enough to
        // make them fail.
        ExportHarness e(Shader::HwStage::Fragment);
        e.h.runtime_info.fs_info.color_buffers[0] = c.record;
        e.h.runtime_info.fs_info.z_format = c.z_format;
        e.h.runtime_info.fs_info.export_flags = 0xF;
        EXPECT_EQ(e.Run(c.words), c.error) << c.what;
    }
}

} // namespace
} // namespace ZyrnTest

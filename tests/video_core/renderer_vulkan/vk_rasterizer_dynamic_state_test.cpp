// Dynamic state of a draw: viewports and scissors against a Python model
// over random register files, the commands recorded per draw as the driver
// receives them (and the validation layer checks them), gated pieces,
// stencil faces, depth bias and primitive restart.
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/stderr_capture.h"
#include "support/tree_paths.h"
#include "texture_cache/guest_descriptors.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "vk_draw_state_rig.h"

namespace ZyrnTest {
namespace vk_rasterizer_dynamic_state_test {

using Vulkan::DynamicState;
namespace Reg = Vulkan::Reg;

using namespace DepthControlFields;

// The recorder keeps command values as doubles. Being constexpr lets this constant sit in a braced
// list of doubles, where a u32 known only at run time would be a narrowing error.
constexpr u32 FrontAndBack = VK_STENCIL_FACE_FRONT_AND_BACK;
// Written to DbStencilControl as it is, this lands in the lowest field, the front fail op.
// StencilValuesPerFace expects it to come out as VK_STENCIL_OP_REPLACE.
constexpr u32 GuestReplaceOp = 4;

// Registers hold floats as raw bits, so this keeps the bit pattern instead of converting the
// number: 1.0f becomes 0x3F800000, not 1.
u32 Word(float value) {
    return std::bit_cast<u32>(value);
}
// Packs x into the low half and y into the high half. Negative coordinates cast to u32 work too: x
// = -4 with y = 0 gives 0x0000FFFC, since x is masked and the upper bits of y are shifted out.
u32 Corner(u32 x, u32 y) {
    return (x & 0xFFFF) | (y << 16);
}

// Tests write guest registers and then call Update, which returns what that one draw recorded. The
// rasterizer's state carries over from one Update to the next within a test, so the order of calls
// decides what counts as changed.
class DynamicStateTest : public DrawStateTest {
protected:
    void SetUp() override {
        DrawStateTest::SetUp();
        pipeline = &MakePipeline(DrawKey(0b1), false);
        SaneDraw();
    }

    // A 1920 x 1080 draw with depth test and write, stencil, back-face
    // culling and a front depth bias.
    void SaneDraw() {
        // Registers are only written here, and nothing is recorded until the next Update. A test
        // may call this again to undo its edits, but the top-left scissor corners and the raster
        // scale are not among the values it restores.
        auto& r = Regs().reg_array;
        r[Reg::PaScScreenScissorBr] = Corner(1920, 1080);
        // The largest 15-bit corner, so the window scissor does not cut into the 1920 x 1080 area
        // set by the other two.
        r[Reg::PaScWindowScissorBr] = Corner(0x7FFF, 0x7FFF);
        r[Reg::PaScGenericScissorBr] = Corner(1920, 1080);
        // The order is scale then offset for x, y and z. In x the span runs from 960 - 960 = 0 to
        // 1920. The negative y scale gives a height of 2 * -540 = -1080, which later tests rely
        // on. A z scale and offset of 0.5 give depth 0 to 1 when DX clip space is off.
        const std::array<float, 6> viewport{960.0f, 960.0f, -540.0f, 540.0f, 0.5f, 0.5f};
        for (u32 i = 0; i < 6; ++i) {
            r[Reg::PaClVportXscale0 + i] = Word(viewport[i]);
        }
        r[Reg::PaClVteCntl] = 0x3F;
        // Bit 19 turns DX clip space on. ViewportAndScissorCornerCases clears it to get the other
        // depth mapping.
        r[Reg::PaClClipCntl] = 1u << 19;
        r[Reg::VgtPrimitiveType] = 4;
        Regs().depth_buffer = DepthTarget(
            {.stencil = true, .z_read = GuestStart, .stencil_read = GuestStart + 0x10000});
        r[Reg::DbDepthControl] = StencilEnable | ZEnable | ZWrite | ZFunc(Less) | StencilFunc(3);
        r[Reg::DbStencilControl] = 0x0321;
        // From the top byte down: op value 5, write mask 0xFF, compare mask 0xFF, test value 3.
        // The back register differs in both masks and in both values, so with Backface on these
        // cannot be merged into one command for both faces.
        r[Reg::DbStencilRefMask] = 0x05FFFF03;
        r[Reg::DbStencilRefMaskBf] = 0x06F0F004;
        r[Reg::PaSuScModeCntl] = (1u << 1) | (1u << 11);
        // The scale reaches Vulkan divided by 16: 16 becomes a slope factor of 1 and 32 a factor
        // of 2, as the depth bias test expects. Front and back differ so that a test can tell
        // which pair was used.
        r[Reg::PaSuPolyOffsetFrontScale] = Word(16.0f);
        r[Reg::PaSuPolyOffsetFrontOffset] = Word(2.0f);
        r[Reg::PaSuPolyOffsetBackScale] = Word(32.0f);
        r[Reg::PaSuPolyOffsetBackOffset] = Word(3.0f);
        r[Reg::PaSuPolyOffsetClamp] = Word(0.5f);
        r[Reg::PaSuLineCntl] = 8;
        for (u32 i = 0; i < 4; ++i) {
            r[Reg::CbBlendRed + i] = Word(0.25f * static_cast<float>(i));
        }
    }

    // Runs one draw's update under a fresh capture.
    std::vector<DrawCommand> Update(bool forward = true, bool indexed = false) {
        // The recorder lives for this one call, so the result holds the commands of a single draw.
        // With forward false they are kept from the driver, which tests need when they fake
        // capabilities or use values the device may refuse.
        DrawCommandRecorder recorder{forward};
        rasterizer->UpdateDynamicState(*pipeline, indexed);
        return recorder.commands;
    }
    // A multiset, because a stencil command can be recorded twice in one draw, once per face, and
    // a plain set would hide that.
    static std::multiset<std::string> Names(const std::vector<DrawCommand>& commands) {
        std::multiset<std::string> names;
        for (const DrawCommand& command : commands) {
            names.insert(command.name);
        }
        return names;
    }
    // Returns the first command of that name, or nullptr if there is none. The pointer refers into
    // the vector, so callers keep the result of Update in a local variable before searching it.
    static const DrawCommand* Find(const std::vector<DrawCommand>& commands,
                                   const std::string& name) {
        for (const DrawCommand& command : commands) {
            if (command.name == name) {
                return &command;
            }
        }
        return nullptr;
    }

    // Not owned here. SetUp points it at the pipeline that Update passes to the rasterizer.
    Vulkan::GraphicsPipeline* pipeline = nullptr;
};

TEST_F(DynamicStateTest, UnchangedDrawsRecordNothingANewCommandBufferEverything) {
    // The four stencil kinds are listed twice, once per face, which makes 23 names. Merging the
    // faces takes one of each away and leaves 19.
    const std::multiset<std::string> every{
        "viewports",         "scissors",           "depth_test",         "depth_write",
        "depth_compare",     "depth_bias_enable",  "depth_bias",         "stencil_test",
        "stencil_op",        "stencil_reference",  "stencil_write_mask", "stencil_compare_mask",
        "stencil_op",        "stencil_reference",  "stencil_write_mask", "stencil_compare_mask",
        "primitive_restart", "rasterizer_discard", "cull_mode",          "front_face",
        "blend_constants",   "color_write_mask",   "line_width"};
    // Backface off: each stencil kind once for both faces.
    Regs().reg_array[Reg::DbDepthControl] &= ~Backface;
    std::multiset<std::string> merged = every;
    for (const char* kind :
         {"stencil_op", "stencil_reference", "stencil_write_mask", "stencil_compare_mask"}) {
        // Erasing through an iterator removes one entry. Erasing by name would drop both copies,
        // and the merged list would lack the stencil commands altogether.
        merged.erase(merged.find(kind));
    }
    EXPECT_EQ(Names(Update()), merged);
    // Nothing changed since the draw before, so no command may be repeated. Flush then moves on to
    // a new command buffer, which inherits no dynamic state in Vulkan, so the full set has to be
    // recorded again.
    EXPECT_TRUE(Update().empty());
    EXPECT_TRUE(Update().empty());
    scheduler->Flush();
    EXPECT_EQ(Names(Update()), merged);
    for (const DrawCommand& command : Update()) {
        ADD_FAILURE() << command.name;
    }

    Regs().reg_array[Reg::DbDepthControl] |= Backface;
    // Without this flush only the commands changed by turning Backface on would appear, not the
    // full list. Each stencil kind splits in two because the ops, references and masks from
    // SaneDraw differ between the faces.
    scheduler->Flush();
    EXPECT_EQ(Names(Update()), every) << "different faces: one command per face";
}

TEST_F(DynamicStateTest, GatedPiecesWaitForTheirGate) {
    auto& r = Regs().reg_array;
    r[Reg::DbDepthControl] = 0; // no depth or stencil test
    r[Reg::PaSuScModeCntl] = 0; // no bias
    Update();
    // A gated piece keeps its dirty bit, which is how it is remembered until its gate opens. 0xFF
    // spans eight consecutive bits: four stencil kinds for each of two faces. The comparison is
    // exact, so it also shows that everything else was recorded and cleared.
    const u32 gated = (1u << DynamicState::DepthCompareOp) | (1u << DynamicState::DepthBias) |
                      (0xFFu << DynamicState::FrontStencilOps) | (1u << DynamicState::DepthBounds) |
                      (1u << DynamicState::AttachmentFeedbackLoop);
    EXPECT_EQ(State().dirty, gated);
    // Opening the gates records what waited, with unchanged values too.
    r[Reg::DbDepthControl] = ZEnable | StencilEnable | ZFunc(Less) | StencilFunc(3);
    r[Reg::PaSuScModeCntl] = 1u << 11;
    // Backface is still off, so each stencil kind is expected once, for both faces together.
    const auto names = Names(Update());
    for (const char* name : {"depth_compare", "depth_bias", "stencil_op", "stencil_reference",
                             "stencil_write_mask", "stencil_compare_mask"}) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }

    // Depth bounds and the feedback loop need device support this device
    // lacks: with it faked, they are recorded (and kept from the driver).
    rasterizer->dynamic_caps.depth_bounds = true;
    rasterizer->dynamic_caps.feedback_loop = true;
    rasterizer->feedback_loop_aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    r[Reg::DbDepthControl] |= BoundsEnable;
    r[Reg::DbDepthBoundsMin] = Word(0.25f);
    r[Reg::DbDepthBoundsMax] = Word(0.75f);
    // Not forwarded: the real device lacks these features and must not receive their commands.
    const auto faked = Update(false);
    ASSERT_NE(Find(faked, "depth_bounds"), nullptr);
    EXPECT_EQ(Find(faked, "depth_bounds")->values, (std::vector<double>{0.25, 0.75}));
    EXPECT_EQ(Find(faked, "depth_bounds_test")->values, std::vector<double>{1});
    ASSERT_NE(Find(faked, "feedback_loop"), nullptr);
    EXPECT_EQ(Find(faked, "feedback_loop")->values, std::vector<double>{1});

    // Without support: nothing for them, and colour write masks are dropped
    // with their bit cleared.
    rasterizer->dynamic_caps = {};
    // The reset above replaced the viewport limits along with the feature flags, so they are set
    // again to keep the viewport calculation meaningful.
    rasterizer->dynamic_caps.max_viewport_width = 16384;
    rasterizer->dynamic_caps.max_viewport_height = 16384;
    // Makes every piece due again, so a missing command below comes from the missing support and
    // not from an unchanged value.
    scheduler->Flush();
    const auto bare = Names(Update(false));
    for (const char* name :
         {"depth_bounds", "depth_bounds_test", "feedback_loop", "color_write_mask"}) {
        EXPECT_EQ(bare.count(name), 0u) << name;
    }
    // Unlike a piece waiting for its gate, this one is not left pending, although nothing was
    // recorded for it.
    EXPECT_EQ(State().dirty & (1u << DynamicState::ColorWriteMasks), 0u);
}

TEST_F(DynamicStateTest, StencilValuesPerFace) {
    auto& r = Regs().reg_array;
    // Front fail op replaces with the op value under LESS: op value 5 wins
    // over test value 3, with a warning.
    r[Reg::DbDepthControl] = StencilEnable | StencilFunc(Less);
    r[Reg::DbStencilControl] = GuestReplaceOp;
    r[Reg::DbStencilRefMask] = 0x05FF7F03;
    // Has to exist before Update, which is when the warning is written.
    StderrCapture capture;
    auto commands = Update();
    const std::string warning = "Stencil test requires test_val while ReplaceOp requires op_val; "
                                "the stencil test will use op_val";
    EXPECT_NE(capture.Text().find(warning), std::string::npos);
    ASSERT_NE(Find(commands, "stencil_reference"), nullptr);
    // 5 is the top byte of 0x05FF7F03, the op value. The bytes below it give the write mask 0xFF
    // and the compare mask 0x7F checked next.
    EXPECT_EQ(Find(commands, "stencil_reference")->values, (std::vector<double>{FrontAndBack, 5}));
    EXPECT_EQ(Find(commands, "stencil_write_mask")->values,
              (std::vector<double>{FrontAndBack, 0xFF}));
    EXPECT_EQ(Find(commands, "stencil_compare_mask")->values,
              (std::vector<double>{FrontAndBack, 0x7F}));
    // The order is faces, fail op, pass op, depth fail op, compare op, as in vkCmdSetStencilOp.
    // Only the fail field was set, so the other two ops are KEEP.
    EXPECT_EQ(Find(commands, "stencil_op")->values,
              (std::vector<double>{FrontAndBack, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP,
                                   VK_STENCIL_OP_KEEP, VK_COMPARE_OP_LESS}));

    // Back face on with its own values: front and back apart where they differ.
    r[Reg::DbDepthControl] = StencilEnable | Backface | StencilFunc(Less) | StencilFuncBf(Less);
    r[Reg::DbStencilControl] = GuestReplaceOp | (1u << 12); // back fail: zero
    // Both masks match the front's, so only the test value 9 and the back ops are new. Op value 5
    // is present but must not be chosen, since the back face's fail op is now zero, not replace.
    r[Reg::DbStencilRefMaskBf] = 0x05FF7F09;
    commands = Update();
    // Collects the values in recording order, so the comparison below also fixes that ops come
    // before the reference. A repeated front command or mask would show up as an extra entry.
    std::vector<std::vector<double>> changed;
    for (const DrawCommand& c : commands) {
        if (c.name.starts_with("stencil_")) {
            changed.push_back(c.values);
        }
    }
    // Front values are unchanged; the back face's ops and reference differ.
    EXPECT_EQ(changed, (std::vector<std::vector<double>>{{VK_STENCIL_FACE_BACK_BIT,
                                                          VK_STENCIL_OP_ZERO, VK_STENCIL_OP_KEEP,
                                                          VK_STENCIL_OP_KEEP, VK_COMPARE_OP_LESS},
                                                         {VK_STENCIL_FACE_BACK_BIT, 9}}));
    EXPECT_EQ(State().back.reference, 9u) << "test value: the back face does not replace";

    // Clearing stencil: both write masks 0.
    r[Reg::DbRenderControl] = 1u << 1;
    Update();
    EXPECT_EQ(State().front.write_mask, 0u);
    EXPECT_EQ(State().back.write_mask, 0u);
}

TEST_F(DynamicStateTest, DepthBiasTakesTheFrontRegistersOnlyWhenFrontIsEnabled) {
    struct Case {
        u32 bits; // POLY_OFFSET_FRONT/BACK/PARA_ENABLE at 11, 12, 13
        bool enabled;
        std::array<float, 3> bias; // constant, clamp, slope
    };
    // Slope is the register scale divided by 16: 16 / 16 = 1 for the front and 32 / 16 = 2 for the
    // back. Both share the one clamp register.
    const std::array<float, 3> front{2.0f, 0.5f, 1.0f};
    const std::array<float, 3> back{3.0f, 0.5f, 2.0f};
    // The order matters for the last case: it turns bias off and expects the front values, which
    // are those the case before it left. Bit 13 alone takes the back registers, as bit 12 does.
    for (const Case& c : {Case{1u << 11, true, front}, Case{1u << 12, true, back},
                          Case{(1u << 11) | (1u << 12), true, front}, Case{1u << 13, true, back},
                          Case{(1u << 13) | (1u << 11), true, front}, Case{0, false, front}}) {
        SCOPED_TRACE(c.bits);
        Regs().reg_array[Reg::PaSuScModeCntl] = c.bits;
        Update();
        EXPECT_EQ(State().depth_bias_enable, c.enabled);
        // Disabled: the values stay as the last enabled draw left them.
        EXPECT_EQ(State().depth_bias_constant, c.bias[0]);
        EXPECT_EQ(State().depth_bias_clamp, c.bias[1]);
        EXPECT_EQ(State().depth_bias_slope, c.bias[2]);
    }
}

TEST_F(DynamicStateTest, NanBlendConstantIsRecordedOnEveryDraw) {
    // NaN compares unequal even to itself, so a check for changed values reports a change on each
    // draw.
    Regs().reg_array[Reg::CbBlendRed] = Word(std::numeric_limits<float>::quiet_NaN());
    for (int draw = 0; draw < 3; ++draw) {
        const auto commands = Update();
        // The first draw records the whole state, so any size passes there. Later draws must
        // record exactly one command, the blend constants.
        ASSERT_EQ(commands.size(), draw == 0 ? commands.size() : 1u);
        EXPECT_NE(Find(commands, "blend_constants"), nullptr);
    }
}

TEST_F(DynamicStateTest, PrimitiveRestartFollowsTheDeviceAndTheIndex) {
    // The rules the table covers: a strip needs neither capability, a plain list needs
    // list_restart, and quad and rect lists need patch_restart, where list_restart does not help.
    // The restart index matters for indexed draws only.
    struct Case {
        const char* what;
        u32 enable;
        u32 type;
        bool list_restart;
        bool patch_restart;
        bool indexed;
        u32 index;
        bool restart;
    };
    const Case cases[]{
        {"off", 0, 4, true, true, true, 0xFFFF, false},
        {"strip", 1, 6, false, false, true, 0xFFFF, true},
        {"list without list restart", 1, 4, false, true, true, 0xFFFFFFFF, false},
        {"list with list restart", 1, 4, true, false, true, 0xFFFFFFFF, true},
        {"quad list without patch restart", 1, 19, true, false, true, 0xFFFF, false},
        {"rect list with patch restart", 1, 17, false, true, true, 0xFFFF, true},
        {"other index, indexed", 1, 6, true, true, true, 0x1234, false},
        {"other index, not indexed", 1, 6, true, true, false, 0x1234, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Regs().reg_array[Reg::VgtMultiPrimIbResetEn] = c.enable;
        Regs().reg_array[Reg::VgtPrimitiveType] = c.type;
        Regs().reg_array[Reg::VgtMultiPrimIbResetIndx] = c.index;
        rasterizer->dynamic_caps.list_restart = c.list_restart;
        rasterizer->dynamic_caps.patch_list_restart = c.patch_restart;
        // Not forwarded, because the capabilities are made up and the device may not allow restart
        // for these primitive types.
        Update(false, c.indexed);
        EXPECT_EQ(State().primitive_restart_enable, c.restart);
    }
}

// A fixture name of its own gives the test a distinct full name, by which DynamicStateRestart
// starts it in a child process.
class DynamicStateChild : public DynamicStateTest {};

// Its own process: the line is logged once per process.
TEST_F(DynamicStateChild, UnsupportedRestartIndex) {
    ZYRN_CHILD_ONLY();
    Regs().reg_array[Reg::VgtMultiPrimIbResetEn] = 1;
    Regs().reg_array[Reg::VgtPrimitiveType] = 6;
    Regs().reg_array[Reg::VgtMultiPrimIbResetIndx] = 0x1234;
    // Three draws, so that a line logged per draw would appear more than once in the log.
    for (int draw = 0; draw < 3; ++draw) {
        Update(true, true);
        EXPECT_FALSE(State().primitive_restart_enable);
    }
    const std::string line =
        "Primitive restart index 0x1234 is not supported; drawn without restart";
    const std::string log = Log();
    // One match must exist, and a second search starting just past it must find nothing.
    const auto first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

TEST(DynamicStateRestart, UnsupportedIndexIsLoggedOnce) {
    const ChildResult child = RunTestInChild("DynamicStateChild.UnsupportedRestartIndex");
    // A failed expectation in the child reaches this process only as a nonzero exit code, so the
    // child's output is attached to show the cause.
    EXPECT_EQ(child.exit_code, 0) << child.output;
}

TEST_F(DynamicStateTest, ViewportAndScissorCornerCases) {
    auto& r = Regs().reg_array;
    // A reference, so the checks below see the values left by the latest Update.
    DynamicState& state = State();
    // No active viewport: one stand-in viewport and scissor.
    r[Reg::PaClVportXscale0] = 0;
    Update();
    // An x scale of zero is what makes a viewport count as inactive.
    ASSERT_EQ(state.num_viewports, 1u);
    EXPECT_EQ(state.viewports[0], (vk::Viewport{-1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(state.scissors[0], (vk::Rect2D{{0, 0}, {1, 1}}));

    SaneDraw();
    // DX clip space off: depth from z offset - z scale to z offset + z scale.
    r[Reg::PaClClipCntl] = 0;
    Update();
    // 0.5 - 0.5 = 0 and 0.5 + 0.5 = 1.
    EXPECT_EQ(state.viewports[0].minDepth, 0.0f);
    EXPECT_EQ(state.viewports[0].maxDepth, 1.0f);
    EXPECT_EQ(state.viewports[0].height, -1080.0f) << "the sign of the y scale stays";

    // Clipping off: the device's largest viewport, whatever the registers and scale.
    r[Reg::PaClClipCntl] = 1u << 16;
    rasterizer->raster_scale = {2.0f, 2.0f};
    Update();
    // The width is capped at 16384 even when the device allows more. The raster scale of 2 set
    // above must not double it.
    const float width =
        static_cast<float>(std::min(rasterizer->dynamic_caps.max_viewport_width, 16384u));
    EXPECT_EQ(state.viewports[0].x, 0.0f);
    EXPECT_EQ(state.viewports[0].width, width);

    // Raster scale 2: a scissor from (10, 10) to (20, 30) doubles.
    r[Reg::PaScGenericScissorTl] = Corner(10, 10);
    r[Reg::PaScGenericScissorBr] = Corner(20, 30);
    Update();
    // The corner (10, 10) moves to (20, 20), and the 10 x 20 extent becomes 20 x 40.
    EXPECT_EQ(state.scissors[0], (vk::Rect2D{{20, 20}, {20, 40}}));
    // A right edge left of the left edge: width 0.
    r[Reg::PaScGenericScissorBr] = Corner(5, 30);
    rasterizer->raster_scale = {1.0f, 1.0f};
    Update();
    // 5 - 10 is negative and would wrap to a huge number in the unsigned extent, so it has to be
    // clamped to 0. The height is unaffected: 30 - 10 = 20 at scale 1.
    EXPECT_EQ(state.scissors[0].extent.width, 0u);
    EXPECT_EQ(state.scissors[0].extent.height, 20u);

    // Window offsets on vertices are not applied: said each draw.
    r[Reg::PaSuScModeCntl] |= 1u << 16;
    r[Reg::PaScWindowOffset] = Corner(4, 0);
    // Started just before the two draws, so the log holds their messages and not those of earlier
    // updates. The second search below requires the message twice.
    StderrCapture capture;
    Update();
    Update();
    const std::string error =
        "PA_SU_SC_MODE_CNTL.VTX_WINDOW_OFFSET_ENABLE support is not yet implemented.";
    const std::string log = capture.Text();
    const auto first = log.find(error);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find(error, first + 1), std::string::npos);
}

// Vulkan refuses a negative viewport width (the validation layer sees each
// forwarded command): the same span is drawn from its other edge.
TEST_F(DynamicStateTest, NegativeXScaleKeepsItsSpanWithAPositiveWidth) {
    // xs and xo are the register scale and offset, sx and ox the raster scale and offset. The last
    // two fields are the expected left edge and width.
    struct Case {
        float xs, xo, sx, ox;
        float x, width;
    };
    // Second case: the span runs from 300 - 100 = 200 to 400. Scaled by 2 and shifted by 0.5, it
    // starts at 400.5 and is 400 wide. The values are exact in binary, so the checks can use plain
    // equality.
    const std::array<Case, 3> cases{{
        {-960.0f, 960.0f, 1.0f, 0.0f, 0.0f, 1920.0f},
        {-100.0f, 300.0f, 2.0f, 0.5f, 400.5f, 400.0f},
        {-0.25f, -8.0f, 1.0f, 0.0f, -8.25f, 0.5f},
    }};
    auto& r = Regs().reg_array;
    for (const Case& c : cases) {
        r[Reg::PaClVportXscale0] = Word(c.xs);
        r[Reg::PaClVportXscale0 + 1] = Word(c.xo);
        rasterizer->raster_scale = {c.sx, 1.0f};
        rasterizer->raster_offset = {c.ox, 0.0f};
        Update();
        const vk::Viewport& viewport = State().viewports[0];
        EXPECT_EQ(viewport.x, c.x) << c.xs;
        EXPECT_EQ(viewport.width, c.width) << c.xs;
        EXPECT_EQ(viewport.height, -1080.0f) << "a negative y scale still flips";
    }
}

TEST_F(DynamicStateTest, ViewportsAndScissorsMatchTheModel) {
    // A fixed seed repeats the same 300 cases on each run, so a reported case number can be
    // reproduced.
    std::mt19937 random{106};
    auto pick = [&](std::initializer_list<float> values) {
        return *(values.begin() + random() % values.size());
    };
    // Gives multiples of 0.5 from -1024 to 1024, which floats hold exactly.
    auto coordinate = [&] {
        return static_cast<float>(static_cast<s32>(random() % 4097) - 2048) / 2;
    };
    const std::string in_path = ::testing::TempDir() + "viewport_cases.txt";
    // One line per case: four raster floats, three capabilities, eleven registers, 32 scissor
    // words and 96 viewport words. Floats are written as the hex of their bits, so the model gets
    // the exact values with no decimal rounding.
    std::FILE* file = std::fopen(in_path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::vector<std::string> actual;
    auto& r = Regs().reg_array;
    for (u32 i = 0; i < 300; ++i) {
        const std::array<std::array<float, 4>, 4> scales{
            {{1, 1, 0, 0}, {2, 2, 0.25f, -0.5f}, {1.5f, 0.75f, 0, 0}, {0.5f, 2, 3, 1}}};
        const auto [sx, sy, ox, oy] = scales[random() % scales.size()];
        rasterizer->raster_scale = {sx, sy};
        rasterizer->raster_offset = {ox, oy};
        rasterizer->dynamic_caps.max_viewport_width = random() % 2 ? 4096 : 32768;
        rasterizer->dynamic_caps.max_viewport_height = random() % 2 ? 4096 : 32768;
        rasterizer->dynamic_caps.depth_range_unrestricted = random() % 2;
        // Each part lies between -64 and 64 and is stored as a 16-bit two's complement number.
        const u32 window_offset = Corner(static_cast<u32>(static_cast<s32>(random() % 129) - 64),
                                         static_cast<u32>(static_cast<s32>(random() % 129) - 64));
        const auto word = [&random] { return static_cast<u32>(random()); };
        // The order has to match regs_of below and the order in which the model reads the line.
        // The masks keep most corners to 15 bits per coordinate, and about one case in four is a
        // rect list (17).
        std::array<u32, 11> words{word(),
                                  word(),
                                  word() % 2 ? window_offset : 0,
                                  word() & 0xFFFFFFFF,
                                  word() & 0x7FFF7FFF,
                                  word() & 0x7FFF7FFF,
                                  word() & 0x7FFF7FFF,
                                  word() & 0x3F,
                                  word() & ((1u << 16) | (1u << 19)),
                                  word() & 2,
                                  word() % 4 == 0 ? 17u : 4u};
        // Small coordinates are the common case; keep many in range.
        for (u32 w : {0u, 1u, 3u, 4u, 5u, 6u}) {
            if (random() % 2) {
                words[w] &= 0x07FF07FF;
            }
        }
        const std::array<u32, 11> regs_of{
            Reg::PaScScreenScissorTl,  Reg::PaScScreenScissorBr, Reg::PaScWindowOffset,
            Reg::PaScWindowScissorTl,  Reg::PaScWindowScissorBr, Reg::PaScGenericScissorTl,
            Reg::PaScGenericScissorBr, Reg::PaClVteCntl,         Reg::PaClClipCntl,
            Reg::PaScModeCntl0,        Reg::VgtPrimitiveType};
        std::string line =
            fmt::format("{:08x} {:08x} {:08x} {:08x} {} {} {}", Word(sx), Word(sy), Word(ox),
                        Word(oy), rasterizer->dynamic_caps.max_viewport_width,
                        rasterizer->dynamic_caps.max_viewport_height,
                        int{rasterizer->dynamic_caps.depth_range_unrestricted});
        for (u32 k = 0; k < words.size(); ++k) {
            r[regs_of[k]] = words[k];
            line += fmt::format(" {}", words[k]);
        }
        // Sixteen pairs of top-left and bottom-right corners, one pair per viewport.
        for (u32 k = 0; k < 32; ++k) {
            const u32 value = random() & 0x07FF07FF;
            r[Reg::PaScVportScissor0Tl + k] = value;
            line += fmt::format(" {}", value);
        }
        // Six words for each of 16 viewports. About a third of the x scales are zero, so inactive
        // viewports turn up among active ones. The z values include -0.25 and 2.0, which push
        // depth outside 0 to 1 and so exercise depth_range_unrestricted both ways.
        for (u32 k = 0; k < 96; ++k) {
            const bool x_scale = k % 6 == 0;
            const float value = x_scale && random() % 3 == 0 ? 0.0f
                                : k % 6 >= 4 ? pick({0.5f, 1.0f, -0.25f, 2.0f, 0.0f})
                                             : coordinate();
            r[Reg::PaClVportXscale0 + k] = Word(value);
            line += fmt::format(" {:08x}", Word(value));
        }
        std::fprintf(file, "%s\n", line.c_str());
        // Not forwarded: random registers and made-up limits can give viewports the device would
        // refuse.
        Update(false);
        const DynamicState& state = State();
        // This text must match the model's output line character for character. Viewport floats
        // are compared by their bits, so even 0.0 and -0.0 count as different.
        std::string out = "V";
        for (u32 v = 0; v < state.num_viewports; ++v) {
            const vk::Viewport& vp = state.viewports[v];
            for (float f : {vp.x, vp.y, vp.width, vp.height, vp.minDepth, vp.maxDepth}) {
                out += fmt::format(" {:08x}", Word(f));
            }
        }
        out += " S";
        for (u32 s = 0; s < state.num_scissors; ++s) {
            const vk::Rect2D& rect = state.scissors[s];
            out += fmt::format(" {} {} {} {}", rect.offset.x, rect.offset.y, rect.extent.width,
                               rect.extent.height);
        }
        actual.push_back(out);
    }
    // Closing writes out what is still buffered. It has to happen before the model starts, or the
    // model could read a truncated file.
    std::fclose(file);
    const std::string command =
        fmt::format("python3 {} < {}",
                    ZyrnTest::SourcePath(
                        "tests/video_core/renderer_vulkan/viewport_scissor_model.py"),
                    in_path);
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> expected;
    // Room for a whole line: 16 viewports and 16 scissors come to under 2000 characters, so one
    // fgets call returns one case.
    char buffer[8192];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        std::string line{buffer};
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        expected.push_back(line);
    }
    // pclose returns the exit status of the command, so a crash in the model is reported as such
    // and not just as missing lines.
    EXPECT_EQ(pclose(pipe), 0);
    // An assertion, because the loop indexes expected by the size of actual and would read past
    // the end if the model printed fewer lines.
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i], expected[i]) << "case " << i;
    }
}

} // namespace vk_rasterizer_dynamic_state_test
} // namespace ZyrnTest

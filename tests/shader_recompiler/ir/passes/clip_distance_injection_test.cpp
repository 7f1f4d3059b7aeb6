// Clip-distance injection: a fragment is dropped when any of the four
// distances in the extra parameter is below zero (NaN and zero are not), as
// the CPU's comparison says.
#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/hand_graph.h"
#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/runtime_info.h"
#include "support/stderr_capture.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using IR::Opcode;

// Runs the clip-distance pass over a small hand-built fragment shader and checks both the IR it
// leaves and which lanes that IR discards. The constructor fills one block and sets the stage, the
// input count and the emulation flag; a test may alter these fields before it calls Inject, which
// edits the block and the input count in place. The first test then evaluates the edited block and
// compares its discard events with a plain comparison on the CPU, while the others look at the
// opcodes, the count or the exception.
struct FragmentShader {
    explicit FragmentShader(u32 inputs) {
        info.sw_stage = Shader::SwStage::Fragment;
        info.hw_stage = Shader::HwStage::Fragment;
        runtime_info.sw_stage = Shader::SwStage::Fragment;
        runtime_info.fs_info.num_interp = inputs;
        runtime_info.fs_info.clip_distance_emulation = true;
        IR::IREmitter ir{*g.Add()};
        ir.Prologue();
        ir.SetExec(ir.Imm1(true));
        ir.SetVectorReg(static_cast<IR::VectorReg>(0), ir.Imm32(1.0f));
        ir.Epilogue();
    }
    void Inject() {
        IR::Program program;
        program.blocks = g.order;
        program.info = &info;
        Shader::InjectClipDistanceAttributes(program, runtime_info);
    }
    std::vector<Opcode> Opcodes() const {
        std::vector<Opcode> ops;
        for (const IR::Inst& inst : *g.order.front()) {
            ops.push_back(inst.GetOpcode());
        }
        return ops;
    }

    HandGraph g;
    Shader::Info info;
    Shader::RuntimeInfo runtime_info{};
};

TEST(InjectClipDistanceAttributes, NegativeDistancesDiscard) {
    FragmentShader fs{3};
    fs.Inject();
    EXPECT_EQ(fs.runtime_info.fs_info.num_interp, 4u);
    const std::vector<Opcode> ops = fs.Opcodes();
    ASSERT_GE(ops.size(), 14u);
    EXPECT_EQ(ops[0], Opcode::Prologue);
    EXPECT_EQ(ops[1], Opcode::SetExec);
    EXPECT_EQ(std::ranges::count(ops, Opcode::DiscardCond), 4);
    EXPECT_EQ(ops[4], Opcode::DiscardCond); // right after the prologue's first write

    constexpr f32 NaN = std::numeric_limits<f32>::quiet_NaN();
    constexpr f32 Inf = std::numeric_limits<f32>::infinity();
    const std::array<std::array<f32, 4>, 7> distances{{
        {1.0f, 2.0f, 3.0f, 4.0f},
        {1.0f, 2.0f, -1.0f, 4.0f},
        {NaN, 0.5f, 0.5f, 0.5f},
        {0.5f, 0.5f, 0.5f, -0.0f},
        {0.0f, 0.0f, 0.0f, 0.0f},
        {0.5f, -Inf, 0.5f, 0.5f},
        {-1e-30f, 1.0f, 1.0f, 1.0f},
    }};
    // Lanes cycle through the seven rows, so lane 8 gets row 8 % 7 = 1, whose third distance is
    // -1. The values go to Param3 because the shader was built with three inputs, 0 to 2, and the
    // pass takes the next one.
    WaveInput input;
    for (u32 c = 0; c < 4; ++c) {
        LaneWords& words = input.system_values[{IR::Attribute::Param3, c}];
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            words[lane] = std::bit_cast<u32>(distances[lane % distances.size()][c]);
        }
    }
    WaveEvaluator evaluator{input};
    evaluator.Run(fs.g.order.front());
    u64 discarded = 0;
    for (const WaveEvent& event : evaluator.Events()) {
        // A row may fail on any of its four distances and each has its own conditional discard, so
        // the lane masks of all discard events are joined.
        discarded |= event.opcode == Opcode::Discard ? event.lanes : 0;
    }
    u64 expected = 0;
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        const auto& d = distances[lane % distances.size()];
        // The bool is widened to u64 before the shift, since shifting an int by 32 or more is
        // undefined. Rows 1, 5 and 6 set their bits; -0.0f in row 3 does not, as it is not less
        // than zero.
        expected |= u64{std::ranges::any_of(d, [](f32 x) { return x < 0.0f; })} << lane;
    }
    EXPECT_EQ(discarded, expected);
}

TEST(InjectClipDistanceAttributes, OtherStagesAndUnsetFlagAreLeftAlone) {
    for (const int variant : {0, 1}) {
        FragmentShader fs{3};
        if (variant == 0) {
            // Only the stage in info changes, while runtime_info still says Fragment, so the pass
            // has to go by info here.
            fs.info.sw_stage = Shader::SwStage::Vertex;
        } else {
            fs.runtime_info.fs_info.clip_distance_emulation = false;
        }
        const std::vector<Opcode> before = fs.Opcodes();
        fs.Inject();
        EXPECT_EQ(fs.Opcodes(), before) << variant;
        EXPECT_EQ(fs.runtime_info.fs_info.num_interp, 3u) << variant;
    }
}

TEST(InjectClipDistanceAttributes, NoParameterLeftFailsTheShader) {
    FragmentShader full{32};
    StderrCapture quiet;
    EXPECT_THROW(full.Inject(), Shader::TranslationError);
    // With 31 inputs, index 31 is still free and the count ends at 32; a shader that already has
    // 32 has nowhere to put the distances.
    FragmentShader last{31};
    last.Inject();
    EXPECT_EQ(last.runtime_info.fs_info.num_interp, 32u);
}

} // namespace
} // namespace ZyrnTest

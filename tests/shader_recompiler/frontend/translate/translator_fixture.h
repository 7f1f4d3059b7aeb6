// A translator writing into one IR block that ends the program, and the IR
// evaluator to run that block, for tests that drive the translator's
// operations directly. Each harness is a fresh program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/object_pool.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translate/gcn_program.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/pools.h"
#include "support/stderr_capture.h"

namespace ZyrnTest {

// The instructions of `words`, in order.
inline std::vector<Shader::Gcn::GcnInst> Decode(const std::vector<u32>& words) {
    std::vector<Shader::Gcn::GcnInst> instructions;
    Shader::Gcn::GcnCodeSlice slice(words);
    Shader::Gcn::GcnDecodeContext decoder;
    while (!slice.atEnd()) {
        instructions.push_back(decoder.decodeInstruction(slice));
    }
    return instructions;
}

struct TranslatorHarness {
    TranslatorHarness() {
        node.exit_kind = Shader::Gcn::ExitKind::Exit;
        node.ir_block = block;
        block->SetCfgBlock(&node);
    }

    // A translator over the fixture's descriptions, emitting into the block.
    Shader::Gcn::Translator& MakeTranslator() {
        translator.emplace(info, runtime_info, profile);
        translator->ir = Shader::IR::IREmitter{*block};
        return *translator;
    }

    // Runs the block over a wave fed with `input`.
    WaveEvaluator Run(WaveInput input = {}) {
        WaveEvaluator wave(std::move(input));
        wave.Run(block);
        return wave;
    }

    Shader::Info info = ComputeInfo();
    Shader::RuntimeInfo runtime_info = ComputeRuntimeInfo(0);
    Shader::Profile profile{};
    Shader::Pools pools;
    Shader::IR::Block* block = pools.block_pool.Create(pools.inst_pool);
    Shader::Gcn::Block node;
    std::optional<Shader::Gcn::Translator> translator;
};

// The text of the TranslationError `statement` throws; empty when it throws
// none.
#define TRANSLATION_ERROR_TEXT(statement)                                                          \
    [&]() -> std::string {                                                                         \
        try {                                                                                      \
            statement;                                                                             \
        } catch (const ::Shader::TranslationError& error) {                                        \
            return error.what();                                                                   \
        }                                                                                          \
        return {};                                                                                 \
    }()

// Translates `words` (an s_endpgm is appended) as a compute program with 16
// user-data words.
struct Translation {
    explicit Translation(std::vector<u32> words) {
        words.push_back(0xBF810000);
        StderrCapture capture;
        error = TRANSLATION_ERROR_TEXT(GcnProgram(words, info, ComputeRuntimeInfo(16), {}));
        log = capture.Text();
    }

    Shader::Info info = ComputeInfo();
    std::string error;
    std::string log;
};

// The opcodes of a block's instructions, in order.
inline std::vector<Shader::IR::Opcode> OpcodesOf(const Shader::IR::Block& block) {
    std::vector<Shader::IR::Opcode> opcodes;
    for (const Shader::IR::Inst& inst : block) {
        opcodes.push_back(inst.GetOpcode());
    }
    return opcodes;
}

// A value as the tests name it: "v<n>" for a read VGPR, "s<n>" for a read
// SGPR, "c<k>" for element k of a vector, "empty", or an immediate's bits.
inline std::string Describe(const Shader::IR::Value& value) {
    if (value.IsEmpty()) {
        return "empty";
    }
    if (value.IsImmediate()) {
        return value.Type() == Shader::IR::Type::U1 ? (value.GetU1() ? "true" : "false")
                                                    : fmt::format("{:#x}", value.GetU32());
    }
    const Shader::IR::Inst& inst = *value.GetInst();
    switch (inst.GetOpcode()) {
    case Shader::IR::Opcode::BitCastF32U32:
    case Shader::IR::Opcode::BitCastU32F32:
        return Describe(inst.Arg(0));
    case Shader::IR::Opcode::GetVectorRegister:
        return fmt::format("v{}", static_cast<u32>(inst.Arg(0).GetVectorReg()));
    case Shader::IR::Opcode::GetScalarRegister:
        return fmt::format("s{}", static_cast<u32>(inst.Arg(0).GetScalarReg()));
    case Shader::IR::Opcode::CompositeExtractU32x2:
    case Shader::IR::Opcode::CompositeExtractU32x3:
    case Shader::IR::Opcode::CompositeExtractU32x4:
    case Shader::IR::Opcode::CompositeExtractF32x4:
        return fmt::format("c{}", inst.Arg(1).GetU32());
    default:
        return fmt::format("{}", inst.GetOpcode());
    }
}

// Per-lane words: lane n gets `first + n * step`.
inline LaneWords LaneSequence(u32 first, u32 step = 1) {
    LaneWords words{};
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        words[lane] = first + lane * step;
    }
    return words;
}

inline LaneWords Uniform(u32 value) {
    return LaneSequence(value, 0);
}

} // namespace ZyrnTest

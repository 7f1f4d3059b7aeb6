/*
 * Turns command-line options and GCN code words into a printed, structured program. Parsing yields
 * a stage pair, two register counts and a file name, or nothing if an argument does not fit.
 * Translation then decodes the words, builds a control flow graph, translates each graph block
 * into an IR block, structures the result and prints it. The stage information is shared by these
 * steps through one info object, which also carries the failure flag. Exceptions derived from
 * std::exception are turned into a message and status 1 at the outer entry point.
 */
#include "translate_mode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/object_pool.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"

namespace GcnDecode {

namespace {

using Shader::IR::Opcode;

constexpr std::size_t GraphBlocksPerChunk = 32;

// Ties an option name to both stages. The pair is needed because names can share one of them: vs,
// ls and es differ only in the hardware stage, vs and ds only in the software stage.
struct StageName {
    std::string_view name;
    Shader::SwStage sw_stage;
    Shader::HwStage hw_stage;
};

// Domain shaders run on the hardware vertex stage; local and export shaders
// are vertex shaders feeding tessellation and geometry.
constexpr std::array<StageName, 8> Stages = {{
    {"cs", Shader::SwStage::Compute, Shader::HwStage::Compute},
    {"vs", Shader::SwStage::Vertex, Shader::HwStage::Vertex},
    {"fs", Shader::SwStage::Fragment, Shader::HwStage::Fragment},
    {"gs", Shader::SwStage::Geometry, Shader::HwStage::Geometry},
    {"hs", Shader::SwStage::TessellationControl, Shader::HwStage::Hull},
    {"ds", Shader::SwStage::TessellationEval, Shader::HwStage::Vertex},
    {"ls", Shader::SwStage::Vertex, Shader::HwStage::Local},
    {"es", Shader::SwStage::Vertex, Shader::HwStage::Export},
}};

// Accepts a whole decimal number from 0 to max inclusive. Empty text, a sign, trailing characters
// as in "12x", and values too large for u32 all give nothing.
std::optional<u32> ParseCount(std::string_view text, u32 max) {
    u32 value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

// Both ends are included. The test relies on the declaration order of the opcodes, so an opcode
// inserted between the two ends joins the range.
bool InRange(Opcode op, Opcode first, Opcode last) {
    return static_cast<u32>(op) >= static_cast<u32>(first) &&
           static_cast<u32>(op) <= static_cast<u32>(last);
}

// The option word of a buffer or image instruction, as its flags hold it.
std::optional<u64> OptionWord(const Shader::IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    if (op == Opcode::ReadConstBuffer ||
        InRange(op, Opcode::LoadBufferU8, Opcode::BufferAtomicFCmpSwap32)) {
        // Buffer flags are read at 64 bits, the image flags below at 32 and then widened, so each
        // group must be read with its own width.
        return inst.Flags<u64>();
    }
    if (InRange(op, Opcode::ImageSampleRaw, Opcode::ImageAtomicCmpSwap32)) {
        return inst.Flags<u32>();
    }
    return std::nullopt;
}

// The blocks in program order, each followed by its option words, then the
// syntax list, numbered as the shader dumps number them.
void PrintProgram(const Shader::IR::Program& program) {
    // Every block gets its number before any is printed, since a dump may refer to a block that
    // comes later.
    Shader::IR::BlockNumbers block_numbers;
    for (const Shader::IR::Block* block : program.blocks) {
        block_numbers.try_emplace(block, block_numbers.size());
    }
    Shader::IR::InstNumbers inst_numbers;
    // Instruction numbers start after the block numbers so the two cannot collide: with 3 blocks
    // numbered 0 to 2, counting starts at 3.
    std::size_t counter = block_numbers.size();
    for (const Shader::IR::Block* block : program.blocks) {
        // Must run before the lookups below, because the dump fills inst_numbers for this block.
        fmt::print("{}", Shader::IR::DumpBlock(*block, block_numbers, inst_numbers, counter));
        for (const Shader::IR::Inst& inst : *block) {
            const std::optional<u64> word = OptionWord(inst);
            if (!word) {
                continue;
            }
            // The listing numbers only instructions with a result: a store
            // is named by its opcode alone.
            if (const auto number = inst_numbers.find(&inst); number != inst_numbers.end()) {
                fmt::print("option word of %{} ({}): {:#x}\n", number->second, inst.GetOpcode(),
                           *word);
            } else {
                fmt::print("option word of {}: {:#x}\n", inst.GetOpcode(), *word);
            }
        }
        fmt::print("\n");
    }
    // Printed last, when the numbers of all blocks and their instructions are known.
    fmt::print("Abstract syntax list:\n");
    for (const Shader::IR::AbstractSyntaxNode& node : program.syntax_list) {
        fmt::print("{}\n", Shader::IR::DumpASLNode(node, block_numbers, inst_numbers));
    }
}

// Decode, graph, translation of every block, prologue and structuring, as the
// recompiler's driver runs them.
int TranslateAndPrint(const TranslateOptions& options, std::span<const u32> code) {
    Shader::Info info{};
    info.sw_stage = options.sw_stage;
    info.hw_stage = options.hw_stage;
    Shader::RuntimeInfo runtime_info{};
    runtime_info.sw_stage = options.sw_stage;
    runtime_info.hw_stage = options.hw_stage;
    runtime_info.user_sgpr_count = options.user_sgprs;
    runtime_info.vgpr_count = options.vgprs;
    const Shader::Profile profile{};

    // Translation takes spans into this vector, so it must not be resized once the graph is built.
    std::vector<Shader::Gcn::GcnInst> instructions;
    Shader::Gcn::DecodeProgram(code, instructions);
    // Supplies the IR blocks and instructions, so it has to outlive the program that points to
    // them.
    Shader::Pools pools;
    Common::ObjectPool<Shader::Gcn::Block> graph_pool{GraphBlocksPerChunk};
    Shader::Gcn::CFG cfg{graph_pool, instructions};
    Shader::Gcn::Translator translator{info, runtime_info, profile};
    Shader::IR::Block* first = nullptr;
    for (Shader::Gcn::Block& node : cfg.blocks) {
        Shader::IR::Block* const block = pools.block_pool.Create(pools.inst_pool);
        block->SetCfgBlock(&node);
        // Links the graph node to its IR block, so the graph passed to BuildASL leads to the
        // translated code.
        node.ir_block = block;
        first = first != nullptr ? first : block;
        // last_index is inclusive, hence the + 1: indices 3 to 5 give a span of 3 instructions.
        translator.Translate(block, node.start_pc, node.condition,
                             std::span{instructions}.subspan(
                                 node.first_index, node.last_index - node.first_index + 1));
    }
    // The prologue goes into the first block in graph order, after all blocks are translated; an
    // empty graph has no block to hold it.
    if (first != nullptr) {
        translator.EmitPrologue(first);
    }
    // Checked once after the loop, so one untranslated instruction does not stop the other blocks,
    // but nothing is structured or printed.
    if (info.translation_failed) {
        fmt::print("translation failed: an instruction has no translation\n");
        return 1;
    }

    Shader::IR::Program program;
    program.info = &info;
    // The program's block list is taken from the syntax list rather than the graph, so it follows
    // the structured order.
    program.syntax_list = Shader::Gcn::BuildASL(pools, cfg, info);
    for (const Shader::IR::AbstractSyntaxNode& node : program.syntax_list) {
        if (node.type == Shader::IR::AbstractSyntaxNode::Type::Block) {
            program.blocks.push_back(node.data.block);
        }
    }
    PrintProgram(program);
    return 0;
}

} // namespace

// Options and the file may come in any order. A repeated option overwrites the earlier value,
// while a second file name is refused.
std::optional<TranslateOptions> ParseTranslateOptions(std::span<const std::string_view> args) {
    TranslateOptions options;
    bool has_stage = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // An option in last place has no value, matches neither option branch, and is refused by
        // the final else because it starts with "--".
        const bool has_value = i + 1 < args.size();
        if (arg == "--stage" && has_value) {
            const std::string_view name = args[++i];
            const auto stage = std::ranges::find(Stages, name, &StageName::name);
            if (stage == Stages.end()) {
                return std::nullopt;
            }
            options.sw_stage = stage->sw_stage;
            options.hw_stage = stage->hw_stage;
            has_stage = true;
        } else if ((arg == "--user-sgprs" || arg == "--vgprs") && has_value) {
            const bool sgprs = arg == "--user-sgprs";
            const std::optional<u32> count =
                ParseCount(args[++i], sgprs ? Shader::MaxUserData : Shader::IR::NumVectorRegs);
            if (!count) {
                return std::nullopt;
            }
            (sgprs ? options.user_sgprs : options.vgprs) = *count;
        } else if (!arg.starts_with("--") && options.file.empty()) {
            options.file = arg;
        } else {
            return std::nullopt;
        }
    }
    // The stage has no default that counts as chosen: has_stage records that one was given.
    if (!has_stage || options.file.empty()) {
        return std::nullopt;
    }
    return options;
}

int Translate(const TranslateOptions& options, std::span<const u32> code) {
    try {
        return TranslateAndPrint(options, code);
    } catch (const std::exception& error) {
        // TranslationError for what the code holds; anything else (memory)
        // still fails this one program.
        std::string message = error.what();
        // Keeps the failure message on one line.
        std::ranges::replace(message, '\n', ' ');
        fmt::print("translation failed: {}\n", message);
        return 1;
    }
}

} // namespace GcnDecode

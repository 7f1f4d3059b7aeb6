/*
 * Decodes a GCN program once and turns it into IR blocks as often as asked. The constructor fills
 * the instruction list, and Retranslate builds the control-flow graph from it, translates each
 * graph block and adds the prologue. The graph nodes and the IR live in pools owned by the object,
 * so a new translation invalidates block pointers obtained earlier. The remaining functions supply
 * stage descriptions for such programs.
 */
#include "shader_recompiler/frontend/translate/gcn_program.h"

#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translate/translate.h"

namespace ZyrnTest {

namespace {

constexpr std::size_t GraphBlocksPerChunk = 32;
constexpr u32 WaveThreads = 64;

} // namespace

GcnProgram::GcnProgram(std::span<const u32> code, Shader::Info& info,
                       const Shader::RuntimeInfo& runtime_info, const Shader::Profile& profile)
    : graph_pool{GraphBlocksPerChunk} {
    Shader::Gcn::GcnCodeSlice slice(code);
    Shader::Gcn::GcnDecodeContext decoder;
    // Each decode moves the slice on by the length of its instruction, literals included.
    while (!slice.atEnd()) {
        instructions.push_back(decoder.decodeInstruction(slice));
    }
    Retranslate(info, runtime_info, profile);
}

void GcnProgram::Retranslate(Shader::Info& info, const Shader::RuntimeInfo& runtime_info,
                             const Shader::Profile& profile) {
    // The graph's set links its blocks: it goes before they do.
    cfg.reset();
    // These are plain pointers into the pools, so they are dropped before the pools release what
    // they point to.
    blocks.clear();
    pools.ReleaseContents();
    graph_pool.ReleaseContents();
    cfg.emplace(graph_pool, instructions);
    Shader::Gcn::Translator translator(info, runtime_info, profile);
    for (Shader::Gcn::Block& node : cfg->blocks) {
        Shader::IR::Block* block = pools.block_pool.Create(pools.inst_pool);
        block->SetCfgBlock(&node);
        node.ir_block = block;
        blocks.push_back(block);
        // last_index is inclusive, hence the + 1: indices 3 to 5 make three instructions.
        const std::span<const Shader::Gcn::GcnInst> insts{instructions.data() + node.first_index,
                                                          node.last_index - node.first_index + 1};
        translator.Translate(block, node.start_pc, node.condition, insts);
    }
    // Code that never ends (its last word read as a literal) has no graph.
    if (!blocks.empty()) {
        translator.EmitPrologue(blocks.front());
    }
}

Shader::Info ComputeInfo() {
    Shader::Info info{};
    info.hw_stage = Shader::HwStage::Compute;
    info.sw_stage = Shader::SwStage::Compute;
    return info;
}

// Everything not set here stays zero. The work group of 64 x 1 x 1 fills exactly one wave.
Shader::RuntimeInfo ComputeRuntimeInfo(u32 user_data_count) {
    Shader::RuntimeInfo runtime_info{};
    runtime_info.sw_stage = Shader::SwStage::Compute;
    runtime_info.hw_stage = Shader::HwStage::Compute;
    runtime_info.user_sgpr_count = user_data_count;
    runtime_info.vgpr_count = 256;
    runtime_info.cs_info.workgroup_size = {WaveThreads, 1, 1};
    return runtime_info;
}

Shader::Info FragmentInfo() {
    Shader::Info info{};
    info.hw_stage = Shader::HwStage::Fragment;
    info.sw_stage = Shader::SwStage::Fragment;
    return info;
}

Shader::RuntimeInfo FragmentRuntimeInfo(u32 user_data_count) {
    Shader::RuntimeInfo runtime_info{};
    runtime_info.sw_stage = Shader::SwStage::Fragment;
    runtime_info.hw_stage = Shader::HwStage::Fragment;
    runtime_info.user_sgpr_count = user_data_count;
    // A test that needs a scratch VGPR lowers this count: the data-share test sets 8 and finds its
    // shared word in V8.
    runtime_info.vgpr_count = 256;
    runtime_info.fs_info.num_samples = 1;
    return runtime_info;
}

} // namespace ZyrnTest

#include "shader_recompiler/recompiler.h"

#include <optional>

#include "common/logging/log.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {
namespace {

// s_mov_b32 vcc_hi with a literal: how every compiled guest shader starts.
constexpr u32 ExpectedFirstWord = 0xBEEB03FF;
constexpr std::size_t GraphBlocksPerChunk = 64;

} // namespace

IR::BlockList GenerateBlocks(const IR::AbstractSyntaxList& syntax_list) {
    std::size_t count = 0;
    for (const IR::AbstractSyntaxNode& node : syntax_list) {
        count += node.type == IR::AbstractSyntaxNode::Type::Block ? 1 : 0;
    }
    IR::BlockList blocks;
    blocks.reserve(count);
    for (const IR::AbstractSyntaxNode& node : syntax_list) {
        if (node.type == IR::AbstractSyntaxNode::Type::Block) {
            blocks.push_back(node.data.block);
        }
    }
    return blocks;
}

void EmitControlFlowGraph(IR::Program& program, Pools& pools, Gcn::CFG& cfg,
                          const RuntimeInfo& runtime_info, const Profile& profile) {
    Gcn::Translator translator{*program.info, runtime_info, profile};
    for (Gcn::Block& node : cfg.blocks) {
        IR::Block* const block = pools.block_pool.Create(pools.inst_pool);
        block->SetCfgBlock(&node);
        node.ir_block = block;
        translator.Translate(block, node.start_pc, node.condition,
                             std::span{program.ins_list}.subspan(
                                 node.first_index, node.last_index - node.first_index + 1));
        program.blocks.push_back(block);
    }
    if (program.blocks.empty()) {
        TRANSLATION_UNREACHABLE_MSG("Shader has no code");
    }
    translator.EmitPrologue(program.blocks.front());
    if (program.info->translation_failed) {
        throw TranslationError("Shader translation has failed");
    }
    for (Gcn::Block& node : cfg.blocks) {
        if (node.succ_true != nullptr) {
            node.ir_block->AddBranch(node.succ_true->ir_block);
        }
        if (node.succ_false != nullptr) {
            node.ir_block->AddBranch(node.succ_false->ir_block);
        }
    }
    program.post_order_blocks = IR::PostOrder(program.blocks.front());
}

void StructureProgram(IR::Program& program, Pools& pools, Gcn::CFG& cfg) {
    for (IR::Block* const block : program.blocks) {
        block->ImmPredecessors().clear();
        block->ImmSuccessors().clear();
        block->SsaRegValues().fill({});
    }
    Optimization::LowerPhisToRegsPass(program);
    program.syntax_list = Gcn::BuildASL(pools, cfg, *program.info);
    program.blocks = GenerateBlocks(program.syntax_list);
    program.post_order_blocks = IR::PostOrder(program.syntax_list.front().data.block);
    Optimization::SsaRepairPass(program);
    Optimization::SsaRewritePass(program);
}

IR::Program TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                             RuntimeInfo& runtime_info, const Profile& profile) {
    if (code.empty() || code.front() != ExpectedFirstWord) {
        LOG_WARNING(Render_Recompiler, "First instruction is not s_mov_b32 vcc_hi, #imm");
    }
    IR::Program program;
    program.info = &info;
    Gcn::DecodeProgram(code, program.ins_list);
    pools.ReleaseContents();

    Common::ObjectPool<Gcn::Block> graph_pool{GraphBlocksPerChunk};
    // The graph's set links its blocks, which the pool destroys: it goes first.
    std::optional<Gcn::CFG> cfg{std::in_place, graph_pool, program.ins_list};
    EmitControlFlowGraph(program, pools, *cfg, runtime_info, profile);
    if (!profile.supports_float64) {
        Optimization::LowerFp64ToFp32(program);
    }

    InjectClipDistanceAttributes(program, runtime_info);
    Optimization::SsaRewritePass(program);
    Optimization::ConstantPropagationPass(program.post_order_blocks);
    if (info.sw_stage == SwStage::TessellationControl) {
        Optimization::TessellationPreprocess(program, runtime_info);
        Optimization::HullShaderTransform(program, runtime_info);
    } else if (info.sw_stage == SwStage::TessellationEval) {
        Optimization::TessellationPreprocess(program, runtime_info);
        Optimization::DomainShaderTransform(program, runtime_info);
    }
    Optimization::RingAccessElimination(program, runtime_info);
    Optimization::ReadLaneEliminationPass(program);
    IR::DumpProgram(program, info, "pre-res-discover.");
    {
        // The records point into the program until patching has used them.
        const Optimization::ResourceDiscoveryList discoveries =
            Optimization::ResourceDiscoverPass(program, profile);
        Optimization::FlattenExtendedUserdataPass(program);
        IR::DumpProgram(program, info, "pre-res-patch.");
        Optimization::ResourcePatchingPass(info, discoveries, profile);
    }
    Optimization::LowerBufferFormatToRaw(program);
    Optimization::SharedMemorySimplifyPass(program, profile);
    Optimization::SharedMemoryToStoragePass(program, runtime_info, profile);
    Optimization::LowerUserClipPlanes(program, runtime_info);
    Optimization::PhiSimplificationPass(program);
    Optimization::InverseBallotEliminationPass(program);
    Optimization::LowerHardwareIntrinsics(program);
    IR::DumpProgram(program, info, "pre-lower-phi.");

    StructureProgram(program, pools, *cfg);
    Optimization::SharedMemoryBarrierPass(program, runtime_info, profile);
    Optimization::DeadCodeEliminationPass(program);
    Optimization::LowerWave64BallotPass(program, runtime_info, profile);
    Optimization::ConstantPropagationPass(program.post_order_blocks);
    Optimization::DeadCodeEliminationPass(program);
    if (info.sw_stage == SwStage::Fragment && profile.fix_interpolated_integers) {
        Optimization::InterpolatedIntegerPass(program);
    }
    Optimization::CollectShaderInfoPass(program, profile);
    IR::DumpProgram(program, info, "");
    cfg.reset();
    return program;
}

} // namespace Shader

/*
 * Takes one shader stage from code words to a finished IR program by running decoding, graph
 * building, translation and a fixed order of IR passes. TranslateProgram holds that order.
 * EmitControlFlowGraph gives it blocks linked like the guest's branches, and StructureProgram
 * later swaps those links for a syntax list and rebuilds SSA. An opcode census taken midway
 * decides which later passes can be skipped, so a pass that introduces an opcode the census is
 * asked about belongs before it. The guest graph lives in a local pool and has to last until
 * structuring has read it.
 */
#include "shader_recompiler/recompiler.h"

#include <array>
#include <optional>

#include "common/logging/log.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/opcode_census.h"
#include "shader_recompiler/ir/passes/shared_memory_access.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {
namespace {

// s_mov_b32 vcc_hi with a literal: how every compiled guest shader starts.
constexpr u32 ExpectedFirstWord = 0xBEEB03FF;
constexpr std::size_t GraphBlocksPerChunk = 64;

// The names come from the same list as the enumerators, in the same order, so a step added to the
// list gets its name at the matching index: Decode at 0, Graph at 1.
constexpr std::array<std::string_view, static_cast<std::size_t>(TranslationStep::Count)>
    StepNames{
#define SHADER_STEP_NAME(name) #name,
        SHADER_TRANSLATION_STEPS(SHADER_STEP_NAME)
#undef SHADER_STEP_NAME
    };

} // namespace

// The lookup is bounds-checked: Count or a larger value throws std::out_of_range.
std::string_view NameOf(TranslationStep step) {
    return StepNames.at(static_cast<std::size_t>(step));
}

IR::BlockList GenerateBlocks(const IR::AbstractSyntaxList& syntax_list) {
    // Counts the Block nodes first so that one reservation fits them: a list of ten nodes, four of
    // them blocks, reserves 4.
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
        // The branch loop below uses this link to turn graph successors into IR successors.
        node.ir_block = block;
        // last_index is inclusive, hence the added 1: first_index 5 and last_index 7 give a span
        // of 3 instructions.
        translator.Translate(block, node.start_pc, node.condition,
                             std::span{program.ins_list}.subspan(
                                 node.first_index, node.last_index - node.first_index + 1));
        program.blocks.push_back(block);
    }
    // The prologue and the post order both take the front block, so an empty graph has to stop
    // here.
    if (program.blocks.empty()) {
        TRANSLATION_UNREACHABLE_MSG("Shader has no code");
    }
    translator.EmitPrologue(program.blocks.front());
    // Tested once, after the blocks and the prologue, and not inside the loop; the failure is
    // raised for the shader as a whole.
    if (program.info->translation_failed) {
        throw TranslationError("Shader translation has failed");
    }
    // Needs a loop of its own: a branch can lead to a block later in the list, which has no IR
    // block yet while the first loop runs. With two successors the true one is added first; a
    // block with none gets no edge.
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
        // The guest graph's edges go before the list brings its own. The phi lowering below
        // therefore runs without block links and cannot rely on them.
        block->ImmPredecessors().clear();
        block->ImmSuccessors().clear();
    }
    // A phi ties each operand to a predecessor block, and those change with the restructuring, so
    // no phi may be left when the list is built.
    Optimization::LowerPhisToRegsPass(program);
    program.syntax_list = Gcn::BuildASL(pools, cfg, *program.info);
    program.blocks = GenerateBlocks(program.syntax_list);
    // Reads the first node as a block without checking its type: the syntax list has to begin with
    // a Block node.
    program.post_order_blocks = IR::PostOrder(program.syntax_list.front().data.block);
    // Both passes work on the new blocks and post order, so these must be set first. The rewrite
    // turns the register traffic left by the phi lowering back into SSA values.
    Optimization::SsaRepairPass(program);
    Optimization::SsaRewritePass(program);
}

IR::Program TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                             RuntimeInfo& runtime_info, const Profile& profile,
                             TranslationObserver* observer) {
    using Step = TranslationStep;
    const auto finished = [observer](Step step) {
        if (observer != nullptr) {
            observer->Finished(step);
        }
    };
    // Only a warning: translation goes on with an unusual first word. The empty test comes first
    // because front() needs at least one word.
    if (code.empty() || code.front() != ExpectedFirstWord) {
        LOG_WARNING(Render_Recompiler, "First instruction is not s_mov_b32 vcc_hi, #imm");
    }
    IR::Program program;
    // The program keeps a pointer to the caller's Info, which must outlive it.
    program.info = &info;
    Gcn::DecodeProgram(code, program.ins_list);
    finished(Step::Decode);
    // Has to happen before the first block is created below. The decoded instructions are held by
    // the program, not by the pools, so they survive this.
    pools.ReleaseContents();

    // Local to this call: the graph blocks that the IR blocks refer to are gone once it returns,
    // so those references must not be followed afterwards.
    Common::ObjectPool<Gcn::Block> graph_pool{GraphBlocksPerChunk};
    // The graph's set links its blocks, which the pool destroys: it goes first.
    std::optional<Gcn::CFG> cfg{std::in_place, graph_pool, program.ins_list};
    finished(Step::Graph);
    EmitControlFlowGraph(program, pools, *cfg, runtime_info, profile);
    finished(Step::Translate);
    // This step, like Tessellation and InterpolatedIntegers, is reported only when it runs. The
    // steps skipped on the census's word are reported regardless, so an observer still hears of
    // them.
    if (!profile.supports_float64) {
        Optimization::LowerFp64ToFp32(program);
        finished(Step::LowerFp64);
    }

    InjectClipDistanceAttributes(program, runtime_info);
    finished(Step::ClipDistanceAttributes);
    Optimization::SsaRewritePass(program);
    finished(Step::SsaRewrite);
    Optimization::ConstantPropagationPass(program.post_order_blocks);
    finished(Step::ConstantPropagation);
    if (info.sw_stage == SwStage::TessellationControl) {
        Optimization::TessellationPreprocess(program, runtime_info);
        Optimization::HullShaderTransform(program, runtime_info);
        finished(Step::Tessellation);
    } else if (info.sw_stage == SwStage::TessellationEval) {
        Optimization::TessellationPreprocess(program, runtime_info);
        Optimization::DomainShaderTransform(program, runtime_info);
        finished(Step::Tessellation);
    }
    Optimization::RingAccessElimination(program, runtime_info);
    finished(Step::RingAccess);
    // Lane reads, formatted buffer accesses, shared-memory accesses, masked
    // bit counts and class tests are made by the translation and the passes
    // before this point only (the shared-memory passes make more shared
    // accesses from existing ones). The lane-read elimination and discovery
    // leave the instructions that may use resources and the constant reads
    // as they are: the census lists them for discovery and flattening.
    const Optimization::OpcodeCensus census{program, [](IR::Opcode op) {
                                                return Optimization::MayUseResource(op) ||
                                                       Optimization::IsConstantRead(op);
                                            }};
    const bool has_shared_access = census.HasAny(
        [](IR::Opcode op) { return Optimization::SharedAccessType(op) != IR::Type::Void; });
    if (census.Has(IR::Opcode::ReadLane)) {
        Optimization::ReadLaneEliminationPass(program);
    }
    finished(Step::ReadLaneElimination);
    IR::DumpProgram(program, info, "pre-res-discover.");
    {
        // The records point into the program until patching has used them.
        const Optimization::ResourceDiscoveryList discoveries =
            Optimization::ResourceDiscoverPass(census.Listed(), profile);
        finished(Step::ResourceDiscovery);
        Optimization::FlattenExtendedUserdataPass(program, census.Listed());
        finished(Step::FlattenUserData);
        IR::DumpProgram(program, info, "pre-res-patch.");
        // Gets no program: it reaches the instructions through the discovery records, so nothing
        // between discovery and this call may destroy an instruction they point to.
        Optimization::ResourcePatchingPass(info, discoveries, profile);
        finished(Step::ResourcePatching);
    }
    if (census.Has(IR::Opcode::LoadBufferFormatF32) ||
        census.Has(IR::Opcode::StoreBufferFormatF32)) {
        Optimization::LowerBufferFormatToRaw(program);
    }
    finished(Step::BufferFormatToRaw);
    if (has_shared_access) {
        Optimization::SharedMemorySimplifyPass(program, profile);
    }
    finished(Step::SharedMemorySimplify);
    if (has_shared_access) {
        Optimization::SharedMemoryToStoragePass(program, runtime_info, profile);
    }
    finished(Step::SharedMemoryToStorage);
    Optimization::LowerUserClipPlanes(program, runtime_info);
    finished(Step::UserClipPlanes);
    Optimization::PhiSimplificationPass(program);
    finished(Step::PhiSimplification);
    Optimization::InverseBallotEliminationPass(program);
    finished(Step::InverseBallotElimination);
    // Only extracts of the packed ancillary value are lowered, and only the
    // translation reads that value.
    if (census.Has(IR::Opcode::MaskedBitCount32) || census.Has(IR::Opcode::FPCmpClass32) ||
        census.ReadsU32(IR::Attribute::PackedAncillary)) {
        Optimization::LowerHardwareIntrinsics(program);
    }
    finished(Step::HardwareIntrinsics);
    IR::DumpProgram(program, info, "pre-lower-phi.");

    // The passes above work on the guest's graph, those below on the blocks of the syntax list.
    // The graph must still be alive here.
    StructureProgram(program, pools, *cfg);
    finished(Step::Structure);
    Optimization::SharedMemoryBarrierPass(program, runtime_info, profile);
    finished(Step::SharedMemoryBarriers);
    Optimization::DeadCodeEliminationPass(program);
    finished(Step::DeadCodeElimination);
    Optimization::LowerWave64BallotPass(program, runtime_info, profile);
    finished(Step::LowerWave64Ballots);
    // Takes the post order that StructureProgram rebuilt. Folding after the ballot lowering can
    // leave instructions without a use, which the second dead code elimination removes.
    Optimization::ConstantPropagationPass(program.post_order_blocks);
    finished(Step::ConstantPropagation);
    Optimization::DeadCodeEliminationPass(program);
    finished(Step::DeadCodeElimination);
    if (info.sw_stage == SwStage::Fragment && profile.fix_interpolated_integers) {
        Optimization::InterpolatedIntegerPass(program);
        finished(Step::InterpolatedIntegers);
    }
    // Runs after the last elimination so that it looks at the instructions that remain, not at
    // ones already removed.
    Optimization::CollectShaderInfoPass(program, profile);
    finished(Step::CollectShaderInfo);
    IR::DumpProgram(program, info, "");
    cfg.reset();
    return program;
}

} // namespace Shader

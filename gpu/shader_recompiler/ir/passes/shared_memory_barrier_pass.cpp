// Hosts that run a 64-invocation workgroup in several subgroups do not keep
// the guest wave's lockstep: shared memory written by one invocation and read
// by another needs a workgroup barrier in between. Barriers go only where
// every invocation arrives: in uniform control flow, and at the merge of the
// outermost region whose flow depends on the invocation.
#include <unordered_set>

#include "common/assert.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/shared_memory_access.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;
using Node = IR::AbstractSyntaxNode;

constexpr u32 GuestWaveSize = 64;

void BarrierAfterPhis(IR::Block& block) {
    auto it = block.begin();
    while (it != block.end() && it->GetOpcode() == Opcode::Phi) {
        ++it;
    }
    IR::IREmitter{block, it}.Barrier();
}

// Separates shared writes from later reads and reads from later writes, and
// the block's accesses from what follows it.
void InsertBlockBarriers(IR::Block& block) {
    enum class Last { None, Read, Write } last = Last::None;
    for (auto it = block.begin(); it != block.end(); ++it) {
        const Opcode op = it->GetOpcode();
        const bool read = IsSharedLoad(op);
        const bool write =
            IsSharedWrite(op) || (IsSharedAtomic(op) && it->Flags<u32>() == 0);
        if ((read && last == Last::Write) || (write && last == Last::Read)) {
            IR::IREmitter{block, it}.Barrier();
        }
        if (read) {
            last = Last::Read;
        } else if (write) {
            last = Last::Write;
        }
    }
    if (last != Last::None) {
        IR::IREmitter{block, std::prev(block.end())}.Barrier();
    }
}

} // namespace

void SharedMemoryBarrierPass(IR::Program& program, const RuntimeInfo& runtime_info,
                             const Profile& profile) {
    const auto& size = runtime_info.cs_info.workgroup_size;
    if (program.info->hw_stage != HwStage::Compute ||
        u64{size[0]} * size[1] * size[2] != GuestWaveSize ||
        runtime_info.cs_info.shared_memory_size == 0 || !profile.needs_shared_memory_barriers) {
        return;
    }
    std::unordered_set<const IR::Block*> divergent_loop_exits;
    for (const Node& node : program.syntax_list) {
        if (node.type == Node::Type::Repeat && DependsOnLocalInvocationId(node.data.repeat.cond)) {
            divergent_loop_exits.insert(node.data.repeat.merge);
        } else if (node.type == Node::Type::Break &&
                   DependsOnLocalInvocationId(node.data.break_node.cond)) {
            divergent_loop_exits.insert(node.data.break_node.merge);
        }
    }
    std::unordered_set<const IR::Block*> divergent_if_merges;
    u32 depth = 0;
    for (const Node& node : program.syntax_list) {
        switch (node.type) {
        case Node::Type::If:
            if (DependsOnLocalInvocationId(node.data.if_node.cond)) {
                if (depth == 0) {
                    BarrierAfterPhis(*node.data.if_node.merge);
                }
                ++depth;
                divergent_if_merges.insert(node.data.if_node.merge);
            }
            break;
        case Node::Type::EndIf:
            if (divergent_if_merges.contains(node.data.end_if.merge)) {
                --depth;
            }
            break;
        case Node::Type::Loop:
            if (divergent_loop_exits.contains(node.data.loop.merge)) {
                ++depth;
            }
            break;
        case Node::Type::Repeat:
            if (divergent_loop_exits.contains(node.data.repeat.merge)) {
                ASSERT(depth > 0);
                if (--depth == 0) {
                    BarrierAfterPhis(*node.data.repeat.merge);
                }
            }
            break;
        case Node::Type::Block:
            if (depth == 0) {
                InsertBlockBarriers(*node.data.block);
            }
            break;
        default:
            break;
        }
    }
}

} // namespace Shader::Optimization

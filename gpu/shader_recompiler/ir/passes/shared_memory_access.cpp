/*
 * Classifies shared-memory instructions by kind and width, and tells whether a value is computed
 * from the invocation's identity. Two walks in opposite directions answer the second question.
 * DependsOnLocalInvocationId searches backwards from one value through its operands, while
 * InvocationDependence spreads forwards from the identity reads once and then answers by set
 * lookup. That set is a snapshot, so instructions created after its construction are not in it.
 */
#include "shader_recompiler/ir/passes/shared_memory_access.h"

#include <deque>
#include <unordered_set>
#include <vector>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

using IR::Opcode;

bool IsSharedLoad(Opcode op) {
    return op == Opcode::LoadSharedU16 || op == Opcode::LoadSharedU32 ||
           op == Opcode::LoadSharedU64;
}

bool IsSharedWrite(Opcode op) {
    return op == Opcode::WriteSharedU16 || op == Opcode::WriteSharedU32 ||
           op == Opcode::WriteSharedU64;
}

bool IsSharedAtomic(Opcode op) {
    // A range test: it holds only while the opcodes between these two are all shared atomics.
    return op >= Opcode::SharedAtomicIAdd32 && op <= Opcode::SharedAtomicCmpSwap64;
}

IR::Type SharedAccessType(Opcode op) {
    switch (op) {
    case Opcode::LoadSharedU16:
    case Opcode::WriteSharedU16:
        return IR::Type::U16;
    case Opcode::LoadSharedU32:
    case Opcode::WriteSharedU32:
        return IR::Type::U32;
    case Opcode::LoadSharedU64:
    case Opcode::WriteSharedU64:
        return IR::Type::U64;
    default:
        if (IsSharedAtomic(op)) {
            // The atomics' result has the width of the access.
            return IR::ResultTypeOf(op);
        }
        // Void adds no bits when the types are combined, so callers may pass any opcode.
        return IR::Type::Void;
    }
}

// The types act as bit flags: a program with a 16-bit load and a 32-bit write yields U16 | U32,
// and one without shared accesses yields Void.
IR::Type CalculateSharedMemoryTypes(const IR::Program& program) {
    IR::Type types = IR::Type::Void;
    for (const IR::Block* block : program.blocks) {
        for (const IR::Inst& inst : *block) {
            types = types | SharedAccessType(inst.GetOpcode());
        }
    }
    return types;
}

namespace {

// The opcode is tested first, as operand 0 is an attribute only for attribute reads.
bool IsLocalInvocationId(const IR::Inst& inst) {
    return inst.GetOpcode() == Opcode::GetAttributeU32 &&
           inst.Arg(0).GetAttribute() == IR::Attribute::LocalInvocationId;
}

// Breadth first through operands and phi operands, each instruction once.
template <typename Source>
bool ReachesSource(const IR::Value& value, Source is_source) {
    if (value.IsImmediate()) {
        return false;
    }
    std::deque<const IR::Inst*> queue{value.GetInst()};
    // Instructions are marked when queued, not when taken out; otherwise phi loops would keep the
    // search from ending.
    std::unordered_set<const IR::Inst*> visited{queue.front()};
    while (!queue.empty()) {
        const IR::Inst* const inst = queue.front();
        queue.pop_front();
        if (is_source(*inst)) {
            return true;
        }
        for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
            const IR::Value arg = inst->Arg(i);
            if (!arg.IsImmediate() && visited.insert(arg.GetInst()).second) {
                queue.push_back(arg.GetInst());
            }
        }
    }
    return false;
}

} // namespace

bool DependsOnLocalInvocationId(const IR::Value& value) {
    return ReachesSource(value, IsLocalInvocationId);
}

namespace {

// Accepts more than the backward search does: the lane, the local index and the global id count
// here too.
bool ReadsInvocation(const IR::Inst& inst) {
    if (inst.GetOpcode() == Opcode::LaneId || IsLocalInvocationId(inst)) {
        return true;
    }
    if (inst.GetOpcode() != Opcode::GetAttributeU32) {
        return false;
    }
    const IR::Attribute attribute = inst.Arg(0).GetAttribute();
    return attribute == IR::Attribute::LocalInvocationIndex ||
           attribute == IR::Attribute::GlobalInvocationId;
}

} // namespace

InvocationDependence::InvocationDependence(std::span<IR::Block* const> blocks) {
    std::vector<const IR::Inst*> queue;
    std::size_t instructions = 0;
    for (const IR::Block* const block : blocks) {
        for (const IR::Inst& inst : *block) {
            if (ReadsInvocation(inst)) {
                queue.push_back(&inst);
            }
            ++instructions;
        }
    }
    // Sized once: most of a compute shader hangs off its invocation id, and
    // growing the set cost more than the walk.
    dependent.reserve(instructions);
    // The reads themselves are members, so a query on one directly is true.
    dependent.insert(queue.begin(), queue.end());
    while (!queue.empty()) {
        const IR::Inst* const inst = queue.back();
        queue.pop_back();
        for (const IR::Use& use : inst->Uses()) {
            // Only a first insertion is queued, which ends loops and absorbs a user that takes the
            // same value twice.
            if (dependent.insert(use.user).second) {
                queue.push_back(use.user);
            }
        }
    }
}

bool InvocationDependence::operator()(const IR::Value& value) const {
    return !value.IsImmediate() && dependent.contains(value.GetInst());
}

} // namespace Shader::Optimization

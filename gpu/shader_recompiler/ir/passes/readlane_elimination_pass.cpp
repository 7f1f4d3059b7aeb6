// Values a shader parks in single lanes of a vector register (WriteLane) and
// reads back at a constant lane (ReadLane) become plain values again, with
// new phis where the parked value flows through control flow.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/trivial_phi_removal.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;

constexpr std::size_t InlineSearch = 16;

using ResolutionMap = std::unordered_map<const IR::Inst*, IR::Inst*>;

bool IsLane(const IR::Value& lane, u32 wanted) {
    return lane.IsImmediate() && lane.GetU32() == wanted;
}

// The instruction `inst` is after skipping writes of other lanes; its value
// operand when a write of `lane` comes first.
IR::Value SkipOtherLanes(IR::Inst*& inst, u32 lane) {
    while (inst->GetOpcode() == Opcode::WriteLane) {
        if (IsLane(inst->Arg(2), lane)) {
            return inst->Arg(1);
        }
        const IR::Value old = inst->Arg(0);
        if (old.IsImmediate()) {
            return {};
        }
        inst = old.GetInst();
    }
    return {};
}

class LaneResolver {
public:
    explicit LaneResolver(u32 lane_) : lane{lane_} {}

    // What lane `lane` of `inst` holds.
    IR::Value GetRealValue(IR::Inst* inst) {
        if (const IR::Value written = SkipOtherLanes(inst, lane); !written.IsEmpty()) {
            return written;
        }
        if (inst->GetOpcode() == Opcode::UndefU32) {
            return IR::Value{inst};
        }
        if (inst->GetOpcode() != Opcode::Phi) {
            UNREACHABLE();
        }
        if (const auto found = map.find(inst); found != map.end()) {
            return IR::Value{found->second};
        }
        IR::Block* const block = inst->GetParent();
        IR::Inst* const phi =
            &*block->PrependNewInst(IR::Block::InstructionList::s_iterator_to(*inst), Opcode::Phi,
                                    {}, static_cast<u32>(IR::Type::U32));
        map.emplace(inst, phi);
        created.push_back(phi);
        boost::container::small_vector<IR::Value, 4> values;
        for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
            const IR::Value incoming = inst->Arg(i);
            values.push_back(incoming.IsImmediate() ? incoming : GetRealValue(incoming.GetInst()));
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            phi->AddPhiOperand(inst->PhiBlock(i), values[i]);
        }
        return IR::Value{phi};
    }

    std::vector<IR::Inst*> created;

private:
    u32 lane;
    ResolutionMap map;
};

// Whether every path from `phi` back to a write of `lane` runs through
// phis, writes of other lanes and undefined values only.
bool CanResolve(IR::Inst* phi, u32 lane) {
    boost::container::small_vector<IR::Inst*, InlineSearch> visited{phi};
    boost::container::small_vector<IR::Inst*, InlineSearch> queue{phi};
    const auto enqueue = [&](const IR::Value& value) {
        if (value.IsImmediate()) {
            return;
        }
        IR::Inst* const inst = value.GetInst();
        if (std::ranges::find(visited, inst) == visited.end()) {
            visited.push_back(inst);
            queue.push_back(inst);
        }
    };
    for (std::size_t next = 0; next < queue.size(); ++next) {
        IR::Inst* inst = queue[next];
        if (!SkipOtherLanes(inst, lane).IsEmpty()) {
            continue;
        }
        switch (inst->GetOpcode()) {
        case Opcode::Phi:
            for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
                enqueue(inst->Arg(i));
            }
            break;
        case Opcode::UndefU32:
            break;
        default:
            // A lane read, arithmetic or anything else: the lane's content
            // is not known here.
            return false;
        }
    }
    return true;
}

} // namespace

void ReadLaneEliminationPass(IR::Program& program) {
    std::vector<IR::Inst*> phis;
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::ReadLane || !inst.Arg(1).IsImmediate() ||
                inst.Arg(0).IsImmediate()) {
                continue;
            }
            const u32 lane = inst.Arg(1).GetU32();
            IR::Inst* source = inst.Arg(0).GetInst();
            IR::Value candidate = SkipOtherLanes(source, lane);
            if (candidate.IsEmpty()) {
                if (source->GetOpcode() != Opcode::Phi || !CanResolve(source, lane)) {
                    continue;
                }
                LaneResolver resolver{lane};
                candidate = resolver.GetRealValue(source);
                phis.insert(phis.end(), resolver.created.begin(), resolver.created.end());
            }
            for (const IR::Use& use : inst.Uses()) {
                if (use.user->GetOpcode() == Opcode::Phi) {
                    phis.push_back(use.user);
                }
            }
            inst.ReplaceUsesWith(candidate);
        }
    }
    RemoveTrivialPhis(phis, [](IR::Inst&) -> IR::Value {
        // Every phi made here has an incoming value from outside itself.
        ASSERT(false);
        return {};
    });
}

} // namespace Shader::Optimization

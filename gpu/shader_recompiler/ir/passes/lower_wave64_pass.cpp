// A guest compute wave holds 64 invocations; a host subgroup may hold fewer,
// so a host ballot or lane read sees only part of the wave. The parts are put
// together through a small area of shared memory behind the guest's: every
// host subgroup writes its slot, and every invocation reads the slots of its
// wave. Exchanges hold workgroup barriers, so they are made only where every
// invocation arrives.
#include <algorithm>
#include <bit>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/frontend/translation_error.h"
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

constexpr u32 WaveSize = 64;
constexpr u32 SlotBytes = 4;
constexpr u32 AreaAlignment = 8;

constexpr u64 AlignUp(u64 value, u64 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Whether some lane reads other lanes' bits of a ballot: a use other than the
// lane's own bit, through 64-bit logic, the halves a pair of scalar registers
// keeps and the phis that carry them.
bool ReadAsData(const IR::Inst& ballot) {
    std::vector<const IR::Inst*> work{&ballot};
    std::unordered_set<const IR::Inst*> seen{&ballot};
    while (!work.empty()) {
        const IR::Inst* const inst = work.back();
        work.pop_back();
        for (const IR::Use& use : inst->Uses()) {
            const IR::Inst* const user = use.user;
            switch (user->GetOpcode()) {
            case Opcode::InverseBallot:
                continue;
            case Opcode::BitwiseAnd64:
            case Opcode::BitwiseOr64:
            case Opcode::BitwiseXor64:
            case Opcode::BitwiseNot64:
            case Opcode::UnpackUint2x32:
            case Opcode::CompositeExtractU32x2:
            case Opcode::CompositeConstructU32x2:
            case Opcode::PackUint2x32:
            case Opcode::Phi:
                if (seen.insert(user).second) {
                    work.push_back(user);
                }
                continue;
            default:
                return true;
            }
        }
    }
    return false;
}

bool IsLtMaskRead(const IR::Inst& inst) {
    return inst.GetOpcode() == Opcode::GetAttributeU32 &&
           inst.Arg(0).GetAttribute() == IR::Attribute::SubgroupLtMask;
}

// The exchange area and the host subgroups of one wave.
struct Exchange {
    u32 base;          // byte of the first slot
    u32 subgroup_size; // a divisor of 64 below 64
};

class Lowering {
public:
    Lowering(IR::Inst& inst, const Exchange& exchange_)
        : ir{inst}, exchange{exchange_},
          index{ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex, 0)} {}
    // Emits at the end of `block`.
    Lowering(IR::Block& block, const Exchange& exchange_)
        : ir{block}, exchange{exchange_},
          index{ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex, 0)} {}

    // This invocation's host subgroup slot.
    IR::U32 OwnSlot() {
        const IR::U32 subgroup{
            ir.ShiftRightLogical(index, ir.Imm32(std::countr_zero(exchange.subgroup_size)))};
        return IR::U32{ir.IAdd(ir.Imm32(exchange.base),
                               ir.ShiftLeftLogical(subgroup, ir.Imm32(2u)))};
    }
    // The slot of host subgroup `part` of this invocation's wave.
    IR::U32 WaveSlot(u32 part) {
        const u32 parts = WaveSize / exchange.subgroup_size;
        const IR::U32 wave{ir.ShiftRightLogical(index, ir.Imm32(6u))};
        const IR::U32 first{ir.ShiftLeftLogical(wave, ir.Imm32(std::countr_zero(parts) + 2))};
        return IR::U32{ir.IAdd(first, ir.Imm32(exchange.base + part * SlotBytes))};
    }

    IR::U64 Ballot(const IR::U1& cond) {
        const IR::U32 own{ir.CompositeExtract(ir.UnpackUint2x32(ir.Ballot(cond)), 0)};
        ir.WriteShared(32, own, OwnSlot());
        ir.Barrier();
        IR::U64 mask = ir.Imm64(u64{0});
        for (u32 part = 0; part < WaveSize / exchange.subgroup_size; ++part) {
            const IR::U64 bits{ir.UConvert(64, IR::U32{ir.LoadShared(32, false, WaveSlot(part))})};
            mask = IR::U64{ir.BitwiseOr(
                mask, ir.ShiftLeftLogical(bits, ir.Imm32(part * exchange.subgroup_size)))};
        }
        ir.Barrier();
        return mask;
    }

    IR::U32 ReadLane(const IR::U32& value, u32 lane) {
        const u32 part = lane / exchange.subgroup_size;
        const IR::U32 own = ir.ReadLane(value, ir.Imm32(lane % exchange.subgroup_size));
        ir.WriteShared(32, own, OwnSlot());
        ir.Barrier();
        const IR::U32 result{ir.LoadShared(32, false, WaveSlot(part))};
        ir.Barrier();
        return result;
    }

    // The value of the wave's lowest lane whose EXEC bit is set (of lane 0
    // when none is).
    IR::U32 ReadFirstLane(const IR::U32& value, const IR::U1& exec) {
        const IR::Value halves = ir.UnpackUint2x32(Ballot(exec));
        const IR::U32 low{ir.CompositeExtract(halves, 0)};
        const IR::U32 high{ir.CompositeExtract(halves, 1)};
        const IR::U32 zero = ir.Imm32(0u);
        const IR::U32 in_high = ir.Select(ir.INotEqual(high, zero),
                                          IR::U32{ir.IAdd(ir.FindILsb(high), ir.Imm32(32u))}, zero);
        const IR::U32 lane = ir.Select(ir.INotEqual(low, zero), ir.FindILsb(low), in_high);
        const u32 shift = std::countr_zero(exchange.subgroup_size);
        const IR::U32 own = ir.Shuffle(
            value, IR::U32{ir.BitwiseAnd(lane, ir.Imm32(exchange.subgroup_size - 1))});
        ir.WriteShared(32, own, OwnSlot());
        ir.Barrier();
        const IR::U32 part{ir.ShiftRightLogical(lane, ir.Imm32(shift))};
        const IR::U32 slot{ir.IAdd(WaveSlot(0), ir.ShiftLeftLogical(part, ir.Imm32(2u)))};
        const IR::U32 result{ir.LoadShared(32, false, slot)};
        ir.Barrier();
        return result;
    }

    IR::U32 LtMask(u32 component) {
        const IR::U32 lane{ir.BitwiseAnd(index, ir.Imm32(WaveSize - 1))};
        const IR::U64 mask{
            ir.ISub(ir.ShiftLeftLogical(ir.Imm64(u64{1}), lane), ir.Imm64(u64{1}))};
        return IR::U32{ir.CompositeExtract(ir.UnpackUint2x32(mask), component)};
    }

private:
    IR::IREmitter ir;
    Exchange exchange;
    IR::U32 index;
};

// A block inside ifs that depend on the invocation (an EXEC scope), whose
// outermost such if stands outside every other if and loop: a ballot there
// counts the invocations for which the conditions of those ifs hold, so it
// can be made before the outermost if, where every invocation arrives.
struct ExecScope {
    IR::Block* hoist;            // the block before the outermost divergent if
    u32 hoist_order;             // its place among the top-level blocks
    std::vector<IR::U1> conditions; // of the divergent ifs around the block
};

struct ExecScopes {
    // Blocks outside every if and loop, in syntax-list order: each dominates
    // those after it.
    std::unordered_map<const IR::Block*, u32> top_level;
    std::unordered_map<const IR::Block*, ExecScope> scoped;

    // True when `value` is known at the end of the scope's hoist block.
    bool AvailableAt(const ExecScope& scope, const IR::Value& value) const {
        if (value.IsImmediate()) {
            return true;
        }
        const auto found = top_level.find(value.GetInst()->GetParent());
        return found != top_level.end() && found->second <= scope.hoist_order;
    }
};

ExecScopes FindExecScopes(const IR::AbstractSyntaxList& syntax_list,
                          const InvocationDependence& depends_on_invocation) {
    ExecScopes result;
    std::vector<bool> open_ifs; // divergent or not
    std::vector<IR::U1> conditions;
    std::optional<ExecScope> scope;
    IR::Block* last_top_level = nullptr;
    u32 loops = 0;
    for (const Node& node : syntax_list) {
        switch (node.type) {
        case Node::Type::Block:
            if (open_ifs.empty() && loops == 0) {
                result.top_level.emplace(node.data.block,
                                         static_cast<u32>(result.top_level.size()));
                last_top_level = node.data.block;
            } else if (scope && loops == 0) {
                ExecScope& entry = result.scoped[node.data.block];
                entry = *scope;
                entry.conditions = conditions;
            }
            break;
        case Node::Type::If: {
            const IR::U1 cond = node.data.if_node.cond;
            const bool divergent = depends_on_invocation(cond);
            if (divergent && open_ifs.empty() && loops == 0 && last_top_level != nullptr) {
                scope = ExecScope{last_top_level, result.top_level.at(last_top_level), {}};
            }
            open_ifs.push_back(divergent);
            if (divergent) {
                conditions.push_back(cond);
            }
            break;
        }
        case Node::Type::EndIf:
            if (open_ifs.empty()) {
                return {};
            }
            if (open_ifs.back()) {
                conditions.pop_back();
            }
            open_ifs.pop_back();
            if (open_ifs.empty()) {
                scope.reset();
            }
            break;
        case Node::Type::Loop:
            ++loops;
            break;
        case Node::Type::Repeat:
            if (loops == 0) {
                return {};
            }
            --loops;
            break;
        default:
            break;
        }
    }
    return result;
}

// A ballot whose operand and scope conditions are all known before its
// outermost divergent if.
struct HoistedBallot {
    IR::Inst* ballot;
    const ExecScope* scope;
};

// A ballot or lane read that may need an exchange, or a lower-lanes mask read.
struct Candidate {
    IR::Inst* inst;
    IR::Block* block;
    bool exchanges;
};

} // namespace

std::unordered_set<const IR::Block*> FindUniformBlocks(
    const IR::AbstractSyntaxList& syntax_list, const InvocationDependence& depends_on_invocation) {
    struct OpenIf {
        const IR::Block* merge;
        bool divergent;
    };
    std::unordered_set<const IR::Block*> uniform;
    std::vector<OpenIf> ifs;
    std::vector<const IR::Block*> loops;
    u32 divergent_ifs = 0;
    for (const Node& node : syntax_list) {
        switch (node.type) {
        case Node::Type::Block:
            if (divergent_ifs == 0 && loops.empty()) {
                uniform.insert(node.data.block);
            }
            break;
        case Node::Type::If: {
            const bool divergent = depends_on_invocation(node.data.if_node.cond);
            ifs.push_back({node.data.if_node.merge, divergent});
            divergent_ifs += divergent ? 1 : 0;
            break;
        }
        case Node::Type::EndIf:
            ASSERT(!ifs.empty() && ifs.back().merge == node.data.end_if.merge);
            divergent_ifs -= ifs.back().divergent ? 1 : 0;
            ifs.pop_back();
            break;
        case Node::Type::Loop:
            loops.push_back(node.data.loop.merge);
            break;
        case Node::Type::Repeat:
            if (loops.empty() || loops.back() != node.data.repeat.merge) {
                return {};
            }
            loops.pop_back();
            break;
        default:
            break;
        }
    }
    if (!ifs.empty() || !loops.empty()) {
        return {};
    }
    return uniform;
}

void LowerWave64BallotPass(IR::Program& program, const RuntimeInfo& runtime_info,
                           const Profile& profile) {
    Info& info = *program.info;
    const u32 subgroup_size = profile.subgroup_size;
    const auto& size = runtime_info.cs_info.workgroup_size;
    const u64 invocations = u64{size[0]} * size[1] * size[2];
    // A host subgroup that holds the whole wave, or the whole workgroup,
    // needs no exchange.
    if (info.hw_stage != HwStage::Compute || subgroup_size == 0 || subgroup_size >= WaveSize ||
        WaveSize % subgroup_size != 0 || invocations <= subgroup_size) {
        return;
    }
    // Most programs have nothing to exchange: the control flow is looked at
    // only for those that do.
    std::vector<Candidate> candidates;
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            const bool exchanges = (op == Opcode::ReadLane && inst.Arg(1).IsImmediate()) ||
                                   (op == Opcode::Ballot && ReadAsData(inst)) ||
                                   op == Opcode::ReadFirstLane;
            if (exchanges || IsLtMaskRead(inst)) {
                candidates.push_back({&inst, block, exchanges});
            }
        }
    }
    if (candidates.empty()) {
        return;
    }
    const InvocationDependence depends_on_invocation{program.blocks};
    const std::unordered_set<const IR::Block*> uniform =
        FindUniformBlocks(program.syntax_list, depends_on_invocation);
    const ExecScopes scopes = FindExecScopes(program.syntax_list, depends_on_invocation);
    std::vector<IR::Inst*> collected;
    std::vector<HoistedBallot> hoisted;
    for (const Candidate& candidate : candidates) {
        IR::Inst& inst = *candidate.inst;
        const Opcode op = inst.GetOpcode();
        const auto scoped = scopes.scoped.find(candidate.block);
        const ExecScope* const scope = scoped == scopes.scoped.end() ? nullptr : &scoped->second;
        if (!candidate.exchanges || uniform.contains(candidate.block)) {
            collected.push_back(&inst);
        } else if (op == Opcode::Ballot && scope != nullptr &&
                   scopes.AvailableAt(*scope, inst.Arg(0)) &&
                   std::ranges::all_of(scope->conditions, [&](const IR::U1& cond) {
                       return scopes.AvailableAt(*scope, cond);
                   })) {
            hoisted.push_back({&inst, scope});
        } else {
            // Its exchange would hold barriers not every invocation reaches,
            // and the host subgroup alone sees only part of the wave.
            TRANSLATION_UNREACHABLE_MSG(
                "{} across the 64 lanes of a wave in non-uniform control flow", op);
        }
    }
    if (collected.empty() && hoisted.empty()) {
        return;
    }
    const u32 shared = runtime_info.cs_info.shared_memory_size;
    const Exchange exchange{static_cast<u32>(AlignUp(shared, AreaAlignment)), subgroup_size};
    const auto wave_invocations = static_cast<u32>(AlignUp(invocations, WaveSize));
    info.extra_shared_memory_size =
        (exchange.base - shared) + wave_invocations / subgroup_size * SlotBytes;
    for (IR::Inst* const inst : collected) {
        LOG_INFO(Render_Recompiler, "Lowering {} instruction for wave64", inst->GetOpcode());
        ASSERT(inst->GetParent() != nullptr);
        Lowering lowering{*inst, exchange};
        switch (inst->GetOpcode()) {
        case Opcode::Ballot:
            inst->ReplaceUsesWith(lowering.Ballot(IR::U1{inst->Arg(0)}));
            break;
        case Opcode::ReadFirstLane:
            inst->ReplaceUsesWith(
                lowering.ReadFirstLane(IR::U32{inst->Arg(0)}, IR::U1{inst->Arg(1)}));
            break;
        case Opcode::ReadLane: {
            const u32 lane = inst->Arg(1).GetU32();
            TRANSLATION_ASSERT_MSG(lane < WaveSize, "ReadLane of lane {} in a wave of {}", lane,
                                   WaveSize);
            inst->ReplaceUsesWith(lowering.ReadLane(IR::U32{inst->Arg(0)}, lane));
            break;
        }
        default:
            inst->ReplaceUsesWith(lowering.LtMask(inst->Arg(1).GetU32()));
            break;
        }
    }
    for (const HoistedBallot& entry : hoisted) {
        LOG_INFO(Render_Recompiler, "Lowering Ballot instruction for wave64 before its EXEC scope");
        IR::IREmitter ir{*entry.scope->hoist};
        IR::U1 cond{entry.ballot->Arg(0)};
        for (const IR::U1& scope_cond : entry.scope->conditions) {
            cond = ir.LogicalAnd(cond, scope_cond);
        }
        Lowering lowering{*entry.scope->hoist, exchange};
        entry.ballot->ReplaceUsesWith(lowering.Ballot(cond));
    }
}

} // namespace Shader::Optimization

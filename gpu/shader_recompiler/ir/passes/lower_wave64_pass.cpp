// A guest compute wave holds 64 invocations; a host subgroup may hold fewer,
// so a host ballot or lane read sees only part of the wave. The parts are put
// together through a small area of shared memory behind the guest's: every
// host subgroup writes its slot, and every invocation reads the slots of its
// wave. Exchanges hold workgroup barriers, so they are made only where every
// invocation arrives.
#include <bit>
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

bool HasUnpackUser(const IR::Inst& inst) {
    for (const IR::Use& use : inst.Uses()) {
        if (use.user->GetOpcode() == Opcode::UnpackUint2x32) {
            return true;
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

} // namespace

std::unordered_set<const IR::Block*> FindUniformBlocks(const IR::AbstractSyntaxList& syntax_list) {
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
            const bool divergent = DependsOnInvocation(node.data.if_node.cond);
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
    const std::unordered_set<const IR::Block*> uniform = FindUniformBlocks(program.syntax_list);
    std::vector<IR::Inst*> collected;
    for (IR::Block* const block : program.blocks) {
        const bool is_uniform = uniform.contains(block);
        for (IR::Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            const bool exchanges = (op == Opcode::ReadLane && inst.Arg(1).IsImmediate()) ||
                                   (op == Opcode::Ballot && HasUnpackUser(inst));
            if (IsLtMaskRead(inst) || (exchanges && is_uniform)) {
                collected.push_back(&inst);
            } else if (exchanges) {
                LOG_WARNING(Render_Recompiler, "{} instruction in non uniform control flow", op);
            }
        }
    }
    if (collected.empty()) {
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
}

} // namespace Shader::Optimization

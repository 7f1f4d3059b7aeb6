#include "shader_recompiler/ir/passes/hull_shader_transform.h"

#include <algorithm>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/value_match.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

// Walks follow every path, and a value used twice by one instruction doubles
// the paths below it. Far more steps than any shader's address arithmetic
// takes; a use graph that needs more fails its shader instead of holding the
// compile thread.
constexpr std::size_t MaxWalkSteps = std::size_t{1} << 20;

// Attributes of 16 bytes, components of 4.
constexpr u32 AttributeShift = 4;
constexpr u32 ComponentShift = 2;
constexpr u32 AttributeBytes = 1u << AttributeShift;
constexpr u32 ComponentBytes = 1u << ComponentShift;

// The 16-bit forms are never tagged.
bool IsTaggedLdsAccess(Opcode op) {
    return op == Opcode::LoadSharedU32 || op == Opcode::LoadSharedU64 ||
           op == Opcode::WriteSharedU32 || op == Opcode::WriteSharedU64;
}

u32 UserDataRegister(const IR::Inst& get_user_data) {
    return static_cast<u32>(get_user_data.Arg(0).GetScalarReg());
}

} // namespace

std::optional<TessSharpLocation> FindTessConstantsSharp(const IR::Inst& read_const_buffer) {
    const IR::Inst* sharp = ProducerWith(read_const_buffer.Arg(0), Opcode::CompositeConstructU32x4);
    if (sharp == nullptr || sharp->Arg(0).IsImmediate()) {
        return std::nullopt;
    }
    const IR::Inst& first_word = *sharp->Arg(0).GetInst();
    if (first_word.GetOpcode() == Opcode::GetUserData) {
        return TessSharpLocation{TessSharpLocation::UserDataSharp, UserDataRegister(first_word)};
    }
    if (first_word.GetOpcode() != Opcode::ReadConst) {
        return std::nullopt;
    }
    const IR::Inst* pointer = ProducerWith(first_word.Arg(0), Opcode::CompositeConstructU32x2);
    const IR::Inst* low = pointer ? ProducerWith(pointer->Arg(0), Opcode::GetUserData) : nullptr;
    const IR::Value offset = first_word.Arg(1);
    if (low == nullptr || !offset.IsImmediate()) {
        return std::nullopt;
    }
    return TessSharpLocation{UserDataRegister(*low), offset.GetU32()};
}

void TessConstantUseWalker::WalkUsersOfTessConstant(const IR::Inst& constant_read, u32 region) {
    for (const IR::Use& use : constant_read.Uses()) {
        WalkUsersOfTessConstantHelper(use.user, use.operand, region, false);
    }
    ++walk;
}

void TessConstantUseWalker::WalkUsersOfTessConstantHelper(IR::Inst* user, u32 operand_index,
                                                         u32 region, bool ambiguous) {
    struct Visit {
        IR::Inst* user;
        u32 operand_index;
        bool ambiguous;
    };
    // Depth first, uses in use-list order, as a recursion would go: the phis
    // remembered on the way depend on the order.
    boost::container::small_vector<Visit, 32> pending{{user, operand_index, ambiguous}};
    std::size_t steps = 0;
    while (!pending.empty()) {
        const Visit visit = pending.back();
        pending.pop_back();
        TRANSLATION_ASSERT_MSG(++steps <= MaxWalkSteps,
                               "Tessellation constant with more than {} paths to its users",
                               MaxWalkSteps);
        IR::Inst& inst = *visit.user;
        bool is_ambiguous = visit.ambiguous;
        if (inst.GetOpcode() == Opcode::Phi) {
            const auto [found, inserted] =
                phis.try_emplace(&inst, PhiVisit{visit.operand_index, walk});
            if (!inserted) {
                ASSERT(found->second.walk <= walk);
                if (found->second.walk == walk) {
                    continue;
                }
                found.value().walk = walk;
                is_ambiguous = is_ambiguous || visit.operand_index != found->second.operand_index;
            }
        } else if (IsTaggedLdsAccess(inst.GetOpcode()) && visit.operand_index == 0) {
            inst.SetFlags<u32>(inst.Flags<u32>() + region);
            TRANSLATION_ASSERT_MSG(!is_ambiguous,
                                   "LDS instruction {} accesses ambiguous attribute type",
                                   inst.GetOpcode());
            continue;
        }
        const std::size_t first = pending.size();
        for (const IR::Use& use : inst.Uses()) {
            pending.push_back({use.user, use.operand, is_ambiguous});
        }
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    }
}

AttributeRegionKind GetAttributeRegionKind(const IR::Inst& access, SwStage stage,
                                           const RuntimeInfo& runtime_info) {
    const u32 tag = access.Flags<u32>();
    if (tag == 0) {
        return AttributeRegionKind::InputControlPoint;
    }
    const bool outputs_as_inputs =
        stage == SwStage::TessellationControl && IsPassthroughHull(runtime_info.hs_info);
    const u32 last_tag = outputs_as_inputs ? 1 : 2;
    TRANSLATION_ASSERT_MSG(tag <= last_tag,
                           "LDS instruction {} depends on tessellation constants of several "
                           "regions (tag {})",
                           access.GetOpcode(), tag);
    return outputs_as_inputs ? AttributeRegionKind::PatchConstant
                             : static_cast<AttributeRegionKind>(tag);
}

bool IsMultipleOf(const IR::Value& value, u32 k) {
    // Both factors of a product are searched; a shared factor only once.
    boost::container::small_vector<IR::Value, 8> pending{value};
    boost::container::small_vector<const IR::Inst*, 16> seen;
    while (!pending.empty()) {
        IR::Value current = pending.back();
        pending.pop_back();
        while (true) {
            if (current.IsImmediate()) {
                if (IsImmediateU32(current, k)) {
                    return true;
                }
                break;
            }
            const IR::Inst& inst = *current.GetInst();
            if (std::ranges::find(seen, &inst) != seen.end()) {
                break;
            }
            seen.push_back(&inst);
            const Opcode op = inst.GetOpcode();
            if ((op == Opcode::BitFieldUExtract || op == Opcode::BitFieldSExtract) &&
                IsImmediateU32(inst.Arg(1), 0) && IsImmediateU32(inst.Arg(2), 24)) {
                current = inst.Arg(0);
            } else if (op == Opcode::IMul32) {
                pending.push_back(inst.Arg(1));
                current = inst.Arg(0);
            } else {
                break;
            }
        }
    }
    return false;
}

bool SplitStrideTerms(const IR::Value& address, u32 stride, std::vector<IR::U32>& rest) {
    bool found_multiple = false;
    boost::container::small_vector<IR::Value, 16> pending{address};
    std::size_t steps = 0;
    while (!pending.empty()) {
        TRANSLATION_ASSERT_MSG(++steps <= MaxWalkSteps, "LDS address with more than {} terms",
                               MaxWalkSteps);
        const IR::Value term = pending.back();
        pending.pop_back();
        if (!term.IsImmediate() && term.GetInst()->GetOpcode() == Opcode::IAdd32) {
            pending.push_back(term.GetInst()->Arg(1));
            pending.push_back(term.GetInst()->Arg(0));
        } else if (IsMultipleOf(term, stride)) {
            found_multiple = true;
        } else {
            rest.emplace_back(term);
        }
    }
    return found_multiple;
}

IR::U32 StripStrideMultiples(const IR::U32& address, u32 stride, IR::IREmitter& ir) {
    std::vector<IR::U32> rest;
    if (!SplitStrideTerms(address, stride, rest)) {
        return address;
    }
    IR::U32 sum = ir.Imm32(0u);
    for (const IR::U32& term : rest) {
        sum = IR::U32{ir.IAdd(sum, term)};
    }
    return sum;
}

IR::F32 ReadTessAttribute(const IR::U32& address, u32 stride, IR::IREmitter& ir,
                          bool second_word, bool output) {
    const IR::U32 word_address =
        second_word ? IR::U32{ir.IAdd(address, ir.Imm32(ComponentBytes))} : address;
    const IR::U32 vertex = ir.IDiv(word_address, ir.Imm32(stride));
    const IR::U32 remainder = StripStrideMultiples(word_address, stride, ir);
    const IR::U32 offset = ir.IMod(remainder, ir.Imm32(stride));
    const IR::U32 attribute{ir.ShiftRightLogical(offset, ir.Imm32(AttributeShift))};
    const IR::U32 component{ir.ShiftRightLogical(
        IR::U32{ir.BitwiseAnd(offset, ir.Imm32(AttributeBytes - 1))}, ir.Imm32(ComponentShift))};
    return output ? ir.ReadTcsGenericOuputAttribute(vertex, attribute, component)
                  : ir.GetTessGenericAttribute(vertex, attribute, component);
}

} // namespace Shader::Optimization

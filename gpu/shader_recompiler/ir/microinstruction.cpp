#include "shader_recompiler/ir/microinstruction.h"

#include <memory>

#include "common/assert.h"

namespace Shader::IR {
namespace {

// Opcode ranges, both ends included, that have effects beyond their result.
constexpr std::array<std::pair<Opcode, Opcode>, 8> SideEffectRanges{{
    {Opcode::ConditionRef, Opcode::DebugPrint},
    {Opcode::Barrier, Opcode::EmitPrimitive},
    {Opcode::WriteSharedU16, Opcode::SharedAtomicCmpSwap64},
    {Opcode::SetAttribute, Opcode::SetAttribute},
    {Opcode::SetPatch, Opcode::SetPatch},
    {Opcode::SetTcsGenericAttribute, Opcode::SetTcsGenericAttribute},
    {Opcode::StoreBufferU8, Opcode::BufferAtomicFCmpSwap32},
    {Opcode::ImageWrite, Opcode::ImageAtomicCmpSwap32},
}};

constexpr bool InSideEffectSet(Opcode op) {
    for (const auto& [first, last] : SideEffectRanges) {
        if (op >= first && op <= last) {
            return true;
        }
    }
    return false;
}

bool IsInstRef(const Value& value) {
    return !value.IsImmediate() && value.GetInst() != nullptr;
}

} // namespace

Inst::Inst(IR::Opcode op_, u32 flags_) noexcept : op{op_}, flags{flags_} {
    if (op == Opcode::Phi) {
        std::construct_at(&phi_args);
    } else {
        std::construct_at(&args);
    }
}

Inst::Inst(const Inst& base) : op{base.op}, flags{base.flags}, flags2{base.flags2} {
    if (base.op == Opcode::Phi) {
        ASSERT_MSG(false, "Copying phi node");
    }
    std::construct_at(&args);
    for (std::size_t index = 0; index < ArgumentCountOf(op); ++index) {
        SetArg(index, base.args[index]);
    }
}

Inst::~Inst() {
    if (op == Opcode::Phi) {
        std::destroy_at(&phi_args);
    }
}

void Inst::ReleasePhiStorage() noexcept {
    std::destroy_at(&phi_args);
    std::construct_at(&args);
}

void Inst::Use(Inst* used, u32 index) {
    used->uses.push_front(IR::Use{this, index});
    ++used->use_count;
}

void Inst::UndoUse(Inst* used, u32 index) {
    used->use_count -= used->uses.remove_if(
        [&](const IR::Use& use) { return use.user == this && use.operand == index; });
}

void Inst::SetArg(std::size_t index, Value value) {
    if (index >= NumArgs()) {
        UNREACHABLE_MSG("Out of bounds argument index {} in opcode {}", index, op);
    }
    Value& slot = op == Opcode::Phi ? phi_args[index].second : args[index];
    if (IsInstRef(slot)) {
        UndoUse(slot.GetInst(), static_cast<u32>(index));
    }
    if (IsInstRef(value)) {
        Use(value.GetInst(), static_cast<u32>(index));
    }
    slot = value;
}

void Inst::ClearArgs() {
    if (op == Opcode::Phi) {
        for (std::size_t index = 0; index < phi_args.size(); ++index) {
            if (IsInstRef(phi_args[index].second)) {
                UndoUse(phi_args[index].second.GetInst(), static_cast<u32>(index));
            }
        }
        phi_args.clear();
        return;
    }
    for (std::size_t index = 0; index < args.size(); ++index) {
        if (IsInstRef(args[index])) {
            UndoUse(args[index].GetInst(), static_cast<u32>(index));
        }
        args[index] = Value{};
    }
}

void Inst::Invalidate() {
    ClearArgs();
    ReplaceOpcode(Opcode::Void);
}

void Inst::ReplaceUsesWith(Value replacement, bool) {
    for (auto it = uses.begin(); it != uses.end();) {
        const auto next = std::next(it);
        it->user->SetArg(it->operand, replacement);
        it = next;
    }
    Invalidate();
}

void Inst::ReplaceOpcode(IR::Opcode new_op) {
    if (new_op == Opcode::Phi) {
        UNREACHABLE_MSG("Cannot transition into Phi");
    }
    if (op == Opcode::Phi) {
        ReleasePhiStorage();
    }
    op = new_op;
}

void Inst::AddPhiOperand(Block* predecessor, Value value) {
    if (IsInstRef(value)) {
        Use(value.GetInst(), static_cast<u32>(phi_args.size()));
    }
    phi_args.emplace_back(predecessor, value);
}

Block* Inst::PhiBlock(std::size_t index) const {
    if (op != Opcode::Phi) {
        UNREACHABLE_MSG("{} is not a Phi instruction", op);
    }
    if (index >= phi_args.size()) {
        UNREACHABLE_MSG("Out of bounds argument index {} in phi instruction", index);
    }
    return phi_args[index].first;
}

bool Inst::AreAllArgsImmediates() const {
    if (op == Opcode::Phi) {
        UNREACHABLE_MSG("Testing for all arguments are immediates on phi instruction");
    }
    for (std::size_t index = 0; index < ArgumentCountOf(op); ++index) {
        if (!args[index].IsImmediate()) {
            return false;
        }
    }
    return true;
}

IR::Type Inst::Type() const {
    switch (op) {
    case Opcode::Phi:
        return static_cast<IR::Type>(flags);
    case Opcode::GetVirtualRegister:
        return args[0].GetVirtualReg().type;
    default:
        return ResultTypeOf(op);
    }
}

bool Inst::MayHaveSideEffects() const noexcept {
    return InSideEffectSet(op);
}

Block* Inst::GetParent() const {
    ASSERT(parent != nullptr);
    return parent;
}

} // namespace Shader::IR

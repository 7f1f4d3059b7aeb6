#include "shader_recompiler/ir/microinstruction.h"

#include <algorithm>
#include <bit>
#include <mutex>

#include "common/assert.h"
#include "shader_recompiler/ir/basic_block.h"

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

} // namespace

constinit const std::array<bool, NumOpcodes> SideEffectOpcodes = [] {
    std::array<bool, NumOpcodes> table{};
    for (const auto& [first, last] : SideEffectRanges) {
        for (std::size_t op = static_cast<std::size_t>(first); op <= static_cast<std::size_t>(last);
             ++op) {
            table[op] = true;
        }
    }
    return table;
}();

namespace {

// Outer slots of instructions made outside any block (only tests make
// those); they live as long as the process.
OuterSlot* AllocateLooseOuter(std::size_t count) {
    static std::mutex mutex;
    static OuterSlotArena arena;
    std::scoped_lock lock{mutex};
    return arena.Allocate(count);
}

} // namespace

Inst::Inst(const Inst& base) : Inst{base.GetOpcode(), base.flags, nullptr} {
    if (base.GetOpcode() == Opcode::Phi) {
        ASSERT_MSG(false, "Copying phi node");
    }
    flags2 = base.flags2;
    ClearInlineSlots();
    const std::size_t num_args = ArgumentCountOf(GetOpcode());
    if (num_args > InlineArgs) {
        // The copy has no block yet: its outer slots come from the base's.
        MoveOuterSlots(num_args - InlineArgs, 0, base.parent);
        count = static_cast<u16>(num_args - InlineArgs);
    }
    for (std::size_t index = 0; index < num_args; ++index) {
        SetArg(index, base.Arg(index));
    }
}

OuterSlot* Inst::AllocateOuter(std::size_t count, Block* owner) const {
    return owner != nullptr ? owner->OuterSlots().Allocate(count) : AllocateLooseOuter(count);
}

void Inst::MoveOuterSlots(std::size_t capacity, std::size_t used, Block* owner) {
    OuterSlot* const moved = AllocateOuter(capacity, owner);
    const std::size_t first = InlineSlotsOf(GetOpcode());
    for (std::size_t i = 0; i < capacity; ++i) {
        OuterSlot& slot = moved[i];
        slot.user = this;
        slot.operand = static_cast<u32>(first + i);
        if (i >= used) {
            slot.slot = {};
            slot.predecessor = nullptr;
            slot.tag = 0;
            continue;
        }
        slot.slot = outer[i].slot;
        slot.predecessor = outer[i].predecessor;
        slot.tag = outer[i].tag;
        if (InstRefOf(slot.tag, slot.slot) != nullptr) {
            // The chain's neighbours are found through the slot itself.
            *slot.slot.link_to_this = OuterLink(slot);
            if (slot.slot.next_use != 0) {
                SlotOf(slot.slot.next_use).link_to_this = &slot.slot.next_use;
            }
        }
    }
    outer = moved;
}

// Inline: in the shared library a call to an exported member is never
// inlined, and SetArg should make no further call for an inline slot.
inline Inst::ArgPlace Inst::PlaceOf(std::size_t index) {
    const std::size_t first = InlineSlotsOf(GetOpcode());
    if (index < first) {
        return {&InlineSlot(index), &inline_tags[index], InlineLink(index)};
    }
    if (GetOpcode() != Opcode::Phi && index - first >= count) {
        // An opcode replaced by one with more arguments.
        MoveOuterSlots(MaxArgs - first, count, parent);
        count = static_cast<u16>(MaxArgs - first);
    }
    OuterSlot& slot = outer[index - first];
    return {&slot.slot, &slot.tag, OuterLink(slot)};
}

void Inst::Use(Inst* used, u32 index) {
    const ArgPlace place = PlaceOf(index);
    LinkUse(used, *place.slot, place.link);
}

void Inst::UndoUse(Inst* used, u32 index) {
    const std::size_t first = InlineSlotsOf(GetOpcode());
    if (index < first) {
        if (InstRefOf(inline_tags[index], InlineSlot(index)) == used) {
            UnlinkUse(InlineSlot(index));
        }
    } else if (index - first < OuterCount()) {
        OuterSlot& slot = outer[index - first];
        if (InstRefOf(slot.tag, slot.slot) == used) {
            UnlinkUse(slot.slot);
        }
    }
}

void Inst::SetArg(std::size_t index, Value value) {
    if (index >= NumArgs()) {
        UNREACHABLE_MSG("Out of bounds argument index {} in opcode {}", index, GetOpcode());
    }
    const ArgPlace place = PlaceOf(index);
    UnlinkInstRef(*place.tag, *place.slot);
    *place.tag = TagOf(value.type);
    place.slot->payload = value.Payload();
    if (IsInstRef(value)) {
        LinkUse(value.GetInst(), *place.slot, place.link);
    }
}

void Inst::ClearOuterArgs() noexcept {
    const std::size_t outer_count = OuterCount();
    for (std::size_t i = 0; i < outer_count; ++i) {
        OuterSlot& slot = outer[i];
        UnlinkInstRef(slot.tag, slot.slot);
        slot.tag = 0;
    }
}

void Inst::ClearArgs() {
    DropArgs();
}

void Inst::ReplaceUsesWith(Value replacement, bool) {
    // The chain leaves this result whole: no use is unlinked on its own.
    const UseLink chain = first_use;
    first_use = 0;
    const u64 payload = replacement.Payload();
    if (!IsInstRef(replacement)) {
        const u8 tag = TagOf(replacement.type);
        for (UseLink link = chain; link != 0;) {
            ArgSlot& slot = SlotOf(link);
            const UseLink next = slot.next_use;
            TagIn(link) = tag;
            slot.payload = payload;
            link = next;
        }
        Invalidate();
        return;
    }
    // The chain goes in front of the new producer's uses reversed, as if
    // each use had been moved there in turn; its slots' tags already say
    // instruction.
    Inst* const producer = replacement.GetInst();
    UseLink newer = producer->first_use;
    for (UseLink link = chain; link != 0;) {
        ArgSlot& slot = SlotOf(link);
        const UseLink next = slot.next_use;
        slot.payload = payload;
        slot.next_use = newer;
        if (newer != 0) {
            SlotOf(newer).link_to_this = &slot.next_use;
        }
        newer = link;
        link = next;
    }
    if (chain != 0) {
        SlotOf(newer).link_to_this = &producer->first_use;
        producer->first_use = newer;
    }
    Invalidate();
}

void Inst::ReplaceOpcode(IR::Opcode new_op) {
    if (new_op == Opcode::Phi) {
        UNREACHABLE_MSG("Cannot transition into Phi");
    }
    if (GetOpcode() == Opcode::Phi) {
        ReleasePhiStorage();
    }
    op = static_cast<u16>(new_op);
}

void Inst::GrowPhiOperands() {
    // Operands 2 and up live outside with room up to the next power of two
    // (4 at least); a full run moves to one twice its size.
    const std::size_t outer_count = count - InlinePhiOperands;
    if (outer_count == 0) {
        MoveOuterSlots(4, 0, parent);
    } else if (outer_count >= 4 && std::has_single_bit(outer_count)) {
        MoveOuterSlots(outer_count * 2, outer_count, parent);
    }
}

void Inst::AddOuterPhiOperand(Block* predecessor, Value value) {
    GrowPhiOperands();
    OuterSlot& outer_slot = outer[count - InlinePhiOperands];
    outer_slot.predecessor = predecessor;
    outer_slot.tag = TagOf(value.type);
    ++count;
    SetPhiOperandSlot(outer_slot.slot, OuterLink(outer_slot), value);
}

Block* Inst::PhiBlock(std::size_t index) const {
    if (GetOpcode() != Opcode::Phi) {
        UNREACHABLE_MSG("{} is not a Phi instruction", GetOpcode());
    }
    if (index >= count) {
        UNREACHABLE_MSG("Out of bounds argument index {} in phi instruction", index);
    }
    return index < InlinePhiOperands ? phi.blocks[index]
                                     : outer[index - InlinePhiOperands].predecessor;
}

bool Inst::AreAllArgsImmediates() const {
    if (GetOpcode() == Opcode::Phi) {
        UNREACHABLE_MSG("Testing for all arguments are immediates on phi instruction");
    }
    for (std::size_t index = 0; index < ArgumentCountOf(GetOpcode()); ++index) {
        if (!Arg(index).IsImmediate()) {
            return false;
        }
    }
    return true;
}

} // namespace Shader::IR

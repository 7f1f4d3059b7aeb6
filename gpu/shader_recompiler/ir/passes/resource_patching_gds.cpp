// Global-data-share accesses become buffer accesses on one GDS buffer entry;
// append and consume become one atomic per invocation.
#include <vector>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/passes/resource_tracking.h"
#include "shader_recompiler/ir/passes/value_match.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

// How a shared-memory opcode is carried out on a buffer.
struct GdsConversion {
    Opcode buffer_op;
    u32 address_shift; // byte address to element index
    // Type to add to the buffer entry's mask. 32-bit accesses use Void, since GdsBufferIndex has
    // already added U32.
    IR::Type extra_type;
    // A store has no result, so the old instruction is invalidated instead of having its uses
    // replaced.
    bool is_store;
};

// Returns nothing for an opcode without a row and leaves the error to the caller. The 64-bit
// minimum and maximum opcodes sit in a second switch, reached only if the caller allows them.
std::optional<GdsConversion> ConversionOf(Opcode op, bool with_64bit_min_max) {
    switch (op) {
    case Opcode::LoadSharedU16:
        // The shift is the base-2 logarithm of the element size: 1 for two bytes, 2 for four, 3
        // for eight. Byte address 24 thus becomes element 12, 6 or 3.
        return GdsConversion{Opcode::LoadBufferU16, 1, IR::Type::U16, false};
    case Opcode::LoadSharedU32:
        return GdsConversion{Opcode::LoadBufferU32, 2, IR::Type::Void, false};
    case Opcode::LoadSharedU64:
        return GdsConversion{Opcode::LoadBufferU64, 3, IR::Type::U64, false};
    case Opcode::WriteSharedU16:
        return GdsConversion{Opcode::StoreBufferU16, 1, IR::Type::U16, true};
    case Opcode::WriteSharedU32:
        return GdsConversion{Opcode::StoreBufferU32, 2, IR::Type::Void, true};
    case Opcode::WriteSharedU64:
        return GdsConversion{Opcode::StoreBufferU64, 3, IR::Type::U64, true};
    case Opcode::SharedAtomicIAdd32:
        return GdsConversion{Opcode::BufferAtomicIAdd32, 2, IR::Type::Void, false};
    case Opcode::SharedAtomicIAdd64:
        return GdsConversion{Opcode::BufferAtomicIAdd64, 3, IR::Type::U64, false};
    case Opcode::SharedAtomicISub32:
        return GdsConversion{Opcode::BufferAtomicISub32, 2, IR::Type::Void, false};
    case Opcode::SharedAtomicSMin32:
        return GdsConversion{Opcode::BufferAtomicSMin32, 2, IR::Type::Void, false};
    case Opcode::SharedAtomicUMin32:
        return GdsConversion{Opcode::BufferAtomicUMin32, 2, IR::Type::Void, false};
    case Opcode::SharedAtomicSMax32:
        return GdsConversion{Opcode::BufferAtomicSMax32, 2, IR::Type::Void, false};
    case Opcode::SharedAtomicUMax32:
        return GdsConversion{Opcode::BufferAtomicUMax32, 2, IR::Type::Void, false};
    case Opcode::SharedAtomicInc32:
        return GdsConversion{Opcode::BufferAtomicInc32, 2, IR::Type::Void, false};
    case Opcode::SharedAtomicDec32:
        return GdsConversion{Opcode::BufferAtomicDec32, 2, IR::Type::Void, false};
    case Opcode::SharedAtomicAnd32:
        return GdsConversion{Opcode::BufferAtomicAnd32, 2, IR::Type::Void, false};
    case Opcode::SharedAtomicOr32:
        return GdsConversion{Opcode::BufferAtomicOr32, 2, IR::Type::Void, false};
    case Opcode::SharedAtomicXor32:
        return GdsConversion{Opcode::BufferAtomicXor32, 2, IR::Type::Void, false};
    case Opcode::SharedAtomicCmpSwap32:
        return GdsConversion{Opcode::BufferAtomicCmpSwap32, 2, IR::Type::Void, false};
    default:
        break;
    }
    if (!with_64bit_min_max) {
        return std::nullopt;
    }
    switch (op) {
    case Opcode::SharedAtomicSMin64:
        return GdsConversion{Opcode::BufferAtomicSMin64, 3, IR::Type::U64, false};
    case Opcode::SharedAtomicUMin64:
        return GdsConversion{Opcode::BufferAtomicUMin64, 3, IR::Type::U64, false};
    case Opcode::SharedAtomicSMax64:
        return GdsConversion{Opcode::BufferAtomicSMax64, 3, IR::Type::U64, false};
    case Opcode::SharedAtomicUMax64:
        return GdsConversion{Opcode::BufferAtomicUMax64, 3, IR::Type::U64, false};
    default:
        return std::nullopt;
    }
}

// The GDS buffer entry, made on first use.
u32 GdsBufferIndex(Info& info) {
    BufferResource gds{};
    gds.type_mask = IR::Type::U32;
    gds.written = true;
    gds.kind = BufferKind::GdsBuffer;
    // Compares what identifies the entry, not its type mask or written flag. Fields describing a
    // descriptor must hold their defaults, because this buffer is not built from one.
    const auto same = [](const BufferResource& other) {
        return other.kind == BufferKind::GdsBuffer &&
               other.sharp_dwords == decltype(other.sharp_dwords){} &&
               other.sharp_locations == decltype(other.sharp_locations){} &&
               other.sharp_location_mask == 0 && other.sharp_pattern == SharpPattern::None &&
               other.stride_bits == 0;
    };
    const u32 index = FindOrAppendEntry(info.buffers, gds, same, "buffers");
    // An entry that already existed may lack this type or the written flag, so both are set again
    // after the lookup.
    info.buffers[index].type_mask = info.buffers[index].type_mask | IR::Type::U32;
    info.buffers[index].written = true;
    return index;
}

// Inserting directly before `inst` keeps the order of definitions valid: the operands of `inst`
// are already defined there, and its users come after.
IR::Inst& NewInstBefore(IR::Inst& inst, Opcode op, std::initializer_list<IR::Value> args) {
    IR::Block& block = *inst.GetParent();
    return *block.PrependNewInst(IR::Block::InstructionList::s_iterator_to(inst), op, args);
}

// `value` as Ballot(any) unpacked, component `half`; the ballot's argument
// must equal `exec` when it is given.
bool IsBallotHalf(const IR::Value& value, u32 half, const IR::Value* exec) {
    // Walks from the use back to the definition: CompositeExtractU32x2 with index `half`, then
    // UnpackUint2x32, then Ballot. Any other opcode on the way ends the match.
    const IR::Inst* extract = ProducerWith(value, Opcode::CompositeExtractU32x2);
    if (extract == nullptr || !IsImmediateU32(extract->Arg(1), half)) {
        return false;
    }
    const IR::Inst* unpack = ProducerWith(extract->Arg(0), Opcode::UnpackUint2x32);
    if (unpack == nullptr) {
        return false;
    }
    const IR::Inst* ballot = ProducerWith(unpack->Arg(0), Opcode::Ballot);
    return ballot != nullptr && (exec == nullptr || ballot->Arg(0) == *exec);
}

// MaskedBitCount32 of the low (false) or high (true) ballot half over
// `accumulator`; null for any other value.
IR::Inst* MatchLaneCount(const IR::Value& value, bool high, const IR::Value* exec) {
    // Argument 0 is the ballot half, argument 1 the accumulator and argument 2 the flag for the
    // high half. The flag and the extracted component must agree. `exec` is compared for the low
    // half only.
    IR::Inst* count = ProducerWith(value, Opcode::MaskedBitCount32);
    if (count == nullptr || !IsImmediateU1(count->Arg(2), high) ||
        !IsBallotHalf(count->Arg(0), high ? 1 : 0, high ? nullptr : exec)) {
        return nullptr;
    }
    return count;
}

// The lane offset LO(HI(0)): the active lanes below this one.
IR::Inst* MatchLaneOffset(const IR::Value& value, const IR::Value& exec) {
    // The low count is the outer instruction and takes the high count as accumulator, which itself
    // starts from zero. With all lanes active, lane 37 gets 5 from the high half and 32 from the
    // low one. The outer instruction is returned because its result is the full offset.
    IR::Inst* low = MatchLaneCount(value, false, &exec);
    if (low == nullptr) {
        return nullptr;
    }
    const IR::Inst* high = MatchLaneCount(low->Arg(1), true, nullptr);
    return high != nullptr && IsImmediateU32(high->Arg(1), 0) ? low : nullptr;
}

// A copy, because RemoveAppendBufferLaneOffset replaces uses while it walks them. Redirecting a
// lane count to the append result even adds uses to the very list being walked.
std::vector<IR::Use> UsesOf(const IR::Inst& inst) {
    return {inst.Uses().begin(), inst.Uses().end()};
}

// The one user of `inst` whose opcode `accept` takes.
template <typename Accept>
IR::Inst& FindUniqueUser(const IR::Inst& inst, Accept accept) {
    IR::Inst* found = nullptr;
    for (const IR::Use& use : inst.Uses()) {
        if (accept(use.user->GetOpcode())) {
            // One user may appear twice, once for each operand that reads `inst`; only a second,
            // different user is an error.
            TRANSLATION_ASSERT_MSG(found == nullptr || found == use.user,
                                   "{} has more than one matching user", inst.GetOpcode());
            found = use.user;
        }
    }
    TRANSLATION_ASSERT_MSG(found != nullptr, "{} has no matching user", inst.GetOpcode());
    return *found;
}

// Add and subtract are treated alike, since only the operand holding the lane offset matters here,
// not the sign it is applied with.
bool IsAddOrSub(Opcode op) {
    return op == Opcode::IAdd32 || op == Opcode::ISub32;
}

// The hardware appends once per wave and the guest adds each lane's offset;
// the replacement appends once per invocation, so the offset goes.
void RemoveAppendBufferLaneOffset(IR::Inst& inst) {
    const bool is_append = inst.GetOpcode() == Opcode::DataAppend;
    // The low half of a matched lane count must ballot this same value, otherwise it would count a
    // different set of lanes.
    const IR::Value exec = inst.Arg(1);
    for (const IR::Use& use : UsesOf(inst)) {
        IR::Inst& user = *use.user;
        if (IsAddOrSub(user.GetOpcode())) {
            // The operand beside the append or consume result: the lane offset itself, or a
            // constant step applied before it.
            IR::Value candidate = user.Arg(use.operand == 0 ? 1 : 0);
            IR::Inst* through = &user;
            if (IsImmediateU32(candidate, 0)) {
                continue; // a lane offset shared with an earlier use, already gone
            }
            if (candidate.IsImmediate()) {
                const u32 step = candidate.GetU32();
                // A constant 1 is accepted for both opcodes, and ~0u, which is minus one, for
                // consume only. Other constants stop translation, as the shape around them is not
                // known.
                TRANSLATION_ASSERT_MSG(step == 1 || (!is_append && step == ~0u),
                                       "Unexpected constant offset {} to DataConsume result",
                                       static_cast<s32>(step));
                // With a constant step the offset sits one instruction further on, as in (result +
                // ~0u) - offset. The step stays in place; the operand of the next instruction that
                // is not `user` is taken as the offset.
                IR::Inst& next = FindUniqueUser(user, IsAddOrSub);
                candidate = next.Arg(next.Arg(0) == IR::Value{through} ? 1 : 0);
            }
            IR::Inst* offset = MatchLaneOffset(candidate, exec);
            TRANSLATION_ASSERT_MSG(offset != nullptr, "Unexpected lane offset around {}",
                                   inst.GetOpcode());
            // The add or subtract stays and now works with zero. Another use that shared the
            // offset then sees an immediate zero, which the test above skips.
            offset->ReplaceUsesWith(IR::Value{0u});
        } else if (is_append && user.GetOpcode() == Opcode::MaskedBitCount32) {
            TRANSLATION_ASSERT_MSG(use.operand == 1 &&
                                       MatchLaneCount(IR::Value{&user}, true, nullptr) != nullptr,
                                   "Unexpected lane count on DataAppend result");
            // `user` is the inner, high count; the low count around it yields the final sum and
            // must be the only MaskedBitCount32 reading it.
            IR::Inst& outer =
                FindUniqueUser(user, [](Opcode op) { return op == Opcode::MaskedBitCount32; });
            TRANSLATION_ASSERT_MSG(MatchLaneCount(IR::Value{&outer}, false, &exec) == &outer &&
                                       outer.Arg(1) == IR::Value{&user},
                                   "Unexpected lane count on DataAppend result");
            // The sum of result and offset collapses to the plain result. These uses now belong to
            // `inst` and move on to the atomic when PatchGlobalDataShareAccess replaces it.
            outer.ReplaceUsesWith(IR::Value{&inst});
        }
    }
}

} // namespace

void PatchGlobalDataShareAccess(IR::Inst& inst, Info& info) {
    const u32 index = GdsBufferIndex(info);
    const IR::Value handle{index};
    const Opcode op = inst.GetOpcode();
    if (op == Opcode::DataAppend || op == Opcode::DataConsume) {
        // Must run before the uses of `inst` are replaced, because it finds the lane offsets by
        // walking those uses.
        RemoveAppendBufferLaneOffset(inst);
        const Opcode atomic =
            op == Opcode::DataAppend ? Opcode::BufferAtomicIAdd32 : Opcode::BufferAtomicISub32;
        // Each invocation adds or subtracts one. The address argument is handed on unchanged,
        // without the shift that ReplaceSharedWithBufferAccess applies to its byte addresses.
        IR::Inst& replacement = NewInstBefore(inst, atomic, {handle, inst.Arg(0), IR::Value{1u}});
        inst.ReplaceUsesWith(IR::Value{&replacement});
        return;
    }
    BufferResource& entry = info.buffers[index];
    // The global data share keeps refusing 64-bit minimum and maximum.
    entry.type_mask =
        entry.type_mask | ReplaceSharedWithBufferAccess(inst, index, inst.Arg(0), false);
}

// Replaces one shared-memory access with its buffer counterpart on entry `index` and returns the
// type the caller has to add to that entry's mask. The address comes from the caller; argument 0
// of `inst` is not read here.
IR::Type ReplaceSharedWithBufferAccess(IR::Inst& inst, u32 index, const IR::Value& byte_address,
                                       bool with_64bit_min_max) {
    const Opcode op = inst.GetOpcode();
    const std::optional<GdsConversion> conversion = ConversionOf(op, with_64bit_min_max);
    if (!conversion) {
        TRANSLATION_UNREACHABLE_MSG("Unexpected opcode {}", op);
    }
    const IR::Value handle{index};
    // Buffer accesses count in elements, so the byte address is shifted first: a 64-bit load at
    // byte 24 reads element 24 >> 3 = 3.
    const IR::Value address{&NewInstBefore(inst, Opcode::ShiftRightLogical32,
                                           {byte_address, IR::Value{conversion->address_shift}})};
    IR::Inst* replacement = nullptr;
    // The argument count gives the form: the address alone for a load, one more value for a store
    // or a plain atomic, and two more for a compare and swap.
    switch (inst.NumArgs()) {
    case 1:
        replacement = &NewInstBefore(inst, conversion->buffer_op, {handle, address});
        break;
    case 2:
        replacement = &NewInstBefore(inst, conversion->buffer_op, {handle, address, inst.Arg(1)});
        break;
    default:
        replacement = &NewInstBefore(inst, conversion->buffer_op,
                                     {handle, address, inst.Arg(1), inst.Arg(2)});
        break;
    }
    // The new instruction is already in place and has taken its operands from `inst`, so the old
    // one can be dropped now.
    if (conversion->is_store) {
        inst.Invalidate();
    } else {
        inst.ReplaceUsesWith(IR::Value{replacement});
    }
    return conversion->extra_type;
}

} // namespace Shader::Optimization

// Data-share instructions (DS): the workgroup's shared memory (LDS, or GDS
// where the instruction asks), its atomics, the cross-lane swizzle and the
// append and consume counters. A fragment shader has no shared memory on the
// host: its few shared words live in scratch VGPRs, one per byte offset.
#include <type_traits>

#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

// DS_SWIZZLE_B32's pattern: bit 15 selects the quad-permute mode.
constexpr u32 QuadPermuteMode = 1u << 15;
// Bit-mask mode works within each half of 32 lanes.
constexpr u32 HalfWaveLanes = 32;
// With all five AND bits set and no OR bits, the bit-mask formula shrinks to lane ^ xor_mask,
// which has a cheaper form in DS_SWIZZLE_B32.
constexpr u32 FullAndMask = 0x1F;

// The single-address forms' 16-bit byte offset.
u32 ByteOffset(const GcnInst& inst) {
    // offset1 is the high byte: offset0 = 0x04 with offset1 = 0x01 gives 0x104. DS_SWIZZLE_B32
    // takes the same 16 bits as its pattern, not as an address.
    return static_cast<u32>(inst.control.ds.offset1) << 8 | static_cast<u32>(inst.control.ds.offset0);
}

// The two-address forms scale each 8-bit offset by the element size, times
// 64 elements for the stride64 forms.
u32 PairStride(int bit_size, bool stride64) {
    // bit_size counts bits and the stride is in bytes, so 32 gives 4 and 64 gives 8.
    const u32 element = static_cast<u32>(bit_size) / 8;
    // A stride64 pair steps 256 bytes per offset unit for 32-bit elements and 512 for 64-bit ones.
    // The largest offset, 255, then gives 130560, far inside a u32.
    return stride64 ? element * 64 : element;
}

} // namespace

// Picks the handler by opcode; the width, signedness and address form that the opcode implies
// become plain arguments here, so the handlers do not look at the opcode again. A new variant of
// an existing operation therefore usually needs just a case.
void Translator::EmitDataShare(const GcnInst& inst) {
    using O = Opcode;
    switch (inst.opcode) {
    // Atomics without a returned value.
    case O::DS_ADD_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Add, false);
    case O::DS_SUB_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Sub, false);
    case O::DS_INC_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Inc, false);
    case O::DS_DEC_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Dec, false);
    // Signedness lives in the AtomicOp, not in the register type: SMin and UMin both take IR::U32
    // and part ways inside DS_OP.
    case O::DS_MIN_I32:
        return DS_OP<IR::U32>(inst, AtomicOp::SMin, false);
    case O::DS_MAX_I32:
        return DS_OP<IR::U32>(inst, AtomicOp::SMax, false);
    case O::DS_MIN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::UMin, false);
    case O::DS_MAX_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::UMax, false);
    case O::DS_AND_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::And, false);
    case O::DS_OR_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::Or, false);
    case O::DS_XOR_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::Xor, false);
    // Atomics returning the old value.
    case O::DS_ADD_RTN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Add, true);
    case O::DS_SUB_RTN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Sub, true);
    case O::DS_MIN_RTN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::UMin, true);
    case O::DS_MAX_RTN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::UMax, true);
    case O::DS_AND_RTN_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::And, true);
    case O::DS_OR_RTN_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::Or, true);
    case O::DS_XOR_RTN_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::Xor, true);
    // The 64-bit instantiation makes DS_OP take its datum from a register pair.
    case O::DS_ADD_U64:
        return DS_OP<IR::U64>(inst, AtomicOp::Add, false);
    // Writes and reads.
    case O::DS_WRITE_B32:
        // The flags after the width are is_signed, is_pair and stride64, in the same order for
        // DS_WRITE and DS_READ.
        return DS_WRITE(32, false, false, false, inst);
    case O::DS_WRITE2_B32:
        return DS_WRITE(32, false, true, false, inst);
    case O::DS_WRITE2ST64_B32:
        return DS_WRITE(32, false, true, true, inst);
    case O::DS_WRITE_B64:
        return DS_WRITE(64, false, false, false, inst);
    case O::DS_WRITE2_B64:
        return DS_WRITE(64, false, true, false, inst);
    case O::DS_WRITE2ST64_B64:
        return DS_WRITE(64, false, true, true, inst);
    case O::DS_WRITE_B16:
        return DS_WRITE(16, false, false, false, inst);
    case O::DS_READ_B32:
        return DS_READ(32, false, false, false, inst);
    case O::DS_READ2_B32:
        return DS_READ(32, false, true, false, inst);
    case O::DS_READ2ST64_B32:
        return DS_READ(32, false, true, true, inst);
    case O::DS_READ_B64:
        return DS_READ(64, false, false, false, inst);
    case O::DS_READ2_B64:
        return DS_READ(64, false, true, false, inst);
    case O::DS_READ2ST64_B64:
        return DS_READ(64, false, true, true, inst);
    // Unsigned, so the upper half of the destination register ends up zero.
    case O::DS_READ_U16:
        return DS_READ(16, false, false, false, inst);
    // Compare and swap.
    case O::DS_CMPST_B32:
        return DS_CMPST(32, false, inst);
    case O::DS_CMPST_RTN_B32:
        return DS_CMPST(32, true, inst);
    case O::DS_CMPST_B64:
        return DS_CMPST(64, false, inst);
    case O::DS_CMPST_RTN_B64:
        return DS_CMPST(64, true, inst);
    // Lanes and counters.
    case O::DS_SWIZZLE_B32:
        return DS_SWIZZLE_B32(inst);
    case O::DS_APPEND:
        return DS_APPEND(inst);
    case O::DS_CONSUME:
        return DS_CONSUME(inst);
    // An opcode without a case above is reported, and this function emits nothing for it itself.
    default:
        return LogMissingOpcode(inst);
    }
}

// Guards the fragment path of DS_WRITE and DS_READ, which moves one whole 32-bit register per
// access. A zero offset0 leaves offset1 * 256 as the byte offset, so 0x000, 0x100 and 0x200 pass
// while 0x104 does not.
void Translator::CheckFragmentSharedAccess(int bit_size, bool is_pair, const GcnInst& inst) {
    TRANSLATION_ASSERT_MSG(bit_size == 32 && !is_pair && inst.control.ds.offset0 == 0,
                           "Unexpected shared memory offset alignment: {}", ByteOffset(inst));
}

// Source 0 is the address register, source 1 the data and source 2 the second datum of a pair.
// is_signed has no effect on a store; it keeps the parameter list equal to DS_READ's.
void Translator::DS_WRITE(int bit_size, bool /*is_signed*/, bool is_pair, bool stride64,
                          const GcnInst& inst) {
    const u32 d0 = inst.sources[1].code;
    const u32 d1 = inst.sources[2].code;
    // The scratch register is chosen by the instruction's offset alone; the address register and
    // the GDS flag are not consulted. DS_READ must use the same key to get back what was stored
    // here.
    if (info.hw_stage == HwStage::Fragment) {
        CheckFragmentSharedAccess(bit_size, is_pair, inst);
        ir.SetVectorReg(GetScratchVgpr(ByteOffset(inst)), ir.GetVectorReg(VectorRegister(d0)));
        return;
    }
    const IR::U32 addr = ir.GetVectorReg(VectorRegister(inst.sources[0].code));
    const bool gds = inst.control.ds.gds;
    // Turns the registers starting at `reg` into a value of the access width: 16 bits keep the low
    // half, and 64 bits take `reg` as the low word and the register after it as the high word.
    const auto data = [&](u32 reg) __attribute__((always_inline)) -> IR::Value {
        switch (bit_size) {
        case 16:
            return ir.UConvert(16, ir.GetVectorReg(VectorRegister(reg)));
        case 64:
            return ir.PackUint2x32(ir.CompositeConstruct(ir.GetVectorReg(VectorRegister(reg)),
                                                         ir.GetVectorReg(VectorRegister(reg, 1))));
        default:
            return ir.GetVectorReg(VectorRegister(reg));
        }
    };
    // A single access reads both offset bytes as one 16-bit byte offset; a pair reads them as two
    // separate element offsets. The two readings must not be mixed.
    if (!is_pair) {
        ir.WriteShared(bit_size, data(d0), ir.IAdd(addr, ir.Imm32(ByteOffset(inst))), gds);
        return;
    }
    // With 64-bit elements and no stride64, offsets 1 and 2 land 8 and 16 bytes past the address;
    // with stride64 they land 512 and 1024 bytes past it.
    const u32 stride = PairStride(bit_size, stride64);
    const IR::U32 a0 = ir.IAdd(addr, ir.Imm32(static_cast<u32>(inst.control.ds.offset0) * stride));
    ir.WriteShared(bit_size, data(d0), a0, gds);
    const IR::U32 a1 = ir.IAdd(addr, ir.Imm32(static_cast<u32>(inst.control.ds.offset1) * stride));
    // Emitted after the first store, so when both offsets are equal the second datum is the one
    // that remains.
    ir.WriteShared(bit_size, data(d1), a1, gds);
}

// Loads one element, or two for a pair, into consecutive registers from the destination on. In a
// fragment shader it copies from the scratch register that DS_WRITE fills for the same offset.
void Translator::DS_READ(int bit_size, bool is_signed, bool is_pair, bool stride64,
                         const GcnInst& inst) {
    const u32 vdst = inst.destinations[0].code;
    if (info.hw_stage == HwStage::Fragment) {
        CheckFragmentSharedAccess(bit_size, is_pair, inst);
        ir.SetVectorReg(VectorRegister(vdst), ir.GetVectorReg(GetScratchVgpr(ByteOffset(inst))));
        return;
    }
    // Taken once, before a destination register is written. The destination may be the address
    // register itself, and the second load of a pair still has to use the old address.
    const IR::U32 addr = ir.GetVectorReg(VectorRegister(inst.sources[0].code));
    const bool gds = inst.control.ds.gds;
    // Counts destination registers across both loads of a pair, so the second element follows the
    // first: a 64-bit pair fills vdst to vdst + 3, a 32-bit pair vdst and vdst + 1.
    u32 next = 0;
    const auto read = [&](const IR::U32& address) __attribute__((always_inline)) {
        const IR::Value value = ir.LoadShared(bit_size, is_signed, address, gds);
        switch (bit_size) {
        case 16:
            // The loaded value is widened to 32 bits because a VGPR is written as a whole.
            ir.SetVectorReg(VectorRegister(vdst, next++), IR::U32{ir.UConvert(32, value)});
            return;
        case 64: {
            const IR::U32x2 words = ir.UnpackUint2x32(IR::U64{value});
            // The low word goes to the lower register, matching how DS_WRITE packs its pair.
            ir.SetVectorReg(VectorRegister(vdst, next++), ir.CompositeExtract(words, 0));
            ir.SetVectorReg(VectorRegister(vdst, next++), ir.CompositeExtract(words, 1));
            return;
        }
        default:
            ir.SetVectorReg(VectorRegister(vdst, next++), IR::U32{value});
            return;
        }
    };
    if (!is_pair) {
        read(ir.IAdd(addr, ir.Imm32(ByteOffset(inst))));
        return;
    }
    const u32 stride = PairStride(bit_size, stride64);
    // The order of these two calls decides which element gets the lower registers, since both
    // advance `next`.
    read(ir.IAdd(addr, ir.Imm32(static_cast<u32>(inst.control.ds.offset0) * stride)));
    read(ir.IAdd(addr, ir.Imm32(static_cast<u32>(inst.control.ds.offset1) * stride)));
}

// Compares and swaps one 32-bit or 64-bit element at a single 16-bit offset. The swap is emitted
// whether or not the old value is wanted; returns_old decides just the write to the destination.
void Translator::DS_CMPST(int bit_size, bool returns_old, const GcnInst& inst) {
    const IR::U32 address = ir.IAdd(GetSrc(inst.sources[0]), ir.Imm32(ByteOffset(inst)));
    const bool gds = inst.control.ds.gds;
    // DATA0 is the compared value, DATA1 the one stored on a match.
    if (bit_size == 64) {
        const IR::U64 compare = GetSrc64(inst.sources[1]);
        const IR::U64 value = GetSrc64(inst.sources[2]);
        // The IR call takes the new value before the compared one, the reverse of the
        // instruction's source order. Both have the same type, so swapping them by mistake would
        // still compile.
        const IR::U64 old{ir.SharedAtomicCmpSwap(address, value, compare, gds)};
        if (returns_old) {
            SetDst64(inst.destinations[0], old);
        }
        return;
    }
    const IR::U32 compare = GetSrc(inst.sources[1]);
    const IR::U32 value = GetSrc(inst.sources[2]);
    const IR::U32 old{ir.SharedAtomicCmpSwap(address, value, compare, gds)};
    if (returns_old) {
        SetDst(inst.destinations[0], old);
    }
}

// Emits one read-modify-write atomic at address + offset. T sets the width of the datum and of the
// result, `op` the operation.
template <typename T>
void Translator::DS_OP(const GcnInst& inst, AtomicOp op, bool returns_old) {
    constexpr bool is_64 = std::is_same_v<T, IR::U64>;
    const IR::U32 address = ir.IAdd(GetSrc(inst.sources[0]), ir.Imm32(ByteOffset(inst)));
    const bool gds = inst.control.ds.gds;
    // Chooses the source accessor at compile time, because GetSrc and GetSrc64 return different IR
    // types and just one of them converts to T.
    const auto datum = [&]() __attribute__((always_inline)) -> T {
        if constexpr (is_64) {
            return GetSrc64(inst.sources[1]);
        } else {
            return GetSrc(inst.sources[1]);
        }
    };
    // Called on the spot, so the switch can initialise a const. Most emitter calls need the
    // explicit T{...} to become typed; Inc and Dec are templates on T already.
    const T old = [&]() __attribute__((always_inline)) -> T {
        switch (op) {
        case AtomicOp::Add:
            return T{ir.SharedAtomicIAdd(address, datum(), gds)};
        case AtomicOp::Sub:
            return T{ir.SharedAtomicISub(address, datum(), gds)};
        case AtomicOp::SMin:
        case AtomicOp::UMin:
            // The signed and unsigned forms share one IR call; the flag is true for SMin and false
            // for UMin.
            return T{ir.SharedAtomicIMin(address, datum(), op == AtomicOp::SMin, gds)};
        case AtomicOp::SMax:
        case AtomicOp::UMax:
            return T{ir.SharedAtomicIMax(address, datum(), op == AtomicOp::SMax, gds)};
        case AtomicOp::And:
            return T{ir.SharedAtomicAnd(address, datum(), gds)};
        case AtomicOp::Or:
            return T{ir.SharedAtomicOr(address, datum(), gds)};
        case AtomicOp::Xor:
            return T{ir.SharedAtomicXor(address, datum(), gds)};
        case AtomicOp::Inc:
            return ir.SharedAtomicInc<T>(address, datum(), gds);
        case AtomicOp::Dec:
            return ir.SharedAtomicDec<T>(address, datum(), gds);
        default:
            TRANSLATION_UNREACHABLE();
        }
    }();
    // The atomic has been emitted by now, so its memory effect stays; the forms without RTN leave
    // the destination operand untouched.
    if (!returns_old) {
        return;
    }
    if constexpr (is_64) {
        SetDst64(inst.destinations[0], old);
    } else {
        SetDst(inst.destinations[0], old);
    }
}

// The template's body is in this source file, so other sources can link against these two widths
// alone.
template void Translator::DS_OP<IR::U32>(const GcnInst&, AtomicOp, bool);
template void Translator::DS_OP<IR::U64>(const GcnInst&, AtomicOp, bool);

// Works out, per lane, the number of the lane to read from, then shuffles. Bit 15 of the pattern
// selects between the two modes, and patterns with a simpler IR form leave early.
void Translator::DS_SWIZZLE_B32(const GcnInst& inst) {
    const IR::U32 source = GetSrc(inst.sources[0]);
    const u32 pattern = ByteOffset(inst);
    if ((pattern & QuadPermuteMode) != 0) {
        // Four 2-bit selectors, one per lane of a quad.
        const u32 selectors = pattern & 0xFF;
        // These are the patterns whose four selectors are equal, so the whole quad reads one lane.
        // 0x55 is 01 01 01 01, and its low two bits give lane 1.
        if (selectors == 0x00 || selectors == 0x55 || selectors == 0xAA || selectors == 0xFF) {
            SetDst(inst.destinations[0], ir.QuadBroadcast(source, ir.Imm32(selectors & 3)));
            return;
        }
        const IR::U32 lane = ir.LaneId();
        // A lane's selector starts at bit 2 * (lane & 3). With selectors 0xB1, lane 6 has quad
        // position 2 and takes bits 4 and 5, which hold 3.
        const IR::U32 selector = ir.BitFieldExtract(
            ir.Imm32(selectors), IR::U32{ir.ShiftLeftLogical(ir.BitwiseAnd(lane, ir.Imm32(3)),
                                                             ir.Imm32(1))},
            ir.Imm32(2), false);
        // Clearing the low two bits gives the first lane of the quad, and the selector picks
        // inside it: lane 6 with selector 3 reads lane 4 | 3 = 7.
        const IR::U32 target{ir.BitwiseOr(ir.BitwiseAnd(lane, ir.Imm32(0xFFFFFFFCu)), selector)};
        SetDst(inst.destinations[0], ir.Shuffle(source, target));
        return;
    }
    // The masks are five bits each: AND in bits 0 to 4, OR in 5 to 9, XOR in 10 to 14.
    const u32 and_mask = pattern & 0x1F;
    const u32 or_mask = pattern >> 5 & 0x1F;
    const u32 xor_mask = pattern >> 10 & 0x1F;
    // Pattern 0x041F comes here with xor_mask 1, which makes neighbouring lanes trade values. The
    // mask is below 32, so a lane stays in its own half.
    if (or_mask == 0 && and_mask == FullAndMask) {
        SetDst(inst.destinations[0], ir.ShuffleXor(source, ir.Imm32(xor_mask)));
        return;
    }
    // The lane's bit 5 passes through: the permutation stays in its half.
    const IR::U32 lane = ir.LaneId();
    const IR::U32 within = IR::U32{ir.BitwiseAnd(lane, ir.Imm32(HalfWaveLanes - 1))};
    // The order AND, OR, XOR matters: XOR can still flip a bit that OR has set. With AND 0x1E, OR
    // 1 and XOR 0, lane 36 has 4 within its half and becomes 5.
    const IR::U32 permuted{ir.BitwiseXor(
        ir.BitwiseOr(ir.BitwiseAnd(within, ir.Imm32(0xE0 | and_mask)), ir.Imm32(or_mask)),
        ir.Imm32(xor_mask))};
    // Puts back the bits from 5 up that `within` dropped; in the example above, 5 | 32 makes lane
    // 36 read lane 37.
    const IR::U32 target{
        ir.BitwiseOr(permuted, ir.BitwiseAnd(lane, ir.Imm32(~(HalfWaveLanes - 1))))};
    SetDst(inst.destinations[0], ir.Shuffle(source, target));
}

// Gives the index of the counter in 32-bit words, as DS_APPEND and DS_CONSUME pass it on.
IR::U32 Translator::CounterIndex(const GcnInst& inst) {
    // The counter's byte address is M0's high half plus the offset.
    const IR::U32 base = ir.BitFieldExtract(ir.GetM0(), ir.Imm32(16), ir.Imm32(16), false);
    // The sum is made in bytes and shifted afterwards: M0 = 0x00100000 and offset 4 give 0x14,
    // which is word 5.
    return IR::U32{ir.ShiftRightLogical(ir.IAdd(base, ir.Imm32(ByteOffset(inst))), ir.Imm32(2))};
}

// The address comes from M0 and the offset, so the instruction's source operands are not read. The
// result of the counter operation goes to the destination.
void Translator::DS_APPEND(const GcnInst& inst) {
    SetDst(inst.destinations[0], ir.DataAppend(CounterIndex(inst)));
}

void Translator::DS_CONSUME(const GcnInst& inst) {
    SetDst(inst.destinations[0], ir.DataConsume(CounterIndex(inst)));
}

} // namespace Shader::Gcn

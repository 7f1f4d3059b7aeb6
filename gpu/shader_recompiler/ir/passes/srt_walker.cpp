// Generates a shader's resource-table walker: straight-line x86-64 code,
// System V convention, rdi = the stage's user-data words, rsi = the flat
// buffer. It follows the pointer tree depth first, pointers held in rdi and
// saved on the stack, values and offsets in r10d, ecx and edx as scratch. No
// instruction refers to its own position, so the bytes run at any address.
#include <filesystem>
#include <limits>
#include <string>

#include <xbyak/xbyak.h>

#include "common/assert.h"
#include "common/decoder.h"
#include "common/emulator_settings.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/singleton.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/passes/srt_pass_state.h"
#include "shader_recompiler/ir/passes/srt_walker_code.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {

using IR::Opcode;

namespace {

// Only the low 48 bits of a loaded pointer form the address.
constexpr u64 PointerMask = 0xFFFFFFFFFFFF;
// A starting size only: AutoGrow reallocates when the code outgrows it, so the code's address may
// be taken only after the last instruction is emitted.
constexpr std::size_t InitialWalkerBytes = 4096;

// Walkers are assembled privately, then appended: the generator's own
// buffer needs no execute rights.
class PlainAllocator : public Xbyak::Allocator {
public:
    // Xbyak then leaves the protection of the buffer's pages alone; the bytes are never run in
    // place.
    bool useProtect() const override {
        return false;
    }
};

bool IsImm(const IR::Value& value) {
    return value.IsImmediate();
}

// VisitPointer walks the pointer tree and ComputeOffset turns offset expressions into code.
// Emitting and bookkeeping advance together: a read gets its slot number at the moment its store
// is emitted. A method that returns false has still emitted code that will run, so the emitted
// pushes and pops must balance on failure too.
class WalkerEmitter : public Xbyak::CodeGenerator {
public:
    WalkerEmitter(SrtPassState& state_, PlainAllocator& allocator)
        : Xbyak::CodeGenerator(InitialWalkerBytes, Xbyak::AutoGrow, &allocator), state{state_} {}

    // The emitted code expects rdi to hold the parent's address, or the user-data words for a
    // root, and restores it at the end. `key` is the dword offset of `pointer` from there.
    void VisitPointer(const IR::Value& key, IR::Inst* pointer);
    // `value` must be an instruction, not an immediate. The emitted code leaves the result in `d`,
    // may overwrite ecx and edx, and keeps rdi, rsi and the stack depth. After false, `d` holds
    // nothing usable.
    bool ComputeOffset(const Xbyak::Reg32& d, const IR::Value& value);

private:
    // A guest dword or qword at `dword_offset` dwords from rdi. A
    // displacement past 32 bits goes through r10, which is free at every use.
    Xbyak::Address GuestWord(const Xbyak::AddressFrame& frame, u32 dword_offset) {
        // A displacement is sign-extended from 32 bits. Offset 0x1FFFFFFF gives 0x7FFFFFFC and is
        // encoded directly; 0x20000000 gives 0x80000000, which would read as negative, and so
        // takes the r10 route.
        const u64 bytes = u64{dword_offset} * 4;
        if (bytes <= static_cast<u64>(std::numeric_limits<s32>::max())) {
            return frame[rdi + bytes];
        }
        mov(r10, bytes);
        return frame[rdi + r10];
    }
    // r10 = 4 * the offset in r10d, zero-extended: the byte index of a
    // computed offset.
    void ScaleOffset() {
        shl(r10d, 2);
        mov(r10d, r10d);
    }
    // False, with one error line per shader, once 16-bit slot numbers run out.
    bool HasFreeSlot();

    bool EmitLeaf(const Xbyak::Reg32& d, const IR::Inst& inst);
    // add, and, or, xor: one shape, the operation passed in.
    enum class Combine { Add, And, Or, Xor };
    // `source`: an operand, or a u32 immediate.
    template <typename Source>
    void EmitCombine(Combine op, const Xbyak::Reg32& d, const Source& source);
    bool EmitCommutative(const Xbyak::Reg32& d, const IR::Inst& inst, Combine op);
    bool EmitComputeOffsetIAdd32(const Xbyak::Reg32& d, const IR::Inst& inst);
    bool EmitComputeOffsetISub32(const Xbyak::Reg32& d, const IR::Inst& inst);
    bool EmitComputeOffsetIMul32(const Xbyak::Reg32& d, const IR::Inst& inst);
    bool EmitComputeOffsetShiftLeftLogical32(const Xbyak::Reg32& d, const IR::Inst& inst);
    bool EmitComputeOffsetShiftRightLogical32(const Xbyak::Reg32& d, const IR::Inst& inst);
    bool EmitComputeOffsetBitwiseAnd32(const Xbyak::Reg32& d, const IR::Inst& inst);
    bool EmitComputeOffsetBitwiseOr32(const Xbyak::Reg32& d, const IR::Inst& inst);
    bool EmitComputeOffsetBitwiseXor32(const Xbyak::Reg32& d, const IR::Inst& inst);
    bool EmitComputeOffsetBitFieldUExtract(const Xbyak::Reg32& d, const IR::Inst& inst);
    bool EmitComputeOffsetBitwiseNot32(const Xbyak::Reg32& d, const IR::Inst& inst);
    bool EmitComputeOffsetUMin32(const Xbyak::Reg32& d, const IR::Inst& inst);
    bool EmitComputeOffsetUMax32(const Xbyak::Reg32& d, const IR::Inst& inst);
    template <bool Left>
    bool EmitShift(const Xbyak::Reg32& d, const IR::Inst& inst);
    template <bool Min>
    bool EmitMinMax(const Xbyak::Reg32& d, const IR::Inst& inst);

    // Code of an operand after an intermediate was pushed: on failure the
    // push is undone.
    bool ComputePushed(const Xbyak::Reg32& d, const IR::Value& value) {
        // A failing ComputeOffset has already balanced its own pushes, so just the caller's one is
        // left. Without the emitted add, the pop(rdi) that ends the pointer's visit would restore
        // the wrong qword.
        if (ComputeOffset(d, value)) {
            return true;
        }
        add(rsp, 8);
        return false;
    }

    // Held by reference: GenerateSrtProgram reads the final next_slot back from it as the flat
    // size.
    SrtPassState& state;
};

bool WalkerEmitter::HasFreeSlot() {
    // The last slot given out is 0xFFFE. The counter then rests at 0xFFFF, so the u16 never wraps
    // to 0, which would mark a copied read as unflattened.
    if (state.next_slot >= MaxFlatBufferWords) {
        if (!state.slots_exhausted) {
            state.slots_exhausted = true;
            LOG_ERROR(Render_Recompiler,
                      "SRT walker has no slots left past {} words; later reads stay unflattened",
                      MaxFlatBufferWords);
        }
        return false;
    }
    return true;
}

// Loads the pointer, copies every read made through it to the flat buffer, then follows those
// reads that are pointers themselves. A read whose offset cannot be computed is skipped together
// with its subtree, while its siblings go on.
void WalkerEmitter::VisitPointer(const IR::Value& key, IR::Inst* pointer) {
    // A GetUserData root has no slot of its own, so the slot test covers only pointers that were
    // read from memory.
    const Opcode op = pointer->GetOpcode();
    if ((op == Opcode::ReadConst || op == Opcode::ReadConstBuffer) &&
        GetFlatbufOffset(pointer) == 0) {
        return; // its own value got no slot: its subtree stays unflattened
    }
    // From here on, each path must emit one matching pop(rdi), or the caller's next load would
    // start from the wrong address.
    push(rdi);
    if (IsImm(key)) {
        mov(rdi, GuestWord(qword, key.GetU32()));
    } else {
        // Offset code reads only through rsi and the stack, so rdi still holds the parent's
        // address when the load below uses it.
        if (!ComputeOffset(r10d, key)) {
            LOG_ERROR(Render_Recompiler, "Failed to compute offset for SRT walker");
            pop(rdi);
            return;
        }
        ScaleOffset();
        mov(rdi, qword[rdi + r10]);
    }
    // and_ has no 64-bit immediate form, so the mask goes through r10.
    mov(r10, PointerMask);
    and_(rdi, r10);

    // Roots and the children visited below must both have a use list; children are tested for one
    // before the call.
    const auto list = state.use_lists.find(pointer);
    ASSERT(list != state.use_lists.end());
    for (const auto& [offset, reader] : list->second) {
        // Leaving the loop rather than the method keeps the closing pop(rdi) in the emitted code.
        if (!HasFreeSlot()) {
            break;
        }
        if (IsImm(offset)) {
            mov(r10d, GuestWord(dword, offset.GetU32()));
        } else {
            // On failure the reader keeps offset 0, which makes a later visit to it return at
            // once.
            if (!ComputeOffset(r10d, offset)) {
                LOG_ERROR(Render_Recompiler, "Failed to compute offset for SRT walker");
                continue;
            }
            ScaleOffset();
            mov(r10d, dword[rdi + r10]);
        }
        // Taken only after the value's load was emitted, so failed reads use up no number. The
        // first read copied gets slot 16 and is stored at rsi + 64.
        const u16 slot = state.next_slot++;
        mov(dword[rsi + u32{slot} * 4], r10d);
        SetFlatbufOffset(reader, slot);
    }
    // A second loop, because a child's offsets may depend on any sibling's value: all of them must
    // be in the flat buffer before the first child is followed. Each visit restores rdi, so the
    // next child starts from this pointer again.
    for (const auto& [offset, reader] : list->second) {
        if (state.use_lists.contains(reader)) {
            VisitPointer(offset, reader);
        }
    }
    pop(rdi);
}

// Recurses over the operand tree, one emitter per opcode, down to user data and reads already
// copied. An opcode outside this list makes the whole expression fail, and VisitPointer then gives
// up that one read or pointer.
bool WalkerEmitter::ComputeOffset(const Xbyak::Reg32& d, const IR::Value& value) {
    // The shift, min/max and bit-field code uses ecx and edx as scratch and would destroy a result
    // kept there.
    ASSERT(d != ecx && d != edx);
    const IR::Inst& inst = *value.GetInst();
    switch (inst.GetOpcode()) {
    case Opcode::ReadConst:
    case Opcode::ReadConstBuffer:
    case Opcode::GetUserData:
        return EmitLeaf(d, inst);
    case Opcode::IAdd32:
        return EmitComputeOffsetIAdd32(d, inst);
    case Opcode::ISub32:
        return EmitComputeOffsetISub32(d, inst);
    case Opcode::IMul32:
        return EmitComputeOffsetIMul32(d, inst);
    case Opcode::ShiftLeftLogical32:
        return EmitComputeOffsetShiftLeftLogical32(d, inst);
    case Opcode::ShiftRightLogical32:
        return EmitComputeOffsetShiftRightLogical32(d, inst);
    case Opcode::BitwiseAnd32:
        return EmitComputeOffsetBitwiseAnd32(d, inst);
    case Opcode::BitwiseOr32:
        return EmitComputeOffsetBitwiseOr32(d, inst);
    case Opcode::BitwiseXor32:
        return EmitComputeOffsetBitwiseXor32(d, inst);
    case Opcode::BitFieldUExtract:
        return EmitComputeOffsetBitFieldUExtract(d, inst);
    case Opcode::BitwiseNot32:
        return EmitComputeOffsetBitwiseNot32(d, inst);
    case Opcode::UMin32:
        return EmitComputeOffsetUMin32(d, inst);
    case Opcode::UMax32:
        return EmitComputeOffsetUMax32(d, inst);
    default:
        LOG_ERROR(Render_Recompiler, "Unexpected instruction for offset computation, {}",
                  inst.GetOpcode());
        return false;
    }
}

// Reads with the same value number share the slot of their canonical instruction, so a duplicate
// finds the value although it has no slot itself.
bool WalkerEmitter::EmitLeaf(const Xbyak::Reg32& d, const IR::Inst& inst) {
    if (inst.GetOpcode() == Opcode::GetUserData) {
        // The flat buffer begins with the user-data words, indexed by register: register 3 is at
        // rsi + 12. They are read from there because rdi has moved on to some guest pointer by
        // now.
        mov(d, dword[rsi + static_cast<u32>(inst.Arg(0).GetScalarReg()) * 4]);
        return true;
    }
    // The value is in the flat buffer only when it was copied earlier in the walk.
    const u16 slot = GetFlatbufOffset(state.CanonicalInstruction(const_cast<IR::Inst*>(&inst)));
    if (slot == 0) {
        return false;
    }
    mov(d, dword[rsi + u32{slot} * 4]);
    return true;
}

// `d` is both left operand and result. The 32-bit forms wrap modulo 2^32, as the shader's u32
// arithmetic does.
template <typename Source>
void WalkerEmitter::EmitCombine(Combine op, const Xbyak::Reg32& d, const Source& source) {
    switch (op) {
    case Combine::Add:
        return add(d, source);
    case Combine::And:
        return and_(d, source);
    case Combine::Or:
        return or_(d, source);
    case Combine::Xor:
        return xor_(d, source);
    }
}

// Order does not matter for these operations, so an immediate on either side becomes the
// instruction's immediate. Adding 8 to user-data register 2 emits a load of [rsi + 8] into `d` and
// an add of 8.
bool WalkerEmitter::EmitCommutative(const Xbyak::Reg32& d, const IR::Inst& inst, Combine op) {
    const IR::Value a = inst.Arg(0);
    const IR::Value b = inst.Arg(1);
    // With two immediates there would be no instruction to hand to ComputeOffset; such an
    // operation must have been folded before.
    ASSERT(!IsImm(a) || !IsImm(b));
    if (IsImm(a) || IsImm(b)) {
        const IR::Value& computed = IsImm(a) ? b : a;
        if (!ComputeOffset(d, computed)) {
            return false;
        }
        EmitCombine(op, d, (IsImm(a) ? a : b).GetU32());
        return true;
    }
    if (!ComputeOffset(d, a)) {
        return false;
    }
    // Both operands are computed in the same register, so the first waits on the stack. 64-bit
    // code has no 32-bit push; the dword at rsp is the low half, which holds the value.
    push(d.cvt64());
    if (!ComputePushed(d, b)) {
        return false;
    }
    EmitCombine(op, d, dword[rsp]);
    add(rsp, 8);
    return true;
}

bool WalkerEmitter::EmitComputeOffsetIAdd32(const Xbyak::Reg32& d, const IR::Inst& inst) {
    return EmitCommutative(d, inst, Combine::Add);
}

bool WalkerEmitter::EmitComputeOffsetBitwiseAnd32(const Xbyak::Reg32& d, const IR::Inst& inst) {
    return EmitCommutative(d, inst, Combine::And);
}

bool WalkerEmitter::EmitComputeOffsetBitwiseOr32(const Xbyak::Reg32& d, const IR::Inst& inst) {
    return EmitCommutative(d, inst, Combine::Or);
}

bool WalkerEmitter::EmitComputeOffsetBitwiseXor32(const Xbyak::Reg32& d, const IR::Inst& inst) {
    return EmitCommutative(d, inst, Combine::Xor);
}

// Operand order matters here, so an immediate on the left needs its own route.
bool WalkerEmitter::EmitComputeOffsetISub32(const Xbyak::Reg32& d, const IR::Inst& inst) {
    const IR::Value a = inst.Arg(0);
    const IR::Value b = inst.Arg(1);
    ASSERT(!IsImm(a) || !IsImm(b));
    if (IsImm(a)) {
        if (!ComputeOffset(d, b)) {
            return false;
        }
        // a - b is formed as -b + a, which needs no second register: for 10 - 3, `d` goes from 3
        // to -3 to 7.
        neg(d);
        add(d, a.GetU32());
        return true;
    }
    if (!ComputeOffset(d, a)) {
        return false;
    }
    if (IsImm(b)) {
        sub(d, b.GetU32());
        return true;
    }
    push(d.cvt64());
    if (!ComputePushed(d, b)) {
        return false;
    }
    // `d` holds b and the stack holds a, so the same negate-and-add gives a - b.
    neg(d);
    add(d, dword[rsp]);
    add(rsp, 8);
    return true;
}

bool WalkerEmitter::EmitComputeOffsetIMul32(const Xbyak::Reg32& d, const IR::Inst& inst) {
    const IR::Value a = inst.Arg(0);
    const IR::Value b = inst.Arg(1);
    ASSERT(!IsImm(a) || !IsImm(b));
    if (IsImm(a) || IsImm(b)) {
        if (!ComputeOffset(d, IsImm(a) ? b : a)) {
            return false;
        }
        // The low 32 bits of a product are the same for signed and unsigned factors, so the cast
        // is harmless: 5 times 0xFFFFFFFF gives 0xFFFFFFFB either way.
        imul(d, d, static_cast<int>((IsImm(a) ? a : b).GetU32()));
        return true;
    }
    if (!ComputeOffset(d, a)) {
        return false;
    }
    push(d.cvt64());
    if (!ComputePushed(d, b)) {
        return false;
    }
    imul(d, dword[rsp]);
    add(rsp, 8);
    return true;
}

// A computed count has to end up in cl, the only register x86 shifts by, and this decides the
// order in which the operands are evaluated.
template <bool Left>
bool WalkerEmitter::EmitShift(const Xbyak::Reg32& d, const IR::Inst& inst) {
    const IR::Value a = inst.Arg(0);
    const IR::Value b = inst.Arg(1);
    ASSERT(!IsImm(a) || !IsImm(b));
    const auto shift = [&](const Xbyak::Operand& count_or_reg, auto count) {
        if constexpr (Left) {
            shl(count_or_reg, count);
        } else {
            shr(count_or_reg, count);
        }
    };
    if (IsImm(b)) {
        if (!ComputeOffset(d, a)) {
            return false;
        }
        // The processor takes the count modulo 32, as the shader does.
        shift(d, static_cast<int>(b.GetU32() & 0xFF));
        return true;
    }
    if (IsImm(a)) {
        if (!ComputeOffset(d, b)) {
            return false;
        }
        // The count must leave `d` before the immediate overwrites it.
        mov(ecx, d);
        mov(d, a.GetU32());
        shift(d, cl);
        return true;
    }
    if (!ComputeOffset(d, b)) {
        return false;
    }
    // The count is computed first but waits on the stack, not in ecx, because the code for a may
    // use ecx itself.
    push(d.cvt64());
    if (!ComputePushed(d, a)) {
        return false;
    }
    pop(rcx);
    shift(d, cl);
    return true;
}

bool WalkerEmitter::EmitComputeOffsetShiftLeftLogical32(const Xbyak::Reg32& d,
                                                        const IR::Inst& inst) {
    return EmitShift<true>(d, inst);
}

bool WalkerEmitter::EmitComputeOffsetShiftRightLogical32(const Xbyak::Reg32& d,
                                                         const IR::Inst& inst) {
    return EmitShift<false>(d, inst);
}

bool WalkerEmitter::EmitComputeOffsetBitwiseNot32(const Xbyak::Reg32& d, const IR::Inst& inst) {
    const IR::Value a = inst.Arg(0);
    ASSERT(!IsImm(a));
    if (!ComputeOffset(d, a)) {
        return false;
    }
    not_(d);
    return true;
}

// Keeps one operand in `d` and replaces it by the other when the comparison says so. The
// conditions are the unsigned ones: for a minimum of 7 and 5, 7 is above 5, so `d` becomes 5; for
// a maximum, 7 is not below 5 and stays.
template <bool Min>
bool WalkerEmitter::EmitMinMax(const Xbyak::Reg32& d, const IR::Inst& inst) {
    const IR::Value a = inst.Arg(0);
    const IR::Value b = inst.Arg(1);
    ASSERT(!IsImm(a) || !IsImm(b));
    const auto select = [&](const Xbyak::Operand& source) {
        if constexpr (Min) {
            cmova(d, source);
        } else {
            cmovb(d, source);
        }
    };
    if (IsImm(a) || IsImm(b)) {
        if (!ComputeOffset(d, IsImm(a) ? b : a)) {
            return false;
        }
        // A conditional move takes no immediate, so the constant goes through ecx.
        mov(ecx, (IsImm(a) ? a : b).GetU32());
        cmp(d, ecx);
        select(ecx);
        return true;
    }
    if (!ComputeOffset(d, a)) {
        return false;
    }
    push(d.cvt64());
    if (!ComputePushed(d, b)) {
        return false;
    }
    cmp(d, dword[rsp]);
    // Must come before the add to rsp, which overwrites the flags set by cmp.
    select(dword[rsp]);
    add(rsp, 8);
    return true;
}

bool WalkerEmitter::EmitComputeOffsetUMin32(const Xbyak::Reg32& d, const IR::Inst& inst) {
    return EmitMinMax<true>(d, inst);
}

bool WalkerEmitter::EmitComputeOffsetUMax32(const Xbyak::Reg32& d, const IR::Inst& inst) {
    return EmitMinMax<false>(d, inst);
}

// (a >> (b mod 32)) & ((1 << (c mod 32)) - 1). Constant propagation leaves
// this one unfolded when offset plus count pass 32, so an all-immediate
// extract is computed here too.
bool WalkerEmitter::EmitComputeOffsetBitFieldUExtract(const Xbyak::Reg32& d,
                                                      const IR::Inst& inst) {
    const IR::Value a = inst.Arg(0);
    const IR::Value b = inst.Arg(1);
    const IR::Value c = inst.Arg(2);
    // Example: a = 0xABCD, b = 4, c = 8 gives 0xABC after the shift and 0xBC after the mask 0xFF.
    if (IsImm(a)) {
        mov(d, a.GetU32());
    } else if (!ComputeOffset(d, a)) {
        return false;
    }
    // Tells where the shifted value is: on the stack when set, otherwise in `d`. At most one push
    // is outstanding, which is what ComputePushed undoes on failure.
    bool pushed = false;
    if (IsImm(b)) {
        shr(d, static_cast<int>(b.GetU32() & 0xFF));
    } else {
        push(d.cvt64());
        if (!ComputePushed(d, b)) {
            return false;
        }
        mov(ecx, d);
        // Shifted in place on the stack, because `d` now holds the offset.
        shr(dword[rsp], cl);
        pushed = true;
    }
    if (IsImm(c)) {
        if (pushed) {
            pop(d.cvt64());
        }
        // A count of 32 is taken as 0, giving mask 0 and result 0, the same as the computed route
        // below.
        and_(d, static_cast<u32>((u64{1} << (c.GetU32() % 32)) - 1));
        return true;
    }
    if (!pushed) {
        // After this the value is on the stack on both routes, leaving `d` free for the count.
        push(d.cvt64());
    }
    if (!ComputePushed(d, c)) {
        return false;
    }
    mov(ecx, d);
    // Builds the mask at run time: count 8 turns 1 into 256 and then 255.
    mov(edx, 1);
    shl(edx, cl);
    dec(edx);
    and_(dword[rsp], edx);
    pop(d.cvt64());
    return true;
}

// Disassembles the appended copy, so the addresses in the listing are those at which the walker
// runs.
void DumpWalkerListing(const Info& info, const u8* code, std::size_t size) {
    const auto dump_dir = Common::FS::GetUserPath(Common::FS::PathType::Shader) / "dumps";
    std::error_code ec;
    if (!std::filesystem::exists(dump_dir, ec)) {
        // A failure shows when the file cannot be opened.
        std::filesystem::create_directories(dump_dir, ec);
    }
    const Common::FS::IOFile file{
        dump_dir / fmt::format("{}_{:#018x}.srtprogram.txt", info.hw_stage, info.pgm_hash),
        Common::FS::FileAccessMode::Create, Common::FS::FileType::Text};
    Common::DecoderImpl& decoder = *Common::Singleton<Common::DecoderImpl>::Instance();
    for (std::size_t at = 0; at < size;) {
        ZydisDecodedInstruction instruction;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        u8* const place = const_cast<u8*>(code + at);
        // Near the end fewer bytes remain than the longest instruction has; the limit keeps the
        // decoder inside the walker.
        const u64 length = std::min<u64>(WalkerCode::MaxX86InstructionBytes, size - at);
        // Without a decoded length the next instruction cannot be found, so the listing ends here.
        if (!ZYAN_SUCCESS(decoder.decodeInstruction(instruction, operands, place, length))) {
            break;
        }
        const std::string line =
            decoder.disassembleInst(instruction, operands, reinterpret_cast<u64>(place)) + '\n';
        file.WriteRaw<char>(line.data(), line.size());
        at += instruction.length;
    }
}

} // namespace

void GenerateSrtProgram(Info& info, SrtPassState& state) {
    // With no user-data pointer there is nothing to follow, and srt_info stays as it was.
    if (state.roots.empty()) {
        return;
    }
    // On entry the flat size must count just the user-data words, as the copied reads are numbered
    // directly behind them.
    ASSERT(info.srt_info.flat_size_dw == FirstWalkerSlot);
    PlainAllocator allocator;
    WalkerEmitter emitter{state, allocator};
    state.next_slot = FirstWalkerSlot;
    // The map yields ascending registers, which fixes the slot numbering. An offset under one root
    // can use reads copied under a lower register, but not those of a higher one.
    for (const auto& [reg, root] : state.roots) {
        emitter.VisitPointer(IR::Value{reg}, root);
    }
    // Every visit has balanced its pushes, so the return address is on top of the stack again.
    emitter.ret();
    // Points into the emitter's own buffer, so it is valid only while the emitter lives and emits
    // nothing more. What is kept in srt_info is the address returned by Append.
    const std::span<const u8> bytes{emitter.getCode(), emitter.getSize()};
    const u8* const walker = WalkerCode::Append(bytes);
    info.srt_info.walker = const_cast<u8*>(walker);
    info.srt_info.walker_size = bytes.size();
    if (EmulatorSettingsImpl::IsDumpShaders()) {
        DumpWalkerListing(info, walker, bytes.size());
    }
    // Counts the user-data words too: three copied reads use slots 16 to 18 and give a size of 19.
    info.srt_info.flat_size_dw = state.next_slot;
}

} // namespace Shader::Optimization

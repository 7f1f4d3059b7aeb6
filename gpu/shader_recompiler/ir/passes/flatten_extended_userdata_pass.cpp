// Gives every distinct dword the shader reads through its resource-table
// pointer chains a slot of the flat buffer, and has a walker generated that
// fills those slots from guest memory before the shader runs.
#include <algorithm>
#include <deque>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/inst_info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/opcode_census.h"
#include "shader_recompiler/ir/passes/srt_pass_state.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

using IR::Opcode;

namespace {

// A read's flat offset in a ReadConst's flag word.
constexpr u32 ReadConstOffsetMask = 0xFFFF;

bool IsInstOf(const IR::Value& value, Opcode op) {
    return !value.IsImmediate() && value.GetInst()->GetOpcode() == op;
}

// The instructions a pointer half or a descriptor word can be read by.
bool IsPointerSource(const IR::Value& value) {
    return IsInstOf(value, Opcode::ReadConst) || IsInstOf(value, Opcode::ReadConstBuffer) ||
           IsInstOf(value, Opcode::GetUserData);
}

// The opcode is tested first because the flag word is read as BufferInstInfo, a layout that
// ReadConst's plain u32 flags do not have.
bool IsSharpSourceRead(const IR::Inst& inst) {
    return inst.GetOpcode() == Opcode::ReadConstBuffer &&
           inst.Flags<IR::BufferInstInfo>().sharp_source != 0;
}

// Folds a 64-bit add of a byte addend in front of a ReadConst's address into
// the offsets of every read of that address.
void SimplifyReadConstAddressAdd(IR::Inst& read) {
    if (!IsInstOf(read.Arg(0), Opcode::CompositeConstructU32x2)) {
        return;
    }
    IR::Inst* const address = read.Arg(0).GetInst();
    const IR::Value lo = address->Arg(0);
    const IR::Value hi = address->Arg(1);
    if (!IsInstOf(lo, Opcode::IAdd32) || !IsInstOf(hi, Opcode::IAdd32)) {
        return;
    }
    const IR::Inst* const lo_add = lo.GetInst();
    IR::Value base;
    IR::Value addend;
    // Either operand of the low add may be the base. If both are pointer sources, the first is the
    // base and the second becomes the addend.
    if (IsPointerSource(lo_add->Arg(0))) {
        base = lo_add->Arg(0);
        addend = lo_add->Arg(1);
    } else if (IsPointerSource(lo_add->Arg(1))) {
        base = lo_add->Arg(1);
        addend = lo_add->Arg(0);
    } else {
        return;
    }
    const IR::Inst* const hi_add = hi.GetInst();
    // The high half has to be an add whose second operand selects 1 or 0, the carry out of the low
    // add. With any other shape the address is left as it is.
    const IR::Value carry = hi_add->Arg(1);
    if (!IsInstOf(carry, Opcode::SelectU32) || carry.GetInst()->Arg(1) != IR::Value{1u} ||
        carry.GetInst()->Arg(2) != IR::Value{0u}) {
        return;
    }
    // The address is rewritten in place, so the reads that share it all see the bare base at once.
    // When the pass reaches the next of them, its low half is a pointer source and no longer an
    // IAdd32, so the addend is not folded twice.
    address->SetArg(0, base);
    address->SetArg(1, hi_add->Arg(0));
    // Each user has to get the addend the shared address just lost. The assert guards this: a user
    // other than a ReadConst taking it as operand 0 has no dword offset to absorb the difference.
    for (const IR::Use& use : address->Uses()) {
        IR::Inst* const user = use.user;
        ASSERT(user->GetOpcode() == Opcode::ReadConst && use.operand == 0);
        IR::IREmitter ir{*user};
        const IR::U32 add = addend.IsImmediate()
                                ? ir.Imm32(addend.GetU32() >> 2)
                                : IR::U32{ir.ShiftRightLogical(IR::U32{addend}, ir.Imm32(2u))};
        const IR::U32 offset{user->Arg(1)};
        // The addend is in bytes and the offset in dwords: an addend of 16 on offset 3 gives 4 + 3
        // = 7. Two immediates are summed here, so the offset stays an immediate and Collect has
        // nothing to scan.
        const IR::U32 sum = !offset.IsImmediate() || !add.IsImmediate()
                                ? IR::U32{ir.IAdd(offset, add)}
                                : ir.Imm32(offset.GetU32() + add.GetU32());
        user->SetArg(1, sum);
    }
}

// Collects the reads the walker needs to compute an offset expression.
void ScanOffset(SrtPassState& state, IR::Inst* start) {
    // A breadth-first walk over the operands. The visited set lives in the state and is shared by
    // the scans of all reads, so an operand reached from two offsets is queued once. The start
    // itself is queued without an entry there.
    std::deque<IR::Inst*> queue{start};
    const auto enqueue = [&](const IR::Value& arg) {
        if (!arg.IsImmediate() && state.visited.insert(arg.GetInst()).second) {
            queue.push_back(arg.GetInst());
        }
    };
    while (!queue.empty()) {
        IR::Inst* const inst = queue.front();
        queue.pop_front();
        if (inst->GetOpcode() == Opcode::ReadConstBuffer) {
            // Sharp source reads are left out because the pass's own loop collects them, as it
            // does each ReadConst.
            if (!IsSharpSourceRead(*inst)) {
                state.collected_reads.push_back(inst);
                enqueue(inst->Arg(1));
            }
        } else if (IsOffsetOperation(inst->GetOpcode())) {
            // Operands are queued last to first. This shapes the order of collected_reads, and
            // with it which of two equal reads is met first and becomes canonical.
            for (std::size_t i = inst->NumArgs(); i-- > 0;) {
                enqueue(inst->Arg(i));
            }
        }
    }
}

void Collect(SrtPassState& state, IR::Inst& read) {
    state.collected_reads.push_back(&read);
    if (!read.Arg(1).IsImmediate()) {
        ScanOffset(state, read.Arg(1).GetInst());
    }
}

// Enters a collected read under the pointer it reads through. The canonical lookup also registers
// the read's value number, which the slot copy at the end of the pass asserts is present.
void AddToPointerGraph(SrtPassState& state, IR::Inst* read) {
    if (state.CanonicalInstruction(read) != read) {
        return; // a duplicate takes its canonical read's slot afterwards
    }
    // A ReadConst goes through a two-word pointer, a ReadConstBuffer through a four-word
    // descriptor. In both cases the first two words are the ones examined below.
    const IR::Value address = read->Arg(0);
    const Opcode pair = read->GetOpcode() == Opcode::ReadConst ? Opcode::CompositeConstructU32x2
                                                               : Opcode::CompositeConstructU32x4;
    if (!IsInstOf(address, pair)) {
        return;
    }
    const IR::Value lo = address.GetInst()->Arg(0);
    const IR::Value hi = address.GetInst()->Arg(1);
    // Addresses from anything else (vector registers, arithmetic the
    // simplification does not match, phis, immediates) are read by the
    // shader itself: the read keeps flat offset 0.
    if (!IsPointerSource(lo) || !IsPointerSource(hi)) {
        return;
    }
    // Going through the canonical base puts reads made through equal pointers in one list, even
    // where the shader loaded the pointer twice.
    IR::Inst* const base = state.CanonicalInstruction(lo.GetInst());
    state.use_lists[base][read->Arg(1)] = read;
    // Chains start at user data, keyed by scalar register. A base that is itself a constant read
    // is no root: it hangs in the list of its own base if its address qualifies.
    if (base->GetOpcode() == Opcode::GetUserData) {
        state.roots[static_cast<u32>(base->Arg(0).GetScalarReg())] = base;
    }
}

// The constant reads among `candidates`, block by block in reverse post
// order (the order slots and canonical reads are chosen in), each block's in
// instruction order. Blocks outside the post order have none.
std::vector<IR::Inst*> ReadsInReversePostOrder(
    const IR::Program& program, std::span<const std::pair<IR::Block*, IR::Inst*>> candidates) {
    // A half-open range of candidate indices belonging to one block.
    struct Run {
        const IR::Block* block;
        std::size_t begin;
        std::size_t end;
    };
    // Each block's candidates are consecutive.
    std::vector<Run> runs;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& [block, inst] = candidates[i];
        if (!IsConstantRead(inst->GetOpcode())) {
            continue;
        }
        if (runs.empty() || runs.back().block != block) {
            runs.push_back({block, i, i + 1});
        } else {
            // The range also spans candidates of other opcodes in between: reads at 4 and 6 with
            // something else at 5 give begin 4 and end 7. That is why the opcode is tested again
            // when the run is copied out.
            runs.back().end = i + 1;
        }
    }
    std::vector<IR::Inst*> reads;
    if (runs.empty()) {
        return reads;
    }
    // std::less gives unrelated pointers a total order, which the built-in comparison does not
    // promise. Sorting by address serves the lookup alone; the order of the result comes from the
    // post order.
    const auto by_block = [](const Run& a, const Run& b) {
        return std::less<const IR::Block*>{}(a.block, b.block);
    };
    std::ranges::sort(runs, by_block);
    for (auto it = program.post_order_blocks.rbegin(); it != program.post_order_blocks.rend();
         ++it) {
        // The search yields the first run not below the block, which may belong to another block
        // or be the end, hence the check that follows.
        const auto run = std::ranges::lower_bound(runs, Run{*it, 0, 0}, by_block);
        if (run == runs.end() || run->block != *it) {
            continue;
        }
        for (std::size_t i = run->begin; i < run->end; ++i) {
            if (IsConstantRead(candidates[i].second->GetOpcode())) {
                reads.push_back(candidates[i].second);
            }
        }
    }
    return reads;
}

} // namespace

bool IsConstantRead(IR::Opcode op) {
    return op == Opcode::ReadConst || op == Opcode::ReadConstBuffer;
}

// Orders immediates first, by value, then instructions by block address and by position within a
// block: 4 comes before 12, and both before any computed offset. Immediates have to be U32.
bool OffsetKeyLess::operator()(const IR::Value& a, const IR::Value& b) const {
    if (a.IsImmediate() != b.IsImmediate()) {
        return a.IsImmediate();
    }
    if (a.IsImmediate()) {
        return a.GetU32() < b.GetU32();
    }
    const IR::Inst* const inst_a = a.GetInst();
    const IR::Inst* const inst_b = b.GetInst();
    // A key must not be less than itself. Without this test the scan below would answer true for
    // two equal keys.
    if (inst_a == inst_b) {
        return false;
    }
    const IR::Block* const block_a = inst_a->GetParent();
    const IR::Block* const block_b = inst_b->GetParent();
    if (block_a != block_b) {
        return std::less<const IR::Block*>{}(block_a, block_b);
    }
    // Whichever instruction the scan meets first is the smaller. The cost grows with the block,
    // and both instructions must still be linked into it.
    for (const IR::Inst& inst : *block_a) {
        if (&inst == inst_a) {
            return true;
        }
        if (&inst == inst_b) {
            return false;
        }
    }
    UNREACHABLE_MSG("Offset key outside its block");
}

// The first instruction asked about under a value number stays its representative, since
// try_emplace leaves an existing entry alone. The order of calls therefore decides which read is
// canonical.
IR::Inst* SrtPassState::CanonicalInstruction(IR::Inst* inst) {
    const u32 number = gvn_table.LookupValueNumber(IR::Value{inst});
    return canonical.try_emplace(number, inst).first->second;
}

u16 GetFlatbufOffset(const IR::Inst* inst) {
    switch (inst->GetOpcode()) {
    case Opcode::ReadConst:
        return static_cast<u16>(inst->Flags<u32>() & ReadConstOffsetMask);
    case Opcode::ReadConstBuffer:
        return static_cast<u16>(inst->Flags<IR::BufferInstInfo>().flatbuf_off_dw);
    default:
        UNREACHABLE_MSG("Instruction not supported");
    }
}

void SetFlatbufOffset(IR::Inst* inst, u16 offset) {
    switch (inst->GetOpcode()) {
    case Opcode::ReadConst:
        // Just the low 16 bits are replaced: flags 0x00120005 with offset 9 become 0x00120009.
        inst->SetFlags<u32>((inst->Flags<u32>() & ~ReadConstOffsetMask) | offset);
        break;
    case Opcode::ReadConstBuffer: {
        auto flags = inst->Flags<IR::BufferInstInfo>();
        flags.flatbuf_off_dw = offset;
        inst->SetFlags(flags);
        break;
    }
    default:
        UNREACHABLE_MSG("Instruction not supported");
    }
}

void FlattenExtendedUserdataPass(IR::Program& program) {
    // The census is a temporary that lives until the call returns, so what it lists stays valid
    // throughout the pass.
    FlattenExtendedUserdataPass(program, OpcodeCensus{program, &IsConstantRead}.Listed());
}

void FlattenExtendedUserdataPass(IR::Program& program,
                                 std::span<const std::pair<IR::Block*, IR::Inst*>> candidates) {
    SrtPassState state;
    for (IR::Inst* const inst : ReadsInReversePostOrder(program, candidates)) {
        if (inst->GetOpcode() == Opcode::ReadConst) {
            // Simplifying comes before collecting because it may replace the offset operand, which
            // Collect then scans for further reads.
            SimplifyReadConstAddressAdd(*inst);
            Collect(state, *inst);
        } else if (IsSharpSourceRead(*inst)) {
            Collect(state, *inst);
        }
    }
    // Runs once all addresses have been rewritten, so that value numbers are looked up on the
    // final operands.
    for (IR::Inst* const read : state.collected_reads) {
        AddToPointerGraph(state, read);
    }
    GenerateSrtProgram(*program.info, state);
    // By now the canonical reads must hold their slots. Each collected read copies its canonical
    // one's offset; a canonical read copies its own, which changes nothing.
    for (IR::Inst* const read : state.collected_reads) {
        const auto it = state.canonical.find(state.gvn_table.LookupValueNumber(IR::Value{read}));
        ASSERT(it != state.canonical.end());
        SetFlatbufOffset(read, GetFlatbufOffset(it->second));
    }
    program.info->RefreshFlatBuf();
}

} // namespace Shader::Optimization

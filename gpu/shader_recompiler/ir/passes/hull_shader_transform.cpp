/*
 * Turns the shared-memory traffic of tessellation stages into attribute and patch accesses, in two
 * phases. TessellationPreprocess finds the TessConstants buffer, fills the strides into the
 * runtime information, tags each LDS access that depends on a region address by adding to its
 * flags, and folds the addresses. HullShaderTransform and DomainShaderTransform come later: they
 * take the region from those flags and the stride from the runtime information, then replace the
 * accesses. They need the pre-processing first, because an untagged access counts as input
 * control-point data and patch addresses must already be immediates.
 */
#include "shader_recompiler/ir/passes/hull_shader_transform.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_set.h>

#include "common/assert.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/inst_info.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/value_match.h"
#include "shader_recompiler/ir/program.h"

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

// The 4 bytes are added before the address is split, so the second dword of an access at offset 12
// lands on 16, which is attribute 1 component 0, and not on a fifth component of attribute 0.
IR::U32 WordAddress(const IR::U32& address, bool second_word, IR::IREmitter& ir) {
    return second_word ? IR::U32{ir.IAdd(address, ir.Imm32(ComponentBytes))} : address;
}

// The attribute and component of a control point's data at LDS byte
// `address`, control points `stride` bytes apart.
std::pair<IR::U32, IR::U32> AttributeAndComponent(const IR::U32& address, u32 stride,
                                                  IR::IREmitter& ir) {
    // Removing the visible stride multiples first lets the offset become independent of the vertex
    // index. With stride 32, id * 32 + 20 leaves 20, which gives attribute 20 >> 4 = 1 and
    // component (20 & 15) >> 2 = 1.
    const IR::U32 remainder = StripStrideMultiples(address, stride, ir);
    // The modulo is still needed, because a vertex offset folded into a plain constant is not
    // recognised as a multiple: 52 with stride 32 stays 52 until it is reduced to 20 here.
    const IR::U32 offset = ir.IMod(remainder, ir.Imm32(stride));
    const IR::U32 attribute{ir.ShiftRightLogical(offset, ir.Imm32(AttributeShift))};
    const IR::U32 component{ir.ShiftRightLogical(
        IR::U32{ir.BitwiseAnd(offset, ir.Imm32(AttributeBytes - 1))}, ir.Imm32(ComponentShift))};
    return {attribute, component};
}

} // namespace

// LocateTessConstants records the result for the first suitable LDS address of a block, and
// ReplaceTessConstantReads compares the result for every constant-buffer read with that record, so
// both must derive the location in the same way.
std::optional<TessSharpLocation> FindTessConstantsSharp(const IR::Inst& read_const_buffer) {
    const IR::Inst* sharp = ProducerWith(read_const_buffer.Arg(0), Opcode::CompositeConstructU32x4);
    if (sharp == nullptr || sharp->Arg(0).IsImmediate()) {
        return std::nullopt;
    }
    const IR::Inst& first_word = *sharp->Arg(0).GetInst();
    // A V# lying directly in user data has no pointer register, so the marker value takes its
    // place and the offset holds the register number of the first word.
    if (first_word.GetOpcode() == Opcode::GetUserData) {
        return TessSharpLocation{TessSharpLocation::UserDataSharp, UserDataRegister(first_word)};
    }
    if (first_word.GetOpcode() != Opcode::ReadConst) {
        return std::nullopt;
    }
    // Only the low half of the pointer is matched. A pointer that does not come straight from user
    // data, or an offset known only at run time, gives no location.
    const IR::Inst* pointer = ProducerWith(first_word.Arg(0), Opcode::CompositeConstructU32x2);
    const IR::Inst* low = pointer ? ProducerWith(pointer->Arg(0), Opcode::GetUserData) : nullptr;
    const IR::Value offset = first_word.Arg(1);
    if (low == nullptr || !offset.IsImmediate()) {
        return std::nullopt;
    }
    return TessSharpLocation{UserDataRegister(*low), offset.GetU32()};
}

// All uses of one read share a walk number, and the number rises only after the last of them. That
// is how the helper tells a phi met again in the same walk from one left behind by an earlier
// constant.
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
            // The operand stored is the one of the very first visit and is not updated later. If
            // walk 1 enters a phi through operand 0 and walk 2 enters it through operand 1,
            // everything below the phi in walk 2 is ambiguous.
            const auto [found, inserted] =
                phis.try_emplace(&inst, PhiVisit{visit.operand_index, walk});
            if (!inserted) {
                ASSERT(found->second.walk <= walk);
                // The users of this phi have already been queued in this walk. Stopping here also
                // ends the walk on loops, where a phi depends on itself.
                if (found->second.walk == walk) {
                    continue;
                }
                // The map's iterator gives only const access through the arrow operator, so the
                // update has to go through value().
                found.value().walk = walk;
                is_ambiguous = is_ambiguous || visit.operand_index != found->second.operand_index;
            }
        } else if (IsTaggedLdsAccess(inst.GetOpcode()) && visit.operand_index == 0) {
            // The tag is a sum over the paths that reach the access: an address depending on
            // region 1 and on region 2 ends with 3, which GetAttributeRegionKind rejects. Operand
            // 0 is the address; a constant that is merely the data being written does not tag the
            // write.
            inst.SetFlags<u32>(inst.Flags<u32>() + region);
            TRANSLATION_ASSERT_MSG(!is_ambiguous,
                                   "LDS instruction {} accesses ambiguous attribute type",
                                   inst.GetOpcode());
            // The walk stops at the access, since a value loaded from LDS is no longer part of the
            // address computation.
            continue;
        }
        const std::size_t first = pending.size();
        for (const IR::Use& use : inst.Uses()) {
            pending.push_back({use.user, use.operand, is_ambiguous});
        }
        // The stack pops from its end, so the new entries are reversed to visit the first use
        // first: uses A, B are stored as B, A and A is popped next.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    }
}

// The result is meaningful only after the tagging walks have finished, because each walk may still
// add to the flags.
AttributeRegionKind GetAttributeRegionKind(const IR::Inst& access, SwStage stage,
                                           const RuntimeInfo& runtime_info) {
    const u32 tag = access.Flags<u32>();
    // No region address contributed to this access, which leaves the input control points as its
    // region.
    if (tag == 0) {
        return AttributeRegionKind::InputControlPoint;
    }
    const bool outputs_as_inputs =
        stage == SwStage::TessellationControl && IsPassthroughHull(runtime_info.hs_info);
    // A pass-through hull shader may carry tag 1 only, and that tag then means patch constants. In
    // the other cases tags 1 and 2 are the enumerators themselves, so the cast below needs the
    // enum values to stay as they are.
    const u32 last_tag = outputs_as_inputs ? 1 : 2;
    TRANSLATION_ASSERT_MSG(tag <= last_tag,
                           "LDS instruction {} depends on tessellation constants of several "
                           "regions (tag {})",
                           access.GetOpcode(), tag);
    return outputs_as_inputs ? AttributeRegionKind::PatchConstant
                             : static_cast<AttributeRegionKind>(tag);
}

// A false result means only that no multiple was recognised. Callers keep such a term in the sum,
// which costs instructions but leaves the address correct.
bool IsMultipleOf(const IR::Value& value, u32 k) {
    // Both factors of a product are searched; a shared factor only once.
    boost::container::small_vector<IR::Value, 8> pending{value};
    boost::container::small_vector<const IR::Inst*, 16> seen;
    while (!pending.empty()) {
        IR::Value current = pending.back();
        pending.pop_back();
        while (true) {
            if (current.IsImmediate()) {
                // An immediate has to equal k, not just be divisible by it: for k = 32 the value
                // 64 is not accepted here. Such a term stays in the address and the modulo in
                // AttributeAndComponent reduces it to 0.
                if (IsImmediateU32(current, k)) {
                    return true;
                }
                break;
            }
            const IR::Inst& inst = *current.GetInst();
            // An instruction already searched without success cannot succeed the second time, so
            // shared factors do not multiply the work.
            if (std::ranges::find(seen, &inst) != seen.end()) {
                break;
            }
            seen.push_back(&inst);
            const Opcode op = inst.GetOpcode();
            // An extract of bits 0 to 23 is looked through, so the k inside (x * k) is found even
            // when a 24-bit operation wraps it.
            if ((op == Opcode::BitFieldUExtract || op == Opcode::BitFieldSExtract) &&
                IsImmediateU32(inst.Arg(1), 0) && IsImmediateU32(inst.Arg(2), 24)) {
                current = inst.Arg(0);
            } else if (op == Opcode::IMul32) {
                // The second factor waits on the stack while the inner loop follows the first. For
                // x * 32 with k = 32, x is followed until it ends without a match, then 32 is
                // popped and matches.
                pending.push_back(inst.Arg(1));
                current = inst.Arg(0);
            } else {
                break;
            }
        }
    }
    return false;
}

// Unlike IsMultipleOf, this keeps no set of visited instructions: in x + x the term counts twice,
// and dropping the repetition would change the sum. The step limit bounds the repeated visits
// instead.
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
            // The right operand is pushed first so that the left one is popped first, which keeps
            // the terms in their written order.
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
    // Without a multiple there is nothing to gain from rebuilding the sum, so no instruction is
    // emitted.
    if (!SplitStrideTerms(address, stride, rest)) {
        return address;
    }
    // When every term was a multiple of the stride, this zero is the whole result.
    IR::U32 sum = ir.Imm32(0u);
    for (const IR::U32& term : rest) {
        sum = IR::U32{ir.IAdd(sum, term)};
    }
    return sum;
}

// The address must be relative to the start of its region, which holds once the region address has
// been replaced by 0.
IR::F32 ReadTessAttribute(const IR::U32& address, u32 stride, IR::IREmitter& ir,
                          bool second_word, bool output) {
    const IR::U32 word_address = WordAddress(address, second_word, ir);
    // The vertex comes from the full address, because the stride multiples that
    // AttributeAndComponent removes are exactly what selects it. With stride 32, byte 84 is vertex
    // 2, and the remaining 20 bytes are attribute 1, component 1.
    const IR::U32 vertex = ir.IDiv(word_address, ir.Imm32(stride));
    const auto [attribute, component] = AttributeAndComponent(word_address, stride, ir);
    return output ? ir.ReadTcsGenericOuputAttribute(vertex, attribute, component)
                  : ir.GetTessGenericAttribute(vertex, attribute, component);
}

namespace {

// TessConstants words by what the passes make of them.
constexpr u32 InputCpStrideWord = 0;
constexpr u32 OutputCpStrideWord = 1;
constexpr u32 OutputCpAddressWord = 2;
constexpr u32 OutputCpBaseWord = 3;
constexpr u32 PatchConstantAddressWord = 5;
// The highest index accepted for an immediate read, so the block counts as nine words, 0 to 8.
constexpr u32 LastTessConstantWord = 8;

// Past this many operands the search remembers them in a hash set.
constexpr std::size_t LinearSearchLimit = 16;

// A hull shader reads at most this many 16-byte attributes per input control
// point (the guest's parameter count).
constexpr u64 MaxHullInputAttributes = 32;

// The patch field fills bits 0 to 7 and the invocation field bits 8 to 12, so a packed value of
// 0x305 means patch 5 and invocation 3.
constexpr u32 PackedInvocationIdOffset = 8;
constexpr u32 PackedInvocationIdBits = 5;
constexpr u32 PackedPatchIdBits = 8;

bool IsLdsWrite(Opcode op) {
    return op == Opcode::WriteSharedU32 || op == Opcode::WriteSharedU64;
}

bool IsLdsRead(Opcode op) {
    return op == Opcode::LoadSharedU32 || op == Opcode::LoadSharedU64;
}

// Relies on the generic component enumerators being consecutive from Component0 on; the component
// number is not checked here.
IR::Patch GenericPatch(u64 component) {
    return static_cast<IR::Patch>(static_cast<u64>(IR::Patch::Component0) + component);
}

bool IsAttributeRead(const IR::Value& value, IR::Attribute attribute) {
    const IR::Inst* read = ProducerWith(value, Opcode::GetAttributeU32);
    return read != nullptr && read->Arg(0).GetAttribute() == attribute;
}

// The first ReadConstBuffer among the instructions `address` is computed
// from, breadth first, operands from the last to the first.
IR::Inst* FindConstantBufferRead(IR::Inst* address) {
    // The queue is never shortened, only its head index advances, so it doubles as the list of the
    // instructions seen so far.
    boost::container::small_vector<IR::Inst*, 2> queue{address};
    tsl::robin_set<const IR::Inst*> seen;
    const auto first_visit = [&](const IR::Inst* inst) {
        if (queue.size() <= LinearSearchLimit) {
            return std::ranges::find(queue, inst) == queue.end();
        }
        // The set is filled from the queue once, when the queue first exceeds the linear limit.
        // From then on each new instruction is entered by the insert below, which also reports
        // whether it was new.
        if (seen.empty()) {
            seen.insert(queue.begin(), queue.end());
        }
        return seen.insert(inst).second;
    };
    // The loop goes by index because push_back may move the queue's storage while it is being
    // traversed.
    for (std::size_t head = 0; head < queue.size(); ++head) {
        IR::Inst* const inst = queue[head];
        if (inst->GetOpcode() == Opcode::ReadConstBuffer) {
            return inst;
        }
        for (std::size_t arg = inst->NumArgs(); arg-- > 0;) {
            const IR::Value operand = inst->Arg(arg);
            if (!operand.IsImmediate() && first_visit(operand.GetInst())) {
                queue.push_back(operand.GetInst());
            }
        }
    }
    return nullptr;
}

// A negative dword offset in the shader information means that no location has been recorded yet.
std::optional<TessSharpLocation> StoredLocation(const Info& info) {
    if (info.tess_consts_dword_offset < 0) {
        return std::nullopt;
    }
    return TessSharpLocation{info.tess_consts_ptr_base,
                             static_cast<u32>(info.tess_consts_dword_offset)};
}

// The hull stage takes three words because the pass-through test and the input reads depend on
// them; the domain stage needs only the stride of the control points it receives.
void FillRuntimeInfo(RuntimeInfo& runtime_info, const TessConstantBlock& block) {
    switch (runtime_info.sw_stage) {
    case SwStage::TessellationControl:
        runtime_info.hs_info.tess_constant_1 = block.words[OutputCpStrideWord];
        runtime_info.hs_info.ls_stride = block.words[InputCpStrideWord];
        runtime_info.hs_info.tess_constant_3 = block.words[OutputCpBaseWord];
        break;
    case SwStage::TessellationEval:
        runtime_info.ds_info.tess_constant_1 = block.words[OutputCpStrideWord];
        break;
    default:
        break;
    }
}

// Finds the TessConstants V# through the first LDS address of each block
// that depends on a constant-buffer read, records where it lies and reads
// the constants into the runtime information.
TessConstantBlock LocateTessConstants(IR::Program& program, RuntimeInfo& runtime_info) {
    Info& info = *program.info;
    TessConstantBlock constants;
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            // An address that is already an immediate has no instructions to search, so it says
            // nothing about the constants buffer.
            if (!IsTaggedLdsAccess(inst.GetOpcode()) || inst.Arg(0).IsImmediate()) {
                continue;
            }
            // An LDS address without any constant-buffer read is passed over, and the search goes
            // on with the next access of the block.
            const IR::Inst* const read = FindConstantBufferRead(inst.Arg(0).GetInst());
            if (read == nullptr) {
                continue;
            }
            const std::optional<TessSharpLocation> location = FindTessConstantsSharp(*read);
            if (!location) {
                TRANSLATION_UNREACHABLE_MSG("Failed to match tess constant sharp");
            }
            // The first location found is stored and every later one has to equal it. One pair of
            // fields describes the buffer for the whole shader, so a second buffer could not be
            // represented.
            if (const std::optional<TessSharpLocation> stored = StoredLocation(info)) {
                TRANSLATION_ASSERT_MSG(*stored == *location, "TessConstants V# is ambiguous");
            } else {
                // Both fields are set before the read below, which is handed only the destination
                // and must take the location from the shader information.
                info.tess_consts_ptr_base = location->base_register;
                info.tess_consts_dword_offset = static_cast<s32>(location->offset);
            }
            TRANSLATION_ASSERT_MSG(info.ReadTessConstantBuffer(constants),
                                   "Tessellation constants cannot be read");
            FillRuntimeInfo(runtime_info, constants);
            // One match per block is enough; the remaining accesses of the block are not compared.
            break;
        }
    }
    TRANSLATION_ASSERT_MSG(info.tess_consts_dword_offset >= 0,
                           "No tessellation constants V# in the shader");
    return constants;
}

// Replaces the reads of the strides by their values, and tags the LDS
// accesses that depend on the region addresses before those read as 0.
void ReplaceTessConstantReads(IR::Program& program, const TessConstantBlock& constants) {
    // LocateTessConstants has asserted that a location is recorded, so the optional holds a value
    // when this runs after it.
    const TessSharpLocation location = *StoredLocation(*program.info);
    const bool hull = program.info->sw_stage == SwStage::TessellationControl;
    TessConstantUseWalker walker;
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            // A read whose V# is not recognised gives an empty optional, which compares unequal to
            // the location, so reads of other buffers are left as they are.
            if (inst.GetOpcode() != Opcode::ReadConstBuffer ||
                FindTessConstantsSharp(inst) != location) {
                continue;
            }
            const IR::Value index = inst.Arg(1);
            // The replacement depends on which word is read, so the word has to be known at
            // compile time.
            TRANSLATION_ASSERT_MSG(index.IsImmediate(),
                                   "Tessellation constant read with dynamic index");
            const u32 word = index.GetU32();
            TRANSLATION_ASSERT_MSG(word <= LastTessConstantWord,
                                   "Tessellation constant word {} past the buffer", word);
            switch (word) {
            case InputCpStrideWord:
                TRANSLATION_ASSERT_MSG(hull, "Input control-point stride read outside a hull "
                                             "shader");
                inst.ReplaceUsesWith(IR::Value{constants.words[word]});
                break;
            case OutputCpStrideWord:
                inst.ReplaceUsesWith(IR::Value{constants.words[word]});
                break;
            case OutputCpAddressWord:
            case OutputCpBaseWord:
            case PatchConstantAddressWord: {
                const auto region = static_cast<u32>(word == PatchConstantAddressWord
                                                         ? AttributeRegionKind::PatchConstant
                                                         : AttributeRegionKind::OutputControlPoint);
                // The walk must precede the replacement, since it follows the uses of this read
                // and ReplaceUsesWith takes them away.
                walker.WalkUsersOfTessConstant(inst, region);
                // With the region address at 0 the remaining address counts from the start of the
                // region: base + id * 32 + 20 becomes id * 32 + 20, which can be divided by the
                // stride.
                inst.ReplaceUsesWith(IR::Value{0u});
                break;
            }
            // Words 4, 6, 7 and 8 are accepted but keep their buffer reads.
            default:
                break;
            }
        }
    }
}

// The patch and invocation fields of the hull stage's packed invocation
// information: the host runs one patch per workgroup, so the patch is 0.
void ReplacePackedHullInvocationInfo(IR::Program& program, const RuntimeInfo& runtime_info) {
    const bool pass_through = IsPassthroughHull(runtime_info.hs_info);
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            // Only extracts are matched, so any other use of the packed attribute keeps reading
            // it.
            if (inst.GetOpcode() != Opcode::BitFieldUExtract ||
                !IsAttributeRead(inst.Arg(0), IR::Attribute::PackedHullInvocationInfo)) {
                continue;
            }
            if (IsImmediateU32(inst.Arg(1), 0) && IsImmediateU32(inst.Arg(2), PackedPatchIdBits)) {
                inst.ReplaceUsesWith(IR::Value{0u});
            } else if (IsImmediateU32(inst.Arg(1), PackedInvocationIdOffset) &&
                       IsImmediateU32(inst.Arg(2), PackedInvocationIdBits)) {
                // A pass-through hull has a single output point, so its own invocation number is
                // always 0. The constant also lets its output addresses fold to immediates, which
                // RewriteHullWrite needs because those outputs are patch constants. The host's
                // real invocation number is used only by CopyInputControlPoint.
                if (pass_through) {
                    inst.ReplaceUsesWith(IR::Value{0u});
                } else {
                    IR::IREmitter ir{inst};
                    inst.ReplaceUsesWith(ir.GetAttributeU32(IR::Attribute::InvocationId, 0));
                }
            }
        }
    }
}

// The patch a tessellation-factor index stands for in the domain `tess_type`.
IR::Patch FactorPatch(u32 tess_type, u64 factor) {
    // Isolines have two factors, triangles three outer and one inner, quads
    // four outer and two inner.
    constexpr std::array<u64, 3> FactorCounts{2, 4, 6};
    if (tess_type >= FactorCounts.size()) {
        TRANSLATION_UNREACHABLE_MSG("Tessellation type {}", tess_type);
    }
    // The factor index is checked per domain: index 4 is valid for quads but fails for triangles,
    // which have indices 0 to 3.
    TRANSLATION_ASSERT_MSG(factor < FactorCounts[tess_type],
                           "Tessellation factor {} past the factors of domain {}", factor,
                           tess_type);
    constexpr u64 TriangleInterior = 3;
    // In the quad layout index 3 is still an outer factor, so the triangle's inner factor cannot
    // use the plain cast below.
    if (tess_type == 1 && factor == TriangleInterior) {
        return IR::Patch::TessellationLodInteriorU;
    }
    return static_cast<IR::Patch>(factor);
}

// Zero marks an instruction that is not one of these buffer stores; HullShaderTransform uses it as
// its test.
u32 StoreDwords(Opcode op) {
    switch (op) {
    case Opcode::StoreBufferU32:
        return 1;
    case Opcode::StoreBufferU32x2:
        return 2;
    case Opcode::StoreBufferU32x3:
        return 3;
    case Opcode::StoreBufferU32x4:
        return 4;
    default:
        return 0;
    }
}

// A tessellation-factor buffer store becomes patch writes of its factors.
void RewriteFactorStore(IR::Inst& store, u32 dwords, u32 tess_type) {
    const IR::Inst* const address = ProducerWith(store.Arg(1), Opcode::CompositeConstructU32x3);
    TRANSLATION_ASSERT_MSG(address != nullptr, "Buffer store address is not a composite");
    // Stores to other buffers are not tessellation factors and stay in the program.
    if (!IsAttributeRead(address->Arg(2), IR::Attribute::TessFactorsBufferBase)) {
        return;
    }
    const IR::Value offset = address->Arg(1);
    TRANSLATION_ASSERT_MSG(IsImmediateU32(address->Arg(0), 0) && offset.IsImmediate(),
                           "unhandled pattern in tess factor store");
    // The instruction's own offset and the immediate one add up in bytes, in 64 bits so the sum
    // cannot wrap. Offsets 8 and 4 give factor 12 / 4 = 3, the inner factor of a triangle or the
    // last outer one of a quad.
    const u64 first_factor =
        (u64{store.Flags<IR::BufferInstInfo>().offset} + offset.GetU32()) / ComponentBytes;
    const IR::Value data = store.Arg(2);
    boost::container::small_vector<IR::Value, 4> words;
    if (dwords == 1) {
        words.push_back(data);
    } else {
        const IR::Inst* const composite = data.IsImmediate() ? nullptr : data.GetInst();
        const Opcode op = composite ? composite->GetOpcode() : Opcode::Void;
        // Immediate data has no producer, so it arrives here as Void and is rejected like any
        // other opcode.
        TRANSLATION_ASSERT_MSG(op == Opcode::CompositeConstructU32x2 ||
                                   op == Opcode::CompositeConstructU32x3 ||
                                   op == Opcode::CompositeConstructU32x4,
                               "Tessellation factors stored from a {}", op);
        for (u32 j = 0; j < dwords; ++j) {
            words.push_back(composite->Arg(j));
        }
    }
    IR::IREmitter ir{store};
    // Everything needed from the store's operands has been copied into words and first_factor by
    // now; the patch writes are emitted at the position of the store.
    store.Invalidate();
    for (u32 j = 0; j < dwords; ++j) {
        // A float that was only cast to an integer for the store is taken from before the cast,
        // which saves casting it back.
        const IR::Inst* const cast = ProducerWith(words[j], Opcode::BitCastU32F32);
        const IR::F32 value =
            cast ? IR::F32{cast->Arg(0)} : ir.BitCast<IR::F32>(IR::U32{words[j]});
        ir.SetPatch(FactorPatch(tess_type, first_factor + j), value);
    }
}

// The dwords of an LDS write's data.
boost::container::small_vector<IR::U32, 2> WrittenWords(const IR::Inst& write,
                                                        IR::IREmitter& ir) {
    if (write.GetOpcode() == Opcode::WriteSharedU32) {
        return {IR::U32{write.Arg(1)}};
    }
    const IR::Value parts = ir.UnpackUint2x32(IR::U64{write.Arg(1)});
    return {IR::U32{ir.CompositeExtract(parts, 0)}, IR::U32{ir.CompositeExtract(parts, 1)}};
}

// Patch components are chosen by enumerator while compiling, so an address that constant
// propagation could not fold cannot be expressed and fails the shader.
u32 ImmediatePatchAddress(const IR::Value& address) {
    TRANSLATION_ASSERT_MSG(address.IsImmediate(), "patch addr non imm, inst {}",
                           address.GetInst()->GetOpcode());
    return address.GetU32();
}

void RewriteHullWrite(IR::Inst& write, const RuntimeInfo& runtime_info) {
    const IR::U32 address{write.Arg(0)};
    const AttributeRegionKind region =
        GetAttributeRegionKind(write, SwStage::TessellationControl, runtime_info);
    TRANSLATION_ASSERT_MSG(region != AttributeRegionKind::InputControlPoint,
                           "Hull shader writes its input control points");
    IR::IREmitter ir{write};
    const auto words = WrittenWords(write, ir);
    for (u32 i = 0; i < words.size(); ++i) {
        const IR::F32 value = ir.BitCast<IR::F32>(words[i]);
        if (region == AttributeRegionKind::OutputControlPoint) {
            // Only attribute and component are kept. The output write takes no vertex, so it goes
            // to the control point of the running invocation.
            const auto [attribute, component] = AttributeAndComponent(
                WordAddress(address, i == 1, ir), runtime_info.hs_info.tess_constant_1, ir);
            ir.SetTcsGenericAttribute(value, attribute, component);
        } else {
            // The word index is added after the division: a 64-bit write at byte 20 sets generic
            // components 5 and 6.
            ir.SetPatch(GenericPatch(u64{ImmediatePatchAddress(address)} / ComponentBytes + i),
                        value);
        }
    }
    write.Invalidate();
}

// Replaces an LDS read by its words, each read by `read_word`.
template <typename ReadWord>
void ReplaceLdsRead(IR::Inst& load, ReadWord&& read_word) {
    // The reads are emitted in front of the load and cast to integers, because the attribute and
    // patch reads yield floats while the load's users expect raw bits.
    IR::IREmitter ir{load};
    if (load.GetOpcode() == Opcode::LoadSharedU32) {
        load.ReplaceUsesWith(ir.BitCast<IR::U32>(read_word(ir, 0u)));
        return;
    }
    const IR::U32 low = ir.BitCast<IR::U32>(read_word(ir, 0u));
    const IR::U32 high = ir.BitCast<IR::U32>(read_word(ir, 1u));
    load.ReplaceUsesWith(ir.PackUint2x32(ir.CompositeConstruct(low, high)));
}

void RewriteHullRead(IR::Inst& load, const RuntimeInfo& runtime_info) {
    const IR::U32 address{load.Arg(0)};
    const AttributeRegionKind region =
        GetAttributeRegionKind(load, SwStage::TessellationControl, runtime_info);
    // This also refuses a pass-through hull shader that reads back its own outputs, since those
    // are classified as patch constants.
    TRANSLATION_ASSERT_MSG(region != AttributeRegionKind::PatchConstant,
                           "Unhandled read of patchconst attribute in hull shader");
    const bool output = region == AttributeRegionKind::OutputControlPoint;
    // Input and output control points can differ in size, so the stride has to follow the region;
    // the wrong one would give another vertex and attribute.
    const u32 stride =
        output ? runtime_info.hs_info.tess_constant_1 : runtime_info.hs_info.ls_stride;
    ReplaceLdsRead(load, [&](IR::IREmitter& ir, u32 word) {
        return ReadTessAttribute(address, stride, ir, word == 1, output);
    });
}

// A hull shader that passes its control points through copies every input
// attribute of its invocation's control point to its output.
void CopyInputControlPoint(IR::Program& program, const RuntimeInfo& runtime_info) {
    IR::Block& entry = *program.blocks.front();
    const auto prologue = std::ranges::find_if(
        entry, [](const IR::Inst& inst) { return inst.GetOpcode() == Opcode::Prologue; });
    // Requires one instruction after the prologue, which is what makes stepping two positions
    // onward below valid; the second step may reach the end of the block.
    TRANSLATION_ASSERT_MSG(prologue != entry.end() && std::next(prologue) != entry.end(),
                           "Pass-through hull shader without code after its prologue");
    // A partly filled last attribute is copied whole: a stride of 20 bytes gives (20 + 15) / 16 =
    // 2 attributes. The sum is taken in 64 bits so that a huge stride fails the check below
    // instead of wrapping to a small count.
    const u64 attributes =
        (u64{runtime_info.hs_info.ls_stride} + AttributeBytes - 1) / AttributeBytes;
    TRANSLATION_ASSERT_MSG(attributes <= MaxHullInputAttributes,
                           "Input control points of {} bytes", runtime_info.hs_info.ls_stride);
    // The copy is placed after the prologue and the one instruction following it, ahead of the
    // rest of the entry block.
    IR::IREmitter ir{entry, std::next(prologue, 2)};
    const IR::U32 invocation = ir.GetAttributeU32(IR::Attribute::InvocationId, 0);
    for (u32 a = 0; a < attributes; ++a) {
        for (u32 c = 0; c < AttributeBytes / ComponentBytes; ++c) {
            const IR::F32 value = ir.GetTessGenericAttribute(invocation, ir.Imm32(a), ir.Imm32(c));
            ir.SetTcsGenericAttribute(value, ir.Imm32(a), ir.Imm32(c));
        }
    }
}

} // namespace

// The order matters: locating the constants fills the fields that the pass-through test reads, and
// constant propagation comes last so that the strides and zeros put in before it can fold the
// addresses.
void TessellationPreprocess(IR::Program& program, RuntimeInfo& runtime_info) {
    const TessConstantBlock constants = LocateTessConstants(program, runtime_info);
    ReplaceTessConstantReads(program, constants);
    if (program.info->sw_stage == SwStage::TessellationControl) {
        ReplacePackedHullInvocationInfo(program, runtime_info);
    }
    ConstantPropagationPass(program.post_order_blocks);
}

void HullShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info) {
    // Replacements are inserted in front of the instruction being visited, so the loop does not
    // meet them again.
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            if (const u32 dwords = StoreDwords(op); dwords != 0) {
                RewriteFactorStore(inst, dwords, runtime_info.hs_info.tess_type);
            } else if (IsLdsWrite(op)) {
                RewriteHullWrite(inst, runtime_info);
            } else if (IsLdsRead(op)) {
                RewriteHullRead(inst, runtime_info);
            }
        }
    }
    // The shader's own output writes went to patch constants in this case, so the control points
    // still have to be written, and the copy does that.
    if (IsPassthroughHull(runtime_info.hs_info)) {
        CopyInputControlPoint(program, runtime_info);
    }
}

void DomainShaderTransform(const IR::Program& program, const RuntimeInfo& runtime_info) {
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            if (!IsLdsRead(inst.GetOpcode())) {
                continue;
            }
            const IR::U32 address{inst.Arg(0)};
            const AttributeRegionKind region =
                GetAttributeRegionKind(inst, SwStage::TessellationEval, runtime_info);
            // An untagged access has no meaning here, because the control points a domain shader
            // receives are the hull shader's outputs.
            TRANSLATION_ASSERT_MSG(region != AttributeRegionKind::InputControlPoint,
                                   "Domain shader reads input control points");
            ReplaceLdsRead(inst, [&](IR::IREmitter& ir, u32 word) {
                if (region == AttributeRegionKind::OutputControlPoint) {
                    // The stride is that of the hull's output points, but the input form of the
                    // read is used, as those points are inputs to this stage.
                    return ReadTessAttribute(address, runtime_info.ds_info.tess_constant_1, ir,
                                             word == 1, false);
                }
                // Patch constants have no vertex or stride. The byte address selects the component
                // directly, so byte 12 is component 3, and the second word of a 64-bit load is
                // component 4.
                return ir.GetPatch(
                    GenericPatch(u64{ImmediatePatchAddress(address)} / ComponentBytes + word));
            });
        }
    }
}

} // namespace Shader::Optimization

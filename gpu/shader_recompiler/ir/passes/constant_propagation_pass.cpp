/*
 * Folds instructions whose result follows from immediates or from the instruction that made their
 * argument, and gives their users that result instead. Rules, a table built at compile time, holds
 * at most one fold per opcode with a cheap precondition; ConstantPropagationPass looks up each
 * instruction, tests it with MayFold and then calls the fold. A fold may replace all uses, or only
 * rewrite arguments or the opcode, and the walk erases what ends up as Void. Instructions get one
 * visit, so chains fold fully only when producers are visited before their users.
 */
#include <array>
#include <bit>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/value_match.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

// Flipping this bit negates a float without arithmetic, so zeros and NaNs change sign as well.
constexpr u32 SignBit32 = 0x80000000;

// Instructions that undo their argument's producer, as (outer, inner): the
// outer one is replaced by the inner one's argument. Only pairs whose round
// trip gives every input back unchanged (a NaN may come back quiet) are
// listed, all widening first. The reverse orders narrow first and would lose
// rounding, clamping and quantisation; the snorm formats give their most
// negative code back as its neighbour, and the 10_11_11 floats give every NaN
// back as one canonical NaN.
constexpr std::array<std::pair<Opcode, Opcode>, 13> InversePairs{{
    {Opcode::ConvertF16F32, Opcode::ConvertF32F16},
    {Opcode::PackUint2x32, Opcode::UnpackUint2x32},
    {Opcode::PackDouble2x32, Opcode::UnpackDouble2x32},
    {Opcode::PackUnorm2x16, Opcode::UnpackUnorm2x16},
    {Opcode::PackUint2x16, Opcode::UnpackUint2x16},
    {Opcode::PackSint2x16, Opcode::UnpackSint2x16},
    {Opcode::PackHalf2x16, Opcode::UnpackHalf2x16},
    {Opcode::PackUnorm4x8, Opcode::UnpackUnorm4x8},
    {Opcode::PackUint4x8, Opcode::UnpackUint4x8},
    {Opcode::PackSint4x8, Opcode::UnpackSint4x8},
    {Opcode::PackUnorm2_10_10_10, Opcode::UnpackUnorm2_10_10_10},
    {Opcode::PackUint2_10_10_10, Opcode::UnpackUint2_10_10_10},
    {Opcode::PackSint2_10_10_10, Opcode::UnpackSint2_10_10_10},
}};

// InversePairs indexed by the outer opcode, with Void where there is no pair. The pair rules share
// one fold, which finds its inner opcode here.
constexpr auto InverseOf = [] {
    std::array<Opcode, IR::NumOpcodes> inverse{};
    inverse.fill(Opcode::Void);
    for (const auto& [outer, inner] : InversePairs) {
        inverse[static_cast<std::size_t>(outer)] = inner;
    }
    return inverse;
}();

// Evaluated when every argument is an immediate.
constexpr std::array ImmediateOpcodes{
    Opcode::FPNeg32,
    Opcode::ConvertF32U32,
    Opcode::ISub32,
    Opcode::UDiv32,
    Opcode::UMod32,
    Opcode::ShiftLeftLogical32,
    Opcode::ShiftRightLogical32,
    Opcode::ShiftRightArithmetic32,
    Opcode::BitwiseAnd32,
    Opcode::BitwiseOr32,
    Opcode::BitwiseXor32,
    Opcode::BitwiseAnd64,
    Opcode::BitwiseOr64,
    Opcode::BitFieldInsert32,
    Opcode::BitFieldInsert64,
    Opcode::BitFieldSExtract,
    Opcode::BitFieldUExtract,
    Opcode::BitReverse32,
    Opcode::BitCount32,
    Opcode::BitCount64,
    Opcode::BitwiseNot32,
    Opcode::UMin32,
    Opcode::UMax32,
    Opcode::SLessThan32,
    Opcode::SLessThan64,
    Opcode::ULessThan32,
    Opcode::ULessThan64,
    Opcode::IEqual32,
    Opcode::IEqual64,
    Opcode::SLessThanEqual32,
    Opcode::SLessThanEqual64,
    Opcode::ULessThanEqual32,
    Opcode::ULessThanEqual64,
    Opcode::SGreaterThan32,
    Opcode::SGreaterThan64,
    Opcode::UGreaterThan32,
    Opcode::UGreaterThan64,
    Opcode::INotEqual32,
    Opcode::INotEqual64,
    Opcode::SGreaterThanEqual32,
    Opcode::SGreaterThanEqual64,
    Opcode::UGreaterThanEqual32,
    Opcode::UGreaterThanEqual64,
};

// An immediate's bits: U1 as 0 or 1, floats as their encoding.
u64 ImmBits(const IR::Value& value) {
    // Narrow values are zero-extended, so signed operations must cast back to their own width
    // before they compare or shift. Types outside this list must not get here.
    switch (value.Type()) {
    case IR::Type::U1:
        return value.GetU1() ? 1 : 0;
    case IR::Type::U8:
        return value.GetU8();
    case IR::Type::U16:
        return value.GetU16();
    case IR::Type::U32:
        return value.GetU32();
    case IR::Type::F32:
        return std::bit_cast<u32>(value.GetF32());
    case IR::Type::U64:
        return value.GetU64();
    case IR::Type::F64:
        return std::bit_cast<u64>(value.GetF64());
    default:
        UNREACHABLE_MSG("Invalid immediate type {}", value.Type());
    }
}

// Takes bits from the low end and pushes each in at the low end of the result, so the first one
// taken ends up highest: 1 becomes 0x80000000 and 6 becomes 0x60000000.
u32 BitReverse(u32 value) {
    u32 reversed = 0;
    for (int bit = 0; bit < 32; ++bit, value >>= 1) {
        reversed = reversed << 1 | (value & 1);
    }
    return reversed;
}

// The result of an operation on immediates, none where it is undefined.
std::optional<IR::Value> Evaluate(Opcode op, const std::array<u64, 4>& arg) {
    // The operands in the widths and signs that the cases need. A case has to pick the right view:
    // 0xFFFFFFFF is below 1 as s32 but not as u32. Operands that an opcode lacks are zero.
    const u32 a = static_cast<u32>(arg[0]);
    const u32 b = static_cast<u32>(arg[1]);
    const u32 c = static_cast<u32>(arg[2]);
    const u32 d = static_cast<u32>(arg[3]);
    const s32 sa = static_cast<s32>(a);
    const s32 sb = static_cast<s32>(b);
    const s64 la = static_cast<s64>(arg[0]);
    const s64 lb = static_cast<s64>(arg[1]);
    // The C++ type of the result picks the type of the immediate: comparisons give a U1, and the
    // int that popcount returns has to be cast to u32 first.
    const auto value = [](auto result) { return std::optional<IR::Value>{IR::Value{result}}; };
    switch (op) {
    case Opcode::FPNeg32:
        return value(std::bit_cast<f32>(a ^ SignBit32));
    case Opcode::ConvertF32U32:
        return value(static_cast<f32>(a));
    case Opcode::ISub32:
        return value(a - b);
    case Opcode::UDiv32:
        // Division by zero gives no result, so the instruction stays in the program. The same goes
        // for the remainder.
        return b == 0 ? std::nullopt : value(a / b);
    case Opcode::UMod32:
        return b == 0 ? std::nullopt : value(a % b);
    case Opcode::ShiftLeftLogical32:
        // Only the low five bits of the count are used, so a shift by 33 shifts by 1; without the
        // mask C++ leaves it undefined.
        return value(a << (b & 31));
    case Opcode::ShiftRightLogical32:
        return value(a >> (b & 31));
    case Opcode::ShiftRightArithmetic32:
        // Shifting the signed value copies the sign bit down: 0x80000000 by 4 gives 0xF8000000.
        return value(static_cast<u32>(sa >> (b & 31)));
    case Opcode::BitwiseAnd32:
        return value(a & b);
    case Opcode::BitwiseOr32:
        return value(a | b);
    case Opcode::BitwiseXor32:
        return value(a ^ b);
    case Opcode::BitwiseAnd64:
        return value(arg[0] & arg[1]);
    case Opcode::BitwiseOr64:
        return value(arg[0] | arg[1]);
    case Opcode::BitFieldInsert32: {
        // Puts the low d bits of b into a at offset c. With a = 0xFFFF, b = 5, c = 4 and d = 4 the
        // mask is 0xF, and the result is (0xFFFF & ~0xF0) | 0x50 = 0xFF5F. A width of 32 stays
        // unfolded, as 1u << 32 is undefined.
        if (c >= 32 || d >= 32) {
            return std::nullopt;
        }
        const u32 mask = (1u << d) - 1;
        return value((a & ~(mask << c)) | ((b & mask) << c));
    }
    case Opcode::BitFieldInsert64: {
        // The same at 64 bits, with base and inserted bits read at full width but offset and width
        // as u32. A width of 0 gives an empty mask and returns the base unchanged.
        if (c >= 64 || d >= 64) {
            return std::nullopt;
        }
        const u64 mask = (u64{1} << d) - 1;
        return value((arg[0] & ~(mask << c)) | ((arg[1] & mask) << c));
    }
    case Opcode::BitFieldUExtract:
        // Here b is the offset and c the width. The sum is taken in 64 bits, because in 32 an
        // offset of 0xFFFFFFFF with a width of 1 would wrap to 0 and pass.
        if (u64{b} + c > 32) {
            return std::nullopt;
        }
        // Tested before the shift: an offset of 32 with a width of 0 passes the range check, and
        // shifting a u32 by 32 is undefined.
        if (c == 0) {
            return value(0u);
        }
        // A full width of 32 needs its own mask, as the shift in the general form would be
        // undefined.
        return value((a >> b) & (c == 32 ? ~0u : (1u << c) - 1));
    case Opcode::BitFieldSExtract:
        if (c == 0 || u64{b} + c > 32) {
            return std::nullopt;
        }
        // Moves the field to the top, then brings it down with its sign. For a = 0xF0, b = 4 and c
        // = 4, left by 24 gives 0xF0000000 and right by 28 gives 0xFFFFFFFF, the field 0xF read as
        // -1. After the check above both counts already lie in 0 to 31.
        return value(static_cast<u32>(static_cast<s32>(a << ((32 - b - c) & 31)) >>
                                      ((32 - c) & 31)));
    case Opcode::BitReverse32:
        return value(BitReverse(a));
    case Opcode::BitCount32:
        return value(static_cast<u32>(std::popcount(a)));
    case Opcode::BitCount64:
        return value(static_cast<u32>(std::popcount(arg[0])));
    case Opcode::BitwiseNot32:
        return value(~a);
    case Opcode::UMin32:
        return value(std::min(a, b));
    case Opcode::UMax32:
        return value(std::max(a, b));
    case Opcode::SLessThan32:
        return value(sa < sb);
    case Opcode::SLessThan64:
        return value(la < lb);
    case Opcode::ULessThan32:
        return value(a < b);
    case Opcode::ULessThan64:
        return value(arg[0] < arg[1]);
    case Opcode::IEqual32:
        return value(a == b);
    case Opcode::IEqual64:
        return value(arg[0] == arg[1]);
    case Opcode::SLessThanEqual32:
        return value(sa <= sb);
    case Opcode::SLessThanEqual64:
        return value(la <= lb);
    case Opcode::ULessThanEqual32:
        return value(a <= b);
    case Opcode::ULessThanEqual64:
        return value(arg[0] <= arg[1]);
    case Opcode::SGreaterThan32:
        return value(sa > sb);
    case Opcode::SGreaterThan64:
        return value(la > lb);
    case Opcode::UGreaterThan32:
        return value(a > b);
    case Opcode::UGreaterThan64:
        return value(arg[0] > arg[1]);
    case Opcode::INotEqual32:
        return value(a != b);
    case Opcode::INotEqual64:
        return value(arg[0] != arg[1]);
    case Opcode::SGreaterThanEqual32:
        return value(sa >= sb);
    case Opcode::SGreaterThanEqual64:
        return value(la >= lb);
    case Opcode::UGreaterThanEqual32:
        return value(a >= b);
    case Opcode::UGreaterThanEqual64:
        return value(arg[0] >= arg[1]);
    default:
        UNREACHABLE_MSG("No evaluation for {}", op);
    }
}

// MayFold has looked at the first argument only, so the others are tested here. Where Evaluate
// gives no result, the instruction is left alone.
void FoldImmediate(IR::Inst& inst) {
    if (!inst.AreAllArgsImmediates()) {
        return;
    }
    // Evaluate reads four operands, and unused ones stay zero. An opcode with more than four
    // arguments must not join ImmediateOpcodes, as the loop would write past the end.
    std::array<u64, 4> args{};
    for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
        args[i] = ImmBits(inst.Arg(i));
    }
    if (const std::optional<IR::Value> result = Evaluate(inst.GetOpcode(), args)) {
        inst.ReplaceUsesWith(*result);
    }
}

// Fits bool and u32 only: any type other than bool reads the value as a U32.
template <typename T>
T Immediate(const IR::Value& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value.GetU1();
    } else {
        return value.GetU32();
    }
}

// The first steps of the commutative rules: two immediates fold; an
// immediate joins the one of a producer with the same opcode; otherwise the
// immediate goes second. False when the instruction was replaced.
template <typename T, typename Combine>
bool CombineImmediates(IR::Inst& inst, Combine combine) {
    // These are copies, so the swap below can overwrite argument 0 and still have its old value
    // for argument 1.
    const IR::Value lhs = inst.Arg(0);
    const IR::Value rhs = inst.Arg(1);
    if (lhs.IsImmediate() && rhs.IsImmediate()) {
        inst.ReplaceUsesWith(IR::Value{combine(Immediate<T>(lhs), Immediate<T>(rhs))});
        return false;
    }
    if (lhs.IsImmediate()) {
        const IR::Inst* producer = rhs.GetInst();
        if (producer->GetOpcode() == inst.GetOpcode() && producer->Arg(1).IsImmediate()) {
            // Regrouping needs a combine that is associative as well as commutative: 3 + (y + 5)
            // becomes y + 8. The producer is not changed, since other instructions may use it.
            const T folded = combine(Immediate<T>(lhs), Immediate<T>(producer->Arg(1)));
            inst.SetArg(0, producer->Arg(0));
            inst.SetArg(1, IR::Value{folded});
        } else {
            // With the immediate always moved to second place, the callers and later users of this
            // instruction need to look in one place only.
            inst.SetArg(0, rhs);
            inst.SetArg(1, lhs);
        }
    } else if (rhs.IsImmediate()) {
        const IR::Inst* producer = lhs.GetInst();
        if (producer->GetOpcode() == inst.GetOpcode() && producer->Arg(1).IsImmediate()) {
            // (y + 5) + 3 becomes y + 8. The producer's own chain was shortened when the walk
            // visited it, so looking one step back is enough.
            const T folded = combine(Immediate<T>(producer->Arg(1)), Immediate<T>(rhs));
            inst.SetArg(0, producer->Arg(0));
            inst.SetArg(1, IR::Value{folded});
        }
    }
    return true;
}

// Adding zero gives the other operand. Sums wrap at 32 bits, so (y + 0xFFFFFFFF) + 1 is first
// combined to y + 0 and then replaced by y.
void FoldAdd(IR::Inst& inst) {
    if (CombineImmediates<u32>(inst, [](u32 a, u32 b) { return a + b; }) &&
        IsImmediateU32(inst.Arg(1), 0)) {
        inst.ReplaceUsesWith(inst.Arg(0));
    }
}

void FoldMul(IR::Inst& inst) {
    // A false result means the instruction is already replaced, so its arguments must not be
    // looked at any more.
    if (!CombineImmediates<u32>(inst, [](u32 a, u32 b) { return a * b; })) {
        return;
    }
    // The product of two immediates wraps like the instruction itself: (y * 0x10000) * 0x10000
    // combines to y * 0 and ends as 0.
    if (IsImmediateU32(inst.Arg(1), 1)) {
        inst.ReplaceUsesWith(inst.Arg(0));
    } else if (IsImmediateU32(inst.Arg(1), 0)) {
        inst.ReplaceUsesWith(IR::Value{0u});
    }
}

// After combining, a lone immediate is in second place, so one test covers both orders. True
// leaves the other operand as the result, and false decides it.
void FoldLogicalAnd(IR::Inst& inst) {
    if (!CombineImmediates<bool>(inst, [](bool a, bool b) { return a && b; }) ||
        !inst.Arg(1).IsImmediate()) {
        return;
    }
    inst.ReplaceUsesWith(inst.Arg(1).GetU1() ? inst.Arg(0) : IR::Value{false});
}

// Mirrors FoldLogicalAnd: here true decides the result and false leaves the other operand.
void FoldLogicalOr(IR::Inst& inst) {
    if (!CombineImmediates<bool>(inst, [](bool a, bool b) { return a || b; }) ||
        !inst.Arg(1).IsImmediate()) {
        return;
    }
    inst.ReplaceUsesWith(inst.Arg(1).GetU1() ? IR::Value{true} : inst.Arg(0));
}

// Besides inverting a constant, this cancels a double negation by giving users the value beneath
// both.
void FoldLogicalNot(IR::Inst& inst) {
    const IR::U1 value{inst.Arg(0)};
    if (value.IsImmediate()) {
        inst.ReplaceUsesWith(IR::Value{!value.GetU1()});
    } else if (const IR::Inst* producer = ProducerWith(value, Opcode::LogicalNot)) {
        inst.ReplaceUsesWith(producer->Arg(0));
    }
}

// A known condition picks its side whatever that side holds. With an unknown one, choosing between
// true and false is the condition itself; the opposite order would need a negation and is left as
// it is.
void FoldSelect(IR::Inst& inst) {
    const IR::Value cond = inst.Arg(0);
    if (cond.IsImmediate()) {
        inst.ReplaceUsesWith(cond.GetU1() ? inst.Arg(1) : inst.Arg(2));
    } else if (inst.GetOpcode() == Opcode::SelectU1 && IsImmediateU1(inst.Arg(1), true) &&
               IsImmediateU1(inst.Arg(2), false)) {
        inst.ReplaceUsesWith(cond);
    }
}

// A discard has no result to pass on, so the instruction itself changes: it becomes unconditional
// when the condition is true, is invalidated when false, and stays when unknown.
void FoldDiscardCond(IR::Inst& inst) {
    const IR::U1 cond{inst.Arg(0)};
    if (!cond.IsImmediate()) {
        return;
    }
    if (cond.GetU1()) {
        inst.ClearArgs();
        inst.ReplaceOpcode(Opcode::Discard);
    } else {
        inst.Invalidate();
    }
}

void FoldBitCast(IR::Inst& inst, Opcode inverse) {
    const IR::Value arg = inst.Arg(0);
    // The bits stay and only the type changes: 1.0f turns into 0x3F800000, and back. The opcode's
    // result type tells which direction this is.
    if (arg.IsImmediate()) {
        const u32 bits = static_cast<u32>(ImmBits(arg));
        inst.ReplaceUsesWith(IR::ResultTypeOf(inst.GetOpcode()) == IR::Type::F32
                                 ? IR::Value{std::bit_cast<f32>(bits)}
                                 : IR::Value{bits});
    } else if (const IR::Inst* producer = ProducerWith(arg, inverse)) {
        inst.ReplaceUsesWith(producer->Arg(0));
    }
}

// The pair rules let in only arguments that have a producer, so packing or converting a constant
// is not folded here.
void FoldInverseFunc(IR::Inst& inst, Opcode inverse) {
    if (const IR::Inst* producer = ProducerWith(inst.Arg(0), inverse)) {
        inst.ReplaceUsesWith(producer->Arg(0));
    }
}

// Joining and splitting two words keeps all 64 bits, so this order is exact too, unlike unpacking
// after a pack that narrows. The block is needed because a constant argument takes a new
// instruction.
void FoldUnpack32x2(IR::Block& block, IR::Inst& inst, Opcode pack) {
    const IR::Value arg = inst.Arg(0);
    if (const IR::Inst* producer = ProducerWith(arg, pack)) {
        inst.ReplaceUsesWith(producer->Arg(0));
        return;
    }
    if (!arg.IsImmediate()) {
        return;
    }
    const u64 bits = ImmBits(arg);
    // The new vector goes in front of inst, so it is defined before the users of inst. The walk
    // has passed that point and does not visit it.
    IR::IREmitter ir{block, IR::Block::InstructionList::s_iterator_to(inst)};
    // The low word becomes element 0: 0x0000000500000003 gives (3, 5).
    inst.ReplaceUsesWith(ir.CompositeConstruct(ir.Imm32(static_cast<u32>(bits)),
                                               ir.Imm32(static_cast<u32>(bits >> 32))));
}

// A lane gets its own bit of the mask, and in a ballot that bit is the lane's own condition, so
// the two cancel. A constant of all zeros or all ones gives every lane the same answer; a mixed
// one differs by lane and stays.
void FoldInverseBallot(IR::Inst& inst) {
    const IR::Value arg = inst.Arg(0);
    if (const IR::Inst* producer = ProducerWith(arg, Opcode::Ballot)) {
        inst.ReplaceUsesWith(producer->Arg(0));
    } else if (arg.IsImmediate() && (arg.GetU64() == 0 || arg.GetU64() == ~u64{0})) {
        inst.ReplaceUsesWith(IR::Value{arg.GetU64() != 0});
    }
}

// Finds the value an element last received, going from the newest insert back to the construct. If
// c was inserted at 1 into construct(a, b), element 1 is c at the first step and element 0 is a at
// the second. Any other producer, such as a phi, ends the search without a result. The composite
// must not be an immediate.
std::optional<IR::Value> FoldCompositeExtractImpl(IR::Value composite, Opcode insert,
                                                  Opcode construct, u32 index) {
    const IR::Inst* inst = composite.GetInst();
    while (true) {
        if (inst->GetOpcode() == construct) {
            return index < inst->NumArgs() ? std::optional{inst->Arg(index)} : std::nullopt;
        }
        if (inst->GetOpcode() != insert) {
            return std::nullopt;
        }
        const IR::Value insert_index = inst->Arg(2);
        // An insert at an unknown index may have overwritten the wanted element, so older values
        // cannot be used.
        if (!insert_index.IsImmediate()) {
            return std::nullopt;
        }
        if (insert_index.GetU32() == index) {
            return inst->Arg(1);
        }
        const IR::Value inner = inst->Arg(0);
        if (inner.IsImmediate()) {
            return std::nullopt;
        }
        inst = inner.GetInst();
    }
}

// The two opcodes have the same type, so the compiler does not notice a swap: here construct comes
// first, while FoldCompositeExtractImpl takes insert first.
void FoldCompositeExtract(IR::Inst& inst, Opcode construct, Opcode insert) {
    const IR::Value composite = inst.Arg(0);
    const IR::Value index = inst.Arg(1);
    if (composite.IsImmediate() || !index.IsImmediate()) {
        return;
    }
    if (const auto element =
            FoldCompositeExtractImpl(composite, insert, construct, index.GetU32())) {
        inst.ReplaceUsesWith(*element);
    }
}

// A vector built from its own elements in order is that vector.
void FoldCompositeConstruct(IR::Inst& inst, Opcode extract) {
    std::optional<IR::Value> source;
    for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
        const IR::Inst* element = ProducerWith(inst.Arg(i), extract);
        // The index has to equal the position, so a swizzle like (v.y, v.x) stops at once. The
        // extract opcode also fixes the width, so taking the first two elements of a four-wide
        // vector does not match.
        if (element == nullptr || !IsImmediateU32(element->Arg(1), static_cast<u32>(i))) {
            return;
        }
        // The first element settles the source vector and the rest have to come from the same one.
        if (!source) {
            source = element->Arg(0);
        } else if (*source != element->Arg(0)) {
            return;
        }
    }
    if (source) {
        inst.ReplaceUsesWith(*source);
    }
}

// The opcodes are template arguments because Fold is a plain function pointer, which cannot carry
// captured values.
template <Opcode construct, Opcode insert>
void FoldExtract(IR::Block&, IR::Inst& inst) {
    FoldCompositeExtract(inst, construct, insert);
}

template <Opcode extract>
void FoldConstruct(IR::Block&, IR::Inst& inst) {
    FoldCompositeConstruct(inst, extract);
}

using Fold = void (*)(IR::Block&, IR::Inst&);

// Bits of Rule::immediate_args. With both set, an immediate in either place is enough.
constexpr u8 FirstImmediate = 1;
constexpr u8 SecondImmediate = 2;
constexpr u8 EitherImmediate = FirstImmediate | SecondImmediate;

// An opcode's fold and what it needs before it may do anything: an
// immediate first or second argument, or a first argument made by one of
// two opcodes. Most instructions with a fold meet none of these; testing
// them in the walk spares those a call through the table, which the branch
// predictor follows poorly.
struct Rule {
    Fold fold = nullptr;
    // Void stands for no producer asked for.
    std::array<u16, 2> producers{static_cast<u16>(Opcode::Void), static_cast<u16>(Opcode::Void)};
    u8 immediate_args = 0;
};

// False only where the rule's fold would leave the instruction as it is.
bool MayFold(const Rule& rule, const IR::Inst& inst) {
    // An opcode with a rule needs at least one argument. An immediate has no producer, so in that
    // case the mask alone decides.
    const IR::Value first = inst.Arg(0);
    if (first.IsImmediate()) {
        return (rule.immediate_args & FirstImmediate) != 0;
    }
    // Argument 1 is read only when the rule asks for it, since opcodes with a single argument have
    // rules too.
    if ((rule.immediate_args & SecondImmediate) != 0 && inst.Arg(1).IsImmediate()) {
        return true;
    }
    // Rules without producers hold Void: at worst a needless call.
    const u16 producer = static_cast<u16>(first.GetInst()->GetOpcode());
    return producer == rule.producers[0] || producer == rule.producers[1];
}

// The rule of each opcode; no fold where there is none.
constexpr auto Rules = [] {
    std::array<Rule, IR::NumOpcodes> table{};
    // With one producer opcode, both entries hold it.
    const auto set = [&table](Opcode op, Fold fold, u8 immediate_args,
                              Opcode producer = Opcode::Void,
                              Opcode other_producer = Opcode::Void) {
        // Fills the whole entry, so setting an opcode twice keeps only the last call.
        Rule& rule = table[static_cast<std::size_t>(op)];
        rule.fold = fold;
        rule.immediate_args = immediate_args;
        rule.producers = {
            static_cast<u16>(producer),
            static_cast<u16>(other_producer == Opcode::Void ? producer : other_producer)};
    };
    set(
        Opcode::DiscardCond, [](IR::Block&, IR::Inst& inst) { FoldDiscardCond(inst); },
        FirstImmediate);
    set(Opcode::CompositeConstructU32x2, FoldConstruct<Opcode::CompositeExtractU32x2>, 0,
        Opcode::CompositeExtractU32x2);
    set(Opcode::CompositeConstructU32x3, FoldConstruct<Opcode::CompositeExtractU32x3>, 0,
        Opcode::CompositeExtractU32x3);
    set(Opcode::CompositeConstructU32x4, FoldConstruct<Opcode::CompositeExtractU32x4>, 0,
        Opcode::CompositeExtractU32x4);
    set(Opcode::CompositeExtractU32x2,
        FoldExtract<Opcode::CompositeConstructU32x2, Opcode::CompositeInsertU32x2>, 0,
        Opcode::CompositeConstructU32x2, Opcode::CompositeInsertU32x2);
    set(Opcode::CompositeExtractU32x3,
        FoldExtract<Opcode::CompositeConstructU32x3, Opcode::CompositeInsertU32x3>, 0,
        Opcode::CompositeConstructU32x3, Opcode::CompositeInsertU32x3);
    set(Opcode::CompositeExtractU32x4,
        FoldExtract<Opcode::CompositeConstructU32x4, Opcode::CompositeInsertU32x4>, 0,
        Opcode::CompositeConstructU32x4, Opcode::CompositeInsertU32x4);
    set(Opcode::CompositeExtractF32x2,
        FoldExtract<Opcode::CompositeConstructF32x2, Opcode::CompositeInsertF32x2>, 0,
        Opcode::CompositeConstructF32x2, Opcode::CompositeInsertF32x2);
    set(Opcode::CompositeExtractF32x3,
        FoldExtract<Opcode::CompositeConstructF32x3, Opcode::CompositeInsertF32x3>, 0,
        Opcode::CompositeConstructF32x3, Opcode::CompositeInsertF32x3);
    set(Opcode::CompositeExtractF32x4,
        FoldExtract<Opcode::CompositeConstructF32x4, Opcode::CompositeInsertF32x4>, 0,
        Opcode::CompositeConstructF32x4, Opcode::CompositeInsertF32x4);
    // A boolean select also folds on its values alone.
    const Fold select = [](IR::Block&, IR::Inst& inst) { FoldSelect(inst); };
    set(Opcode::SelectU1, select, EitherImmediate);
    set(Opcode::SelectU32, select, FirstImmediate);
    set(Opcode::SelectF32, select, FirstImmediate);
    set(
        Opcode::BitCastU32F32,
        [](IR::Block&, IR::Inst& inst) { FoldBitCast(inst, Opcode::BitCastF32U32); },
        FirstImmediate, Opcode::BitCastF32U32);
    set(
        Opcode::BitCastF32U32,
        [](IR::Block&, IR::Inst& inst) { FoldBitCast(inst, Opcode::BitCastU32F32); },
        FirstImmediate, Opcode::BitCastU32F32);
    // Covers the widening-first order of each pair. The two exact 64-bit splits get rules of their
    // own below, which also take constants.
    for (const auto& [outer, inner] : InversePairs) {
        set(
            outer,
            [](IR::Block&, IR::Inst& inst) {
                // The partner is looked up from the instruction's opcode, because a lambda that
                // captured inner would not convert to a function pointer.
                FoldInverseFunc(inst, InverseOf[static_cast<std::size_t>(inst.GetOpcode())]);
            },
            0, inner);
    }
    set(
        Opcode::UnpackUint2x32,
        [](IR::Block& block, IR::Inst& inst) {
            FoldUnpack32x2(block, inst, Opcode::PackUint2x32);
        },
        FirstImmediate, Opcode::PackUint2x32);
    set(
        Opcode::UnpackDouble2x32,
        [](IR::Block& block, IR::Inst& inst) {
            FoldUnpack32x2(block, inst, Opcode::PackDouble2x32);
        },
        FirstImmediate, Opcode::PackDouble2x32);
    set(Opcode::IAdd32, [](IR::Block&, IR::Inst& inst) { FoldAdd(inst); }, EitherImmediate);
    set(Opcode::IMul32, [](IR::Block&, IR::Inst& inst) { FoldMul(inst); }, EitherImmediate);
    set(
        Opcode::LogicalAnd, [](IR::Block&, IR::Inst& inst) { FoldLogicalAnd(inst); },
        EitherImmediate);
    set(
        Opcode::LogicalOr, [](IR::Block&, IR::Inst& inst) { FoldLogicalOr(inst); },
        EitherImmediate);
    set(
        Opcode::LogicalNot, [](IR::Block&, IR::Inst& inst) { FoldLogicalNot(inst); },
        FirstImmediate, Opcode::LogicalNot);
    set(
        Opcode::InverseBallot, [](IR::Block&, IR::Inst& inst) { FoldInverseBallot(inst); },
        FirstImmediate, Opcode::Ballot);
    // An immediate first argument is necessary but not sufficient, and FoldImmediate tests the
    // others. As the last to run, this loop would overwrite a rule set above, so an opcode with
    // its own fold must stay out of ImmediateOpcodes.
    for (const Opcode op : ImmediateOpcodes) {
        set(op, [](IR::Block&, IR::Inst& inst) { FoldImmediate(inst); }, FirstImmediate);
    }
    return table;
}();

} // namespace

// Goes through the list from back to front. For a list in post order this reaches producers before
// their users, except across loop back edges, so folds can build on earlier ones in a single walk.
void ConstantPropagationPass(IR::BlockList& blocks) {
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        IR::Block& block = **it;
        // A rule may insert before the instruction it folds, never after it.
        for (auto next = block.begin(); next != block.end();) {
            // The iterator moves on before the fold runs, so erasing this instruction leaves it
            // valid.
            IR::Inst& inst = *next++;
            const Rule& rule = Rules[static_cast<std::size_t>(inst.GetOpcode())];
            // Opcodes without a fold stop at the first test, which also keeps MayFold from reading
            // arguments they may not have.
            if (rule.fold != nullptr && MayFold(rule, inst)) {
                rule.fold(block, inst);
                // What a fold replaced leaves the list, which every pass up
                // to dead-code elimination walks again. A block's last
                // instruction stays, as the barrier pass places its closing
                // barrier in front of it.
                if (inst.GetOpcode() == IR::Opcode::Void && next != block.end()) {
                    block.Instructions().erase(IR::Block::InstructionList::s_iterator_to(inst));
                }
            }
        }
    }
}

} // namespace Shader::Optimization

/*
 * Builds the instructions of the shader IR. A builder checks its operands, picks the opcode that
 * fits their type, signedness or number format, and hands operands and flags to Emit; typed
 * builders wrap the result as U1, U32, F32 and so on. Tables at the top map vector types and
 * number formats to opcodes, and small helpers choose between 32- and 64-bit forms. Some builders,
 * such as Condition and FPOrdered, are composed of others and add several instructions. An operand
 * that breaks a check ends in a reject that does not return, so nothing is emitted for it.
 */
#include "shader_recompiler/ir/ir_emitter.h"

#include <array>
#include <bit>
#include <source_location>

#include "common/assert.h"
#include "video_core/amdgpu/pixel_format.h"

// A builder's reject: the log line of UNREACHABLE_MSG or ASSERT, naming the
// builder, but formatted out of line. Builders are called once per IR
// instruction; with the formatting inline every one of them set up a frame
// for it.
template <typename... Args>
[[noreturn, gnu::cold, gnu::noinline]] void RejectIn(const char* file, int line,
                                                     const char* function, const char* headline,
                                                     fmt::format_string<Args...> format,
                                                     Args... args) {
    // The level test guards just the log line. The call that ends the program stands outside it,
    // so a reject still stops when critical messages are switched off.
    if (Common::Log::ShouldLog(spdlog::level::critical)) {
        // The message is formatted first and then inserted as an argument of "{}{}", so braces in
        // the finished text are not read as placeholders again.
        Common::Log::Write(Common::Log::Class::Debug, spdlog::level::critical, file, line,
                           function,
                           fmt::format("{}{}", headline,
                                       fmt::vformat(fmt::string_view{format},
                                                    fmt::make_format_args(args...))));
    }
    // This has to be reached on every path: the function is declared noreturn, and builders end in
    // a reject without a return statement after it.
    unreachable_impl();
}

// Use this directly in the body of a builder. Inside a lambda, __func__ names the lambda's call
// operator, and the log would no longer show the builder.
#define REJECT(...) RejectIn(__FILE__, __LINE__, __func__, "Unreachable code!\n", __VA_ARGS__)
// The function name is a parameter so that a helper can report under another name than its own.
// The format is empty, so the log holds the headline alone. The do-while makes the macro a single
// statement that can stand before an else.
#define CHECK_IN(function, condition)                                                          \
    do {                                                                                       \
        if (!(condition)) [[unlikely]] {                                                       \
            RejectIn(__FILE__, __LINE__, function, "Assertion Failed!", "");                  \
        }                                                                                      \
    } while (0)
// Meant for conditions that need no explanation in the log. Where the offending values help, the
// builders use REJECT with a format instead.
#define CHECK(condition) CHECK_IN(__func__, condition)

// The checks are macros so that a reject names the builder that made it.
#define CHECK_SAME_TYPES(a, b)                                                                 \
    do {                                                                                       \
        if ((a).Type() != (b).Type()) [[unlikely]] {                                           \
            REJECT("Mismatching types {} and {}", (a).Type(), (b).Type());                     \
        }                                                                                      \
    } while (0)

// Comparing a with b and a with c is enough, since equality carries over to b and c. The arguments
// are expanded several times, so pass plain names and not calls with side effects.
#define CHECK_SAME_TYPES3(a, b, c)                                                             \
    do {                                                                                       \
        if ((a).Type() != (b).Type() || (a).Type() != (c).Type()) [[unlikely]] {               \
            REJECT("Mismatching types {}, {}, and {}", (a).Type(), (b).Type(), (c).Type());    \
        }                                                                                      \
    } while (0)

namespace Shader::IR {

// Logs the type as its raw flag value together with the source location handed in, so a helper can
// pass on the location of its caller. Callers count on it not returning: PickFloat and PickInt
// have no return after the call.
[[gnu::cold, gnu::noinline]] void ThrowInvalidType(IR::Type type, std::source_location loc) {
    UNREACHABLE_MSG("Invalid type = {}, functionName = {}, line = {}", static_cast<u32>(type),
                    loc.function_name(), loc.line());
}

namespace {

// The 32- or 64-bit opcode for a float operand type.
Opcode PickFloat(IR::Type type, Opcode op32, Opcode op64,
                 std::source_location loc = std::source_location::current()) {
    // The default of loc is evaluated where PickFloat is called, so an invalid type is reported
    // with the builder's name and line, not with this helper's. F16 is refused as well, because
    // there is no third opcode to choose.
    switch (type) {
    case IR::Type::F32:
        return op32;
    case IR::Type::F64:
        return op64;
    default:
        ThrowInvalidType(type, loc);
    }
}

// The 32- or 64-bit opcode for an integer operand type.
Opcode PickInt(IR::Type type, Opcode op32, Opcode op64,
               std::source_location loc = std::source_location::current()) {
    // Narrow types such as U8 and U16 end in the default case, so they must be widened with
    // UConvert or SConvert before they reach a builder that uses this. U1 is refused too.
    switch (type) {
    case IR::Type::U32:
        return op32;
    case IR::Type::U64:
        return op64;
    default:
        ThrowInvalidType(type, loc);
    }
}

// For opcodes that exist only for 32-bit values: a 64-bit value would be
// cut to half its width without notice, so it is refused.
void Reject64Bit(IR::Type type, std::source_location loc = std::source_location::current()) {
    // This is a width check and not a full type check: a U32 and an F32 both pass, and so does a
    // vector. The builder remains responsible for the rest.
    if (type == IR::Type::U64 || type == IR::Type::F64) {
        ThrowInvalidType(type, loc);
    }
}

// Opcodes per element count 2, 3, 4 for the 32-bit vector families.
struct VectorOps {
    // A single type flag; VectorOpsByBit turns its bit position into the table index.
    IR::Type type;
    // Number of elements. It bounds the index in CompositeExtract and CompositeInsert, and
    // CompositeShuffle compares it with the number of indices it was given.
    std::size_t count;
    Opcode extract;
    Opcode insert;
    // Takes two vectors of this type and as many indices as the type has elements.
    Opcode shuffle;
};

// The order of the rows is free, as lookup goes by the type's bit. A new row is enough for
// CompositeExtract and CompositeInsert to accept a type; a type without a row is rejected by them.
constexpr std::array<VectorOps, 6> VectorTable{{
    {IR::Type::U32x2, 2, Opcode::CompositeExtractU32x2, Opcode::CompositeInsertU32x2,
     Opcode::CompositeShuffleU32x2},
    {IR::Type::U32x3, 3, Opcode::CompositeExtractU32x3, Opcode::CompositeInsertU32x3,
     Opcode::CompositeShuffleU32x3},
    {IR::Type::U32x4, 4, Opcode::CompositeExtractU32x4, Opcode::CompositeInsertU32x4,
     Opcode::CompositeShuffleU32x4},
    {IR::Type::F32x2, 2, Opcode::CompositeExtractF32x2, Opcode::CompositeInsertF32x2,
     Opcode::CompositeShuffleF32x2},
    {IR::Type::F32x3, 3, Opcode::CompositeExtractF32x3, Opcode::CompositeInsertF32x3,
     Opcode::CompositeShuffleF32x3},
    {IR::Type::F32x4, 4, Opcode::CompositeExtractF32x4, Opcode::CompositeInsertF32x4,
     Opcode::CompositeShuffleF32x4},
}};

// Vector types are single flags: the table is indexed by the flag's bit,
// without a compare per type.
constexpr auto VectorOpsByBit = [] {
    // One slot per bit of a u32, all null at first. Slots without a row in VectorTable stay null,
    // which is how FindVectorOps reports a type that is not covered.
    std::array<const VectorOps*, 32> table{};
    for (const VectorOps& ops : VectorTable) {
        // A flag with the value 1 << 5, for example, has five trailing zeros and lands in slot 5.
        // The pointers refer to VectorTable itself, which lives as long as the program. Two rows
        // with the same type would share a slot, and the later one would win.
        table[std::countr_zero(static_cast<u32>(ops.type))] = &ops;
    }
    return table;
}();

// Returns null for an empty type, for a combination of several flags and for a single flag without
// a row. Callers must test the result before they read the count or an opcode from it.
const VectorOps* FindVectorOps(IR::Type type) {
    // Not std::has_single_bit: without a population-count instruction in
    // the target that is a library call.
    const u32 bits = static_cast<u32>(type);
    // Clearing the lowest set bit leaves zero exactly when one bit was set: 0b0100 & 0b0011 is 0,
    // but 0b0110 & 0b0101 is 0b0100. Zero passes that test too and needs its own, because
    // countr_zero(0) is 32, one past the end of the table.
    if (bits == 0 || (bits & (bits - 1)) != 0) {
        return nullptr;
    }
    return VectorOpsByBit[std::countr_zero(bits)];
}

// Opcodes of one packing layout per number format; Void where the layout
// has no form for the format.
struct PackOps {
    // The tables below fill these five fields by position, and all have the same type, so swapping
    // two of them, or two entries in a table, still compiles and silently picks the wrong opcode.
    Opcode unorm;
    Opcode snorm;
    Opcode uint;
    Opcode sint;
    // Holds whatever float form the layout has: the half-float opcodes for 2x16 and the unsigned
    // small-float opcodes for 10_11_11. The underscore is there because float is a keyword.
    Opcode float_;
};

// The 2x16 layout is the one with a form for all five formats; the tables after it have at least
// one Void.
constexpr PackOps Pack2x16Ops{Opcode::PackUnorm2x16, Opcode::PackSnorm2x16, Opcode::PackUint2x16,
                              Opcode::PackSint2x16, Opcode::PackHalf2x16};
constexpr PackOps Unpack2x16Ops{Opcode::UnpackUnorm2x16, Opcode::UnpackSnorm2x16,
                                Opcode::UnpackUint2x16, Opcode::UnpackSint2x16,
                                Opcode::UnpackHalf2x16};
// There is no 8-bit float form, so Float stays Void and Pack4x8 rejects it.
constexpr PackOps Pack4x8Ops{Opcode::PackUnorm4x8, Opcode::PackSnorm4x8, Opcode::PackUint4x8,
                             Opcode::PackSint4x8, Opcode::Void};
constexpr PackOps Unpack4x8Ops{Opcode::UnpackUnorm4x8, Opcode::UnpackSnorm4x8,
                               Opcode::UnpackUint4x8, Opcode::UnpackSint4x8, Opcode::Void};
constexpr PackOps Pack2_10_10_10Ops{Opcode::PackUnorm2_10_10_10, Opcode::PackSnorm2_10_10_10,
                                    Opcode::PackUint2_10_10_10, Opcode::PackSint2_10_10_10,
                                    Opcode::Void};
constexpr PackOps Unpack2_10_10_10Ops{
    Opcode::UnpackUnorm2_10_10_10, Opcode::UnpackSnorm2_10_10_10, Opcode::UnpackUint2_10_10_10,
    Opcode::UnpackSint2_10_10_10, Opcode::Void};
// The mirror image of the 4x8 and 2_10_10_10 layouts: Float is the one supported format, and the
// four others are Void.
constexpr PackOps Pack10_11_11Ops{Opcode::Void, Opcode::Void, Opcode::Void, Opcode::Void,
                                  Opcode::PackUfloat10_11_11};
constexpr PackOps Unpack10_11_11Ops{Opcode::Void, Opcode::Void, Opcode::Void, Opcode::Void,
                                    Opcode::UnpackUfloat10_11_11};

// Gives Void both for a format outside the five cases and for a case the layout leaves empty, so a
// caller needs one test for either. It does not reject by itself, since it does not know which
// layout to name in the message.
Opcode PackOpFor(const PackOps& ops, AmdGpu::NumberFormat format) {
    switch (format) {
    case AmdGpu::NumberFormat::Unorm:
        return ops.unorm;
    case AmdGpu::NumberFormat::Snorm:
        return ops.snorm;
    case AmdGpu::NumberFormat::Uint:
        return ops.uint;
    case AmdGpu::NumberFormat::Sint:
        return ops.sint;
    case AmdGpu::NumberFormat::Float:
        return ops.float_;
    default:
        return Opcode::Void;
    }
}

// The order of the two tests matters: GetU32 is asked for a constant only after the value is known
// to be an immediate. A value that happens to be zero when the shader runs does not count.
bool IsZeroImmediate(const Value& value) {
    return value.IsImmediate() && value.GetU32() == 0;
}

} // namespace

// The caller passes its own name, because __func__ in here would name this function. The file and
// line in the log are still those of this spot, so the builder's name is what identifies the
// failing call. It logs the same text as a failed CHECK.
void IREmitter::RejectRegister(const char* builder) {
    RejectIn(__FILE__, __LINE__, builder, "Assertion Failed!", "");
}

// Follows RejectRegister, but with the offending size in the message. As the file and line are
// fixed here too, look for the builder's name in the log.
void IREmitter::RejectBitSize(const char* builder, int bit_size) {
    RejectIn(__FILE__, __LINE__, builder, "Unreachable code!\n", "Invalid bit size {}", bit_size);
}

// Reports the same text as the index checks in CompositeExtract and CompositeInsert, for callers
// that supply their own name.
void IREmitter::RejectElement(const char* builder, std::size_t element) {
    RejectIn(__FILE__, __LINE__, builder, "Unreachable code!\n", "Out of bounds element {}",
             element);
}

// Bit casts

template <>
U16 IREmitter::BitCast<U16, F16>(const F16& value) {
    return Emit<U16>(Opcode::BitCastU16F16, {value});
}

// The reverse of the cast above. Both are explicit specializations, so the opcode is settled at
// compile time and no type has to be checked when the IR is built.
template <>
F16 IREmitter::BitCast<F16, U16>(const U16& value) {
    return Emit<F16>(Opcode::BitCastF16U16, {value});
}

// Unlike the two casts above, this one does not reinterpret bits. A U1 is turned into a number by
// choosing between two constants, so true becomes 1 and false becomes 0. Select returns a plain
// Value, hence the wrapping in U32.
template <>
U32 IREmitter::BitCast<U32, U1>(const U1& value) {
    return U32{Select(value, Imm32(1u), Imm32(0u))};
}

// Control markers and timing

U1 IREmitter::ConditionRef(const U1& value) {
    return Emit<U1>(Opcode::ConditionRef, {value});
}

void IREmitter::Prologue() {
    Emit(Opcode::Prologue, {});
}

void IREmitter::Epilogue() {
    Emit(Opcode::Epilogue, {});
}

void IREmitter::Discard() {
    Emit(Opcode::Discard, {});
}

// The condition is an operand of the instruction, so no branch is built around the discard.
void IREmitter::Discard(const U1& cond) {
    Emit(Opcode::DiscardCond, {cond});
}

void IREmitter::Barrier() {
    Emit(Opcode::Barrier, {});
}

void IREmitter::WorkgroupMemoryBarrier() {
    Emit(Opcode::WorkgroupMemoryBarrier, {});
}

void IREmitter::DeviceMemoryBarrier() {
    Emit(Opcode::DeviceMemoryBarrier, {});
}

void IREmitter::EmitVertex() {
    Emit(Opcode::EmitVertex, {});
}

void IREmitter::EmitPrimitive() {
    Emit(Opcode::EmitPrimitive, {});
}

U64 IREmitter::Memtime() {
    return Emit<U64>(Opcode::Memtime, {});
}

// Emits a DebugPrint with a fixed number of operands, whatever the number of arguments. The inline
// capacity of 5 in the parameter type is a storage size and not the limit; the limit is
// MaxFormatArgs.
void IREmitter::DebugPrint(const char* format,
                           boost::container::small_vector<Value, 5> format_args) {
    constexpr std::size_t MaxFormatArgs = 4;
    // This must come before the loop below, which looks at the first four arguments and would drop
    // a fifth without notice.
    ASSERT_MSG(format_args.size() <= MaxFormatArgs,
               "DebugPrint only supports up to {} format args", MaxFormatArgs);
    std::array<Value, MaxFormatArgs> slots;
    // Unused slots get a Void instruction as a filler. With two arguments, slots 0 and 1 hold
    // them, while slots 2 and 3 each hold a fresh Void that is emitted ahead of the DebugPrint.
    for (std::size_t index = 0; index < MaxFormatArgs; ++index) {
        slots[index] = index < format_args.size() ? format_args[index] : Emit(Opcode::Void, {});
    }
    // The flags carry the real argument count, 2 in the example above, so that a reader of the
    // instruction can tell arguments from fillers.
    Emit(Opcode::DebugPrint, {Value{format}, slots[0], slots[1], slots[2], slots[3]},
         static_cast<u32>(format_args.size()));
}

// Guest registers and state bits

U32 IREmitter::GetUserData(IR::ScalarReg reg) {
    // The first register number that is refused is NumScalarRegs itself. The check sits before
    // Emit, so an invalid register does not reach the IR.
    CHECK(static_cast<u32>(reg) < NumScalarRegs);
    return Emit<U32>(Opcode::GetUserData, {Value{reg}});
}

// The result is a plain Value, since a virtual register carries no type at this level. The caller
// has to wrap it in the type it expects.
Value IREmitter::GetVirtualReg(IR::VirtualReg reg) {
    return Emit(Opcode::GetVirtualRegister, {Value{reg}});
}

// Accepts a value of whatever type, with no check against what GetVirtualReg's callers expect for
// the same register.
void IREmitter::SetVirtualReg(IR::VirtualReg reg, const Value& value) {
    Emit(Opcode::SetVirtualRegister, {Value{reg}, value});
}

// The id becomes an immediate operand, so it has to be known while the IR is being built. Reads
// and writes of one variable must use the same id.
U1 IREmitter::GetGotoVariable(u32 id) {
    return Emit<U1>(Opcode::GetGotoVariable, {Imm32(id)});
}

void IREmitter::SetGotoVariable(u32 id, const U1& value) {
    Emit(Opcode::SetGotoVariable, {Imm32(id), value});
}

U1 IREmitter::GetScc() {
    return Emit<U1>(Opcode::GetScc, {});
}

U1 IREmitter::GetExec() {
    return Emit<U1>(Opcode::GetExec, {});
}

// VCC is handled as two 32-bit halves, whereas SCC and EXEC are single U1 values. Code that needs
// the whole mask has to join the halves, as Condition does.
U32 IREmitter::GetVccLo() {
    return Emit<U32>(Opcode::GetVccLo, {});
}

U32 IREmitter::GetVccHi() {
    return Emit<U32>(Opcode::GetVccHi, {});
}

U32 IREmitter::GetM0() {
    return Emit<U32>(Opcode::GetM0, {});
}

void IREmitter::SetScc(const U1& value) {
    Emit(Opcode::SetScc, {value});
}

void IREmitter::SetExec(const U1& value) {
    Emit(Opcode::SetExec, {value});
}

void IREmitter::SetVccLo(const U32& value) {
    Emit(Opcode::SetVccLo, {value});
}

void IREmitter::SetVccHi(const U32& value) {
    Emit(Opcode::SetVccHi, {value});
}

void IREmitter::SetM0(const U32& value) {
    Emit(Opcode::SetM0, {value});
}

U32 IREmitter::GetPcLo(const U32& value) {
    return Emit<U32>(Opcode::GetPcLo, {value});
}

// Attributes and tessellation values

F32 IREmitter::GetAttribute(IR::Attribute attribute, u32 comp, u32 index) {
    // Component and index are plain numbers here and are stored as immediates. The U32 and U1
    // variants below have no index operand, so the operand lists of the three opcodes differ in
    // length.
    return Emit<F32>(Opcode::GetAttribute, {Value{attribute}, Imm32(comp), Imm32(index)});
}

U32 IREmitter::GetAttributeU32(IR::Attribute attribute, u32 comp) {
    return Emit<U32>(Opcode::GetAttributeU32, {Value{attribute}, Imm32(comp)});
}

U1 IREmitter::GetAttributeU1(IR::Attribute attribute, u32 comp) {
    return Emit<U1>(Opcode::GetAttributeU1, {Value{attribute}, Imm32(comp)});
}

// The value is the second operand and the component the third, the same order as the parameters
// but not the order of GetAttribute, where the component comes second.
void IREmitter::SetAttribute(IR::Attribute attribute, const F32& value, u32 comp) {
    Emit(Opcode::SetAttribute, {Value{attribute}, value, Imm32(comp)});
}

F32 IREmitter::GetPatch(IR::Patch patch) {
    return Emit<F32>(Opcode::GetPatch, {Value{patch}});
}

void IREmitter::SetPatch(IR::Patch patch, const F32& value) {
    Emit(Opcode::SetPatch, {Value{patch}, value});
}

// The indices are IR values and not plain numbers as in GetAttribute, so the shader can compute
// them while it runs.
F32 IREmitter::GetTessGenericAttribute(const U32& vertex_index, const U32& attr_index,
                                       const U32& comp_index) {
    return Emit<F32>(Opcode::GetTessGenericAttribute, {vertex_index, attr_index, comp_index});
}

F32 IREmitter::ReadTcsGenericOuputAttribute(const U32& vertex_index, const U32& attr_index,
                                            const U32& comp_index) {
    return Emit<F32>(Opcode::ReadTcsGenericOuputAttribute,
                     {vertex_index, attr_index, comp_index});
}

// The value comes first among the operands, and there is no vertex index, although
// ReadTcsGenericOuputAttribute takes one.
void IREmitter::SetTcsGenericAttribute(const F32& value, const U32& attr_index,
                                       const U32& comp_index) {
    Emit(Opcode::SetTcsGenericAttribute, {value, attr_index, comp_index});
}

// Lane operations

U32 IREmitter::LaneId() {
    return Emit<U32>(Opcode::LaneId, {});
}

U32 IREmitter::WarpId() {
    return Emit<U32>(Opcode::WarpId, {});
}

U32 IREmitter::QuadBroadcast(const U32& value, const U32& index) {
    return Emit<U32>(Opcode::QuadBroadcast, {value, index});
}

U32 IREmitter::Shuffle(const U32& value, const U32& index) {
    return Emit<U32>(Opcode::Shuffle, {value, index});
}

U32 IREmitter::ShuffleXor(const U32& value, const U32& mask) {
    return Emit<U32>(Opcode::ShuffleXor, {value, mask});
}

// Passes a constant true as the exec operand, so EXEC is not read and does not restrict the choice
// of lane. Both overloads produce an instruction with two operands.
U32 IREmitter::ReadFirstLane(const U32& value) {
    return ReadFirstLane(value, Imm1(true));
}

U32 IREmitter::ReadFirstLane(const U32& value, const U1& exec) {
    return Emit<U32>(Opcode::ReadFirstLane, {value, exec});
}

U32 IREmitter::ReadLane(const U32& value, const U32& lane) {
    return Emit<U32>(Opcode::ReadLane, {value, lane});
}

// The outcome is the returned value; the operand named value is an input and is not changed by the
// call. A caller that ignores the result loses the write.
U32 IREmitter::WriteLane(const U32& value, const U32& write_value, const U32& lane) {
    return Emit<U32>(Opcode::WriteLane, {value, write_value, lane});
}

// Turns a one-bit value into a 64-bit mask, and InverseBallot goes the other way, from a mask to a
// U1. Condition relies on the latter for VCC.
U64 IREmitter::Ballot(const U1& bit) {
    return Emit<U64>(Opcode::Ballot, {bit});
}

U32 IREmitter::BallotFindLsb(const U64& mask) {
    return Emit<U32>(Opcode::BallotFindLsb, {mask});
}

U1 IREmitter::InverseBallot(const U64& mask) {
    return Emit<U1>(Opcode::InverseBallot, {mask});
}

U1 IREmitter::GroupAny(const U1& value) {
    return Emit<U1>(Opcode::GroupAny, {value});
}

U1 IREmitter::Condition(IR::Condition cond) {
    // Joins the halves of VCC and hands the 64-bit mask to InverseBallot, which yields the U1; the
    // mask is not compared with zero. The lambda is called just in the two VCC cases, so other
    // conditions emit no VCC reads.
    const auto vcc_nonzero = [this] {
        // The two reads are separate statements on purpose of order: as arguments of one call, C++
        // would leave their evaluation order open, and the instruction sequence could differ
        // between compilers.
        const U32 hi = GetVccHi();
        const U32 lo = GetVccLo();
        // The low half must be the first element, since the packing puts element 0 into the low 32
        // bits. With the halves swapped, bit 0 of VCC would end up as bit 32 of the mask.
        return InverseBallot(PackUint2x32(CompositeConstruct(lo, hi)));
    };
    // The conditions come in pairs, and the zero form of each is the negation of the nonzero form.
    // That costs one more instruction, a LogicalNot. False and True become immediates and read no
    // state.
    switch (cond) {
    case IR::Condition::False:
        return Imm1(false);
    case IR::Condition::True:
        return Imm1(true);
    case IR::Condition::Scc0:
        return LogicalNot(GetScc());
    case IR::Condition::Scc1:
        return GetScc();
    case IR::Condition::Vccz:
        return LogicalNot(vcc_nonzero());
    case IR::Condition::Vccnz:
        return vcc_nonzero();
    case IR::Condition::Execz:
        return LogicalNot(GetExec());
    case IR::Condition::Execnz:
        return GetExec();
    default:
        // Reached by a number outside the enumeration, which a cast from decoded bits can produce.
        // The function returns a value, so this path must not fall through.
        REJECT("");
    }
}

// Constant data

U32 IREmitter::ReadConst(const Value& base, const U32& offset) {
    return Emit<U32>(Opcode::ReadConst, {base, offset});
}

U32 IREmitter::ReadConstBuffer(const Value& handle, const U32& index, BufferInstInfo info) {
    // The cast keeps bits 0 to 31. The fields from idxen to sharp_source take up bits 0 to 24 and
    // survive; flatbuf_off_dw sits in bits 48 to 63 and is dropped, so it has to be set on the
    // instruction afterwards. The buffer builders below narrow info in the same way.
    return Emit<U32>(Opcode::ReadConstBuffer, {handle, index}, static_cast<u32>(info.raw));
}

// Shared memory and the global data share

U32U64 IREmitter::SharedAtomicIAdd(const U32& address, const U32U64& data, bool is_gds) {
    // The width follows the data operand. The is_gds flag goes into the instruction's flags as 0
    // or 1, so one opcode serves shared memory and the global data share, and whoever handles the
    // instruction must look at the flag.
    const Opcode op =
        PickInt(data.Type(), Opcode::SharedAtomicIAdd32, Opcode::SharedAtomicIAdd64);
    return Emit<U32U64>(op, {address, data}, is_gds);
}

U32U64 IREmitter::SharedAtomicISub(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op =
        PickInt(data.Type(), Opcode::SharedAtomicISub32, Opcode::SharedAtomicISub64);
    return Emit<U32U64>(op, {address, data}, is_gds);
}

U32U64 IREmitter::SharedAtomicIMin(const U32& address, const U32U64& data, bool is_signed,
                                   bool is_gds) {
    // IR integers have no sign of their own, so signedness is part of the opcode. For the stored
    // bits 0xFFFFFFFF and the operand 1, the signed minimum keeps 0xFFFFFFFF, which is -1, while
    // the unsigned minimum is 1.
    const Opcode op =
        is_signed ? PickInt(data.Type(), Opcode::SharedAtomicSMin32, Opcode::SharedAtomicSMin64)
                  : PickInt(data.Type(), Opcode::SharedAtomicUMin32, Opcode::SharedAtomicUMin64);
    return Emit<U32U64>(op, {address, data}, is_gds);
}

U32U64 IREmitter::SharedAtomicIMax(const U32& address, const U32U64& data, bool is_signed,
                                   bool is_gds) {
    // Built like SharedAtomicIMin, with the same split into signed and unsigned opcodes and then
    // into widths.
    const Opcode op =
        is_signed ? PickInt(data.Type(), Opcode::SharedAtomicSMax32, Opcode::SharedAtomicSMax64)
                  : PickInt(data.Type(), Opcode::SharedAtomicUMax32, Opcode::SharedAtomicUMax64);
    return Emit<U32U64>(op, {address, data}, is_gds);
}

U32U64 IREmitter::SharedAtomicAnd(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op = PickInt(data.Type(), Opcode::SharedAtomicAnd32, Opcode::SharedAtomicAnd64);
    return Emit<U32U64>(op, {address, data}, is_gds);
}

U32U64 IREmitter::SharedAtomicOr(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op = PickInt(data.Type(), Opcode::SharedAtomicOr32, Opcode::SharedAtomicOr64);
    return Emit<U32U64>(op, {address, data}, is_gds);
}

U32U64 IREmitter::SharedAtomicXor(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op = PickInt(data.Type(), Opcode::SharedAtomicXor32, Opcode::SharedAtomicXor64);
    return Emit<U32U64>(op, {address, data}, is_gds);
}

U32U64 IREmitter::SharedAtomicCmpSwap(const U32& address, const U32U64& data,
                                      const U32U64& cmp_value, bool is_gds) {
    // The width is taken from data alone, so cmp_value must have the same type. The new value
    // comes before the comparison value in the operand list; both have one type, and swapping them
    // would go unnoticed.
    const Opcode op =
        PickInt(data.Type(), Opcode::SharedAtomicCmpSwap32, Opcode::SharedAtomicCmpSwap64);
    return Emit<U32U64>(op, {address, data, cmp_value}, is_gds);
}

// The increments and decrements are specializations per type, so the opcode is known at compile
// time and PickInt is not needed. Their operand is a bound and not an amount to add.
template <>
U32 IREmitter::SharedAtomicInc<U32>(const U32& address, const U32& bound, bool is_gds) {
    return Emit<U32>(Opcode::SharedAtomicInc32, {address, bound}, is_gds);
}

template <>
U64 IREmitter::SharedAtomicInc<U64>(const U32& address, const U64& bound, bool is_gds) {
    return Emit<U64>(Opcode::SharedAtomicInc64, {address, bound}, is_gds);
}

template <>
U32 IREmitter::SharedAtomicDec<U32>(const U32& address, const U32& bound, bool is_gds) {
    return Emit<U32>(Opcode::SharedAtomicDec32, {address, bound}, is_gds);
}

template <>
U64 IREmitter::SharedAtomicDec<U64>(const U32& address, const U64& bound, bool is_gds) {
    return Emit<U64>(Opcode::SharedAtomicDec64, {address, bound}, is_gds);
}

U32 IREmitter::DataAppend(const U32& counter) {
    // EXEC is read here and passed as an operand, so the instruction itself records which lanes
    // take part. The read has to be emitted before the append that uses it.
    const U1 exec = GetExec();
    return Emit<U32>(Opcode::DataAppend, {counter, exec});
}

U32 IREmitter::DataConsume(const U32& counter) {
    const U1 exec = GetExec();
    return Emit<U32>(Opcode::DataConsume, {counter, exec});
}

// Buffers

U8 IREmitter::LoadBufferU8(const Value& handle, const Value& address, BufferInstInfo info) {
    // The result is a U8, which most integer builders here do not accept. Widen it with UConvert
    // for zero extension or with SConvert for sign extension.
    return Emit<U8>(Opcode::LoadBufferU8, {handle, address}, static_cast<u32>(info.raw));
}

U16 IREmitter::LoadBufferU16(const Value& handle, const Value& address, BufferInstInfo info) {
    return Emit<U16>(Opcode::LoadBufferU16, {handle, address}, static_cast<u32>(info.raw));
}

// The count decides the shape of the result: one dword gives a scalar, two to four give a vector.
// That is why the return type is a plain Value.
Value IREmitter::LoadBufferU32(int num_dwords, const Value& handle, const Value& address,
                               BufferInstInfo info) {
    // Ordered by dword count, starting at one, so a count of 3 uses index 2 and picks
    // LoadBufferU32x3.
    static constexpr std::array Ops{Opcode::LoadBufferU32, Opcode::LoadBufferU32x2,
                                    Opcode::LoadBufferU32x3, Opcode::LoadBufferU32x4};
    // Must stand before the table access: a count of 0 would give index -1 and a count of 5 would
    // read past the last entry.
    if (num_dwords < 1 || num_dwords > 4) {
        REJECT("Invalid number of dwords {}", num_dwords);
    }
    return Emit(Ops[num_dwords - 1], {handle, address}, static_cast<u32>(info.raw));
}

// The same scheme as LoadBufferU32 with float opcodes. Integer or float is the caller's choice by
// calling one or the other, not something derived from info.
Value IREmitter::LoadBufferF32(int num_dwords, const Value& handle, const Value& address,
                               BufferInstInfo info) {
    static constexpr std::array Ops{Opcode::LoadBufferF32, Opcode::LoadBufferF32x2,
                                    Opcode::LoadBufferF32x3, Opcode::LoadBufferF32x4};
    if (num_dwords < 1 || num_dwords > 4) {
        REJECT("Invalid number of dwords {}", num_dwords);
    }
    return Emit(Ops[num_dwords - 1], {handle, address}, static_cast<u32>(info.raw));
}

U64 IREmitter::LoadBufferU64(const Value& handle, const Value& address, BufferInstInfo info) {
    return Emit<U64>(Opcode::LoadBufferU64, {handle, address}, static_cast<u32>(info.raw));
}

// There is no dword count and a single opcode. The format fields in info travel along in the
// flags, and they lie in the low half, so narrowing does not lose them.
Value IREmitter::LoadBufferFormat(const Value& handle, const Value& address,
                                  BufferInstInfo info) {
    return Emit(Opcode::LoadBufferFormatF32, {handle, address}, static_cast<u32>(info.raw));
}

void IREmitter::StoreBufferU8(const Value& handle, const Value& address, const U8& data,
                              BufferInstInfo info) {
    Emit(Opcode::StoreBufferU8, {handle, address, data}, static_cast<u32>(info.raw));
}

void IREmitter::StoreBufferU16(const Value& handle, const Value& address, const U16& data,
                               BufferInstInfo info) {
    Emit(Opcode::StoreBufferU16, {handle, address, data}, static_cast<u32>(info.raw));
}

// The count selects the opcode and is not compared with the data. The caller must pass a scalar
// for 1 and a vector of matching length for 2 to 4.
void IREmitter::StoreBufferU32(int num_dwords, const Value& handle, const Value& address,
                               const Value& data, BufferInstInfo info) {
    static constexpr std::array Ops{Opcode::StoreBufferU32, Opcode::StoreBufferU32x2,
                                    Opcode::StoreBufferU32x3, Opcode::StoreBufferU32x4};
    if (num_dwords < 1 || num_dwords > 4) {
        REJECT("Invalid number of dwords {}", num_dwords);
    }
    Emit(Ops[num_dwords - 1], {handle, address, data}, static_cast<u32>(info.raw));
}

void IREmitter::StoreBufferF32(int num_dwords, const Value& handle, const Value& address,
                               const Value& data, BufferInstInfo info) {
    static constexpr std::array Ops{Opcode::StoreBufferF32, Opcode::StoreBufferF32x2,
                                    Opcode::StoreBufferF32x3, Opcode::StoreBufferF32x4};
    // The same bounds as for the loads, and for the same reason: the count minus one is used as an
    // index right after.
    if (num_dwords < 1 || num_dwords > 4) {
        REJECT("Invalid number of dwords {}", num_dwords);
    }
    Emit(Ops[num_dwords - 1], {handle, address, data}, static_cast<u32>(info.raw));
}

void IREmitter::StoreBufferU64(const Value& handle, const Value& address, const U64& data,
                               BufferInstInfo info) {
    Emit(Opcode::StoreBufferU64, {handle, address, data}, static_cast<u32>(info.raw));
}

void IREmitter::StoreBufferFormat(const Value& handle, const Value& address, const Value& data,
                                  BufferInstInfo info) {
    Emit(Opcode::StoreBufferFormatF32, {handle, address, data}, static_cast<u32>(info.raw));
}

// Buffer atomics

Value IREmitter::BufferAtomicIAdd(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    // Add, minimum and maximum have 64-bit opcodes, and the type of value decides which one is
    // used. The other buffer atomics have a 32-bit form and refuse wider values.
    const Opcode op =
        PickInt(value.Type(), Opcode::BufferAtomicIAdd32, Opcode::BufferAtomicIAdd64);
    return Emit(op, {handle, address, value}, static_cast<u32>(info.raw));
}

Value IREmitter::BufferAtomicISub(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    // Checked before anything is emitted. Adding a 64-bit opcode later means replacing this check
    // with PickInt, as in BufferAtomicIAdd.
    Reject64Bit(value.Type());
    return Emit(Opcode::BufferAtomicISub32, {handle, address, value},
                static_cast<u32>(info.raw));
}

Value IREmitter::BufferAtomicIMin(const Value& handle, const Value& address, const Value& value,
                                  bool is_signed, BufferInstInfo info) {
    // Two choices in one: signedness first, then width. PickInt rejects floats, which belong in
    // BufferAtomicFMin.
    const Opcode op =
        is_signed ? PickInt(value.Type(), Opcode::BufferAtomicSMin32, Opcode::BufferAtomicSMin64)
                  : PickInt(value.Type(), Opcode::BufferAtomicUMin32, Opcode::BufferAtomicUMin64);
    return Emit(op, {handle, address, value}, static_cast<u32>(info.raw));
}

Value IREmitter::BufferAtomicIMax(const Value& handle, const Value& address, const Value& value,
                                  bool is_signed, BufferInstInfo info) {
    const Opcode op =
        is_signed ? PickInt(value.Type(), Opcode::BufferAtomicSMax32, Opcode::BufferAtomicSMax64)
                  : PickInt(value.Type(), Opcode::BufferAtomicUMax32, Opcode::BufferAtomicUMax64);
    return Emit(op, {handle, address, value}, static_cast<u32>(info.raw));
}

Value IREmitter::BufferAtomicFMin(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    // Here the case to catch is an F64. An integer of 32 bits would pass, so the caller must make
    // sure that value really is a float.
    Reject64Bit(value.Type());
    return Emit(Opcode::BufferAtomicFMin32, {handle, address, value},
                static_cast<u32>(info.raw));
}

Value IREmitter::BufferAtomicFMax(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    Reject64Bit(value.Type());
    return Emit(Opcode::BufferAtomicFMax32, {handle, address, value},
                static_cast<u32>(info.raw));
}

// The bound is declared as U32, so unlike the neighbours this builder needs no width check.
Value IREmitter::BufferAtomicInc(const Value& handle, const Value& address, const U32& bound,
                                  BufferInstInfo info) {
    return Emit(Opcode::BufferAtomicInc32, {handle, address, bound}, static_cast<u32>(info.raw));
}

Value IREmitter::BufferAtomicDec(const Value& handle, const Value& address, const U32& bound,
                                  BufferInstInfo info) {
    return Emit(Opcode::BufferAtomicDec32, {handle, address, bound}, static_cast<u32>(info.raw));
}

Value IREmitter::BufferAtomicAnd(const Value& handle, const Value& address, const Value& value,
                                 BufferInstInfo info) {
    Reject64Bit(value.Type());
    return Emit(Opcode::BufferAtomicAnd32, {handle, address, value},
                static_cast<u32>(info.raw));
}

Value IREmitter::BufferAtomicOr(const Value& handle, const Value& address, const Value& value,
                                BufferInstInfo info) {
    Reject64Bit(value.Type());
    return Emit(Opcode::BufferAtomicOr32, {handle, address, value}, static_cast<u32>(info.raw));
}

Value IREmitter::BufferAtomicXor(const Value& handle, const Value& address, const Value& value,
                                 BufferInstInfo info) {
    Reject64Bit(value.Type());
    return Emit(Opcode::BufferAtomicXor32, {handle, address, value},
                static_cast<u32>(info.raw));
}

// Swap moves bits without interpreting them, so an F32 is as acceptable here as a U32.
Value IREmitter::BufferAtomicSwap(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    Reject64Bit(value.Type());
    return Emit(Opcode::BufferAtomicSwap32, {handle, address, value},
                static_cast<u32>(info.raw));
}

Value IREmitter::BufferAtomicCmpSwap(const Value& handle, const Value& address,
                                     const Value& value, const Value& cmp_value,
                                     BufferInstInfo info) {
    // Looks at value and not at cmp_value, so both must have the same width. The operand order is
    // new value, then comparison value, as in SharedAtomicCmpSwap.
    Reject64Bit(value.Type());
    return Emit(Opcode::BufferAtomicCmpSwap32, {handle, address, value, cmp_value},
                static_cast<u32>(info.raw));
}

// Needs an opcode of its own because float equality is not bit equality: 0.0 and -0.0 compare
// equal as floats but have different bits.
Value IREmitter::BufferAtomicFCmpSwap(const Value& handle, const Value& address,
                                      const Value& value, const Value& cmp_value,
                                      BufferInstInfo info) {
    Reject64Bit(value.Type());
    return Emit(Opcode::BufferAtomicFCmpSwap32, {handle, address, value, cmp_value},
                static_cast<u32>(info.raw));
}

// Images

Value IREmitter::ImageHandle(const Value& image_descriptor, const Value& sampler_descriptor) {
    return Emit(Opcode::ImageHandle, {image_descriptor, sampler_descriptor});
}

Value IREmitter::ImageSampleRaw(const Value& image_handle, const Value& sampler_handle,
                                const Value& address1, const Value& address2,
                                const Value& address3, const Value& address4,
                                TextureInstInfo info) {
    // Image and sampler stay separate operands here, followed by four address values that are not
    // interpreted. The other sampling builders take one handle and ready-made coordinates.
    // TextureInstInfo is 32 bits wide, so it fits into the flags whole and needs no cast.
    return Emit(Opcode::ImageSampleRaw,
                {image_handle, sampler_handle, address1, address2, address3, address4}, info.raw);
}

Value IREmitter::ImageSampleImplicitLod(const Value& handle, const Value& coords, const F32& bias,
                                        const Value& offset, TextureInstInfo info) {
    return Emit(Opcode::ImageSampleImplicitLod, {handle, coords, bias, offset}, info.raw);
}

// Has the same operand layout as the implicit form, but the third operand is a level of detail and
// not a bias. Both are F32, so the opcode alone tells them apart.
Value IREmitter::ImageSampleExplicitLod(const Value& handle, const Value& coords, const F32& lod,
                                        const Value& offset, TextureInstInfo info) {
    return Emit(Opcode::ImageSampleExplicitLod, {handle, coords, lod, offset}, info.raw);
}

// The depth reference comes directly after the coordinates and pushes bias and offset back by one
// place compared with ImageSampleImplicitLod.
Value IREmitter::ImageSampleDrefImplicitLod(const Value& handle, const Value& coords,
                                            const F32& dref, const F32& bias,
                                            const Value& offset, TextureInstInfo info) {
    return Emit(Opcode::ImageSampleDrefImplicitLod, {handle, coords, dref, bias, offset},
                info.raw);
}

Value IREmitter::ImageSampleDrefExplicitLod(const Value& handle, const Value& coords,
                                            const F32& dref, const F32& lod, const Value& offset,
                                            TextureInstInfo info) {
    return Emit(Opcode::ImageSampleDrefExplicitLod, {handle, coords, dref, lod, offset},
                info.raw);
}

Value IREmitter::ImageGather(const Value& handle, const Value& coords, const Value& offset,
                             TextureInstInfo info) {
    return Emit(Opcode::ImageGather, {handle, coords, offset}, info.raw);
}

// Mind the order: here the depth reference is the last operand, after the offset, whereas the
// sampling builders place it before the offset.
Value IREmitter::ImageGatherDref(const Value& handle, const Value& coords, const Value& offset,
                                 const F32& dref, TextureInstInfo info) {
    return Emit(Opcode::ImageGatherDref, {handle, coords, offset, dref}, info.raw);
}

Value IREmitter::ImageGradient(const Value& handle, const Value& coords,
                               const Value& derivatives_dx, const Value& derivatives_dy,
                               const Value& offset, const F32& lod_clamp, TextureInstInfo info) {
    // The two derivatives have the same type, so exchanging them would not be noticed here; x
    // comes first.
    return Emit(Opcode::ImageGradient,
                {handle, coords, derivatives_dx, derivatives_dy, offset, lod_clamp}, info.raw);
}

Value IREmitter::ImageQueryDimension(const Value& handle, const U32& lod, const U1& skip_mips,
                                     TextureInstInfo info) {
    return Emit(Opcode::ImageQueryDimensions, {handle, lod, skip_mips}, info.raw);
}

Value IREmitter::ImageQueryLod(const Value& handle, const Value& coords, TextureInstInfo info) {
    return Emit(Opcode::ImageQueryLod, {handle, coords}, info.raw);
}

Value IREmitter::ImageRead(const Value& handle, const Value& coords, const U32& lod,
                           const U32& multisampling, TextureInstInfo info) {
    return Emit(Opcode::ImageRead, {handle, coords, lod, multisampling}, info.raw);
}

void IREmitter::ImageWrite(const Value& handle, const Value& coords, const U32& lod,
                           const U32& multisampling, const Value& color, TextureInstInfo info) {
    Emit(Opcode::ImageWrite, {handle, coords, lod, multisampling, color}, info.raw);
}

// The image atomics have 32-bit opcodes and pass their value on without looking at its type. A
// caller must therefore supply a 32-bit value.
Value IREmitter::ImageAtomicIAdd(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicIAdd32, {handle, coords, value}, info.raw);
}

Value IREmitter::ImageAtomicSMin(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicSMin32, {handle, coords, value}, info.raw);
}

Value IREmitter::ImageAtomicUMin(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicUMin32, {handle, coords, value}, info.raw);
}

// Forwards to the signed or unsigned builder, so callers that hold the signedness as a flag need
// no branch of their own. ImageAtomicIMax works the same way.
Value IREmitter::ImageAtomicIMin(const Value& handle, const Value& coords, const Value& value,
                                 bool is_signed, TextureInstInfo info) {
    return is_signed ? ImageAtomicSMin(handle, coords, value, info)
                     : ImageAtomicUMin(handle, coords, value, info);
}

Value IREmitter::ImageAtomicSMax(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicSMax32, {handle, coords, value}, info.raw);
}

Value IREmitter::ImageAtomicUMax(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicUMax32, {handle, coords, value}, info.raw);
}

Value IREmitter::ImageAtomicIMax(const Value& handle, const Value& coords, const Value& value,
                                 bool is_signed, TextureInstInfo info) {
    return is_signed ? ImageAtomicSMax(handle, coords, value, info)
                     : ImageAtomicUMax(handle, coords, value, info);
}

Value IREmitter::ImageAtomicFMax(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicFMax32, {handle, coords, value}, info.raw);
}

Value IREmitter::ImageAtomicFMin(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicFMin32, {handle, coords, value}, info.raw);
}

Value IREmitter::ImageAtomicInc(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicInc32, {handle, coords, value}, info.raw);
}

Value IREmitter::ImageAtomicDec(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicDec32, {handle, coords, value}, info.raw);
}

Value IREmitter::ImageAtomicAnd(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicAnd32, {handle, coords, value}, info.raw);
}

Value IREmitter::ImageAtomicOr(const Value& handle, const Value& coords, const Value& value,
                               TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicOr32, {handle, coords, value}, info.raw);
}

Value IREmitter::ImageAtomicXor(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicXor32, {handle, coords, value}, info.raw);
}

Value IREmitter::ImageAtomicExchange(const Value& handle, const Value& coords, const Value& value,
                                     TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicExchange32, {handle, coords, value}, info.raw);
}

// The new value precedes the comparison value, in line with the buffer and shared-memory versions.
Value IREmitter::ImageAtomicCmpSwap(const Value& handle, const Value& coords, const Value& value,
                                    const Value& cmp_value, TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicCmpSwap32, {handle, coords, value, cmp_value}, info.raw);
}

// The face index is returned as an F32 and not as an integer, so it can be combined with float
// coordinates without a conversion.
F32 IREmitter::CubeFaceIndex(const Value& cube_coords) {
    return Emit<F32>(Opcode::CubeFaceIndex, {cube_coords});
}

// Composites

Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2) {
    // Has to come first: the switch and the error below look at e1 alone and take it to speak for
    // both.
    CHECK_SAME_TYPES(e1, e2);
    switch (e1.Type()) {
    case IR::Type::U32:
        return Emit(Opcode::CompositeConstructU32x2, {e1, e2});
    case IR::Type::F32:
        return Emit(Opcode::CompositeConstructF32x2, {e1, e2});
    // Two vectors are not flattened into one of four elements; they are kept as a pair, with an
    // opcode of its own. The three- and four-element overloads accept scalars and no vectors.
    case IR::Type::U32x2:
        return Emit(Opcode::CompositeConstructU32x2x2, {e1, e2});
    case IR::Type::F32x2:
        return Emit(Opcode::CompositeConstructF32x2x2, {e1, e2});
    default:
        ThrowInvalidType(e1.Type());
    }
}

Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2, const Value& e3) {
    CHECK_SAME_TYPES3(e1, e2, e3);
    switch (e1.Type()) {
    case IR::Type::U32:
        return Emit(Opcode::CompositeConstructU32x3, {e1, e2, e3});
    case IR::Type::F32:
        return Emit(Opcode::CompositeConstructF32x3, {e1, e2, e3});
    default:
        ThrowInvalidType(e1.Type());
    }
}

// Takes four scalars of one type, U32 or F32. To join two vectors of two, use the two-argument
// overload.
Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2, const Value& e3,
                                    const Value& e4) {
    // Written out because the macros cover two and three operands. All four types go into the
    // message, so the odd one can be spotted.
    if (e1.Type() != e2.Type() || e1.Type() != e3.Type() || e1.Type() != e4.Type()) {
        REJECT("Mismatching types {}, {}, {}, and {}", e1.Type(), e2.Type(), e3.Type(),
                        e4.Type());
    }
    switch (e1.Type()) {
    case IR::Type::U32:
        return Emit(Opcode::CompositeConstructU32x4, {e1, e2, e3, e4});
    case IR::Type::F32:
        return Emit(Opcode::CompositeConstructF32x4, {e1, e2, e3, e4});
    default:
        ThrowInvalidType(e1.Type());
    }
}

// Picks the overload by length, and the type checks happen there. A span with one element is
// rejected and not passed through as a scalar, so callers have to handle that case themselves.
Value IREmitter::CompositeConstruct(std::span<const Value> elements) {
    switch (elements.size()) {
    case 2:
        return CompositeConstruct(elements[0], elements[1]);
    case 3:
        return CompositeConstruct(elements[0], elements[1], elements[2]);
    case 4:
        return CompositeConstruct(elements[0], elements[1], elements[2], elements[3]);
    default:
        REJECT("Composite construct with {} elements, only 2-4 are supported",
                        elements.size());
    }
}

Value IREmitter::CompositeExtract(const Value& vector, std::size_t element) {
    const VectorOps* const ops = FindVectorOps(vector.Type());
    // This test protects the read of ops->count that follows. It also catches a scalar passed as a
    // vector.
    if (ops == nullptr) {
        ThrowInvalidType(vector.Type());
    }
    // Valid indices run from 0 to count - 1: for a U32x3, 2 is accepted and 3 is rejected. The
    // index ends up as an immediate, so it must be known while the IR is built.
    if (element >= ops->count) {
        REJECT("Out of bounds element {}", element);
    }
    return Emit(ops->extract, {vector, Imm32(static_cast<u32>(element))});
}

// Yields a new vector and leaves the operand as it is. The type of object is not compared with the
// vector's, so the caller must pass a scalar of the element type.
Value IREmitter::CompositeInsert(const Value& vector, const Value& object, std::size_t element) {
    const VectorOps* const ops = FindVectorOps(vector.Type());
    if (ops == nullptr) {
        ThrowInvalidType(vector.Type());
    }
    if (element >= ops->count) {
        REJECT("Out of bounds element {}", element);
    }
    return Emit(ops->insert, {vector, object, Imm32(static_cast<u32>(element))});
}

// The indices count through both vectors in a row: 0 and 1 are the elements of vector1, 2 and 3
// those of vector2. So a = 1 and b = 2 gives the second element of vector1 followed by the first
// of vector2.
Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, std::size_t a,
                                  std::size_t b) {
    CHECK_SAME_TYPES(vector1, vector2);
    if (a >= 4 || b >= 4) {
        REJECT("One or more out of bounds elements {}, {}", a, b);
    }
    const VectorOps* const ops = FindVectorOps(vector1.Type());
    // The overload with two indices is tied to vectors of two elements, because the opcode expects
    // as many indices as the type has elements. A longer vector is refused even if both indices
    // are in range.
    if (ops == nullptr || ops->count != 2) {
        ThrowInvalidType(vector1.Type());
    }
    return Emit(ops->shuffle, {vector1, vector2, Imm32(static_cast<u32>(a)),
                               Imm32(static_cast<u32>(b))});
}

Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, std::size_t a,
                                  std::size_t b, std::size_t c) {
    CHECK_SAME_TYPES(vector1, vector2);
    // Two vectors of three give six elements, so 3 is the first element of vector2. The indices
    // are checked before the vector type; if both are wrong, the log names the indices.
    if (a >= 6 || b >= 6 || c >= 6) {
        REJECT("One or more out of bounds elements {}, {}, {}", a, b, c);
    }
    const VectorOps* const ops = FindVectorOps(vector1.Type());
    if (ops == nullptr || ops->count != 3) {
        ThrowInvalidType(vector1.Type());
    }
    return Emit(ops->shuffle, {vector1, vector2, Imm32(static_cast<u32>(a)),
                               Imm32(static_cast<u32>(b)), Imm32(static_cast<u32>(c))});
}

Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, std::size_t a,
                                  std::size_t b, std::size_t c, std::size_t d) {
    CHECK_SAME_TYPES(vector1, vector2);
    // With two vectors of four, indices 4 to 7 address vector2. The indices 0, 1, 4, 5 take the
    // first half of each vector.
    if (a >= 8 || b >= 8 || c >= 8 || d >= 8) {
        REJECT("One or more out of bounds elements {}, {}, {}, {}", a, b, c, d);
    }
    const VectorOps* const ops = FindVectorOps(vector1.Type());
    if (ops == nullptr || ops->count != 4) {
        ThrowInvalidType(vector1.Type());
    }
    return Emit(ops->shuffle,
                {vector1, vector2, Imm32(static_cast<u32>(a)), Imm32(static_cast<u32>(b)),
                 Imm32(static_cast<u32>(c)), Imm32(static_cast<u32>(d))});
}

// Chooses between two values that both exist already, so instructions that compute the side not
// taken are not skipped. Use control flow where one side must not run.
Value IREmitter::Select(const U1& condition, const Value& true_value, const Value& false_value) {
    CHECK_SAME_TYPES(true_value, false_value);
    switch (true_value.Type()) {
    case IR::Type::U1:
        return Emit(Opcode::SelectU1, {condition, true_value, false_value});
    case IR::Type::U32:
        return Emit(Opcode::SelectU32, {condition, true_value, false_value});
    case IR::Type::U64:
        return Emit(Opcode::SelectU64, {condition, true_value, false_value});
    case IR::Type::F32:
        return Emit(Opcode::SelectF32, {condition, true_value, false_value});
    // F64, the narrow integers and the vectors have no select opcode here. To select between
    // vectors, select element by element and rebuild the result.
    default:
        REJECT("Invalid type {}", true_value.Type());
    }
}

// Packing

U64 IREmitter::PackUint2x32(const Value& vector) {
    // Element 0 becomes the low half of the result. The vector's type is not checked, so the
    // caller must pass a U32x2, as Condition does with the two halves of VCC.
    return Emit<U64>(Opcode::PackUint2x32, {vector});
}

U32x2 IREmitter::UnpackUint2x32(const U64& value) {
    return Emit<U32x2>(Opcode::UnpackUint2x32, {value});
}

// Builds a double out of its two 32-bit words, without any numeric conversion; for turning a
// number into a double there are FPConvert and ConvertUToF.
F64 IREmitter::PackDouble2x32(const Value& vector) {
    return Emit<F64>(Opcode::PackDouble2x32, {vector});
}

U32x2 IREmitter::UnpackDouble2x32(const F64& value) {
    return Emit<U32x2>(Opcode::UnpackDouble2x32, {value});
}

// Selects the opcode and leaves emitting to the caller. Splitting it off keeps the rejecting path
// out of that caller.
Opcode IREmitter::Pack2x16Opcode(AmdGpu::NumberFormat number_format) {
    const Opcode op = PackOpFor(Pack2x16Ops, number_format);
    if (op == Opcode::Void) {
        // The name is written out because __func__ would report Pack2x16Opcode, which is not the
        // builder that was called.
        RejectIn(__FILE__, __LINE__, "Pack2x16", "Unreachable code!\n",
                 "Unsupported 2x16 number format: {}", number_format);
    }
    return op;
}

Opcode IREmitter::Unpack2x16Opcode(AmdGpu::NumberFormat number_format) {
    const Opcode op = PackOpFor(Unpack2x16Ops, number_format);
    if (op == Opcode::Void) {
        RejectIn(__FILE__, __LINE__, "Unpack2x16", "Unreachable code!\n",
                 "Unsupported 2x16 number format: {}", number_format);
    }
    return op;
}

U32 IREmitter::Pack4x8(AmdGpu::NumberFormat number_format, const Value& vector) {
    const Opcode op = PackOpFor(Pack4x8Ops, number_format);
    // The test must come before Emit. Void is an opcode that Emit accepts, as DebugPrint shows, so
    // an unsupported format would otherwise turn into a filler instruction instead of an error.
    if (op == Opcode::Void) {
        REJECT("Unsupported 4x8 number format: {}", number_format);
    }
    return Emit<U32>(op, {vector});
}

Value IREmitter::Unpack4x8(AmdGpu::NumberFormat number_format, const U32& value) {
    const Opcode op = PackOpFor(Unpack4x8Ops, number_format);
    if (op == Opcode::Void) {
        REJECT("Unsupported 4x8 number format: {}", number_format);
    }
    return Emit(op, {value});
}

// Float is the one format that gets through. For Unorm, say, the table holds Void and the call is
// rejected.
U32 IREmitter::Pack10_11_11(AmdGpu::NumberFormat number_format, const Value& vector) {
    const Opcode op = PackOpFor(Pack10_11_11Ops, number_format);
    if (op == Opcode::Void) {
        REJECT("Unsupported 10_11_11 number format: {}", number_format);
    }
    return Emit<U32>(op, {vector});
}

Value IREmitter::Unpack10_11_11(AmdGpu::NumberFormat number_format, const U32& value) {
    const Opcode op = PackOpFor(Unpack10_11_11Ops, number_format);
    if (op == Opcode::Void) {
        REJECT("Unsupported 10_11_11 number format: {}", number_format);
    }
    return Emit(op, {value});
}

// Takes Unorm, Snorm, Uint and Sint. Float has no form in this layout and is rejected.
U32 IREmitter::Pack2_10_10_10(AmdGpu::NumberFormat number_format, const Value& vector) {
    const Opcode op = PackOpFor(Pack2_10_10_10Ops, number_format);
    if (op == Opcode::Void) {
        REJECT("Unsupported 2_10_10_10 number format: {}", number_format);
    }
    return Emit<U32>(op, {vector});
}

Value IREmitter::Unpack2_10_10_10(AmdGpu::NumberFormat number_format, const U32& value) {
    const Opcode op = PackOpFor(Unpack2_10_10_10Ops, number_format);
    if (op == Opcode::Void) {
        REJECT("Unsupported 2_10_10_10 number format: {}", number_format);
    }
    return Emit(op, {value});
}

// Conversions

U32 IREmitter::ConvertFToS(std::size_t bitsize, const F32F64& value) {
    // The size is a parameter although 32 is the one value accepted, so a request for another
    // width fails loudly and does not get a 32-bit result.
    if (bitsize != 32) {
        REJECT("Invalid destination bitsize {}", bitsize);
    }
    const Opcode op = PickFloat(value.Type(), Opcode::ConvertS32F32, Opcode::ConvertS32F64);
    return Emit<U32>(op, {value});
}

U32 IREmitter::ConvertFToU(std::size_t bitsize, const F32F64& value) {
    if (bitsize != 32) {
        REJECT("Invalid destination bitsize {}", bitsize);
    }
    // The unsigned conversion has no form for F64, while ConvertFToS has one. ConvertFToI
    // therefore accepts an F64 with is_signed set and rejects it without.
    if (value.Type() != IR::Type::F32) {
        ThrowInvalidType(value.Type());
    }
    return Emit<U32>(Opcode::ConvertU32F32, {value});
}

U32 IREmitter::ConvertFToI(std::size_t bitsize, bool is_signed, const F32F64& value) {
    return is_signed ? ConvertFToS(bitsize, value) : ConvertFToU(bitsize, value);
}

// The source size is what the caller states; it is not compared with the type of value, so the two
// must agree. A signed 16-bit source has no direct form and has to be widened with SConvert first.
F32F64 IREmitter::ConvertSToF(std::size_t dest_bitsize, std::size_t src_bitsize,
                              const Value& value) {
    if (dest_bitsize == 32 && src_bitsize == 32) {
        return Emit<F32F64>(Opcode::ConvertF32S32, {value});
    }
    if (dest_bitsize == 64 && src_bitsize == 32) {
        return Emit<F32F64>(Opcode::ConvertF64S32, {value});
    }
    REJECT("Invalid bit size combination dst={} src={}", dest_bitsize, src_bitsize);
}

F32F64 IREmitter::ConvertUToF(std::size_t dest_bitsize, std::size_t src_bitsize,
                              const Value& value) {
    // The 16-bit source exists for the unsigned case and for a 32-bit result. A double from a U16
    // needs a UConvert to 32 bits before this call.
    if (dest_bitsize == 32 && src_bitsize == 16) {
        return Emit<F32F64>(Opcode::ConvertF32U16, {value});
    }
    if (dest_bitsize == 32 && src_bitsize == 32) {
        return Emit<F32F64>(Opcode::ConvertF32U32, {value});
    }
    if (dest_bitsize == 64 && src_bitsize == 32) {
        return Emit<F32F64>(Opcode::ConvertF64U32, {value});
    }
    REJECT("Invalid bit size combination dst={} src={}", dest_bitsize, src_bitsize);
}

// The destination size comes first, then the source size, and both are plain numbers. A call with
// 32, 16 and unsigned yields ConvertF32U16; the same call with is_signed set is rejected.
F32F64 IREmitter::ConvertIToF(std::size_t dest_bitsize, std::size_t src_bitsize, bool is_signed,
                              const Value& value) {
    return is_signed ? ConvertSToF(dest_bitsize, src_bitsize, value)
                     : ConvertUToF(dest_bitsize, src_bitsize, value);
}

// Every supported step has 32 bits on one side, so going from 8 to 16 bits takes two calls. Equal
// widths are rejected as well, not returned unchanged, and callers must avoid that case.
UAny IREmitter::UConvert(std::size_t result_bitsize, const UAny& value) {
    const IR::Type type = value.Type();
    if (result_bitsize == 8 && type == IR::Type::U32) {
        return Emit<UAny>(Opcode::ConvertU8U32, {value});
    }
    if (result_bitsize == 16 && type == IR::Type::U32) {
        return Emit<UAny>(Opcode::ConvertU16U32, {value});
    }
    if (result_bitsize == 32 && type == IR::Type::U8) {
        return Emit<UAny>(Opcode::ConvertU32U8, {value});
    }
    if (result_bitsize == 32 && type == IR::Type::U16) {
        return Emit<UAny>(Opcode::ConvertU32U16, {value});
    }
    if (result_bitsize == 64 && type == IR::Type::U32) {
        return Emit<UAny>(Opcode::ConvertU64U32, {value});
    }
    REJECT("Conversion from {} to {} bits", type, result_bitsize);
}

// Extends the sign bit: the U8 value 0xFF becomes 0xFFFFFFFF here, but 0x000000FF through
// UConvert. The operand types are the same in both, so the choice of builder is what says whether
// the number is signed.
U32 IREmitter::SConvert(std::size_t result_bitsize, const UAny& value) {
    const IR::Type type = value.Type();
    if (result_bitsize == 32 && type == IR::Type::U8) {
        return Emit<U32>(Opcode::ConvertS32S8, {value});
    }
    if (result_bitsize == 32 && type == IR::Type::U16) {
        return Emit<U32>(Opcode::ConvertS32S16, {value});
    }
    REJECT("Signed Conversion from {} to {} bits", type, result_bitsize);
}

// F32 is the hub: there is no direct step between F16 and F64, and a conversion to the type a
// value already has is rejected.
F16F32F64 IREmitter::FPConvert(std::size_t result_bitsize, const F16F32F64& value) {
    const IR::Type type = value.Type();
    if (result_bitsize == 16 && type == IR::Type::F32) {
        return Emit<F16F32F64>(Opcode::ConvertF16F32, {value});
    }
    if (result_bitsize == 32 && type == IR::Type::F16) {
        return Emit<F16F32F64>(Opcode::ConvertF32F16, {value});
    }
    if (result_bitsize == 32 && type == IR::Type::F64) {
        return Emit<F16F32F64>(Opcode::ConvertF32F64, {value});
    }
    if (result_bitsize == 64 && type == IR::Type::F32) {
        return Emit<F16F32F64>(Opcode::ConvertF64F32, {value});
    }
    REJECT("Conversion from {} to {} bits", type, result_bitsize);
}

// Float arithmetic

F32F64 IREmitter::FPAdd(const F32F64& a, const F32F64& b) {
    // The opcode is picked by the type of a, so this check is what keeps an F64 in b from being
    // paired with a 32-bit opcode. The other two-operand float builders rely on it in the same
    // way.
    CHECK_SAME_TYPES(a, b);
    return Emit<F32F64>(PickFloat(a.Type(), Opcode::FPAdd32, Opcode::FPAdd64), {a, b});
}

F32 IREmitter::FPSub(const F32F64& a, const F32F64& b) {
    CHECK_SAME_TYPES(a, b);
    // Subtraction has no 64-bit opcode here. For F64 operands, a - b can be built as FPAdd of a
    // and FPNeg of b.
    if (a.Type() != IR::Type::F32) {
        ThrowInvalidType(a.Type());
    }
    return Emit<F32>(Opcode::FPSub32, {a, b});
}

F32F64 IREmitter::FPMul(const F32F64& a, const F32F64& b) {
    CHECK_SAME_TYPES(a, b);
    return Emit<F32F64>(PickFloat(a.Type(), Opcode::FPMul32, Opcode::FPMul64), {a, b});
}

F32F64 IREmitter::FPDiv(const F32F64& a, const F32F64& b) {
    CHECK_SAME_TYPES(a, b);
    return Emit<F32F64>(PickFloat(a.Type(), Opcode::FPDiv32, Opcode::FPDiv64), {a, b});
}

// Computes a * b + c, with c as the addend. It is the fused form, which rounds once, so it can
// differ in the last bit from an FPMul followed by an FPAdd.
F32F64 IREmitter::FPFma(const F32F64& a, const F32F64& b, const F32F64& c) {
    CHECK_SAME_TYPES3(a, b, c);
    return Emit<F32F64>(PickFloat(a.Type(), Opcode::FPFma32, Opcode::FPFma64), {a, b, c});
}

F32F64 IREmitter::FPAbs(const F32F64& value) {
    return Emit<F32F64>(PickFloat(value.Type(), Opcode::FPAbs32, Opcode::FPAbs64), {value});
}

F32F64 IREmitter::FPNeg(const F32F64& value) {
    return Emit<F32F64>(PickFloat(value.Type(), Opcode::FPNeg32, Opcode::FPNeg64), {value});
}

// Applies the absolute value first and the sign second. With both flags set, 3 and -3 each give
// -3; the other order would give 3. With neither flag, the input is returned and no instruction is
// added.
F32F64 IREmitter::FPAbsNeg(const F32F64& value, bool abs, bool neg) {
    F32F64 result{value};
    if (abs) {
        result = FPAbs(result);
    }
    if (neg) {
        result = FPNeg(result);
    }
    return result;
}

// This and the next functions, down to FPLdexp, take F32 by declaration, so there is no width to
// choose.
F32 IREmitter::FPCos(const F32& value) {
    return Emit<F32>(Opcode::FPCos, {value});
}

F32 IREmitter::FPSin(const F32& value) {
    return Emit<F32>(Opcode::FPSin, {value});
}

F32 IREmitter::FPExp2(const F32& value) {
    return Emit<F32>(Opcode::FPExp2, {value});
}

F32 IREmitter::FPLog2(const F32& value) {
    return Emit<F32>(Opcode::FPLog2, {value});
}

F32 IREmitter::FPSqrt(const F32& value) {
    return Emit<F32>(Opcode::FPSqrt, {value});
}

F32 IREmitter::FPPow(const F32& base, const F32& exponent) {
    return Emit<F32>(Opcode::FPPow, {base, exponent});
}

// Scales by a power of two: 1.5 with exponent 3 gives 12. The exponent is an integer operand,
// unlike the one of FPPow.
F32 IREmitter::FPLdexp(const F32& value, const U32& exponent) {
    return Emit<F32>(Opcode::FPLdexp, {value, exponent});
}

F32F64 IREmitter::FPRecip(const F32F64& value) {
    return Emit<F32F64>(PickFloat(value.Type(), Opcode::FPRecip32, Opcode::FPRecip64), {value});
}

F32F64 IREmitter::FPRecipSqrt(const F32F64& value) {
    return Emit<F32F64>(PickFloat(value.Type(), Opcode::FPRecipSqrt32, Opcode::FPRecipSqrt64),
                        {value});
}

// Limits the value to the range from 0 to 1 in a single instruction, without building the two
// bounds that FPClamp needs.
F32F64 IREmitter::FPSaturate(const F32F64& value) {
    return Emit<F32F64>(PickFloat(value.Type(), Opcode::FPSaturate32, Opcode::FPSaturate64),
                        {value});
}

F32F64 IREmitter::FPClamp(const F32F64& value, const F32F64& min_value,
                          const F32F64& max_value) {
    CHECK_SAME_TYPES3(value, min_value, max_value);
    return Emit<F32F64>(PickFloat(value.Type(), Opcode::FPClamp32, Opcode::FPClamp64),
                        {value, min_value, max_value});
}

// Ties go to the even neighbour, so 2.5 becomes 2 and 3.5 becomes 4.
F32F64 IREmitter::FPRoundEven(const F32F64& value) {
    return Emit<F32F64>(PickFloat(value.Type(), Opcode::FPRoundEven32, Opcode::FPRoundEven64),
                        {value});
}

F32F64 IREmitter::FPFloor(const F32F64& value) {
    return Emit<F32F64>(PickFloat(value.Type(), Opcode::FPFloor32, Opcode::FPFloor64), {value});
}

F32F64 IREmitter::FPCeil(const F32F64& value) {
    return Emit<F32F64>(PickFloat(value.Type(), Opcode::FPCeil32, Opcode::FPCeil64), {value});
}

// Cuts towards zero, which differs from FPFloor for negative input: -1.5 becomes -1 here and -2
// there.
F32F64 IREmitter::FPTrunc(const F32F64& value) {
    return Emit<F32F64>(PickFloat(value.Type(), Opcode::FPTrunc32, Opcode::FPTrunc64), {value});
}

F32F64 IREmitter::FPFract(const F32F64& value) {
    return Emit<F32F64>(PickFloat(value.Type(), Opcode::FPFract32, Opcode::FPFract64), {value});
}

F32F64 IREmitter::FPFrexpSig(const F32F64& value) {
    return Emit<F32F64>(PickFloat(value.Type(), Opcode::FPFrexpSig32, Opcode::FPFrexpSig64),
                        {value});
}

// The exponent is an integer and is returned as U32 for an F64 input too, so it does not follow
// the operand's width.
U32 IREmitter::FPFrexpExp(const F32F64& value) {
    return Emit<U32>(PickFloat(value.Type(), Opcode::FPFrexpExp32, Opcode::FPFrexpExp64),
                     {value});
}

F32F64 IREmitter::FPMax(const F32F64& a, const F32F64& b) {
    CHECK_SAME_TYPES(a, b);
    return Emit<F32F64>(PickFloat(a.Type(), Opcode::FPMax32, Opcode::FPMax64), {a, b});
}

F32F64 IREmitter::FPMin(const F32F64& a, const F32F64& b) {
    CHECK_SAME_TYPES(a, b);
    return Emit<F32F64>(PickFloat(a.Type(), Opcode::FPMin32, Opcode::FPMin64), {a, b});
}

// Checks each operand by itself where others compare types, because there is a 32-bit opcode and
// nothing to choose. The result is therefore an F32 even though the parameters would admit an F64.
F32 IREmitter::FPMinTri(const F32F64& a, const F32F64& b, const F32F64& c) {
    Reject64Bit(a.Type());
    Reject64Bit(b.Type());
    Reject64Bit(c.Type());
    return Emit<F32>(Opcode::FPMinTri32, {a, b, c});
}

F32 IREmitter::FPMaxTri(const F32F64& a, const F32F64& b, const F32F64& c) {
    Reject64Bit(a.Type());
    Reject64Bit(b.Type());
    Reject64Bit(c.Type());
    return Emit<F32>(Opcode::FPMaxTri32, {a, b, c});
}

// Yields the middle one of three values in whatever order they come: 5, 1 and 3 give 3.
F32 IREmitter::FPMedTri(const F32F64& a, const F32F64& b, const F32F64& c) {
    Reject64Bit(a.Type());
    Reject64Bit(b.Type());
    Reject64Bit(c.Type());
    return Emit<F32>(Opcode::FPMedTri32, {a, b, c});
}

// Despite its name, op is an operand that ends up in the instruction and not a choice of opcode.
U1 IREmitter::FPCmpClass32(const F32& value, const U32& op) {
    return Emit<U1>(Opcode::FPCmpClass32, {value, op});
}

// Float comparisons

U1 IREmitter::FPEqual(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    CHECK_SAME_TYPES(lhs, rhs);
    // The ordered flag matters when an operand is NaN: an ordered comparison is then false, an
    // unordered one true. For NaN and 1.0, the ordered form says not equal and the unordered form
    // says equal.
    const Opcode op =
        ordered ? PickFloat(lhs.Type(), Opcode::FPOrdEqual32, Opcode::FPOrdEqual64)
                : PickFloat(lhs.Type(), Opcode::FPUnordEqual32, Opcode::FPUnordEqual64);
    return Emit<U1>(op, {lhs, rhs});
}

// The != of C++ corresponds to the unordered form, which is true when an operand is NaN. The
// ordered form is false in that case, although the values are not equal.
U1 IREmitter::FPNotEqual(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    CHECK_SAME_TYPES(lhs, rhs);
    const Opcode op =
        ordered ? PickFloat(lhs.Type(), Opcode::FPOrdNotEqual32, Opcode::FPOrdNotEqual64)
                : PickFloat(lhs.Type(), Opcode::FPUnordNotEqual32, Opcode::FPUnordNotEqual64);
    return Emit<U1>(op, {lhs, rhs});
}

// When negating a comparison, switch the flag as well: the opposite of an ordered "less than" is
// an unordered "greater than or equal", since both must disagree on NaN too.
U1 IREmitter::FPLessThan(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    CHECK_SAME_TYPES(lhs, rhs);
    const Opcode op =
        ordered ? PickFloat(lhs.Type(), Opcode::FPOrdLessThan32, Opcode::FPOrdLessThan64)
                : PickFloat(lhs.Type(), Opcode::FPUnordLessThan32, Opcode::FPUnordLessThan64);
    return Emit<U1>(op, {lhs, rhs});
}

U1 IREmitter::FPGreaterThan(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    CHECK_SAME_TYPES(lhs, rhs);
    const Opcode op =
        ordered
            ? PickFloat(lhs.Type(), Opcode::FPOrdGreaterThan32, Opcode::FPOrdGreaterThan64)
            : PickFloat(lhs.Type(), Opcode::FPUnordGreaterThan32, Opcode::FPUnordGreaterThan64);
    return Emit<U1>(op, {lhs, rhs});
}

U1 IREmitter::FPLessThanEqual(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    CHECK_SAME_TYPES(lhs, rhs);
    const Opcode op = ordered ? PickFloat(lhs.Type(), Opcode::FPOrdLessThanEqual32,
                                          Opcode::FPOrdLessThanEqual64)
                              : PickFloat(lhs.Type(), Opcode::FPUnordLessThanEqual32,
                                          Opcode::FPUnordLessThanEqual64);
    return Emit<U1>(op, {lhs, rhs});
}

U1 IREmitter::FPGreaterThanEqual(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    CHECK_SAME_TYPES(lhs, rhs);
    const Opcode op = ordered ? PickFloat(lhs.Type(), Opcode::FPOrdGreaterThanEqual32,
                                          Opcode::FPOrdGreaterThanEqual64)
                              : PickFloat(lhs.Type(), Opcode::FPUnordGreaterThanEqual32,
                                          Opcode::FPUnordGreaterThanEqual64);
    return Emit<U1>(op, {lhs, rhs});
}

U1 IREmitter::FPIsNan(const F32F64& value) {
    return Emit<U1>(PickFloat(value.Type(), Opcode::FPIsNan32, Opcode::FPIsNan64), {value});
}

U1 IREmitter::FPIsInf(const F32F64& value) {
    return Emit<U1>(PickFloat(value.Type(), Opcode::FPIsInf32, Opcode::FPIsInf64), {value});
}

// True when neither operand is NaN. There is no opcode for it here, so it is put together from two
// NaN tests, two negations and one conjunction.
U1 IREmitter::FPOrdered(const F32F64& lhs, const F32F64& rhs) {
    CHECK_SAME_TYPES(lhs, rhs);
    // The right side is built first, in a statement of its own, which fixes the order of the
    // emitted instructions. Nesting the calls in LogicalAnd would leave it to the compiler.
    const U1 rhs_not_nan = LogicalNot(FPIsNan(rhs));
    const U1 lhs_not_nan = LogicalNot(FPIsNan(lhs));
    return LogicalAnd(lhs_not_nan, rhs_not_nan);
}

// The exact opposite of FPOrdered, but built from the NaN tests directly, which saves the
// negations.
U1 IREmitter::FPUnordered(const F32F64& lhs, const F32F64& rhs) {
    CHECK_SAME_TYPES(lhs, rhs);
    const U1 rhs_nan = FPIsNan(rhs);
    const U1 lhs_nan = FPIsNan(lhs);
    return LogicalOr(lhs_nan, rhs_nan);
}

// Integer arithmetic and bit operations

U32U64 IREmitter::IAdd(const U32U64& a, const U32U64& b) {
    CHECK_SAME_TYPES(a, b);
    return Emit<U32U64>(PickInt(a.Type(), Opcode::IAdd32, Opcode::IAdd64), {a, b});
}

// Returns a plain Value because the result holds more than the sum: 0xFFFFFFFF + 1 gives the sum 0
// and a carry of 1, and IAdd would lose the latter.
Value IREmitter::IAddCarry(const U32& a, const U32& b) {
    CHECK_SAME_TYPES(a, b);
    if (a.Type() != IR::Type::U32) {
        ThrowInvalidType(a.Type());
    }
    return Emit(Opcode::IAddCarry32, {a, b});
}

U32U64 IREmitter::ISub(const U32U64& a, const U32U64& b) {
    CHECK_SAME_TYPES(a, b);
    return Emit<U32U64>(PickInt(a.Type(), Opcode::ISub32, Opcode::ISub64), {a, b});
}

// Like IAdd and ISub, this has no signedness flag, because the bits that are kept are the same
// either way: 0xFFFFFFFF * 2 ends in 0xFFFFFFFE whether the first factor means -1 or 4294967295.
U32U64 IREmitter::IMul(const U32U64& a, const U32U64& b) {
    CHECK_SAME_TYPES(a, b);
    return Emit<U32U64>(PickInt(a.Type(), Opcode::IMul32, Opcode::IMul64), {a, b});
}

// The upper 32 bits of the product do depend on the sign. For 0xFFFFFFFF times itself, the
// unsigned result is 0xFFFFFFFE; read as -1 * -1 the product is 1 and the upper half is 0.
U32 IREmitter::IMulHi(const U32& a, const U32& b, bool is_signed) {
    return Emit<U32>(is_signed ? Opcode::SMulHi : Opcode::UMulHi, {a, b});
}

// The sign changes the result: 0xFFFFFFFE / 2 is 0xFFFFFFFF when read as -2 and 0x7FFFFFFF when
// unsigned. A zero divisor gets no special treatment at this level.
U32 IREmitter::IDiv(const U32& a, const U32& b, bool is_signed) {
    return Emit<U32>(is_signed ? Opcode::SDiv32 : Opcode::UDiv32, {a, b});
}

U32 IREmitter::IMod(const U32& a, const U32& b, bool is_signed) {
    return Emit<U32>(is_signed ? Opcode::SMod32 : Opcode::UMod32, {a, b});
}

U32U64 IREmitter::INeg(const U32U64& value) {
    return Emit<U32U64>(PickInt(value.Type(), Opcode::INeg32, Opcode::INeg64), {value});
}

U32 IREmitter::IAbs(const U32& value) {
    return Emit<U32>(Opcode::IAbs32, {value});
}

// Shared by the three shift builders. The location is passed on to PickInt because its default
// would name this helper and not the shift that was asked for.
U32U64 IREmitter::Shift(Opcode op32, Opcode op64, const U32U64& base, const U32& shift,
                        std::source_location loc) {
    // A shift by a constant zero changes nothing, so the operand itself is returned and no
    // instruction is added. Callers must not assume that the result is a new instruction. A shift
    // amount that turns out to be zero at run time still emits one.
    if (IsZeroImmediate(shift)) {
        return base;
    }
    return Emit<U32U64>(PickInt(base.Type(), op32, op64, loc), {base, shift});
}

// For shifts that have a single, 32-bit opcode; it keeps the shortcut for a constant zero but has
// no width to pick.
U32 IREmitter::Shift32(Opcode op, const U32& base, const U32& shift) {
    if (IsZeroImmediate(shift)) {
        return base;
    }
    return Emit<U32>(op, {base, shift});
}

U32U64 IREmitter::ShiftLeftLogical(const U32U64& base, const U32& shift) {
    return Shift(Opcode::ShiftLeftLogical32, Opcode::ShiftLeftLogical64, base, shift);
}

U32U64 IREmitter::ShiftRightLogical(const U32U64& base, const U32& shift) {
    return Shift(Opcode::ShiftRightLogical32, Opcode::ShiftRightLogical64, base, shift);
}

// Fills with copies of the sign bit: 0x80000000 shifted by 4 gives 0xF8000000, where
// ShiftRightLogical gives 0x08000000.
U32U64 IREmitter::ShiftRightArithmetic(const U32U64& base, const U32& shift) {
    return Shift(Opcode::ShiftRightArithmetic32, Opcode::ShiftRightArithmetic64, base, shift);
}

U32U64 IREmitter::BitwiseAnd(const U32U64& a, const U32U64& b) {
    CHECK_SAME_TYPES(a, b);
    return Emit<U32U64>(PickInt(a.Type(), Opcode::BitwiseAnd32, Opcode::BitwiseAnd64), {a, b});
}

U32U64 IREmitter::BitwiseOr(const U32U64& a, const U32U64& b) {
    CHECK_SAME_TYPES(a, b);
    return Emit<U32U64>(PickInt(a.Type(), Opcode::BitwiseOr32, Opcode::BitwiseOr64), {a, b});
}

U32U64 IREmitter::BitwiseXor(const U32U64& a, const U32U64& b) {
    CHECK_SAME_TYPES(a, b);
    return Emit<U32U64>(PickInt(a.Type(), Opcode::BitwiseXor32, Opcode::BitwiseXor64), {a, b});
}

// Replaces count bits of base, from bit offset upwards, with the low bits of insert. Base
// 0xFFFFFFFF, insert 0, offset 8 and count 8 give 0xFFFF00FF. Offset and count stay U32 when base
// and insert are 64 bits wide.
U32U64 IREmitter::BitFieldInsert(const U32U64& base, const U32U64& insert, const U32& offset,
                                 const U32& count) {
    CHECK_SAME_TYPES(base, insert);
    const Opcode op = PickInt(base.Type(), Opcode::BitFieldInsert32, Opcode::BitFieldInsert64);
    return Emit<U32U64>(op, {base, insert, offset, count});
}

U32 IREmitter::BitReverse(const U32& value) {
    return Emit<U32>(Opcode::BitReverse32, {value});
}

// The count is at most 64, so a U32 is returned for either width. A caller that needs it in 64-bit
// arithmetic must widen it with UConvert.
U32 IREmitter::BitCount(const U32U64& value) {
    return Emit<U32>(PickInt(value.Type(), Opcode::BitCount32, Opcode::BitCount64), {value});
}

U32U64 IREmitter::BitwiseNot(const U32U64& value) {
    return Emit<U32U64>(PickInt(value.Type(), Opcode::BitwiseNot32, Opcode::BitwiseNot64),
                        {value});
}

// The flag is stored as a U1 immediate among the operands. It does not select an opcode, in
// contrast to the is_signed flags of other builders.
U32 IREmitter::MaskedBitCount(const U32& a, const U32& b, bool flag) {
    return Emit<U32>(Opcode::MaskedBitCount32, {a, b, Imm1(flag)});
}

// For a negative number the signed search looks for the highest zero bit instead of the highest
// one: 0xFFFFFFFE, read as -2, gives 0, while FindUMsb gives 31. It has a 32-bit form alone.
U32 IREmitter::FindSMsb(const U32& value) {
    return Emit<U32>(Opcode::FindSMsb32, {value});
}

U32 IREmitter::FindUMsb(const U32U64& value) {
    return Emit<U32>(PickInt(value.Type(), Opcode::FindUMsb32, Opcode::FindUMsb64), {value});
}

// Counts from bit 0, so 0x28 gives 3. An input of zero has no set bit, and no extra case is built
// for it here; a caller that needs a certain result must add a Select.
U32 IREmitter::FindILsb(const U32U64& value) {
    return Emit<U32>(PickInt(value.Type(), Opcode::FindILsb32, Opcode::FindILsb64), {value});
}

U32 IREmitter::SMin(const U32& a, const U32& b) {
    return Emit<U32>(Opcode::SMin32, {a, b});
}

U32 IREmitter::UMin(const U32& a, const U32& b) {
    return Emit<U32>(Opcode::UMin32, {a, b});
}

// The flag decides how the same bits are ordered: of 0xFFFFFFFF and 1, the signed minimum is
// 0xFFFFFFFF and the unsigned one is 1.
U32 IREmitter::IMin(const U32& a, const U32& b, bool is_signed) {
    return is_signed ? SMin(a, b) : UMin(a, b);
}

U32 IREmitter::SMax(const U32& a, const U32& b) {
    return Emit<U32>(Opcode::SMax32, {a, b});
}

U32 IREmitter::UMax(const U32& a, const U32& b) {
    return Emit<U32>(Opcode::UMax32, {a, b});
}

U32 IREmitter::IMax(const U32& a, const U32& b, bool is_signed) {
    return is_signed ? SMax(a, b) : UMax(a, b);
}

// One instruction for three operands, where nesting SMin would take two.
U32 IREmitter::SMinTri(const U32& a, const U32& b, const U32& c) {
    return Emit<U32>(Opcode::SMinTri32, {a, b, c});
}

U32 IREmitter::UMinTri(const U32& a, const U32& b, const U32& c) {
    return Emit<U32>(Opcode::UMinTri32, {a, b, c});
}

U32 IREmitter::IMinTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    return is_signed ? SMinTri(a, b, c) : UMinTri(a, b, c);
}

U32 IREmitter::SMaxTri(const U32& a, const U32& b, const U32& c) {
    return Emit<U32>(Opcode::SMaxTri32, {a, b, c});
}

U32 IREmitter::UMaxTri(const U32& a, const U32& b, const U32& c) {
    return Emit<U32>(Opcode::UMaxTri32, {a, b, c});
}

U32 IREmitter::IMaxTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    return is_signed ? SMaxTri(a, b, c) : UMaxTri(a, b, c);
}

U32 IREmitter::SMedTri(const U32& a, const U32& b, const U32& c) {
    return Emit<U32>(Opcode::SMedTri32, {a, b, c});
}

U32 IREmitter::UMedTri(const U32& a, const U32& b, const U32& c) {
    return Emit<U32>(Opcode::UMedTri32, {a, b, c});
}

// The signedness can change which value is the middle one: for 0xFFFFFFFF, 0 and 1 it is 0 when
// signed and 1 when unsigned.
U32 IREmitter::IMedTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    return is_signed ? SMedTri(a, b, c) : UMedTri(a, b, c);
}

// The lower bound must not exceed the upper one; the builder does not compare them.
U32 IREmitter::SClamp(const U32& value, const U32& min, const U32& max) {
    return Emit<U32>(Opcode::SClamp32, {value, min, max});
}

U32 IREmitter::UClamp(const U32& value, const U32& min, const U32& max) {
    return Emit<U32>(Opcode::UClamp32, {value, min, max});
}

// Integer comparisons

U1 IREmitter::ILessThan(const U32U64& lhs, const U32U64& rhs, bool is_signed) {
    CHECK_SAME_TYPES(lhs, rhs);
    // For lhs 0xFFFFFFFF and rhs 1 the signed opcode gives true and the unsigned one false, so the
    // flag has to match how the guest instruction reads its operands.
    const Opcode op = is_signed
                          ? PickInt(lhs.Type(), Opcode::SLessThan32, Opcode::SLessThan64)
                          : PickInt(lhs.Type(), Opcode::ULessThan32, Opcode::ULessThan64);
    return Emit<U1>(op, {lhs, rhs});
}

// Equality has no signedness flag, because equal bits mean equal numbers under either reading. The
// same holds for INotEqual.
U1 IREmitter::IEqual(const U32U64& lhs, const U32U64& rhs) {
    CHECK_SAME_TYPES(lhs, rhs);
    return Emit<U1>(PickInt(lhs.Type(), Opcode::IEqual32, Opcode::IEqual64), {lhs, rhs});
}

U1 IREmitter::ILessThanEqual(const U32U64& lhs, const U32U64& rhs, bool is_signed) {
    CHECK_SAME_TYPES(lhs, rhs);
    const Opcode op =
        is_signed ? PickInt(lhs.Type(), Opcode::SLessThanEqual32, Opcode::SLessThanEqual64)
                  : PickInt(lhs.Type(), Opcode::ULessThanEqual32, Opcode::ULessThanEqual64);
    return Emit<U1>(op, {lhs, rhs});
}

// Has opcodes of its own and does not swap the operands of ILessThan, so the operand order in the
// IR stays that of the call.
U1 IREmitter::IGreaterThan(const U32U64& lhs, const U32U64& rhs, bool is_signed) {
    CHECK_SAME_TYPES(lhs, rhs);
    const Opcode op =
        is_signed ? PickInt(lhs.Type(), Opcode::SGreaterThan32, Opcode::SGreaterThan64)
                  : PickInt(lhs.Type(), Opcode::UGreaterThan32, Opcode::UGreaterThan64);
    return Emit<U1>(op, {lhs, rhs});
}

U1 IREmitter::INotEqual(const U32U64& lhs, const U32U64& rhs) {
    CHECK_SAME_TYPES(lhs, rhs);
    return Emit<U1>(PickInt(lhs.Type(), Opcode::INotEqual32, Opcode::INotEqual64), {lhs, rhs});
}

U1 IREmitter::IGreaterThanEqual(const U32U64& lhs, const U32U64& rhs, bool is_signed) {
    CHECK_SAME_TYPES(lhs, rhs);
    const Opcode op = is_signed ? PickInt(lhs.Type(), Opcode::SGreaterThanEqual32,
                                          Opcode::SGreaterThanEqual64)
                                : PickInt(lhs.Type(), Opcode::UGreaterThanEqual32,
                                          Opcode::UGreaterThanEqual64);
    return Emit<U1>(op, {lhs, rhs});
}

// Boolean logic

U1 IREmitter::LogicalOr(const U1& a, const U1& b) {
    // Both operands are values that have been built already, so there is no short circuit as with
    // the || of C++. The same goes for LogicalAnd.
    return Emit<U1>(Opcode::LogicalOr, {a, b});
}

U1 IREmitter::LogicalAnd(const U1& a, const U1& b) {
    return Emit<U1>(Opcode::LogicalAnd, {a, b});
}

U1 IREmitter::LogicalXor(const U1& a, const U1& b) {
    return Emit<U1>(Opcode::LogicalXor, {a, b});
}

// For U1 values. BitwiseNot is the counterpart for U32 and U64 and flips each bit, so it is no
// substitute on a 0 or 1 held in a U32: ~1 is 0xFFFFFFFE and not 0.
U1 IREmitter::LogicalNot(const U1& value) {
    return Emit<U1>(Opcode::LogicalNot, {value});
}

} // namespace Shader::IR

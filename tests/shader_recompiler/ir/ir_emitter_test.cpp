// The emitter, one table per builder family: the builder call, the opcodes
// it creates in order, the operands and flags of the last one. Then every
// reject with its message.
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir_fixture.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "support/assertion.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::IR {
namespace {

using NumberFormat = AmdGpu::NumberFormat;

// A callable borrowed for one call: every table below lives only for the
// statement that runs it, and std::function's machinery for each of some
// four hundred lambdas doubled this file's compile time.
template <typename Signature>
class FunctionRef;

// The primary template is declared without a body, so only a signature of the form R(Args...),
// which matches this specialization, gives a usable type. An object is just two pointers: the
// address of the callable and a function that still knows its real type. Copying one copies both
// pointers, and the copy refers to the same callable.
template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
public:
    // The constructor is implicit so that a lambda can stand directly as a member of a braced
    // EmitCase. The const reference also binds to a temporary lambda, and that temporary dies at
    // the end of the full expression around it. An object kept past that statement would hold a
    // dangling address.
    template <typename F>
    FunctionRef(const F& f) // NOLINT(google-explicit-constructor)
        : object{&f}, invoke{[](const void* o, Args... args) -> R {
              // This lambda captures nothing, which is what lets it convert to the plain function
              // pointer in invoke. It casts the erased address back to the F the constructor was
              // instantiated with. The cast goes to const F, so the callable needs a const call
              // operator and a mutable lambda would not compile.
              return (*static_cast<const F*>(o))(args...);
          }} {}

    // The arguments travel as Args spells them. EmitCase uses IREmitter&, so the callable works on
    // the caller's own emitter and its instructions land in the caller's block.
    R operator()(Args... args) const {
        return invoke(object, args...);
    }

private:
    // Borrowed, not owned: nothing here copies or frees the callable. The type is erased to void
    // so that lambdas of different types fit one member type.
    const void* object;
    // Set in the same constructor as object, and valid only for that object, because it casts the
    // address to one fixed type.
    R (*invoke)(const void*, Args...);
};

// One table row, filled by position, so the member order must stay in step with the braces in the
// tables. Empty ops states that the builder creates no instruction. Empty last_args means "no
// operands" after a single opcode, but "do not look" after several. A row that leaves out flags
// still claims something: for a single opcode, the flags must be zero.
struct EmitCase {
    std::string name;
    // Called once by Check with an emitter on an empty block. Results that matter beyond the
    // instruction list, such as a returned immediate, have to be tested inside the callable, since
    // nothing is handed back.
    FunctionRef<void(IREmitter&)> build;
    std::vector<Opcode> ops;       // created, in block order
    // Compared by position with the last instruction. For example, {A32, B32} demands exactly two
    // operands, 10 then 20.
    std::vector<Value> last_args;  // operands of the last one
    // Compared as a raw 32-bit word. Rows for buffers and images put the whole packed info value
    // here, while the shared memory rows put 1 when the gds argument is true.
    u32 flags = 0;                 // flags of the last one
};

// Builders that pick the 32- or 64-bit opcode by operand type: the same
// call with F32/F64 (or U32/U64) operands.
struct WidthCase {
    // The case name without a width. RunWidths appends " 32" or " 64", so a failure trace shows
    // which half of the row broke.
    std::string name;
    // A plain function pointer, so only lambdas without captures fit. In return a row borrows
    // nothing, and a table of them can be a named vector that outlives the statement building it,
    // which a table of EmitCase rows with lambdas written in place cannot.
    void (*build)(IREmitter&, bool wide);
    Opcode op32;
    Opcode op64;
    // At most 3, because FloatOperand and IntOperand hold three values per width and are indexed
    // without a range check.
    std::size_t operands; // a, b, c of the chosen width, in order
};

// Value equality, extended to the kinds that are not map keys.
bool SameOperand(const Value& a, const Value& b) {
    // The typed getters below are reached only when both sides are immediates of one same type. An
    // instruction result compared with an immediate, or two immediates of different types, goes
    // straight to the general comparison at the end.
    if (a.IsImmediate() && b.IsImmediate() && a.Type() == b.Type()) {
        switch (a.Type()) {
        // Rows such as GetVirtualReg and SetPatch carry these two kinds as their first operand, so
        // without the special cases those rows would rely on the general operator for kinds it is
        // not meant to cover.
        case Type::VirtualReg:
            return a.GetVirtualReg() == b.GetVirtualReg();
        case Type::Patch:
            return a.GetPatch() == b.GetPatch();
        default:
            // Other immediate types leave the switch and use the general comparison.
            break;
        }
    }
    // Handles ordinary immediates as well as instruction results; for the latter the tests compare
    // against a Value made from the instruction's address.
    return a == b;
}

// Shared machinery of the tests: Make supplies operands that are instruction results, Run and
// Check compare one builder call with one table row, and RunWidths expands a row into a 32-bit and
// a 64-bit check. The death tests use the same fixture under a second name.
class EmitterTest : public IrFixture {
protected:
    void SetUp() override {
        // GoogleTest builds a new fixture object for each test and calls SetUp before its body, so
        // each test gets its own setup block and Make can rely on the pointer.
        setup = NewBlock();
    }

    // An instruction result of `type`, made in a separate block.
    Value Make(Type type) {
        // The emitter works on the setup block, so the instructions made here do not show up in
        // the opcode list of the block under test. Each call builds anew, which is how a test
        // obtains two operands of one type, such as u2 and u2b, to tell first from second.
        IREmitter ir{*setup};
        switch (type) {
        case Type::F16:
            // The F16 comes from casting the bits of a U16 immediate. That cast creates an
            // instruction, as its own row in ControlRegistersAndLanes states, so the value
            // returned is a result and not an immediate.
            return ir.BitCast<F16, U16>(ir.Imm16(1));
        case Type::U32x2:
            // Composites are built from small ascending immediates. The emitter tests look at
            // which instruction is referenced, not at these numbers.
            return ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u));
        case Type::U32x3:
            return ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u), ir.Imm32(3u));
        case Type::U32x4:
            return ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u), ir.Imm32(3u), ir.Imm32(4u));
        case Type::F32x2:
            return ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(2.0f));
        case Type::F32x3:
            return ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(2.0f), ir.Imm32(3.0f));
        case Type::F32x4:
            return ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(2.0f), ir.Imm32(3.0f),
                                         ir.Imm32(4.0f));
        default:
            // ADD_FAILURE marks the test as failed but does not leave it. The caller goes on with
            // an empty Value, so a type that is missing here shows up as this message, possibly
            // followed by others.
            ADD_FAILURE() << "no maker for " << NameOf(type);
            return {};
        }
    }

    // The list has to be written inside the call. Its rows hold FunctionRefs to temporary lambdas,
    // and those temporaries last until the end of the statement with the call, which covers the
    // whole loop.
    void Run(std::initializer_list<EmitCase> cases) {
        // A failed ASSERT in Check returns from Check alone, so one broken row does not hide the
        // rows after it.
        for (const EmitCase& c : cases) {
            Check(c);
        }
    }

    // Runs the builder on an empty block, then compares in growing detail: the opcodes in block
    // order, the operand count of the last instruction, each operand, and the flags. The function
    // returns void because the ASSERT macros leave it with a bare return.
    void Check(const EmitCase& c) {
        // Adds the row's name to each failure reported until this function returns. Without it all
        // rows would report the same source lines.
        SCOPED_TRACE(c.name);
        // A block per row, so that the list collected below holds what this one builder created
        // and nothing from an earlier row.
        Block* block = NewBlock();
        IREmitter ir{*block};
        c.build(ir);
        std::vector<Opcode> ops;
        // Collects the opcodes in block order. For an appending emitter that is also the order of
        // creation, so a builder that evaluates its parts in another order fails here.
        for (const Inst& inst : *block) {
            ops.push_back(inst.GetOpcode());
        }
        // Fatal for this row, because the operand checks below make sense only if the last
        // instruction is the expected one.
        ASSERT_EQ(ops, c.ops);
        // The builder was expected to create nothing and did so. There is no last instruction, and
        // calling back() on the empty list would be undefined.
        if (ops.empty()) {
            return;
        }
        // For a builder with several steps this is the one that produces the final result or
        // effect; the earlier steps are covered only by their opcodes.
        const Inst& last = block->Instructions().back();
        // This also skips the flags check. A row such as DataAppend therefore pins just its opcode
        // sequence, and its operands and flags are looked at in separate code after the table.
        if (c.last_args.empty() && c.ops.size() > 1) {
            return; // wiring of multi-instruction builders is checked apart
        }
        // The count is fatal so that the loop cannot index past the operands of the instruction.
        // It also makes an empty last_args on a single opcode mean exactly zero operands.
        ASSERT_EQ(last.NumArgs(), c.last_args.size());
        for (std::size_t i = 0; i < c.last_args.size(); ++i) {
            // Non-fatal, so that one run lists each wrong position; a swapped pair shows up as two
            // failures, operand 0 and operand 1.
            EXPECT_TRUE(SameOperand(last.Arg(i), c.last_args[i])) << "operand " << i;
        }
        // Reads the flags as a bare u32 whatever structure the builder stored, so packed info is
        // compared bit by bit.
        EXPECT_EQ(last.Flags<u32>(), c.flags);
    }

    // Every width case at both widths, `operand` giving the values passed.
    template <typename Operand>
    void RunWidths(const std::vector<WidthCase>& cases, Operand operand) {
        // Turns each row into two calls of Check. With FloatOperand, the FPAdd row becomes "FPAdd
        // 32", expecting FPAdd32 on 1.5f and 2.5f, and "FPAdd 64", expecting FPAdd64 on the
        // doubles 1.5 and 2.5.
        for (const WidthCase& c : cases) {
            for (const bool wide : {false, true}) {
                std::vector<Value> args;
                // The expected operands come from the same function that the row's build lambda
                // calls, with the same width and index. Operand n of the builder call must
                // therefore end up as operand n of the instruction.
                for (std::size_t i = 0; i < c.operands; ++i) {
                    args.push_back(operand(wide, static_cast<int>(i)));
                }
                // The temporary row, its capturing lambda and the FunctionRef to it all live until
                // Check returns. Capturing c by reference is fine for the same reason. Flags are
                // left out, so each width case also demands zero flags.
                Check({c.name + (wide ? " 64" : " 32"),
                       [&c, wide](IREmitter& ir) { c.build(ir, wide); },
                       {wide ? c.op64 : c.op32},
                       args});
            }
        }
    }

    // Belongs to the operands made by Make. It is null until SetUp has run.
    Block* setup = nullptr;
};

using EmitterDeathTest = EmitterTest;

// Operands a, b and c have different values at each width, so exchanged or repeated operands
// cannot pass unnoticed. Being at namespace scope, they can be used by lambdas without a capture.
const U32 A32{Value{10u}};
const U32 B32{Value{20u}};
const U32 C32{Value{30u}};
const U64 A64{Value{u64{10}}};
const U64 B64{Value{u64{20}}};
const U64 C64{Value{u64{30}}};
// Halves are exact in binary floating point, at 32 and at 64 bits alike, so comparing them for
// equality involves no rounding.
const F32 AF{Value{1.5f}};
const F32 BF{Value{2.5f}};
const F32 CF{Value{3.5f}};
const F64 AD{Value{1.5}};
const F64 BD{Value{2.5}};
const F64 CD{Value{3.5}};
// Two different truth values, so that rows with two U1 operands, such as LogicalAnd with {T, F},
// also prove the operand order.
const U1 T{Value{true}};
const U1 F{Value{false}};

// Operand n (a, b, c) of the 32- or 64-bit width.
F32F64 FloatOperand(bool wide, int n) {
    // The result type can hold either width, so the builder under test has to look at the value's
    // type at run time to choose its opcode. Index 0 is a, 1 is b, 2 is c; a larger n would read
    // past the arrays.
    const F32F64 narrow[] = {AF, BF, CF};
    const F32F64 wide_values[] = {AD, BD, CD};
    return wide ? wide_values[n] : narrow[n];
}

// The integer counterpart of FloatOperand, with the same index rule: IntOperand(true, 1) is the
// 64-bit 20, IntOperand(false, 1) the 32-bit 20.
U32U64 IntOperand(bool wide, int n) {
    const U32U64 narrow[] = {A32, B32, C32};
    const U32U64 wide_values[] = {A64, B64, C64};
    return wide ? wide_values[n] : narrow[n];
}


// Immediates are carried inside the Value itself. The builders that make them must leave the block
// alone, or each constant would add an instruction and upset the opcode lists of the other tests.
TEST_F(EmitterTest, ImmediatesCreateNothing) {
    Block* block = NewBlock();
    IREmitter ir{*block};
    EXPECT_EQ(ir.Imm1(true), Value{true});
    EXPECT_EQ(ir.Imm8(7), Value{u8{7}});
    EXPECT_EQ(ir.Imm16(9), Value{u16{9}});
    // A signed argument is kept as its two's complement bits in an unsigned immediate, so -1
    // becomes 0xffffffff.
    EXPECT_EQ(ir.Imm32(-1), Value{0xffffffffu});
    EXPECT_EQ(ir.Imm32(5u), Value{5u});
    // The overload follows the C++ type of the argument: int and unsigned give a U32, float gives
    // an F32. Imm64 does the same with s64, u64 and double.
    EXPECT_EQ(ir.Imm32(0.5f), Value{0.5f});
    // The same rule at 64 bits: -2 becomes 0xfffffffffffffffe, with the sign carried through the
    // upper half.
    EXPECT_EQ(ir.Imm64(s64{-2}), Value{u64{0xfffffffffffffffe}});
    EXPECT_EQ(ir.Imm64(u64{3}), Value{u64{3}});
    EXPECT_EQ(ir.Imm64(0.25), Value{0.25});
    // Checked after all the calls above, so any one of them adding an instruction is caught.
    EXPECT_TRUE(block->Instructions().empty());
}

// Covers register access, bit casts, barriers, condition and mask registers, and lane operations.
// The rows use the highest register numbers that are accepted, scalar 103 and vector 255; the
// Rejects test uses 104 and 256, so the two tests together fix both limits.
TEST_F(EmitterTest, ControlRegistersAndLanes) {
    const Value f16 = Make(Type::F16);
    // Register operands are written as plain numbers and cast, which allows the limits to be named
    // directly. The lambdas in the table take these helpers by reference.
    const auto s = [](u32 n) { return static_cast<ScalarReg>(n); };
    const auto v = [](u32 n) { return static_cast<VectorReg>(n); };
    // Registers are read and written as U32. The F32 read is therefore a read followed by a cast,
    // and the F32 write a cast followed by a write; those rows pin just the opcode order. A bit
    // cast from U1 to U32 has no opcode of its own here and becomes a select between 1 and 0.
    // Writes take the register as the first operand and the value as the second, and goto
    // variables are identified by a U32 immediate.
    Run({
        {"BitCast U32<-F32", [](IREmitter& ir) { (void)ir.BitCast<U32, F32>(AF); },
         {Opcode::BitCastU32F32}, {AF}},
        {"BitCast F32<-U32", [](IREmitter& ir) { (void)ir.BitCast<F32, U32>(A32); },
         {Opcode::BitCastF32U32}, {A32}},
        {"BitCast U16<-F16", [&](IREmitter& ir) { (void)ir.BitCast<U16, F16>(F16{f16}); },
         {Opcode::BitCastU16F16}, {f16}},
        {"BitCast F16<-U16", [](IREmitter& ir) { (void)ir.BitCast<F16, U16>(ir.Imm16(3)); },
         {Opcode::BitCastF16U16}, {Value{u16{3}}}},
        {"BitCast U32<-U1", [](IREmitter& ir) { (void)ir.BitCast<U32, U1>(T); },
         {Opcode::SelectU32}, {T, Value{1u}, Value{0u}}},
        {"ConditionRef", [](IREmitter& ir) { (void)ir.ConditionRef(T); }, {Opcode::ConditionRef},
         {T}},
        {"Prologue", [](IREmitter& ir) { ir.Prologue(); }, {Opcode::Prologue}, {}},
        {"Epilogue", [](IREmitter& ir) { ir.Epilogue(); }, {Opcode::Epilogue}, {}},
        {"Discard", [](IREmitter& ir) { ir.Discard(); }, {Opcode::Discard}, {}},
        {"Discard(cond)", [](IREmitter& ir) { ir.Discard(F); }, {Opcode::DiscardCond}, {F}},
        {"Barrier", [](IREmitter& ir) { ir.Barrier(); }, {Opcode::Barrier}, {}},
        {"WorkgroupMemoryBarrier", [](IREmitter& ir) { ir.WorkgroupMemoryBarrier(); },
         {Opcode::WorkgroupMemoryBarrier}, {}},
        {"DeviceMemoryBarrier", [](IREmitter& ir) { ir.DeviceMemoryBarrier(); },
         {Opcode::DeviceMemoryBarrier}, {}},
        {"EmitVertex", [](IREmitter& ir) { ir.EmitVertex(); }, {Opcode::EmitVertex}, {}},
        {"EmitPrimitive", [](IREmitter& ir) { ir.EmitPrimitive(); }, {Opcode::EmitPrimitive}, {}},
        {"Memtime", [](IREmitter& ir) { (void)ir.Memtime(); }, {Opcode::Memtime}, {}},
        {"GetScalarReg U32", [&](IREmitter& ir) { (void)ir.GetScalarReg(s(103)); },
         {Opcode::GetScalarRegister}, {Value{s(103)}}},
        {"GetScalarReg F32", [&](IREmitter& ir) { (void)ir.GetScalarReg<F32>(s(4)); },
         {Opcode::GetScalarRegister, Opcode::BitCastF32U32}, {}},
        {"GetVectorReg U32", [&](IREmitter& ir) { (void)ir.GetVectorReg(v(255)); },
         {Opcode::GetVectorRegister}, {Value{v(255)}}},
        {"GetVectorReg F32", [&](IREmitter& ir) { (void)ir.GetVectorReg<F32>(v(1)); },
         {Opcode::GetVectorRegister, Opcode::BitCastF32U32}, {}},
        {"SetScalarReg U32", [&](IREmitter& ir) { ir.SetScalarReg(s(103), A32); },
         {Opcode::SetScalarRegister}, {Value{s(103)}, A32}},
        {"SetScalarReg F32", [&](IREmitter& ir) { ir.SetScalarReg(s(2), AF); },
         {Opcode::BitCastU32F32, Opcode::SetScalarRegister}, {}},
        {"SetVectorReg U32", [&](IREmitter& ir) { ir.SetVectorReg(v(255), A32); },
         {Opcode::SetVectorRegister}, {Value{v(255)}, A32}},
        {"SetVectorReg F32", [&](IREmitter& ir) { ir.SetVectorReg(v(2), AF); },
         {Opcode::BitCastU32F32, Opcode::SetVectorRegister}, {}},
        {"GetUserData", [&](IREmitter& ir) { (void)ir.GetUserData(s(103)); },
         {Opcode::GetUserData}, {Value{s(103)}}},
        {"GetVirtualReg", [](IREmitter& ir) { (void)ir.GetVirtualReg(VirtualReg{1, Type::U64}); },
         {Opcode::GetVirtualRegister}, {Value{VirtualReg{1, Type::U64}}}},
        {"SetVirtualReg",
         [](IREmitter& ir) { ir.SetVirtualReg(VirtualReg{1, Type::U64}, B64); },
         {Opcode::SetVirtualRegister}, {Value{VirtualReg{1, Type::U64}}, B64}},
        {"GetGotoVariable", [](IREmitter& ir) { (void)ir.GetGotoVariable(6); },
         {Opcode::GetGotoVariable}, {Value{6u}}},
        {"SetGotoVariable", [](IREmitter& ir) { ir.SetGotoVariable(6, F); },
         {Opcode::SetGotoVariable}, {Value{6u}, F}},
        {"GetScc", [](IREmitter& ir) { (void)ir.GetScc(); }, {Opcode::GetScc}, {}},
        {"GetExec", [](IREmitter& ir) { (void)ir.GetExec(); }, {Opcode::GetExec}, {}},
        {"GetVccLo", [](IREmitter& ir) { (void)ir.GetVccLo(); }, {Opcode::GetVccLo}, {}},
        {"GetVccHi", [](IREmitter& ir) { (void)ir.GetVccHi(); }, {Opcode::GetVccHi}, {}},
        {"GetM0", [](IREmitter& ir) { (void)ir.GetM0(); }, {Opcode::GetM0}, {}},
        {"SetScc", [](IREmitter& ir) { ir.SetScc(T); }, {Opcode::SetScc}, {T}},
        {"SetExec", [](IREmitter& ir) { ir.SetExec(T); }, {Opcode::SetExec}, {T}},
        {"SetVccLo", [](IREmitter& ir) { ir.SetVccLo(A32); }, {Opcode::SetVccLo}, {A32}},
        {"SetVccHi", [](IREmitter& ir) { ir.SetVccHi(A32); }, {Opcode::SetVccHi}, {A32}},
        {"SetM0", [](IREmitter& ir) { ir.SetM0(A32); }, {Opcode::SetM0}, {A32}},
        {"GetPcLo", [](IREmitter& ir) { (void)ir.GetPcLo(A32); }, {Opcode::GetPcLo}, {A32}},
        {"LaneId", [](IREmitter& ir) { (void)ir.LaneId(); }, {Opcode::LaneId}, {}},
        {"WarpId", [](IREmitter& ir) { (void)ir.WarpId(); }, {Opcode::WarpId}, {}},
        {"QuadBroadcast", [](IREmitter& ir) { (void)ir.QuadBroadcast(A32, B32); },
         {Opcode::QuadBroadcast}, {A32, B32}},
        {"Shuffle", [](IREmitter& ir) { (void)ir.Shuffle(A32, B32); }, {Opcode::Shuffle},
         {A32, B32}},
        {"ShuffleXor", [](IREmitter& ir) { (void)ir.ShuffleXor(A32, B32); },
         {Opcode::ShuffleXor}, {A32, B32}},
        // Without an EXEC bit every lane counts.
        {"ReadFirstLane", [](IREmitter& ir) { (void)ir.ReadFirstLane(A32); },
         {Opcode::ReadFirstLane}, {A32, Value{true}}},
        {"ReadLane", [](IREmitter& ir) { (void)ir.ReadLane(A32, B32); }, {Opcode::ReadLane},
         {A32, B32}},
        {"WriteLane", [](IREmitter& ir) { (void)ir.WriteLane(A32, B32, C32); },
         {Opcode::WriteLane}, {A32, B32, C32}},
        {"Ballot", [](IREmitter& ir) { (void)ir.Ballot(T); }, {Opcode::Ballot}, {T}},
        {"BallotFindLsb", [](IREmitter& ir) { (void)ir.BallotFindLsb(A64); },
         {Opcode::BallotFindLsb}, {A64}},
        {"InverseBallot", [](IREmitter& ir) { (void)ir.InverseBallot(A64); },
         {Opcode::InverseBallot}, {A64}},
        {"GroupAny", [](IREmitter& ir) { (void)ir.GroupAny(T); }, {Opcode::GroupAny}, {T}},
    });
}

// Attribute and patch identifiers are passed on as immediates, not as numbers, so a row checks
// that the enumerator itself reaches the instruction.
TEST_F(EmitterTest, AttributesAndTessellation) {
    // Where a call leaves out the component, the instruction still carries one: GetAttributeU1
    // without it ends in the operand 0. GetAttribute passes on two trailing indices, here 2 and 5,
    // while GetAttributeU32 passes on one. SetAttribute keeps its call order: attribute, value,
    // component. SetTcsGenericAttribute takes the value first and the two U32 indices after it,
    // unlike the matching reads, which take three U32 operands.
    Run({
        {"GetAttribute", [](IREmitter& ir) { (void)ir.GetAttribute(Attribute::Param1, 2, 5); },
         {Opcode::GetAttribute}, {Value{Attribute::Param1}, Value{2u}, Value{5u}}},
        {"GetAttributeU32",
         [](IREmitter& ir) { (void)ir.GetAttributeU32(Attribute::InstanceId, 1); },
         {Opcode::GetAttributeU32}, {Value{Attribute::InstanceId}, Value{1u}}},
        {"GetAttributeU1", [](IREmitter& ir) { (void)ir.GetAttributeU1(Attribute::IsFrontFace); },
         {Opcode::GetAttributeU1}, {Value{Attribute::IsFrontFace}, Value{0u}}},
        {"SetAttribute", [](IREmitter& ir) { ir.SetAttribute(Attribute::Position0, AF, 3); },
         {Opcode::SetAttribute}, {Value{Attribute::Position0}, AF, Value{3u}}},
        {"GetPatch", [](IREmitter& ir) { (void)ir.GetPatch(Patch::TessellationLodTop); },
         {Opcode::GetPatch}, {Value{Patch::TessellationLodTop}}},
        {"SetPatch", [](IREmitter& ir) { ir.SetPatch(Patch::Component0, BF); },
         {Opcode::SetPatch}, {Value{Patch::Component0}, BF}},
        {"GetTessGenericAttribute",
         [](IREmitter& ir) { (void)ir.GetTessGenericAttribute(A32, B32, C32); },
         {Opcode::GetTessGenericAttribute}, {A32, B32, C32}},
        {"ReadTcsGenericOuputAttribute",
         [](IREmitter& ir) { (void)ir.ReadTcsGenericOuputAttribute(A32, B32, C32); },
         {Opcode::ReadTcsGenericOuputAttribute}, {A32, B32, C32}},
        {"SetTcsGenericAttribute", [](IREmitter& ir) { ir.SetTcsGenericAttribute(AF, A32, B32); },
         {Opcode::SetTcsGenericAttribute}, {AF, A32, B32}},
    });
}

// The table pins the instruction sequences; the two sections after it check how operands are
// connected, which Check leaves out for builders with several instructions.
TEST_F(EmitterTest, ConditionsAndDebugPrint) {
    // False and True come back as immediates, so their rows test the returned value inside the
    // lambda; Check stops early when no opcodes are expected. Each "zero" condition is its
    // "non-zero" partner plus a final LogicalNot. The Vcc conditions join two 32-bit halves into
    // 64 bits and let InverseBallot turn that mask into a single U1. Scc and Exec are read as U1
    // already and need neither step.
    Run({
        {"False",
         [](IREmitter& ir) { EXPECT_EQ(ir.Condition(Condition::False), Value{false}); },
         {},
         {}},
        {"True",
         [](IREmitter& ir) { EXPECT_EQ(ir.Condition(Condition::True), Value{true}); },
         {},
         {}},
        {"Scc0",
         [](IREmitter& ir) { (void)ir.Condition(Condition::Scc0); },
         {Opcode::GetScc, Opcode::LogicalNot},
         {}},
        {"Scc1", [](IREmitter& ir) { (void)ir.Condition(Condition::Scc1); }, {Opcode::GetScc}, {}},
        {"Vccz",
         [](IREmitter& ir) { (void)ir.Condition(Condition::Vccz); },
         {Opcode::GetVccHi, Opcode::GetVccLo, Opcode::CompositeConstructU32x2, Opcode::PackUint2x32,
          Opcode::InverseBallot, Opcode::LogicalNot},
         {}},
        {"Vccnz",
         [](IREmitter& ir) { (void)ir.Condition(Condition::Vccnz); },
         {Opcode::GetVccHi, Opcode::GetVccLo, Opcode::CompositeConstructU32x2, Opcode::PackUint2x32,
          Opcode::InverseBallot},
         {}},
        {"Execz",
         [](IREmitter& ir) { (void)ir.Condition(Condition::Execz); },
         {Opcode::GetExec, Opcode::LogicalNot},
         {}},
        {"Execnz",
         [](IREmitter& ir) { (void)ir.Condition(Condition::Execnz); },
         {Opcode::GetExec},
         {}},
        {"DebugPrint four args",
         [](IREmitter& ir) {
             // With four arguments no slot is left to fill, so a single instruction appears. Its
             // first operand is the format string, followed by the arguments, and its flags hold
             // the argument count, 4.
             ir.DebugPrint("v {} {} {} {}", {A32, B32, C32, AF});
         },
         {Opcode::DebugPrint},
         {Value{"v {} {} {} {}"}, A32, B32, C32, AF},
         4},
    });

    // Vcc: the low half goes first into the vector.
    Block* block = NewBlock();
    // Only opcodes were compared for Vccnz in the table. This repeats the call to see which result
    // feeds which operand.
    IREmitter ir{*block};
    (void)ir.Condition(Condition::Vccnz);
    // The high half is read first, then the low half, then the vector is built, as the table lists
    // them. These are positions 0, 1 and 2 in the block.
    const Inst& hi = *block->begin();
    const Inst& lo = *std::next(block->begin());
    const Inst& vector = *std::next(block->begin(), 2);
    // The order of creation and the order in the vector are opposite: the second instruction is
    // element 0. Swapping these two operands would exchange the halves of the mask, so that lanes
    // 0 to 31 would be tested against the bits of lanes 32 to 63.
    EXPECT_EQ(vector.Arg(0), Value{const_cast<Inst*>(&lo)});
    EXPECT_EQ(vector.Arg(1), Value{const_cast<Inst*>(&hi)});

    // Missing format arguments are filled with fresh Void instructions.
    Block* print = NewBlock();
    // The instruction has a fixed number of operands, so the slots that have no argument need a
    // value as well.
    IREmitter printer{*print};
    // Two of four possible arguments are given. The two fillers must exist before the print that
    // refers to them, which makes three instructions, with the print last.
    printer.DebugPrint("x {} {}", {A32, BF});
    std::vector<Inst*> insts;
    for (Inst& inst : *print) {
        // Keeps addresses, since the operands below are compared with particular instructions and
        // not just with opcodes.
        insts.push_back(&inst);
    }
    // Fatal, because the lines below index up to insts[2].
    ASSERT_EQ(insts.size(), 3u);
    EXPECT_EQ(insts[0]->GetOpcode(), Opcode::Void);
    EXPECT_EQ(insts[1]->GetOpcode(), Opcode::Void);
    // The flags count the arguments given, 2, not the slots filled. That is how a reader of the
    // instruction can tell real arguments from fillers.
    EXPECT_EQ(insts[2]->Flags<u32>(), 2u);
    EXPECT_EQ(insts[2]->Arg(1), A32);
    EXPECT_EQ(insts[2]->Arg(2), BF);
    // Operand 0 is the format string, so arguments sit in 1 to 4. The two given take 1 and 2, and
    // the fillers follow in the order they were created. Each empty slot gets its own Void
    // instruction instead of sharing one.
    EXPECT_EQ(insts[2]->Arg(3), Value{insts[0]});
    EXPECT_EQ(insts[2]->Arg(4), Value{insts[1]});
}

// Shows that an emitter placed at an instruction inserts in front of it, and that repeated calls
// keep their order.
TEST_F(EmitterTest, InsertionPointStaysPut) {
    Block* block = NewBlock();
    IREmitter appender{*block};
    appender.Barrier();
    // The Barrier is the only instruction so far, so begin() is the point of insertion for the
    // second emitter.
    Inst& x = *block->begin();
    // An emitter made from an instruction, not from a block: new instructions go before x, while
    // the block constructor used elsewhere appends at the end.
    IREmitter before_x{x};
    (void)before_x.GetScc();
    (void)before_x.GetExec();
    std::vector<Opcode> ops;
    for (const Inst& inst : *block) {
        ops.push_back(inst.GetOpcode());
    }
    // The point stays at the Barrier, so the second insertion lands between the first and the
    // Barrier. If it moved back to the newest instruction, the order would be GetExec, GetScc,
    // Barrier.
    EXPECT_EQ(ops, (std::vector<Opcode>{Opcode::GetScc, Opcode::GetExec, Opcode::Barrier}));
}

// Covers constant reads, shared memory, its atomics and the append and consume counters. The
// common thread is which part of the call ends up as an operand, which in the opcode and which in
// the flags.
TEST_F(EmitterTest, ConstantsSharedMemoryAndDataShare) {
    // The buffer handle is a four-part U32 vector and the base of ReadConst a two-part one. Both
    // are instruction results, so the rows prove that the reference itself is passed on.
    const Value handle = Make(Type::U32x4);
    const Value base = Make(Type::U32x2);
    BufferInstInfo info{};
    // Set through the raw word, so the row can expect the same number in the flags whatever the
    // named fields inside it are.
    info.raw = 0x00ff00f1;
    // WriteShared takes the value before the address, but the instruction holds the address first:
    // WriteShared(32, B32, A32, true) gives {A32, B32}. The bit size selects the opcode. For
    // loads, the rows with the signed argument set still give the U32 and U64 opcodes. For IMin
    // and IMax, signedness selects the S or U form and the value's type the width. The last
    // argument, gds, adds no operand; it turns the flags from 0 to 1. DataAppend and DataConsume
    // first read Exec, so they have two instructions.
    Run({
        {"ReadConst",
         [&](IREmitter& ir) { (void)ir.ReadConst(base, A32); },
         {Opcode::ReadConst},
         {base, A32}},
        {"ReadConstBuffer",
         [&](IREmitter& ir) { (void)ir.ReadConstBuffer(handle, A32, info); },
         {Opcode::ReadConstBuffer},
         {handle, A32},
         0x00ff00f1},
        {"LoadShared 16",
         [](IREmitter& ir) { (void)ir.LoadShared(16, false, A32); },
         {Opcode::LoadSharedU16},
         {A32}},
        {"LoadShared 32 gds",
         [](IREmitter& ir) { (void)ir.LoadShared(32, true, A32, true); },
         {Opcode::LoadSharedU32},
         {A32},
         1},
        {"LoadShared 64",
         [](IREmitter& ir) { (void)ir.LoadShared(64, true, A32); },
         {Opcode::LoadSharedU64},
         {A32}},
        {"WriteShared 16",
         [](IREmitter& ir) { ir.WriteShared(16, Value{u16{1}}, A32); },
         {Opcode::WriteSharedU16},
         {A32, Value{u16{1}}}},
        {"WriteShared 32 gds",
         [](IREmitter& ir) { ir.WriteShared(32, B32, A32, true); },
         {Opcode::WriteSharedU32},
         {A32, B32},
         1},
        {"WriteShared 64",
         [](IREmitter& ir) { ir.WriteShared(64, B64, A32, false); },
         {Opcode::WriteSharedU64},
         {A32, B64}},
        {"SharedAtomicIAdd 32",
         [](IREmitter& ir) { (void)ir.SharedAtomicIAdd(A32, B32); },
         {Opcode::SharedAtomicIAdd32},
         {A32, B32}},
        {"SharedAtomicIAdd 64 gds",
         [](IREmitter& ir) { (void)ir.SharedAtomicIAdd(A32, B64, true); },
         {Opcode::SharedAtomicIAdd64},
         {A32, B64},
         1},
        {"SharedAtomicISub 32",
         [](IREmitter& ir) { (void)ir.SharedAtomicISub(A32, B32); },
         {Opcode::SharedAtomicISub32},
         {A32, B32}},
        {"SharedAtomicISub 64",
         [](IREmitter& ir) { (void)ir.SharedAtomicISub(A32, B64); },
         {Opcode::SharedAtomicISub64},
         {A32, B64}},
        {"SharedAtomicIMin s32",
         [](IREmitter& ir) { (void)ir.SharedAtomicIMin(A32, B32, true); },
         {Opcode::SharedAtomicSMin32},
         {A32, B32}},
        {"SharedAtomicIMin u32",
         [](IREmitter& ir) { (void)ir.SharedAtomicIMin(A32, B32, false); },
         {Opcode::SharedAtomicUMin32},
         {A32, B32}},
        {"SharedAtomicIMin s64",
         [](IREmitter& ir) { (void)ir.SharedAtomicIMin(A32, B64, true); },
         {Opcode::SharedAtomicSMin64},
         {A32, B64}},
        {"SharedAtomicIMin u64",
         [](IREmitter& ir) { (void)ir.SharedAtomicIMin(A32, B64, false); },
         {Opcode::SharedAtomicUMin64},
         {A32, B64}},
        {"SharedAtomicIMax s32",
         [](IREmitter& ir) { (void)ir.SharedAtomicIMax(A32, B32, true); },
         {Opcode::SharedAtomicSMax32},
         {A32, B32}},
        {"SharedAtomicIMax u32",
         [](IREmitter& ir) { (void)ir.SharedAtomicIMax(A32, B32, false); },
         {Opcode::SharedAtomicUMax32},
         {A32, B32}},
        {"SharedAtomicIMax s64",
         [](IREmitter& ir) { (void)ir.SharedAtomicIMax(A32, B64, true); },
         {Opcode::SharedAtomicSMax64},
         {A32, B64}},
        {"SharedAtomicIMax u64",
         [](IREmitter& ir) { (void)ir.SharedAtomicIMax(A32, B64, false); },
         {Opcode::SharedAtomicUMax64},
         {A32, B64}},
        {"SharedAtomicAnd 32",
         [](IREmitter& ir) { (void)ir.SharedAtomicAnd(A32, B32); },
         {Opcode::SharedAtomicAnd32},
         {A32, B32}},
        {"SharedAtomicAnd 64",
         [](IREmitter& ir) { (void)ir.SharedAtomicAnd(A32, B64); },
         {Opcode::SharedAtomicAnd64},
         {A32, B64}},
        {"SharedAtomicOr 32",
         [](IREmitter& ir) { (void)ir.SharedAtomicOr(A32, B32); },
         {Opcode::SharedAtomicOr32},
         {A32, B32}},
        {"SharedAtomicOr 64",
         [](IREmitter& ir) { (void)ir.SharedAtomicOr(A32, B64); },
         {Opcode::SharedAtomicOr64},
         {A32, B64}},
        {"SharedAtomicXor 32",
         [](IREmitter& ir) { (void)ir.SharedAtomicXor(A32, B32); },
         {Opcode::SharedAtomicXor32},
         {A32, B32}},
        {"SharedAtomicXor 64",
         [](IREmitter& ir) { (void)ir.SharedAtomicXor(A32, B64); },
         {Opcode::SharedAtomicXor64},
         {A32, B64}},
        // The value picks the width, not the comparator.
        {"SharedAtomicCmpSwap 32",
         [](IREmitter& ir) { (void)ir.SharedAtomicCmpSwap(A32, B32, C64); },
         {Opcode::SharedAtomicCmpSwap32},
         {A32, B32, C64}},
        {"SharedAtomicCmpSwap 64",
         [](IREmitter& ir) { (void)ir.SharedAtomicCmpSwap(A32, B64, C32, true); },
         {Opcode::SharedAtomicCmpSwap64},
         {A32, B64, C32},
         1},
        {"SharedAtomicInc 32",
         [](IREmitter& ir) { (void)ir.SharedAtomicInc(A32, B32); },
         {Opcode::SharedAtomicInc32},
         {A32, B32}},
        {"SharedAtomicInc 64",
         [](IREmitter& ir) { (void)ir.SharedAtomicInc<U64>(A32, B64, true); },
         {Opcode::SharedAtomicInc64},
         {A32, B64},
         1},
        {"SharedAtomicDec 32",
         [](IREmitter& ir) { (void)ir.SharedAtomicDec(A32, B32); },
         {Opcode::SharedAtomicDec32},
         {A32, B32}},
        {"SharedAtomicDec 64",
         [](IREmitter& ir) { (void)ir.SharedAtomicDec<U64>(A32, B64); },
         {Opcode::SharedAtomicDec64},
         {A32, B64}},
        {"DataAppend",
         [](IREmitter& ir) { (void)ir.DataAppend(A32); },
         {Opcode::GetExec, Opcode::DataAppend},
         {}},
        {"DataConsume",
         [](IREmitter& ir) { (void)ir.DataConsume(A32); },
         {Opcode::GetExec, Opcode::DataConsume},
         {}},
    });

    // DataAppend has two instructions, so the table did not compare its operands. This run does so
    // by hand.
    Block* block = NewBlock();
    IREmitter ir{*block};
    (void)ir.DataAppend(A32);
    const Inst& exec = *block->begin();
    // The block holds the Exec read followed by the append, so begin() and back() are the two of
    // them.
    const Inst& append = block->Instructions().back();
    EXPECT_EQ(append.Arg(0), A32);
    // The Exec value read just before becomes the second operand, after the address argument.
    EXPECT_EQ(append.Arg(1), Value{const_cast<Inst*>(&exec)});
    // Leaving out the gds argument must give flags 0, just as in the single-instruction rows.
    EXPECT_EQ(append.Flags<u32>(), 0u);
    // A 16-bit load yields a U16. Code that needs 32 bits has to convert the result itself, for
    // example with UConvert(32, ...).
    EXPECT_EQ(ir.LoadShared(16, false, A32).Type(), Type::U16);
}

// Loads and stores through a buffer handle. The builders take the element count as a number and
// turn it into separate opcodes, so each count from 1 to 4 has a row for U32 and F32, loads and
// stores.
TEST_F(EmitterTest, Buffers) {
    // The same two results serve all rows. They have different types and are different
    // instructions, so an exchange of handle and address is noticed.
    const Value h = Make(Type::U32x4);
    const Value addr = Make(Type::U32x3);
    BufferInstInfo info{};
    info.raw = 0xabcdef12; // carried bit for bit
    // The expected flags repeat the number given to info.raw; the two must be changed together.
    constexpr u32 Flags = 0xabcdef12;
    const Value data4 = Make(Type::U32x4);
    // The count alone picks the opcode: StoreBufferU32(2, ...) gives StoreBufferU32x2 even though
    // the data passed here is the single value A32. The rows thus show that the emitter does not
    // compare the data's type with the count, so callers must see to that. Handle and address come
    // first in each instruction, and stores add the data as the third operand. The info goes into
    // the flags and is not an operand. The format variants load and store F32 data.
    Run({
        {"LoadBufferU8", [&](IREmitter& ir) { (void)ir.LoadBufferU8(h, addr, info); },
         {Opcode::LoadBufferU8}, {h, addr}, Flags},
        {"LoadBufferU16", [&](IREmitter& ir) { (void)ir.LoadBufferU16(h, addr, info); },
         {Opcode::LoadBufferU16}, {h, addr}, Flags},
        {"LoadBufferU32 1", [&](IREmitter& ir) { (void)ir.LoadBufferU32(1, h, addr, info); },
         {Opcode::LoadBufferU32}, {h, addr}, Flags},
        {"LoadBufferU32 2", [&](IREmitter& ir) { (void)ir.LoadBufferU32(2, h, addr, info); },
         {Opcode::LoadBufferU32x2}, {h, addr}, Flags},
        {"LoadBufferU32 3", [&](IREmitter& ir) { (void)ir.LoadBufferU32(3, h, addr, info); },
         {Opcode::LoadBufferU32x3}, {h, addr}, Flags},
        {"LoadBufferU32 4", [&](IREmitter& ir) { (void)ir.LoadBufferU32(4, h, addr, info); },
         {Opcode::LoadBufferU32x4}, {h, addr}, Flags},
        {"LoadBufferF32 1", [&](IREmitter& ir) { (void)ir.LoadBufferF32(1, h, addr, info); },
         {Opcode::LoadBufferF32}, {h, addr}, Flags},
        {"LoadBufferF32 2", [&](IREmitter& ir) { (void)ir.LoadBufferF32(2, h, addr, info); },
         {Opcode::LoadBufferF32x2}, {h, addr}, Flags},
        {"LoadBufferF32 3", [&](IREmitter& ir) { (void)ir.LoadBufferF32(3, h, addr, info); },
         {Opcode::LoadBufferF32x3}, {h, addr}, Flags},
        {"LoadBufferF32 4", [&](IREmitter& ir) { (void)ir.LoadBufferF32(4, h, addr, info); },
         {Opcode::LoadBufferF32x4}, {h, addr}, Flags},
        {"LoadBufferU64", [&](IREmitter& ir) { (void)ir.LoadBufferU64(h, addr, info); },
         {Opcode::LoadBufferU64}, {h, addr}, Flags},
        {"LoadBufferFormat", [&](IREmitter& ir) { (void)ir.LoadBufferFormat(h, addr, info); },
         {Opcode::LoadBufferFormatF32}, {h, addr}, Flags},
        {"StoreBufferU8", [&](IREmitter& ir) { ir.StoreBufferU8(h, addr, ir.Imm8(1), info); },
         {Opcode::StoreBufferU8}, {h, addr, Value{u8{1}}}, Flags},
        {"StoreBufferU16", [&](IREmitter& ir) { ir.StoreBufferU16(h, addr, ir.Imm16(1), info); },
         {Opcode::StoreBufferU16}, {h, addr, Value{u16{1}}}, Flags},
        {"StoreBufferU32 1", [&](IREmitter& ir) { ir.StoreBufferU32(1, h, addr, A32, info); },
         {Opcode::StoreBufferU32}, {h, addr, A32}, Flags},
        {"StoreBufferU32 4", [&](IREmitter& ir) { ir.StoreBufferU32(4, h, addr, data4, info); },
         {Opcode::StoreBufferU32x4}, {h, addr, data4}, Flags},
        {"StoreBufferU32 2", [&](IREmitter& ir) { ir.StoreBufferU32(2, h, addr, A32, info); },
         {Opcode::StoreBufferU32x2}, {h, addr, A32}, Flags},
        {"StoreBufferU32 3", [&](IREmitter& ir) { ir.StoreBufferU32(3, h, addr, A32, info); },
         {Opcode::StoreBufferU32x3}, {h, addr, A32}, Flags},
        {"StoreBufferF32 1", [&](IREmitter& ir) { ir.StoreBufferF32(1, h, addr, AF, info); },
         {Opcode::StoreBufferF32}, {h, addr, AF}, Flags},
        {"StoreBufferF32 2", [&](IREmitter& ir) { ir.StoreBufferF32(2, h, addr, AF, info); },
         {Opcode::StoreBufferF32x2}, {h, addr, AF}, Flags},
        {"StoreBufferF32 3", [&](IREmitter& ir) { ir.StoreBufferF32(3, h, addr, AF, info); },
         {Opcode::StoreBufferF32x3}, {h, addr, AF}, Flags},
        {"StoreBufferF32 4", [&](IREmitter& ir) { ir.StoreBufferF32(4, h, addr, AF, info); },
         {Opcode::StoreBufferF32x4}, {h, addr, AF}, Flags},
        {"StoreBufferU64", [&](IREmitter& ir) { ir.StoreBufferU64(h, addr, A64, info); },
         {Opcode::StoreBufferU64}, {h, addr, A64}, Flags},
        {"StoreBufferFormat", [&](IREmitter& ir) { ir.StoreBufferFormat(h, addr, data4, info); },
         {Opcode::StoreBufferFormatF32}, {h, addr, data4}, Flags},
    });
}

// Read-modify-write operations on buffers. IAdd, IMin and IMax pick a 32- or 64-bit opcode by the
// type of the value; the other rows have a 32-bit opcode alone, and the Rejects test shows 64-bit
// values being refused for most of those.
TEST_F(EmitterTest, BufferAtomics) {
    const Value h = Make(Type::U32x4);
    const Value addr = Make(Type::U32x3);
    BufferInstInfo info{};
    // A second pattern for the packed info, again expected unchanged in the flags.
    info.raw = 0x10004;
    constexpr u32 Flags = 0x10004;
    // Operands are handle, address and value, in call order; the two compare-and-swap forms add a
    // fourth and keep both values as given, A32 before B32. The signed argument of IMin and IMax
    // chooses between the S and U opcodes and does not appear as an operand: IMin on A64 with true
    // gives BufferAtomicSMin64 with three operands.
    Run({
        {"IAdd 32", [&](IREmitter& ir) { (void)ir.BufferAtomicIAdd(h, addr, A32, info); },
         {Opcode::BufferAtomicIAdd32}, {h, addr, A32}, Flags},
        {"IAdd 64", [&](IREmitter& ir) { (void)ir.BufferAtomicIAdd(h, addr, A64, info); },
         {Opcode::BufferAtomicIAdd64}, {h, addr, A64}, Flags},
        {"ISub 32", [&](IREmitter& ir) { (void)ir.BufferAtomicISub(h, addr, A32, info); },
         {Opcode::BufferAtomicISub32}, {h, addr, A32}, Flags},
        {"IMin s32", [&](IREmitter& ir) { (void)ir.BufferAtomicIMin(h, addr, A32, true, info); },
         {Opcode::BufferAtomicSMin32}, {h, addr, A32}, Flags},
        {"IMin u32", [&](IREmitter& ir) { (void)ir.BufferAtomicIMin(h, addr, A32, false, info); },
         {Opcode::BufferAtomicUMin32}, {h, addr, A32}, Flags},
        {"IMin s64", [&](IREmitter& ir) { (void)ir.BufferAtomicIMin(h, addr, A64, true, info); },
         {Opcode::BufferAtomicSMin64}, {h, addr, A64}, Flags},
        {"IMin u64", [&](IREmitter& ir) { (void)ir.BufferAtomicIMin(h, addr, A64, false, info); },
         {Opcode::BufferAtomicUMin64}, {h, addr, A64}, Flags},
        {"IMax s32", [&](IREmitter& ir) { (void)ir.BufferAtomicIMax(h, addr, A32, true, info); },
         {Opcode::BufferAtomicSMax32}, {h, addr, A32}, Flags},
        {"IMax u32", [&](IREmitter& ir) { (void)ir.BufferAtomicIMax(h, addr, A32, false, info); },
         {Opcode::BufferAtomicUMax32}, {h, addr, A32}, Flags},
        {"IMax s64", [&](IREmitter& ir) { (void)ir.BufferAtomicIMax(h, addr, A64, true, info); },
         {Opcode::BufferAtomicSMax64}, {h, addr, A64}, Flags},
        {"IMax u64", [&](IREmitter& ir) { (void)ir.BufferAtomicIMax(h, addr, A64, false, info); },
         {Opcode::BufferAtomicUMax64}, {h, addr, A64}, Flags},
        {"FMin", [&](IREmitter& ir) { (void)ir.BufferAtomicFMin(h, addr, AF, info); },
         {Opcode::BufferAtomicFMin32}, {h, addr, AF}, Flags},
        {"FMax", [&](IREmitter& ir) { (void)ir.BufferAtomicFMax(h, addr, AF, info); },
         {Opcode::BufferAtomicFMax32}, {h, addr, AF}, Flags},
        {"Inc", [&](IREmitter& ir) { (void)ir.BufferAtomicInc(h, addr, A32, info); },
         {Opcode::BufferAtomicInc32}, {h, addr, A32}, Flags},
        {"Dec", [&](IREmitter& ir) { (void)ir.BufferAtomicDec(h, addr, A32, info); },
         {Opcode::BufferAtomicDec32}, {h, addr, A32}, Flags},
        {"And", [&](IREmitter& ir) { (void)ir.BufferAtomicAnd(h, addr, A32, info); },
         {Opcode::BufferAtomicAnd32}, {h, addr, A32}, Flags},
        {"Or", [&](IREmitter& ir) { (void)ir.BufferAtomicOr(h, addr, A32, info); },
         {Opcode::BufferAtomicOr32}, {h, addr, A32}, Flags},
        {"Xor", [&](IREmitter& ir) { (void)ir.BufferAtomicXor(h, addr, A32, info); },
         {Opcode::BufferAtomicXor32}, {h, addr, A32}, Flags},
        {"Swap", [&](IREmitter& ir) { (void)ir.BufferAtomicSwap(h, addr, A32, info); },
         {Opcode::BufferAtomicSwap32}, {h, addr, A32}, Flags},
        {"CmpSwap", [&](IREmitter& ir) { (void)ir.BufferAtomicCmpSwap(h, addr, A32, B32, info); },
         {Opcode::BufferAtomicCmpSwap32}, {h, addr, A32, B32}, Flags},
        {"FCmpSwap", [&](IREmitter& ir) { (void)ir.BufferAtomicFCmpSwap(h, addr, AF, BF, info); },
         {Opcode::BufferAtomicFCmpSwap32}, {h, addr, AF, BF}, Flags},
    });
}

// Image sampling, queries, reads, writes and atomics. The emitter is tested as a pure carrier
// here: operands in call order and the texture info in the flags, without any look at whether the
// operand types suit the image.
TEST_F(EmitterTest, Images) {
    // Image and sampler are two separate instructions of the same type, so the ImageHandle row can
    // tell which one came first.
    const Value img = Make(Type::U32x4);
    const Value smp = Make(Type::U32x4);
    const Value c = Make(Type::F32x4);
    // The vectors made here differ in type or length where they meet in one call, for example d1
    // with two and d2 with three elements in ImageGradient, so no two arguments can be confused.
    const Value o = Make(Type::U32x2);
    const Value d1 = Make(Type::F32x2);
    const Value d2 = Make(Type::F32x3);
    TextureInstInfo info{};
    // As with buffers, this number must come back unchanged in the flags of each row that passes
    // info.
    info.raw = 0x12340fff;
    constexpr u32 Flags = 0x12340fff;
    // ImageHandle and CubeFaceIndex take no info, so their flags must be 0. The query builder is
    // spelled ImageQueryDimension while its opcode is ImageQueryDimensions. ImageAtomicIMin and
    // ImageAtomicIMax add no opcodes of their own: the signed argument sends them to the same S
    // and U opcodes that ImageAtomicSMin, UMin, SMax and UMax use. ImageGatherDref places the
    // offset before the reference value, whereas the Dref sampling forms place it last; the rows
    // hold each order fixed.
    Run({
        {"ImageHandle", [&](IREmitter& ir) { (void)ir.ImageHandle(img, smp); },
         {Opcode::ImageHandle}, {img, smp}, 0},
        {"ImageSampleRaw",
         [&](IREmitter& ir) { (void)ir.ImageSampleRaw(img, smp, c, d1, d2, AF, info); },
         {Opcode::ImageSampleRaw}, {img, smp, c, d1, d2, AF}, Flags},
        {"ImageSampleImplicitLod",
         [&](IREmitter& ir) { (void)ir.ImageSampleImplicitLod(img, c, AF, o, info); },
         {Opcode::ImageSampleImplicitLod}, {img, c, AF, o}, Flags},
        {"ImageSampleExplicitLod",
         [&](IREmitter& ir) { (void)ir.ImageSampleExplicitLod(img, c, AF, o, info); },
         {Opcode::ImageSampleExplicitLod}, {img, c, AF, o}, Flags},
        {"ImageSampleDrefImplicitLod",
         [&](IREmitter& ir) { (void)ir.ImageSampleDrefImplicitLod(img, c, AF, BF, o, info); },
         {Opcode::ImageSampleDrefImplicitLod}, {img, c, AF, BF, o}, Flags},
        {"ImageSampleDrefExplicitLod",
         [&](IREmitter& ir) { (void)ir.ImageSampleDrefExplicitLod(img, c, AF, BF, o, info); },
         {Opcode::ImageSampleDrefExplicitLod}, {img, c, AF, BF, o}, Flags},
        {"ImageGather", [&](IREmitter& ir) { (void)ir.ImageGather(img, c, o, info); },
         {Opcode::ImageGather}, {img, c, o}, Flags},
        {"ImageGatherDref", [&](IREmitter& ir) { (void)ir.ImageGatherDref(img, c, o, AF, info); },
         {Opcode::ImageGatherDref}, {img, c, o, AF}, Flags},
        {"ImageGradient",
         [&](IREmitter& ir) { (void)ir.ImageGradient(img, c, d1, d2, o, AF, info); },
         {Opcode::ImageGradient}, {img, c, d1, d2, o, AF}, Flags},
        {"ImageQueryDimension",
         [&](IREmitter& ir) { (void)ir.ImageQueryDimension(img, A32, T, info); },
         {Opcode::ImageQueryDimensions}, {img, A32, T}, Flags},
        {"ImageQueryLod", [&](IREmitter& ir) { (void)ir.ImageQueryLod(img, c, info); },
         {Opcode::ImageQueryLod}, {img, c}, Flags},
        {"ImageRead", [&](IREmitter& ir) { (void)ir.ImageRead(img, c, A32, B32, info); },
         {Opcode::ImageRead}, {img, c, A32, B32}, Flags},
        {"ImageWrite", [&](IREmitter& ir) { ir.ImageWrite(img, c, A32, B32, d2, info); },
         {Opcode::ImageWrite}, {img, c, A32, B32, d2}, Flags},
        {"ImageAtomicIAdd", [&](IREmitter& ir) { (void)ir.ImageAtomicIAdd(img, c, A32, info); },
         {Opcode::ImageAtomicIAdd32}, {img, c, A32}, Flags},
        {"ImageAtomicSMin", [&](IREmitter& ir) { (void)ir.ImageAtomicSMin(img, c, A32, info); },
         {Opcode::ImageAtomicSMin32}, {img, c, A32}, Flags},
        {"ImageAtomicUMin", [&](IREmitter& ir) { (void)ir.ImageAtomicUMin(img, c, A32, info); },
         {Opcode::ImageAtomicUMin32}, {img, c, A32}, Flags},
        {"ImageAtomicIMin signed",
         [&](IREmitter& ir) { (void)ir.ImageAtomicIMin(img, c, A32, true, info); },
         {Opcode::ImageAtomicSMin32}, {img, c, A32}, Flags},
        {"ImageAtomicIMin unsigned",
         [&](IREmitter& ir) { (void)ir.ImageAtomicIMin(img, c, A32, false, info); },
         {Opcode::ImageAtomicUMin32}, {img, c, A32}, Flags},
        {"ImageAtomicSMax", [&](IREmitter& ir) { (void)ir.ImageAtomicSMax(img, c, A32, info); },
         {Opcode::ImageAtomicSMax32}, {img, c, A32}, Flags},
        {"ImageAtomicUMax", [&](IREmitter& ir) { (void)ir.ImageAtomicUMax(img, c, A32, info); },
         {Opcode::ImageAtomicUMax32}, {img, c, A32}, Flags},
        {"ImageAtomicIMax signed",
         [&](IREmitter& ir) { (void)ir.ImageAtomicIMax(img, c, A32, true, info); },
         {Opcode::ImageAtomicSMax32}, {img, c, A32}, Flags},
        {"ImageAtomicIMax unsigned",
         [&](IREmitter& ir) { (void)ir.ImageAtomicIMax(img, c, A32, false, info); },
         {Opcode::ImageAtomicUMax32}, {img, c, A32}, Flags},
        {"ImageAtomicFMax", [&](IREmitter& ir) { (void)ir.ImageAtomicFMax(img, c, AF, info); },
         {Opcode::ImageAtomicFMax32}, {img, c, AF}, Flags},
        {"ImageAtomicFMin", [&](IREmitter& ir) { (void)ir.ImageAtomicFMin(img, c, AF, info); },
         {Opcode::ImageAtomicFMin32}, {img, c, AF}, Flags},
        {"ImageAtomicInc", [&](IREmitter& ir) { (void)ir.ImageAtomicInc(img, c, A32, info); },
         {Opcode::ImageAtomicInc32}, {img, c, A32}, Flags},
        {"ImageAtomicDec", [&](IREmitter& ir) { (void)ir.ImageAtomicDec(img, c, A32, info); },
         {Opcode::ImageAtomicDec32}, {img, c, A32}, Flags},
        {"ImageAtomicAnd", [&](IREmitter& ir) { (void)ir.ImageAtomicAnd(img, c, A32, info); },
         {Opcode::ImageAtomicAnd32}, {img, c, A32}, Flags},
        {"ImageAtomicOr", [&](IREmitter& ir) { (void)ir.ImageAtomicOr(img, c, A32, info); },
         {Opcode::ImageAtomicOr32}, {img, c, A32}, Flags},
        {"ImageAtomicXor", [&](IREmitter& ir) { (void)ir.ImageAtomicXor(img, c, A32, info); },
         {Opcode::ImageAtomicXor32}, {img, c, A32}, Flags},
        {"ImageAtomicExchange",
         [&](IREmitter& ir) { (void)ir.ImageAtomicExchange(img, c, A32, info); },
         {Opcode::ImageAtomicExchange32}, {img, c, A32}, Flags},
        {"ImageAtomicCmpSwap",
         [&](IREmitter& ir) { (void)ir.ImageAtomicCmpSwap(img, c, A32, B32, info); },
         {Opcode::ImageAtomicCmpSwap32}, {img, c, A32, B32}, Flags},
        {"CubeFaceIndex", [&](IREmitter& ir) { (void)ir.CubeFaceIndex(d2); },
         {Opcode::CubeFaceIndex}, {d2}, 0},
    });
}

// Building vectors, taking them apart, replacing and reordering elements, and selecting by
// condition. The opcode follows from the type of the operands, and element numbers become U32
// immediates at the end of the operand list.
TEST_F(EmitterTest, CompositesAndSelection) {
    const Value u2 = Make(Type::U32x2);
    // A second vector of the same type as u2. Rows that pass both can detect swapped vectors; rows
    // that pass f2 or u3 twice cannot.
    const Value u2b = Make(Type::U32x2);
    const Value u3 = Make(Type::U32x3);
    const Value u4 = Make(Type::U32x4);
    const Value u4b = Make(Type::U32x4);
    const Value f2 = Make(Type::F32x2);
    const Value f3 = Make(Type::F32x3);
    const Value f4 = Make(Type::F32x4);
    // A named vector for the overload that takes a span of elements. Three elements must give the
    // same U32x3 instruction as passing them one by one.
    const std::vector<Value> three{A32, B32, C32};
    // Two vectors of two elements combine into an x2x2 composite, not into one with four elements.
    // Insert takes vector, new element, position. Shuffle numbers its elements across both
    // vectors, so for length N the valid range is 0 to 2N-1: with two elements, 3 and 1 mean the
    // second element of the second vector and the second of the first. With four elements, 0, 7,
    // 2, 5 picks elements 0 and 2 of the first vector and 3 and 1 of the second. Select chooses
    // its opcode by the type of the two values, not of the condition.
    Run({
        {"Construct U32x2", [&](IREmitter& ir) { (void)ir.CompositeConstruct(A32, B32); },
         {Opcode::CompositeConstructU32x2}, {A32, B32}},
        {"Construct F32x2", [&](IREmitter& ir) { (void)ir.CompositeConstruct(AF, BF); },
         {Opcode::CompositeConstructF32x2}, {AF, BF}},
        {"Construct U32x2x2", [&](IREmitter& ir) { (void)ir.CompositeConstruct(u2, u2b); },
         {Opcode::CompositeConstructU32x2x2}, {u2, u2b}},
        {"Construct F32x2x2", [&](IREmitter& ir) { (void)ir.CompositeConstruct(f2, f2); },
         {Opcode::CompositeConstructF32x2x2}, {f2, f2}},
        {"Construct U32x3", [&](IREmitter& ir) { (void)ir.CompositeConstruct(A32, B32, C32); },
         {Opcode::CompositeConstructU32x3}, {A32, B32, C32}},
        {"Construct F32x3", [&](IREmitter& ir) { (void)ir.CompositeConstruct(AF, BF, CF); },
         {Opcode::CompositeConstructF32x3}, {AF, BF, CF}},
        {"Construct U32x4",
         [&](IREmitter& ir) { (void)ir.CompositeConstruct(A32, B32, C32, A32); },
         {Opcode::CompositeConstructU32x4}, {A32, B32, C32, A32}},
        {"Construct F32x4", [&](IREmitter& ir) { (void)ir.CompositeConstruct(AF, BF, CF, AF); },
         {Opcode::CompositeConstructF32x4}, {AF, BF, CF, AF}},
        {"Construct span", [&](IREmitter& ir) { (void)ir.CompositeConstruct(three); },
         {Opcode::CompositeConstructU32x3}, {A32, B32, C32}},
        {"Extract U32x2", [&](IREmitter& ir) { (void)ir.CompositeExtract(u2, 1); },
         {Opcode::CompositeExtractU32x2}, {u2, Value{1u}}},
        {"Extract U32x3", [&](IREmitter& ir) { (void)ir.CompositeExtract(u3, 2); },
         {Opcode::CompositeExtractU32x3}, {u3, Value{2u}}},
        {"Extract U32x4", [&](IREmitter& ir) { (void)ir.CompositeExtract(u4, 3); },
         {Opcode::CompositeExtractU32x4}, {u4, Value{3u}}},
        {"Extract F32x2", [&](IREmitter& ir) { (void)ir.CompositeExtract(f2, 0); },
         {Opcode::CompositeExtractF32x2}, {f2, Value{0u}}},
        {"Extract F32x3", [&](IREmitter& ir) { (void)ir.CompositeExtract(f3, 2); },
         {Opcode::CompositeExtractF32x3}, {f3, Value{2u}}},
        {"Extract F32x4", [&](IREmitter& ir) { (void)ir.CompositeExtract(f4, 3); },
         {Opcode::CompositeExtractF32x4}, {f4, Value{3u}}},
        {"Insert U32x2", [&](IREmitter& ir) { (void)ir.CompositeInsert(u2, A32, 1); },
         {Opcode::CompositeInsertU32x2}, {u2, A32, Value{1u}}},
        {"Insert U32x3", [&](IREmitter& ir) { (void)ir.CompositeInsert(u3, A32, 2); },
         {Opcode::CompositeInsertU32x3}, {u3, A32, Value{2u}}},
        {"Insert U32x4", [&](IREmitter& ir) { (void)ir.CompositeInsert(u4, A32, 3); },
         {Opcode::CompositeInsertU32x4}, {u4, A32, Value{3u}}},
        {"Insert F32x2", [&](IREmitter& ir) { (void)ir.CompositeInsert(f2, AF, 0); },
         {Opcode::CompositeInsertF32x2}, {f2, AF, Value{0u}}},
        {"Insert F32x3", [&](IREmitter& ir) { (void)ir.CompositeInsert(f3, AF, 1); },
         {Opcode::CompositeInsertF32x3}, {f3, AF, Value{1u}}},
        {"Insert F32x4", [&](IREmitter& ir) { (void)ir.CompositeInsert(f4, AF, 2); },
         {Opcode::CompositeInsertF32x4}, {f4, AF, Value{2u}}},
        {"Shuffle U32x2", [&](IREmitter& ir) { (void)ir.CompositeShuffle(u2, u2b, 3, 1); },
         {Opcode::CompositeShuffleU32x2}, {u2, u2b, Value{3u}, Value{1u}}},
        {"Shuffle F32x2", [&](IREmitter& ir) { (void)ir.CompositeShuffle(f2, f2, 0, 2); },
         {Opcode::CompositeShuffleF32x2}, {f2, f2, Value{0u}, Value{2u}}},
        {"Shuffle U32x3", [&](IREmitter& ir) { (void)ir.CompositeShuffle(u3, u3, 5, 0, 4); },
         {Opcode::CompositeShuffleU32x3}, {u3, u3, Value{5u}, Value{0u}, Value{4u}}},
        {"Shuffle F32x3", [&](IREmitter& ir) { (void)ir.CompositeShuffle(f3, f3, 1, 2, 3); },
         {Opcode::CompositeShuffleF32x3}, {f3, f3, Value{1u}, Value{2u}, Value{3u}}},
        {"Shuffle U32x4", [&](IREmitter& ir) { (void)ir.CompositeShuffle(u4, u4b, 0, 7, 2, 5); },
         {Opcode::CompositeShuffleU32x4}, {u4, u4b, Value{0u}, Value{7u}, Value{2u}, Value{5u}}},
        {"Shuffle F32x4", [&](IREmitter& ir) { (void)ir.CompositeShuffle(f4, f4, 6, 4, 2, 0); },
         {Opcode::CompositeShuffleF32x4}, {f4, f4, Value{6u}, Value{4u}, Value{2u}, Value{0u}}},
        {"Select U1", [&](IREmitter& ir) { (void)ir.Select(T, F, T); }, {Opcode::SelectU1},
         {T, F, T}},
        {"Select U32", [&](IREmitter& ir) { (void)ir.Select(F, A32, B32); }, {Opcode::SelectU32},
         {F, A32, B32}},
        {"Select U64", [&](IREmitter& ir) { (void)ir.Select(T, A64, B64); }, {Opcode::SelectU64},
         {T, A64, B64}},
        {"Select F32", [&](IREmitter& ir) { (void)ir.Select(T, AF, BF); }, {Opcode::SelectF32},
         {T, AF, BF}},
    });
}

// One builder per bit layout, with the number format as an argument that picks the opcode. Formats
// a layout does not support are covered in Rejects.
TEST_F(EmitterTest, PackingByNumberFormat) {
    const Value f2 = Make(Type::F32x2);
    const Value f3 = Make(Type::F32x3);
    const Value f4 = Make(Type::F32x4);
    // Input for the two 64-bit packs, PackUint2x32 and PackDouble2x32. Both take the same pair of
    // U32 halves and differ in the type of the result.
    const Value u2 = Make(Type::U32x2);
    using NF = NumberFormat;
    // Float has a different opcode name in each layout that allows it: 2x16 packs halves, and
    // 10_11_11 packs unsigned floats and is tested with Float alone. The 4x8 and 2_10_10_10
    // layouts accept Unorm, Snorm, Uint and Sint. The Uint and Sint rows are given the same F32
    // vectors as the others, so these rows show that the format decides and the element type of
    // the vector is not examined. Unpacking takes one U32 word in each layout.
    Run({
        {"PackUint2x32", [&](IREmitter& ir) { (void)ir.PackUint2x32(u2); },
         {Opcode::PackUint2x32}, {u2}},
        {"UnpackUint2x32", [&](IREmitter& ir) { (void)ir.UnpackUint2x32(A64); },
         {Opcode::UnpackUint2x32}, {A64}},
        {"PackDouble2x32", [&](IREmitter& ir) { (void)ir.PackDouble2x32(u2); },
         {Opcode::PackDouble2x32}, {u2}},
        {"UnpackDouble2x32", [&](IREmitter& ir) { (void)ir.UnpackDouble2x32(AD); },
         {Opcode::UnpackDouble2x32}, {AD}},
        {"Pack2x16 Unorm", [&](IREmitter& ir) { (void)ir.Pack2x16(NF::Unorm, f2); },
         {Opcode::PackUnorm2x16}, {f2}},
        {"Pack2x16 Snorm", [&](IREmitter& ir) { (void)ir.Pack2x16(NF::Snorm, f2); },
         {Opcode::PackSnorm2x16}, {f2}},
        {"Pack2x16 Uint", [&](IREmitter& ir) { (void)ir.Pack2x16(NF::Uint, f2); },
         {Opcode::PackUint2x16}, {f2}},
        {"Pack2x16 Sint", [&](IREmitter& ir) { (void)ir.Pack2x16(NF::Sint, f2); },
         {Opcode::PackSint2x16}, {f2}},
        {"Pack2x16 Float", [&](IREmitter& ir) { (void)ir.Pack2x16(NF::Float, f2); },
         {Opcode::PackHalf2x16}, {f2}},
        {"Unpack2x16 Unorm", [&](IREmitter& ir) { (void)ir.Unpack2x16(NF::Unorm, A32); },
         {Opcode::UnpackUnorm2x16}, {A32}},
        {"Unpack2x16 Snorm", [&](IREmitter& ir) { (void)ir.Unpack2x16(NF::Snorm, A32); },
         {Opcode::UnpackSnorm2x16}, {A32}},
        {"Unpack2x16 Uint", [&](IREmitter& ir) { (void)ir.Unpack2x16(NF::Uint, A32); },
         {Opcode::UnpackUint2x16}, {A32}},
        {"Unpack2x16 Sint", [&](IREmitter& ir) { (void)ir.Unpack2x16(NF::Sint, A32); },
         {Opcode::UnpackSint2x16}, {A32}},
        {"Unpack2x16 Float", [&](IREmitter& ir) { (void)ir.Unpack2x16(NF::Float, A32); },
         {Opcode::UnpackHalf2x16}, {A32}},
        {"Pack4x8 Unorm", [&](IREmitter& ir) { (void)ir.Pack4x8(NF::Unorm, f4); },
         {Opcode::PackUnorm4x8}, {f4}},
        {"Pack4x8 Snorm", [&](IREmitter& ir) { (void)ir.Pack4x8(NF::Snorm, f4); },
         {Opcode::PackSnorm4x8}, {f4}},
        {"Pack4x8 Uint", [&](IREmitter& ir) { (void)ir.Pack4x8(NF::Uint, f4); },
         {Opcode::PackUint4x8}, {f4}},
        {"Pack4x8 Sint", [&](IREmitter& ir) { (void)ir.Pack4x8(NF::Sint, f4); },
         {Opcode::PackSint4x8}, {f4}},
        {"Unpack4x8 Unorm", [&](IREmitter& ir) { (void)ir.Unpack4x8(NF::Unorm, A32); },
         {Opcode::UnpackUnorm4x8}, {A32}},
        {"Unpack4x8 Snorm", [&](IREmitter& ir) { (void)ir.Unpack4x8(NF::Snorm, A32); },
         {Opcode::UnpackSnorm4x8}, {A32}},
        {"Unpack4x8 Uint", [&](IREmitter& ir) { (void)ir.Unpack4x8(NF::Uint, A32); },
         {Opcode::UnpackUint4x8}, {A32}},
        {"Unpack4x8 Sint", [&](IREmitter& ir) { (void)ir.Unpack4x8(NF::Sint, A32); },
         {Opcode::UnpackSint4x8}, {A32}},
        {"Pack2_10_10_10 Unorm", [&](IREmitter& ir) { (void)ir.Pack2_10_10_10(NF::Unorm, f4); },
         {Opcode::PackUnorm2_10_10_10}, {f4}},
        {"Pack2_10_10_10 Snorm", [&](IREmitter& ir) { (void)ir.Pack2_10_10_10(NF::Snorm, f4); },
         {Opcode::PackSnorm2_10_10_10}, {f4}},
        {"Pack2_10_10_10 Uint", [&](IREmitter& ir) { (void)ir.Pack2_10_10_10(NF::Uint, f4); },
         {Opcode::PackUint2_10_10_10}, {f4}},
        {"Pack2_10_10_10 Sint", [&](IREmitter& ir) { (void)ir.Pack2_10_10_10(NF::Sint, f4); },
         {Opcode::PackSint2_10_10_10}, {f4}},
        {"Unpack2_10_10_10 Unorm",
         [&](IREmitter& ir) { (void)ir.Unpack2_10_10_10(NF::Unorm, A32); },
         {Opcode::UnpackUnorm2_10_10_10}, {A32}},
        {"Unpack2_10_10_10 Snorm",
         [&](IREmitter& ir) { (void)ir.Unpack2_10_10_10(NF::Snorm, A32); },
         {Opcode::UnpackSnorm2_10_10_10}, {A32}},
        {"Unpack2_10_10_10 Uint",
         [&](IREmitter& ir) { (void)ir.Unpack2_10_10_10(NF::Uint, A32); },
         {Opcode::UnpackUint2_10_10_10}, {A32}},
        {"Unpack2_10_10_10 Sint",
         [&](IREmitter& ir) { (void)ir.Unpack2_10_10_10(NF::Sint, A32); },
         {Opcode::UnpackSint2_10_10_10}, {A32}},
        {"Pack10_11_11 Float", [&](IREmitter& ir) { (void)ir.Pack10_11_11(NF::Float, f3); },
         {Opcode::PackUfloat10_11_11}, {f3}},
        {"Unpack10_11_11 Float", [&](IREmitter& ir) { (void)ir.Unpack10_11_11(NF::Float, A32); },
         {Opcode::UnpackUfloat10_11_11}, {A32}},
    });
}

// Conversions between integer and float and between widths. The bit sizes are arguments, the
// source type is mostly read from the value, and the pair of them selects one opcode.
TEST_F(EmitterTest, Conversions) {
    // Small immediates of the narrow types, needed because the widening conversions choose their
    // opcode by the type of the source.
    const U8 a8{Value{u8{1}}};
    const U16 a16{Value{u16{1}}};
    // An F16 instruction result, used as the source of the widening float conversion.
    const Value h = Make(Type::F16);
    // The first number is the destination width. ConvertSToF, ConvertUToF and ConvertIToF take a
    // second one for the source width: ConvertUToF(64, 32, A32) gives ConvertF64U32. ConvertFToI
    // and ConvertIToF forward to the signed or unsigned opcode. SConvert reads a U8 or U16 as a
    // signed number, hence the S8 and S16 in its opcodes, although the operand's type stays
    // unsigned. A conversion to the width the value already has is not a silent copy; Rejects
    // shows it refused.
    Run({
        {"ConvertFToS F32", [&](IREmitter& ir) { (void)ir.ConvertFToS(32, AF); },
         {Opcode::ConvertS32F32}, {AF}},
        {"ConvertFToS F64", [&](IREmitter& ir) { (void)ir.ConvertFToS(32, AD); },
         {Opcode::ConvertS32F64}, {AD}},
        {"ConvertFToU F32", [&](IREmitter& ir) { (void)ir.ConvertFToU(32, AF); },
         {Opcode::ConvertU32F32}, {AF}},
        {"ConvertFToI signed", [&](IREmitter& ir) { (void)ir.ConvertFToI(32, true, AD); },
         {Opcode::ConvertS32F64}, {AD}},
        {"ConvertFToI unsigned", [&](IREmitter& ir) { (void)ir.ConvertFToI(32, false, AF); },
         {Opcode::ConvertU32F32}, {AF}},
        {"ConvertSToF 32<-32", [&](IREmitter& ir) { (void)ir.ConvertSToF(32, 32, A32); },
         {Opcode::ConvertF32S32}, {A32}},
        {"ConvertSToF 64<-32", [&](IREmitter& ir) { (void)ir.ConvertSToF(64, 32, A32); },
         {Opcode::ConvertF64S32}, {A32}},
        // The source width is taken on trust; the value is not examined.
        {"ConvertUToF 32<-16", [&](IREmitter& ir) { (void)ir.ConvertUToF(32, 16, A32); },
         {Opcode::ConvertF32U16}, {A32}},
        {"ConvertUToF 32<-32", [&](IREmitter& ir) { (void)ir.ConvertUToF(32, 32, A32); },
         {Opcode::ConvertF32U32}, {A32}},
        {"ConvertUToF 64<-32", [&](IREmitter& ir) { (void)ir.ConvertUToF(64, 32, A32); },
         {Opcode::ConvertF64U32}, {A32}},
        {"ConvertIToF signed", [&](IREmitter& ir) { (void)ir.ConvertIToF(64, 32, true, A32); },
         {Opcode::ConvertF64S32}, {A32}},
        {"ConvertIToF unsigned", [&](IREmitter& ir) { (void)ir.ConvertIToF(32, 16, false, a16); },
         {Opcode::ConvertF32U16}, {a16}},
        {"UConvert 8<-U32", [&](IREmitter& ir) { (void)ir.UConvert(8, A32); },
         {Opcode::ConvertU8U32}, {A32}},
        {"UConvert 16<-U32", [&](IREmitter& ir) { (void)ir.UConvert(16, A32); },
         {Opcode::ConvertU16U32}, {A32}},
        {"UConvert 32<-U8", [&](IREmitter& ir) { (void)ir.UConvert(32, a8); },
         {Opcode::ConvertU32U8}, {a8}},
        {"UConvert 32<-U16", [&](IREmitter& ir) { (void)ir.UConvert(32, a16); },
         {Opcode::ConvertU32U16}, {a16}},
        {"UConvert 64<-U32", [&](IREmitter& ir) { (void)ir.UConvert(64, A32); },
         {Opcode::ConvertU64U32}, {A32}},
        {"SConvert 32<-U8", [&](IREmitter& ir) { (void)ir.SConvert(32, a8); },
         {Opcode::ConvertS32S8}, {a8}},
        {"SConvert 32<-U16", [&](IREmitter& ir) { (void)ir.SConvert(32, a16); },
         {Opcode::ConvertS32S16}, {a16}},
        {"FPConvert 16<-F32", [&](IREmitter& ir) { (void)ir.FPConvert(16, AF); },
         {Opcode::ConvertF16F32}, {AF}},
        {"FPConvert 32<-F16", [&](IREmitter& ir) { (void)ir.FPConvert(32, F16{h}); },
         {Opcode::ConvertF32F16}, {h}},
        {"FPConvert 32<-F64", [&](IREmitter& ir) { (void)ir.FPConvert(32, AD); },
         {Opcode::ConvertF32F64}, {AD}},
        {"FPConvert 64<-F32", [&](IREmitter& ir) { (void)ir.FPConvert(64, AF); },
         {Opcode::ConvertF64F32}, {AF}},
    });
    // Check sees the instruction but not what the builder returns, so the type of the returned
    // value is tested here.
    Block* block = NewBlock();
    IREmitter ir{*block};
    // The width asked for must be the type that comes back: 16 gives F16 and 64 gives U64.
    EXPECT_EQ(ir.FPConvert(16, AF).Type(), Type::F16);
    EXPECT_EQ(ir.UConvert(64, A32).Type(), Type::U64);
}

// Float builders that exist at 32 and 64 bits. Each lambda obtains its operands through
// FloatOperand, whose static type covers both widths, so the choice of opcode happens inside the
// builder from the type of the value.
TEST_F(EmitterTest, FloatWidthDispatch) {
    // In the comparisons the third argument is "ordered" and defaults to true. Leaving it out must
    // give the Ord opcode, false the Unord one. The two differ when an operand is NaN: ordered
    // comparisons are then false, unordered ones true. The last number in each row has to match
    // the operands the lambda passes, as RunWidths builds the expected list from it.
    const std::vector<WidthCase> cases{
        {"FPAdd", [](IREmitter& ir, bool w) { (void)ir.FPAdd(FloatOperand(w, 0), FloatOperand(w, 1)); },
         Opcode::FPAdd32, Opcode::FPAdd64, 2},
        {"FPMul", [](IREmitter& ir, bool w) { (void)ir.FPMul(FloatOperand(w, 0), FloatOperand(w, 1)); },
         Opcode::FPMul32, Opcode::FPMul64, 2},
        {"FPDiv", [](IREmitter& ir, bool w) { (void)ir.FPDiv(FloatOperand(w, 0), FloatOperand(w, 1)); },
         Opcode::FPDiv32, Opcode::FPDiv64, 2},
        {"FPMax", [](IREmitter& ir, bool w) { (void)ir.FPMax(FloatOperand(w, 0), FloatOperand(w, 1)); },
         Opcode::FPMax32, Opcode::FPMax64, 2},
        {"FPMin", [](IREmitter& ir, bool w) { (void)ir.FPMin(FloatOperand(w, 0), FloatOperand(w, 1)); },
         Opcode::FPMin32, Opcode::FPMin64, 2},
        {"FPFma", [](IREmitter& ir, bool w) { (void)ir.FPFma(FloatOperand(w, 0), FloatOperand(w, 1), FloatOperand(w, 2)); },
         Opcode::FPFma32, Opcode::FPFma64, 3},
        {"FPClamp", [](IREmitter& ir, bool w) { (void)ir.FPClamp(FloatOperand(w, 0), FloatOperand(w, 1), FloatOperand(w, 2)); },
         Opcode::FPClamp32, Opcode::FPClamp64, 3},
        {"FPAbs", [](IREmitter& ir, bool w) { (void)ir.FPAbs(FloatOperand(w, 0)); }, Opcode::FPAbs32,
         Opcode::FPAbs64, 1},
        {"FPNeg", [](IREmitter& ir, bool w) { (void)ir.FPNeg(FloatOperand(w, 0)); }, Opcode::FPNeg32,
         Opcode::FPNeg64, 1},
        {"FPRecip", [](IREmitter& ir, bool w) { (void)ir.FPRecip(FloatOperand(w, 0)); },
         Opcode::FPRecip32, Opcode::FPRecip64, 1},
        {"FPRecipSqrt", [](IREmitter& ir, bool w) { (void)ir.FPRecipSqrt(FloatOperand(w, 0)); },
         Opcode::FPRecipSqrt32, Opcode::FPRecipSqrt64, 1},
        {"FPSaturate", [](IREmitter& ir, bool w) { (void)ir.FPSaturate(FloatOperand(w, 0)); },
         Opcode::FPSaturate32, Opcode::FPSaturate64, 1},
        {"FPRoundEven", [](IREmitter& ir, bool w) { (void)ir.FPRoundEven(FloatOperand(w, 0)); },
         Opcode::FPRoundEven32, Opcode::FPRoundEven64, 1},
        {"FPFloor", [](IREmitter& ir, bool w) { (void)ir.FPFloor(FloatOperand(w, 0)); },
         Opcode::FPFloor32, Opcode::FPFloor64, 1},
        {"FPCeil", [](IREmitter& ir, bool w) { (void)ir.FPCeil(FloatOperand(w, 0)); }, Opcode::FPCeil32,
         Opcode::FPCeil64, 1},
        {"FPTrunc", [](IREmitter& ir, bool w) { (void)ir.FPTrunc(FloatOperand(w, 0)); },
         Opcode::FPTrunc32, Opcode::FPTrunc64, 1},
        {"FPFract", [](IREmitter& ir, bool w) { (void)ir.FPFract(FloatOperand(w, 0)); },
         Opcode::FPFract32, Opcode::FPFract64, 1},
        {"FPFrexpSig", [](IREmitter& ir, bool w) { (void)ir.FPFrexpSig(FloatOperand(w, 0)); },
         Opcode::FPFrexpSig32, Opcode::FPFrexpSig64, 1},
        {"FPFrexpExp", [](IREmitter& ir, bool w) { (void)ir.FPFrexpExp(FloatOperand(w, 0)); },
         Opcode::FPFrexpExp32, Opcode::FPFrexpExp64, 1},
        {"FPIsNan", [](IREmitter& ir, bool w) { (void)ir.FPIsNan(FloatOperand(w, 0)); },
         Opcode::FPIsNan32, Opcode::FPIsNan64, 1},
        {"FPIsInf", [](IREmitter& ir, bool w) { (void)ir.FPIsInf(FloatOperand(w, 0)); },
         Opcode::FPIsInf32, Opcode::FPIsInf64, 1},
        {"FPEqual ordered", [](IREmitter& ir, bool w) { (void)ir.FPEqual(FloatOperand(w, 0), FloatOperand(w, 1)); },
         Opcode::FPOrdEqual32, Opcode::FPOrdEqual64, 2},
        {"FPEqual unordered",
         [](IREmitter& ir, bool w) { (void)ir.FPEqual(FloatOperand(w, 0), FloatOperand(w, 1), false); },
         Opcode::FPUnordEqual32, Opcode::FPUnordEqual64, 2},
        {"FPNotEqual ordered",
         [](IREmitter& ir, bool w) { (void)ir.FPNotEqual(FloatOperand(w, 0), FloatOperand(w, 1)); },
         Opcode::FPOrdNotEqual32, Opcode::FPOrdNotEqual64, 2},
        {"FPNotEqual unordered",
         [](IREmitter& ir, bool w) { (void)ir.FPNotEqual(FloatOperand(w, 0), FloatOperand(w, 1), false); },
         Opcode::FPUnordNotEqual32, Opcode::FPUnordNotEqual64, 2},
        {"FPLessThan ordered",
         [](IREmitter& ir, bool w) { (void)ir.FPLessThan(FloatOperand(w, 0), FloatOperand(w, 1)); },
         Opcode::FPOrdLessThan32, Opcode::FPOrdLessThan64, 2},
        {"FPLessThan unordered",
         [](IREmitter& ir, bool w) { (void)ir.FPLessThan(FloatOperand(w, 0), FloatOperand(w, 1), false); },
         Opcode::FPUnordLessThan32, Opcode::FPUnordLessThan64, 2},
        {"FPGreaterThan ordered",
         [](IREmitter& ir, bool w) { (void)ir.FPGreaterThan(FloatOperand(w, 0), FloatOperand(w, 1)); },
         Opcode::FPOrdGreaterThan32, Opcode::FPOrdGreaterThan64, 2},
        {"FPGreaterThan unordered",
         [](IREmitter& ir, bool w) { (void)ir.FPGreaterThan(FloatOperand(w, 0), FloatOperand(w, 1), false); },
         Opcode::FPUnordGreaterThan32, Opcode::FPUnordGreaterThan64, 2},
        {"FPLessThanEqual ordered",
         [](IREmitter& ir, bool w) { (void)ir.FPLessThanEqual(FloatOperand(w, 0), FloatOperand(w, 1)); },
         Opcode::FPOrdLessThanEqual32, Opcode::FPOrdLessThanEqual64, 2},
        {"FPLessThanEqual unordered",
         [](IREmitter& ir, bool w) { (void)ir.FPLessThanEqual(FloatOperand(w, 0), FloatOperand(w, 1), false); },
         Opcode::FPUnordLessThanEqual32, Opcode::FPUnordLessThanEqual64, 2},
        {"FPGreaterThanEqual ordered",
         [](IREmitter& ir, bool w) { (void)ir.FPGreaterThanEqual(FloatOperand(w, 0), FloatOperand(w, 1)); },
         Opcode::FPOrdGreaterThanEqual32, Opcode::FPOrdGreaterThanEqual64, 2},
        {"FPGreaterThanEqual unordered",
         [](IREmitter& ir, bool w) { (void)ir.FPGreaterThanEqual(FloatOperand(w, 0), FloatOperand(w, 1), false); },
         Opcode::FPUnordGreaterThanEqual32, Opcode::FPUnordGreaterThanEqual64, 2},
    };
    // Each row runs twice, once per width.
    RunWidths(cases, FloatOperand);
}

// The integer counterpart of the float width test, followed by the builders whose operands do not
// all share one width.
TEST_F(EmitterTest, IntegerWidthDispatch) {
    // Addition, multiplication and the bitwise operations need no signedness and have one opcode
    // per width. The ordered comparisons take a signed argument that picks the S or U opcode, so
    // together with the width each has four possible results; IEqual and INotEqual have two.
    const std::vector<WidthCase> cases{
        {"IAdd", [](IREmitter& ir, bool w) { (void)ir.IAdd(IntOperand(w, 0), IntOperand(w, 1)); },
         Opcode::IAdd32, Opcode::IAdd64, 2},
        {"ISub", [](IREmitter& ir, bool w) { (void)ir.ISub(IntOperand(w, 0), IntOperand(w, 1)); },
         Opcode::ISub32, Opcode::ISub64, 2},
        {"IMul", [](IREmitter& ir, bool w) { (void)ir.IMul(IntOperand(w, 0), IntOperand(w, 1)); },
         Opcode::IMul32, Opcode::IMul64, 2},
        {"BitwiseAnd", [](IREmitter& ir, bool w) { (void)ir.BitwiseAnd(IntOperand(w, 0), IntOperand(w, 1)); },
         Opcode::BitwiseAnd32, Opcode::BitwiseAnd64, 2},
        {"BitwiseOr", [](IREmitter& ir, bool w) { (void)ir.BitwiseOr(IntOperand(w, 0), IntOperand(w, 1)); },
         Opcode::BitwiseOr32, Opcode::BitwiseOr64, 2},
        {"BitwiseXor", [](IREmitter& ir, bool w) { (void)ir.BitwiseXor(IntOperand(w, 0), IntOperand(w, 1)); },
         Opcode::BitwiseXor32, Opcode::BitwiseXor64, 2},
        {"INeg", [](IREmitter& ir, bool w) { (void)ir.INeg(IntOperand(w, 0)); }, Opcode::INeg32,
         Opcode::INeg64, 1},
        {"BitwiseNot", [](IREmitter& ir, bool w) { (void)ir.BitwiseNot(IntOperand(w, 0)); },
         Opcode::BitwiseNot32, Opcode::BitwiseNot64, 1},
        {"BitCount", [](IREmitter& ir, bool w) { (void)ir.BitCount(IntOperand(w, 0)); },
         Opcode::BitCount32, Opcode::BitCount64, 1},
        {"FindUMsb", [](IREmitter& ir, bool w) { (void)ir.FindUMsb(IntOperand(w, 0)); },
         Opcode::FindUMsb32, Opcode::FindUMsb64, 1},
        {"FindILsb", [](IREmitter& ir, bool w) { (void)ir.FindILsb(IntOperand(w, 0)); },
         Opcode::FindILsb32, Opcode::FindILsb64, 1},
        {"ILessThan signed",
         [](IREmitter& ir, bool w) { (void)ir.ILessThan(IntOperand(w, 0), IntOperand(w, 1), true); },
         Opcode::SLessThan32, Opcode::SLessThan64, 2},
        {"ILessThan unsigned",
         [](IREmitter& ir, bool w) { (void)ir.ILessThan(IntOperand(w, 0), IntOperand(w, 1), false); },
         Opcode::ULessThan32, Opcode::ULessThan64, 2},
        {"ILessThanEqual signed",
         [](IREmitter& ir, bool w) { (void)ir.ILessThanEqual(IntOperand(w, 0), IntOperand(w, 1), true); },
         Opcode::SLessThanEqual32, Opcode::SLessThanEqual64, 2},
        {"ILessThanEqual unsigned",
         [](IREmitter& ir, bool w) { (void)ir.ILessThanEqual(IntOperand(w, 0), IntOperand(w, 1), false); },
         Opcode::ULessThanEqual32, Opcode::ULessThanEqual64, 2},
        {"IGreaterThan signed",
         [](IREmitter& ir, bool w) { (void)ir.IGreaterThan(IntOperand(w, 0), IntOperand(w, 1), true); },
         Opcode::SGreaterThan32, Opcode::SGreaterThan64, 2},
        {"IGreaterThan unsigned",
         [](IREmitter& ir, bool w) { (void)ir.IGreaterThan(IntOperand(w, 0), IntOperand(w, 1), false); },
         Opcode::UGreaterThan32, Opcode::UGreaterThan64, 2},
        {"IGreaterThanEqual signed",
         [](IREmitter& ir, bool w) { (void)ir.IGreaterThanEqual(IntOperand(w, 0), IntOperand(w, 1), true); },
         Opcode::SGreaterThanEqual32, Opcode::SGreaterThanEqual64, 2},
        {"IGreaterThanEqual unsigned",
         [](IREmitter& ir, bool w) { (void)ir.IGreaterThanEqual(IntOperand(w, 0), IntOperand(w, 1), false); },
         Opcode::UGreaterThanEqual32, Opcode::UGreaterThanEqual64, 2},
        {"IEqual", [](IREmitter& ir, bool w) { (void)ir.IEqual(IntOperand(w, 0), IntOperand(w, 1)); },
         Opcode::IEqual32, Opcode::IEqual64, 2},
        {"INotEqual", [](IREmitter& ir, bool w) { (void)ir.INotEqual(IntOperand(w, 0), IntOperand(w, 1)); },
         Opcode::INotEqual32, Opcode::INotEqual64, 2},
    };
    // IntOperand gives all operands of a row the same width. Shifts and bit field insertion mix
    // widths, so they need the explicit rows below.
    RunWidths(cases, IntOperand);
    // Shifts pick by the base; the count stays U32.
    Run({
        {"ShiftLeftLogical 32",
         [](IREmitter& ir) { (void)ir.ShiftLeftLogical(A32, ir.Imm32(1u)); },
         {Opcode::ShiftLeftLogical32},
         {A32, Value{1u}}},
        {"ShiftLeftLogical 64",
         [](IREmitter& ir) { (void)ir.ShiftLeftLogical(A64, ir.Imm32(1u)); },
         {Opcode::ShiftLeftLogical64},
         {A64, Value{1u}}},
        {"ShiftRightLogical 32",
         [](IREmitter& ir) { (void)ir.ShiftRightLogical(A32, B32); },
         {Opcode::ShiftRightLogical32},
         {A32, B32}},
        {"ShiftRightLogical 64",
         [](IREmitter& ir) { (void)ir.ShiftRightLogical(A64, B32); },
         {Opcode::ShiftRightLogical64},
         {A64, B32}},
        {"ShiftRightArithmetic 32",
         [](IREmitter& ir) { (void)ir.ShiftRightArithmetic(A32, B32); },
         {Opcode::ShiftRightArithmetic32},
         {A32, B32}},
        {"ShiftRightArithmetic 64",
         [](IREmitter& ir) { (void)ir.ShiftRightArithmetic(A64, B32); },
         {Opcode::ShiftRightArithmetic64},
         {A64, B32}},
        {"BitFieldInsert 32",
         [](IREmitter& ir) { (void)ir.BitFieldInsert(A32, B32, C32, A32); },
         {Opcode::BitFieldInsert32},
         {A32, B32, C32, A32}},
        {"BitFieldInsert 64",
         [](IREmitter& ir) { (void)ir.BitFieldInsert(A64, B64, C32, A32); },
         {Opcode::BitFieldInsert64},
         {A64, B64, C32, A32}},
    });
}

// Operands that are statically U32 or F32 take the builders' typed forms,
// which must build what the width-generic forms build at 32 bits.
TEST_F(EmitterTest, StaticallyTypedOperandsTakeThe32BitOpcodes) {
    // A local copy of the true constant; the two Select rows capture it by reference, which is
    // valid because Run finishes within this function.
    const U1 c = T;
    // The constants A32, AF and their like have the static types U32 and F32, so overload
    // resolution can pick a typed form here, unlike in the width tests, where the operands pass
    // through U32U64 and F32F64. The opcode and operands must come out the same either way. A left
    // shift by an immediate 0 creates nothing in this form too. The two Extract rows build their
    // vector in the tested block, hence two opcodes and no operand list.
    Run({
        {"IAdd", [](IREmitter& ir) { (void)ir.IAdd(A32, B32); }, {Opcode::IAdd32}, {A32, B32}},
        {"ISub", [](IREmitter& ir) { (void)ir.ISub(A32, B32); }, {Opcode::ISub32}, {A32, B32}},
        {"IMul", [](IREmitter& ir) { (void)ir.IMul(A32, B32); }, {Opcode::IMul32}, {A32, B32}},
        {"BitwiseAnd", [](IREmitter& ir) { (void)ir.BitwiseAnd(A32, B32); },
         {Opcode::BitwiseAnd32}, {A32, B32}},
        {"BitwiseOr", [](IREmitter& ir) { (void)ir.BitwiseOr(A32, B32); }, {Opcode::BitwiseOr32},
         {A32, B32}},
        {"BitwiseXor", [](IREmitter& ir) { (void)ir.BitwiseXor(A32, B32); },
         {Opcode::BitwiseXor32}, {A32, B32}},
        {"ShiftLeftLogical by 0",
         [](IREmitter& ir) { (void)ir.ShiftLeftLogical(A32, ir.Imm32(0u)); },
         {},
         {}},
        {"FPAdd", [](IREmitter& ir) { (void)ir.FPAdd(AF, BF); }, {Opcode::FPAdd32}, {AF, BF}},
        {"FPMul", [](IREmitter& ir) { (void)ir.FPMul(AF, BF); }, {Opcode::FPMul32}, {AF, BF}},
        {"FPDiv", [](IREmitter& ir) { (void)ir.FPDiv(AF, BF); }, {Opcode::FPDiv32}, {AF, BF}},
        {"FPMax", [](IREmitter& ir) { (void)ir.FPMax(AF, BF); }, {Opcode::FPMax32}, {AF, BF}},
        {"FPMin", [](IREmitter& ir) { (void)ir.FPMin(AF, BF); }, {Opcode::FPMin32}, {AF, BF}},
        {"FPFma", [](IREmitter& ir) { (void)ir.FPFma(AF, BF, CF); }, {Opcode::FPFma32},
         {AF, BF, CF}},
        {"FPAbs", [](IREmitter& ir) { (void)ir.FPAbs(AF); }, {Opcode::FPAbs32}, {AF}},
        {"FPNeg", [](IREmitter& ir) { (void)ir.FPNeg(AF); }, {Opcode::FPNeg32}, {AF}},
        {"Select U32", [&](IREmitter& ir) { (void)ir.Select(c, A32, B32); }, {Opcode::SelectU32},
         {c, A32, B32}},
        {"Select F32", [&](IREmitter& ir) { (void)ir.Select(c, AF, BF); }, {Opcode::SelectF32},
         {c, AF, BF}},
        {"Extract F32x2",
         [](IREmitter& ir) { (void)ir.CompositeExtract(ir.CompositeConstruct(AF, BF), 1); },
         {Opcode::CompositeConstructF32x2, Opcode::CompositeExtractF32x2}},
        {"Extract U32x2",
         [](IREmitter& ir) { (void)ir.CompositeExtract(ir.UnpackUint2x32(A64), 0); },
         {Opcode::UnpackUint2x32, Opcode::CompositeExtractU32x2}},
    });
}

// Builders with a single width, signed and unsigned variants, and combinations made from simpler
// builders.
TEST_F(EmitterTest, SingleWidthArithmeticAndLogic) {
    // FPAbsNeg returns its input when neither flag is set, follows the operand's width, and with
    // both flags takes the absolute value before negating: -1.5 becomes 1.5 and then -1.5, whereas
    // the other order would give 1.5. FPOrdered combines "not NaN" of both operands with And;
    // FPUnordered combines "is NaN" of both with Or and needs no Not. IMulHi, IDiv and
    // BitFieldExtract are unsigned unless told otherwise. IMin, IMax and the Tri forms reuse the S
    // and U opcodes. MaskedBitCount turns its bool argument into a U1 operand.
    Run({
        {"FPSub", [](IREmitter& ir) { (void)ir.FPSub(AF, BF); }, {Opcode::FPSub32}, {AF, BF}},
        {"FPMinTri", [](IREmitter& ir) { (void)ir.FPMinTri(AF, BF, CF); }, {Opcode::FPMinTri32},
         {AF, BF, CF}},
        {"FPMaxTri", [](IREmitter& ir) { (void)ir.FPMaxTri(AF, BF, CF); }, {Opcode::FPMaxTri32},
         {AF, BF, CF}},
        {"FPMedTri", [](IREmitter& ir) { (void)ir.FPMedTri(AF, BF, CF); }, {Opcode::FPMedTri32},
         {AF, BF, CF}},
        {"FPSqrt", [](IREmitter& ir) { (void)ir.FPSqrt(AF); }, {Opcode::FPSqrt}, {AF}},
        {"FPSin", [](IREmitter& ir) { (void)ir.FPSin(AF); }, {Opcode::FPSin}, {AF}},
        {"FPCos", [](IREmitter& ir) { (void)ir.FPCos(AF); }, {Opcode::FPCos}, {AF}},
        {"FPExp2", [](IREmitter& ir) { (void)ir.FPExp2(AF); }, {Opcode::FPExp2}, {AF}},
        {"FPLog2", [](IREmitter& ir) { (void)ir.FPLog2(AF); }, {Opcode::FPLog2}, {AF}},
        {"FPPow", [](IREmitter& ir) { (void)ir.FPPow(AF, BF); }, {Opcode::FPPow}, {AF, BF}},
        {"FPLdexp", [](IREmitter& ir) { (void)ir.FPLdexp(AF, A32); }, {Opcode::FPLdexp},
         {AF, A32}},
        {"FPCmpClass32", [](IREmitter& ir) { (void)ir.FPCmpClass32(AF, A32); },
         {Opcode::FPCmpClass32}, {AF, A32}},
        {"FPAbsNeg none", [](IREmitter& ir) { EXPECT_EQ(ir.FPAbsNeg(AF, false, false), AF); },
         {}, {}},
        {"FPAbsNeg abs", [](IREmitter& ir) { (void)ir.FPAbsNeg(AD, true, false); },
         {Opcode::FPAbs64}, {AD}},
        {"FPAbsNeg both", [](IREmitter& ir) { (void)ir.FPAbsNeg(AF, true, true); },
         {Opcode::FPAbs32, Opcode::FPNeg32}, {}},
        {"FPOrdered", [](IREmitter& ir) { (void)ir.FPOrdered(AF, BF); },
         {Opcode::FPIsNan32, Opcode::LogicalNot, Opcode::FPIsNan32, Opcode::LogicalNot,
          Opcode::LogicalAnd},
         {}},
        {"FPUnordered", [](IREmitter& ir) { (void)ir.FPUnordered(AD, BD); },
         {Opcode::FPIsNan64, Opcode::FPIsNan64, Opcode::LogicalOr}, {}},
        {"IAddCarry", [](IREmitter& ir) { (void)ir.IAddCarry(A32, B32); },
         {Opcode::IAddCarry32}, {A32, B32}},
        {"IMulHi signed", [](IREmitter& ir) { (void)ir.IMulHi(A32, B32, true); },
         {Opcode::SMulHi}, {A32, B32}},
        {"IMulHi unsigned", [](IREmitter& ir) { (void)ir.IMulHi(A32, B32); }, {Opcode::UMulHi},
         {A32, B32}},
        {"IDiv signed", [](IREmitter& ir) { (void)ir.IDiv(A32, B32, true); }, {Opcode::SDiv32},
         {A32, B32}},
        {"IDiv unsigned", [](IREmitter& ir) { (void)ir.IDiv(A32, B32); }, {Opcode::UDiv32},
         {A32, B32}},
        {"IMod signed", [](IREmitter& ir) { (void)ir.IMod(A32, B32, true); }, {Opcode::SMod32},
         {A32, B32}},
        {"IMod unsigned", [](IREmitter& ir) { (void)ir.IMod(A32, B32, false); },
         {Opcode::UMod32}, {A32, B32}},
        {"BitFieldExtract signed",
         [](IREmitter& ir) { (void)ir.BitFieldExtract(A32, B32, C32, true); },
         {Opcode::BitFieldSExtract}, {A32, B32, C32}},
        {"BitFieldExtract unsigned",
         [](IREmitter& ir) { (void)ir.BitFieldExtract(A32, B32, C32); },
         {Opcode::BitFieldUExtract}, {A32, B32, C32}},
        {"IAbs", [](IREmitter& ir) { (void)ir.IAbs(A32); }, {Opcode::IAbs32}, {A32}},
        {"BitReverse", [](IREmitter& ir) { (void)ir.BitReverse(A32); }, {Opcode::BitReverse32},
         {A32}},
        {"FindSMsb", [](IREmitter& ir) { (void)ir.FindSMsb(A32); }, {Opcode::FindSMsb32}, {A32}},
        {"MaskedBitCount", [](IREmitter& ir) { (void)ir.MaskedBitCount(A32, B32, true); },
         {Opcode::MaskedBitCount32}, {A32, B32, T}},
        {"SMin", [](IREmitter& ir) { (void)ir.SMin(A32, B32); }, {Opcode::SMin32}, {A32, B32}},
        {"UMin", [](IREmitter& ir) { (void)ir.UMin(A32, B32); }, {Opcode::UMin32}, {A32, B32}},
        {"SMax", [](IREmitter& ir) { (void)ir.SMax(A32, B32); }, {Opcode::SMax32}, {A32, B32}},
        {"UMax", [](IREmitter& ir) { (void)ir.UMax(A32, B32); }, {Opcode::UMax32}, {A32, B32}},
        {"IMin signed", [](IREmitter& ir) { (void)ir.IMin(A32, B32, true); }, {Opcode::SMin32},
         {A32, B32}},
        {"IMin unsigned", [](IREmitter& ir) { (void)ir.IMin(A32, B32, false); },
         {Opcode::UMin32}, {A32, B32}},
        {"IMax signed", [](IREmitter& ir) { (void)ir.IMax(A32, B32, true); }, {Opcode::SMax32},
         {A32, B32}},
        {"IMax unsigned", [](IREmitter& ir) { (void)ir.IMax(A32, B32, false); },
         {Opcode::UMax32}, {A32, B32}},
        {"IMinTri signed", [](IREmitter& ir) { (void)ir.IMinTri(A32, B32, C32, true); },
         {Opcode::SMinTri32}, {A32, B32, C32}},
        {"IMinTri unsigned", [](IREmitter& ir) { (void)ir.IMinTri(A32, B32, C32, false); },
         {Opcode::UMinTri32}, {A32, B32, C32}},
        {"IMaxTri signed", [](IREmitter& ir) { (void)ir.IMaxTri(A32, B32, C32, true); },
         {Opcode::SMaxTri32}, {A32, B32, C32}},
        {"IMaxTri unsigned", [](IREmitter& ir) { (void)ir.IMaxTri(A32, B32, C32, false); },
         {Opcode::UMaxTri32}, {A32, B32, C32}},
        {"IMedTri signed", [](IREmitter& ir) { (void)ir.IMedTri(A32, B32, C32, true); },
         {Opcode::SMedTri32}, {A32, B32, C32}},
        {"IMedTri unsigned", [](IREmitter& ir) { (void)ir.IMedTri(A32, B32, C32, false); },
         {Opcode::UMedTri32}, {A32, B32, C32}},
        {"SClamp", [](IREmitter& ir) { (void)ir.SClamp(A32, B32, C32); }, {Opcode::SClamp32},
         {A32, B32, C32}},
        {"UClamp", [](IREmitter& ir) { (void)ir.UClamp(A32, B32, C32); }, {Opcode::UClamp32},
         {A32, B32, C32}},
        {"LogicalOr", [](IREmitter& ir) { (void)ir.LogicalOr(T, F); }, {Opcode::LogicalOr},
         {T, F}},
        {"LogicalAnd", [](IREmitter& ir) { (void)ir.LogicalAnd(T, F); }, {Opcode::LogicalAnd},
         {T, F}},
        {"LogicalXor", [](IREmitter& ir) { (void)ir.LogicalXor(T, F); }, {Opcode::LogicalXor},
         {T, F}},
        {"LogicalNot", [](IREmitter& ir) { (void)ir.LogicalNot(T); }, {Opcode::LogicalNot}, {T}},
    });
}

// Fills the gap Check leaves: for builders that create several instructions it follows which
// result feeds which operand.
TEST_F(EmitterTest, OperandOrderOfMultiInstructionBuilders) {
    Block* block = NewBlock();
    IREmitter ir{*block};
    (void)ir.FPOrdered(AF, BF);
    // The positions follow the opcode list given for FPOrdered in the previous test: 0 tests b for
    // NaN, 1 negates that, 2 tests a, 3 negates that, 4 is the And.
    std::vector<Inst*> insts;
    for (Inst& inst : *block) {
        insts.push_back(&inst);
    }
    EXPECT_EQ(insts[0]->Arg(0), BF); // b first
    EXPECT_EQ(insts[2]->Arg(0), AF);
    // The operands of b are computed first, yet the And has a on the left. Both orders are fixed
    // here, although the truth value would be the same either way.
    EXPECT_EQ(insts[4]->Arg(0), Value{insts[3]}); // not-NaN of a, then of b
    EXPECT_EQ(insts[4]->Arg(1), Value{insts[1]});

    // A fresh block, so front() and back() are the instructions of the register write alone.
    Block* regs = NewBlock();
    IREmitter r{*regs};
    r.SetScalarReg(static_cast<ScalarReg>(3), AF);
    // Writing an F32 first creates the cast to U32; the register write then refers to that cast
    // and not to the float.
    const Inst& cast = regs->Instructions().front();
    EXPECT_EQ(cast.Arg(0), AF);
    // Looked at before the next builder call, because back() moves on as soon as more instructions
    // are appended.
    EXPECT_EQ(regs->Instructions().back().Arg(0), Value{static_cast<ScalarReg>(3)});
    EXPECT_EQ(regs->Instructions().back().Arg(1), Value{const_cast<Inst*>(&cast)});
    // The read goes to the same block, which now ends with the register read and the cast to F32.
    const F32 read = r.GetVectorReg<F32>(static_cast<VectorReg>(9));
    // The value handed to the caller is the cast, the last instruction, not the raw U32 read
    // before it.
    EXPECT_EQ(read, Value{&regs->Instructions().back()});
    EXPECT_EQ(regs->Instructions().back().GetOpcode(), Opcode::BitCastF32U32);
    // Two steps back from the end is the second-last instruction, the GetVectorRegister whose U32
    // result the cast takes.
    EXPECT_EQ(regs->Instructions().back().Arg(0),
              Value{&*std::prev(regs->Instructions().end(), 2)});

    Block* abs_neg = NewBlock();
    IREmitter an{*abs_neg};
    (void)an.FPAbsNeg(AF, true, true);
    // The block holds the absolute value in front and the negation at the back. The negation must
    // take the result of the former; if it took AF itself, the absolute value would be lost.
    EXPECT_EQ(abs_neg->Instructions().back().Arg(0), Value{&abs_neg->Instructions().front()});
}

// A shift by a constant zero leaves the value as it is, so the builder may hand back its base.
// Returned values have to be compared here because Check does not see them.
TEST_F(EmitterTest, ShiftByImmediateZeroCreatesNothing) {
    Block* block = NewBlock();
    IREmitter ir{*block};
    // All three shifts have the shortcut, at either base width; the result is the very operand
    // passed in, here the 32-bit 10.
    EXPECT_EQ(ir.ShiftLeftLogical(A32, ir.Imm32(0u)), A32);
    EXPECT_EQ(ir.ShiftRightLogical(A64, ir.Imm32(0u)), A64);
    EXPECT_EQ(ir.ShiftRightArithmetic(A32, ir.Imm32(0u)), A32);
    // Neither the shift nor its immediate count may have left an instruction behind.
    EXPECT_TRUE(block->Instructions().empty());
    // A computed zero is not known to be zero.
    const U32 zero = ir.ISub(A32, A32);
    (void)ir.ShiftLeftLogical(A32, zero);
    // The count is A32 minus A32, which would be zero when run, but for the emitter it is an
    // instruction result. It looks only for an immediate zero and does no arithmetic of its own,
    // so the shift is created.
    EXPECT_EQ(block->Instructions().back().GetOpcode(), Opcode::ShiftLeftLogical32);
}

// Every reject ends the process with its message.
TEST_F(EmitterDeathTest, Rejects) {
    // Operands for the failing calls, made in the setup block before any of them runs.
    const Value u2 = Make(Type::U32x2);
    const Value u4 = Make(Type::U32x4);
    const Value f3 = Make(Type::F32x3);
    const Value h = Make(Type::U32x4);
    const auto s = [](u32 n) { return static_cast<ScalarReg>(n); };
    const auto v = [](u32 n) { return static_cast<VectorReg>(n); };
    // One block and one emitter serve all rows. GoogleTest runs the statement of an exit test in a
    // child process, so whatever a call adds before it fails does not reach the block seen by
    // later rows.
    Block* block = NewBlock();
    IREmitter ir{*block};
    // The content does not matter: the rows that pass it are meant to fail on the element count or
    // the value type.
    const BufferInstInfo bi{};
    // The common beginnings of the messages, kept in one place. They are parts of regular
    // expressions, so special characters in the rows need escaping.
    const std::string unreachable = "Unreachable code!\n";
    // An invalid type is reported as its number, not by name. The rows show the numbers of the
    // types passed: 1024 for U64, 4096 for F32, 8192 for F64, 16384 for U32x2 and 65536 for U32x4.
    const std::string invalid = "ThrowInvalidType: Unreachable code!\nInvalid type = ";

    // Uses std::function and not FunctionRef because the rows are kept in a named vector. The
    // lambdas written in the table are gone once that statement ends, so the rows must own copies
    // of them.
    struct Reject {
        // Takes no arguments; the emitter and operands are captured by reference, and they outlive
        // the loop that makes the calls.
        std::function<void()> call;
        // Searched for within the error output, so a row may start in the middle of a message.
        // Rows that begin with a function name also check where the failure was raised.
        std::string regex;
    };
    // Limits are tested one step past the last valid value: register 104 or 256, element 3 of a
    // three-part vector, shuffle index 4, 6 or 8 for two, three or four elements. In FPMaxTri and
    // FPMedTri one operand is 64 bits wide, and the error names its type wherever it stands.
    // CompositeExtract(A64, 9) reports the type, not the element, so the type is judged first. A
    // shuffle with two indices wants vectors of two elements, hence the error for u4. The bar in
    // "F32\\|F64" is escaped because it would otherwise mean "or".
    const std::vector<Reject> rejects{
        {[&] { (void)ir.GetScalarReg(s(104)); }, "GetScalarReg: Assertion Failed!\n"},
        {[&] { (void)ir.GetScalarReg<F32>(s(104)); }, "GetScalarReg: Assertion Failed!\n"},
        {[&] { ir.SetScalarReg(s(104), AF); }, "SetScalarReg: Assertion Failed!\n"},
        {[&] { (void)ir.GetUserData(s(104)); }, "GetUserData: Assertion Failed!\n"},
        {[&] { (void)ir.GetVectorReg(v(256)); }, "GetVectorReg: Assertion Failed!\n"},
        {[&] { ir.SetVectorReg(v(256), A32); }, "SetVectorReg: Assertion Failed!\n"},
        {[&] { (void)ir.Condition(static_cast<Condition>(8)); }, "Condition: " + unreachable},
        {[&] {
             // Five arguments, one more than the four the builder accepts; a braced list of that
             // length compiles, so the limit can be enforced only when it runs.
             ir.DebugPrint("x", {A32, A32, A32, A32, A32});
         },
         "DebugPrint: Assertion Failed!\nDebugPrint only supports up to 4 format args\n"},
        {[&] { (void)ir.LoadShared(8, false, A32); },
         "LoadShared: " + unreachable + "Invalid bit size 8\n"},
        {[&] { ir.WriteShared(128, A32, A32); },
         "WriteShared: " + unreachable + "Invalid bit size 128\n"},
        {[&] { (void)ir.LoadBufferU32(5, h, h, bi); }, "Invalid number of dwords 5\n"},
        {[&] { (void)ir.LoadBufferF32(0, h, h, bi); }, "Invalid number of dwords 0\n"},
        {[&] { ir.StoreBufferU32(5, h, h, A32, bi); }, "Invalid number of dwords 5\n"},
        {[&] { ir.StoreBufferF32(-1, h, h, AF, bi); }, "Invalid number of dwords -1\n"},
        {[&] { (void)ir.BufferAtomicIAdd(h, h, AF, bi); },
         invalid + "4096, functionName = .*BufferAtomicIAdd.*, line = [0-9]+\n"},
        {[&] { (void)ir.BufferAtomicIMin(h, h, AF, true, bi); },
         invalid + "4096, .*BufferAtomicIMin"},
        {[&] { (void)ir.BufferAtomicIMax(h, h, AF, false, bi); },
         invalid + "4096, .*BufferAtomicIMax"},
        // No 64-bit form: a 64-bit value is refused instead of cut in half.
        {[&] { (void)ir.BufferAtomicISub(h, h, A64, bi); }, invalid + "1024, .*BufferAtomicISub"},
        {[&] { (void)ir.BufferAtomicAnd(h, h, A64, bi); }, invalid + "1024, .*BufferAtomicAnd"},
        {[&] { (void)ir.BufferAtomicOr(h, h, A64, bi); }, invalid + "1024, .*BufferAtomicOr"},
        {[&] { (void)ir.BufferAtomicXor(h, h, A64, bi); }, invalid + "1024, .*BufferAtomicXor"},
        {[&] { (void)ir.BufferAtomicSwap(h, h, A64, bi); }, invalid + "1024, .*BufferAtomicSwap"},
        {[&] { (void)ir.BufferAtomicCmpSwap(h, h, A64, B64, bi); },
         invalid + "1024, .*BufferAtomicCmpSwap"},
        {[&] { (void)ir.BufferAtomicFMin(h, h, AD, bi); }, invalid + "8192, .*BufferAtomicFMin"},
        {[&] { (void)ir.BufferAtomicFMax(h, h, AD, bi); }, invalid + "8192, .*BufferAtomicFMax"},
        {[&] { (void)ir.BufferAtomicFCmpSwap(h, h, AD, BD, bi); },
         invalid + "8192, .*BufferAtomicFCmpSwap"},
        {[&] { (void)ir.FPMinTri(AD, BD, CD); }, invalid + "8192, .*FPMinTri"},
        {[&] { (void)ir.FPMaxTri(AF, BF, CD); }, invalid + "8192, .*FPMaxTri"},
        {[&] { (void)ir.FPMedTri(AF, BD, CF); }, invalid + "8192, .*FPMedTri"},
        {[&] { (void)ir.CompositeConstruct(A32, AF); },
         "CompositeConstruct: " + unreachable + "Mismatching types U32 and F32\n"},
        {[&] { (void)ir.CompositeConstruct(A64, B64); }, invalid + "1024, .*CompositeConstruct"},
        {[&] { (void)ir.CompositeConstruct(A32, A32, AF); },
         unreachable + "Mismatching types U32, U32, and F32\n"},
        {[&] { (void)ir.CompositeConstruct(u2, u2, u2); }, invalid + "16384, .*CompositeConstruct"},
        {[&] { (void)ir.CompositeConstruct(AF, AF, AF, A32); },
         unreachable + "Mismatching types F32, F32, F32, and U32\n"},
        {[&] { (void)ir.CompositeConstruct(AD, AD, AD, AD); },
         invalid + "8192, .*CompositeConstruct"},
        {[&] { (void)ir.CompositeConstruct(std::vector<Value>{A32}); },
         unreachable + "Composite construct with 1 elements, only 2-4 are supported\n"},
        {[&] { (void)ir.CompositeConstruct(std::vector<Value>(5, A32)); },
         unreachable + "Composite construct with 5 elements, only 2-4 are supported\n"},
        {[&] { (void)ir.CompositeExtract(f3, 3); },
         "CompositeExtract: " + unreachable + "Out of bounds element 3\n"},
        {[&] { (void)ir.CompositeExtract(A64, 9); }, invalid + "1024, .*CompositeExtract"},
        {[&] { (void)ir.CompositeExtract(ir.Unpack2x16(NumberFormat::Float, A32), 2); },
         "CompositeExtract: " + unreachable + "Out of bounds element 2\n"},
        {[&] { (void)ir.CompositeInsert(u2, A32, 2); }, unreachable + "Out of bounds element 2\n"},
        {[&] { (void)ir.CompositeInsert(AF, AF, 0); }, invalid + "4096, .*CompositeInsert"},
        {[&] { (void)ir.CompositeShuffle(u2, u4, 0, 1); },
         unreachable + "Mismatching types U32x2 and U32x4\n"},
        {[&] { (void)ir.CompositeShuffle(u2, u2, 4, 1); },
         unreachable + "One or more out of bounds elements 4, 1\n"},
        {[&] { (void)ir.CompositeShuffle(f3, f3, 0, 6, 1); },
         unreachable + "One or more out of bounds elements 0, 6, 1\n"},
        {[&] { (void)ir.CompositeShuffle(u4, u4, 0, 7, 2, 8); },
         unreachable + "One or more out of bounds elements 0, 7, 2, 8\n"},
        {[&] { (void)ir.CompositeShuffle(u4, u4, 0, 1); }, invalid + "65536, .*CompositeShuffle"},
        {[&] { (void)ir.Select(T, AF, A32); },
         "Select: " + unreachable + "Mismatching types F32 and U32\n"},
        {[&] { (void)ir.Select(T, AD, BD); }, "Select: " + unreachable + "Invalid type F64\n"},
        {[&] { (void)ir.Pack2x16(NumberFormat::Srgb, u2); },
         "Pack2x16: " + unreachable + "Unsupported 2x16 number format: Srgb\n"},
        {[&] { (void)ir.Unpack2x16(NumberFormat::Uscaled, A32); },
         unreachable + "Unsupported 2x16 number format: Uscaled\n"},
        {[&] { (void)ir.Pack4x8(NumberFormat::Float, u4); },
         unreachable + "Unsupported 4x8 number format: Float\n"},
        {[&] { (void)ir.Unpack4x8(NumberFormat::Float, A32); },
         unreachable + "Unsupported 4x8 number format: Float\n"},
        {[&] { (void)ir.Pack2_10_10_10(NumberFormat::Float, u4); },
         unreachable + "Unsupported 2_10_10_10 number format: Float\n"},
        {[&] { (void)ir.Unpack2_10_10_10(NumberFormat::SnormNz, A32); },
         unreachable + "Unsupported 2_10_10_10 number format: SnormNz\n"},
        {[&] { (void)ir.Pack10_11_11(NumberFormat::Unorm, f3); },
         unreachable + "Unsupported 10_11_11 number format: Unorm\n"},
        {[&] { (void)ir.Unpack10_11_11(NumberFormat::Uint, A32); },
         unreachable + "Unsupported 10_11_11 number format: Uint\n"},
        {[&] { (void)ir.ConvertFToS(64, AF); }, unreachable + "Invalid destination bitsize 64\n"},
        {[&] { (void)ir.ConvertFToU(16, AF); }, unreachable + "Invalid destination bitsize 16\n"},
        {[&] { (void)ir.ConvertFToU(32, AD); }, invalid + "8192, .*ConvertFToU"},
        {[&] { (void)ir.ConvertSToF(32, 16, A32); },
         unreachable + "Invalid bit size combination dst=32 src=16\n"},
        {[&] { (void)ir.ConvertUToF(64, 16, A32); },
         unreachable + "Invalid bit size combination dst=64 src=16\n"},
        {[&] { (void)ir.UConvert(32, A32); },
         "UConvert: " + unreachable + "Conversion from U32 to 32 bits\n"},
        {[&] { (void)ir.UConvert(8, ir.Imm8(1)); }, unreachable + "Conversion from U8 to 8 bits\n"},
        {[&] { (void)ir.SConvert(64, A32); },
         "SConvert: " + unreachable + "Signed Conversion from U32 to 64 bits\n"},
        {[&] { (void)ir.FPConvert(32, AF); },
         "FPConvert: " + unreachable + "Conversion from F32 to 32 bits\n"},
        {[&] { (void)ir.FPAdd(AF, AD); },
         "FPAdd: " + unreachable + "Mismatching types F32 and F64\n"},
        {[&] { (void)ir.FPSub(AD, BD); }, invalid + "8192, .*FPSub"},
        {[&] { (void)ir.FPFma(AF, AF, AD); },
         "FPFma: " + unreachable + "Mismatching types F32, F32, and F64\n"},
        {[&] { (void)ir.FPClamp(AD, AF, AF); },
         unreachable + "Mismatching types F64, F32, and F32\n"},
        {[&] { (void)ir.FPEqual(AF, AD); }, unreachable + "Mismatching types F32 and F64\n"},
        {[&] { (void)ir.FPOrdered(AD, AF); },
         "FPOrdered: " + unreachable + "Mismatching types F64 and F32\n"},
        {[&] { (void)ir.FPUnordered(AF, AD); }, unreachable + "Mismatching types F32 and F64\n"},
        {[&] { (void)ir.IEqual(A32, A64); },
         "IEqual: " + unreachable + "Mismatching types U32 and U64\n"},
        {[&] { (void)ir.IAdd(A64, A32); }, unreachable + "Mismatching types U64 and U32\n"},
        {[&] { (void)ir.BitFieldInsert(A32, A64, B32, C32); },
         "BitFieldInsert: " + unreachable + "Mismatching types U32 and U64\n"},
        {[&] { (void)ir.ILessThan(A64, A32, true); },
         unreachable + "Mismatching types U64 and U32\n"},
        // Operands outside a builder's typed set stop at the checked conversion.
        {[&] { (void)ir.FPAdd(A32, B32); },
         "Assertion Failed!\nIncompatible types F32\\|F64 and U32\n"},
        {[&] { (void)ir.SharedAtomicIMin(A32, AF, true); },
         "Assertion Failed!\nIncompatible types U32\\|U64 and F32\n"},
    };
    // The check is non-fatal, so one wrong message does not keep the remaining rows from being
    // tried.
    for (const Reject& reject : rejects) {
        // The call must end its process by exiting with status 23; a crash by signal or a normal
        // return fails the row. The row's own message has to come before the closing STOP line in
        // the error output, which the joined expression demands by its order.
        EXPECT_EXIT(reject.call(), ::testing::ExitedWithCode(23),
                    reject.regex + ".*STOP: GPU library assertion failed");
    }
}

} // namespace
} // namespace Shader::IR

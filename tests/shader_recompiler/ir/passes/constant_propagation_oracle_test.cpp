// Constant propagation against the IR evaluator: random expression trees
// over the folded opcodes give the same bits in every lane before and after
// the pass, and an inverse pair is folded exactly when its round trip gives
// every input back (NaN quieting aside), decided over all 16-bit inputs.
#include <array>
#include <bit>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/hand_graph.h"
#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using IR::Opcode;

// Checks constant propagation by evaluating IR and comparing the results with what the pass did.
// For random trees, RunTrees builds the same block twice from one seed, folds it the second time,
// and the vector registers of both runs must agree. For inverse pairs, Check evaluates a round
// trip on many inputs and then runs the pass on the same block, expecting the outer instruction to
// be gone exactly when no input was changed. The pass rewrites blocks in place, so the unfolded
// evaluation has to come first or use a block of its own.
constexpr u32 UserDataWords = 4;
// Each seed gives this many trees in one block, and each tree ends in its own vector register.
constexpr u32 Roots = 8;
constexpr u32 MaxDepth = 5;
constexpr int Trees = 400;

// Builds random expressions from a seed; the same seed builds the same IR.
class TreeBuilder {
public:
    // The operands of one emitter call are often drawn as its arguments, and C++ leaves their
    // evaluation order open. Two runs of the same binary build the same tree, but a seed reported
    // by one compiler may build another tree under a different one.
    TreeBuilder(IR::IREmitter& ir_, u32 seed) : ir{ir_}, random{seed} {}

    IR::U32 U32(u32 depth) {
        // One draw in five ends a branch early, which mixes shallow and deep operands. At depth 0
        // the test short-circuits and that draw is not made.
        if (depth == 0 || Pick(5) == 0) {
            return Leaf();
        }
        // Every operand below is built with the reduced depth, which bounds the recursion: a root
        // of depth 5 has at most five levels of choices above its leaves.
        --depth;
        // Cases 0 to 16 have one chance in twenty each; the default takes 17, 18 and 19, so
        // turning a condition into 1 or 0 comes up three times as often.
        switch (Pick(20)) {
        case 0:
            return IR::U32{ir.IAdd(U32(depth), U32(depth))};
        case 1:
            return IR::U32{ir.IMul(U32(depth), U32(depth))};
        case 2:
            return IR::U32{ir.ISub(U32(depth), U32(depth))};
        case 3:
            return Pick(2) == 0 ? ir.IDiv(U32(depth), NonZero(depth))
                                : ir.IMod(U32(depth), NonZero(depth));
        case 4: {
            const IR::U32 amount = Amount(depth, 31);
            switch (Pick(3)) {
            case 0:
                return IR::U32{ir.ShiftLeftLogical(U32(depth), amount)};
            case 1:
                return IR::U32{ir.ShiftRightLogical(U32(depth), amount)};
            default:
                return IR::U32{ir.ShiftRightArithmetic(U32(depth), amount)};
            }
        }
        case 5:
            switch (Pick(3)) {
            case 0:
                return IR::U32{ir.BitwiseAnd(U32(depth), U32(depth))};
            case 1:
                return IR::U32{ir.BitwiseOr(U32(depth), U32(depth))};
            default:
                return IR::U32{ir.BitwiseXor(U32(depth), U32(depth))};
            }
        case 6: {
            const u32 offset = Pick(32);
            // The field stays inside the word: offset 30 allows a count of 0 or 1, and offset 31
            // just 0. Empty fields are therefore covered, and Pick does not get 0 as its bound,
            // because offset is at most 31.
            const u32 count = Pick(32 - offset);
            return IR::U32{ir.BitFieldInsert(U32(depth), U32(depth), ir.Imm32(offset),
                                             ir.Imm32(count))};
        }
        case 7: {
            const u32 offset = Pick(32);
            // Unlike the insert, an extract is at least one bit wide and may reach the top bit:
            // offset 0 allows counts 1 to 32, offset 31 allows just 1.
            const u32 count = 1 + Pick(32 - offset);
            return ir.BitFieldExtract(U32(depth), ir.Imm32(offset), ir.Imm32(count),
                                      Pick(2) == 0);
        }
        case 8:
            switch (Pick(3)) {
            case 0:
                return ir.BitReverse(U32(depth));
            case 1:
                return ir.BitCount(U32(depth));
            default:
                return IR::U32{ir.BitwiseNot(U32(depth))};
            }
        case 9:
            return Pick(2) == 0 ? ir.UMin(U32(depth), U32(depth)) : ir.UMax(U32(depth), U32(depth));
        case 10:
            return IR::U32{ir.Select(U1(depth), U32(depth), U32(depth))};
        case 11:
            // A float made and taken apart: the casts and FPNeg32.
            return ir.BitCast<IR::U32>(IR::F32{ir.FPNeg(ir.BitCast<IR::F32>(U32(depth)))});
        case 12:
            return ir.BitCast<IR::U32>(IR::F32{ir.ConvertUToF(32, 32, U32(depth))});
        case 13: {
            // Inserts over a construct, then one element out.
            IR::Value vector = ir.CompositeConstruct(U32(depth), U32(depth), U32(depth));
            // Zero to two inserts, whose indices may repeat. The extract must then yield the
            // latest insert at its index, or the constructed element if there was none.
            for (u32 inserts = Pick(3); inserts > 0; --inserts) {
                vector = ir.CompositeInsert(vector, U32(depth), Pick(3));
            }
            return IR::U32{ir.CompositeExtract(vector, Pick(3))};
        }
        case 14: {
            const IR::Value pair = ir.UnpackUint2x32(U64(depth));
            return IR::U32{ir.CompositeExtract(pair, Pick(2))};
        }
        case 15:
            return ir.BitCount(U64(depth));
        case 16: {
            // Rebuilding a vector from its own elements.
            const IR::Value vector = ir.CompositeConstruct(U32(depth), U32(depth));
            const IR::Value again = ir.CompositeConstruct(ir.CompositeExtract(vector, 0),
                                                          ir.CompositeExtract(vector, 1));
            // Packing and unpacking the rebuilt pair should give the two original words, so this
            // stacks one identity on another.
            return IR::U32{ir.CompositeExtract(ir.UnpackUint2x32(ir.PackUint2x32(again)), Pick(2))};
        }
        default:
            return IR::U32{ir.Select(U1(depth), ir.Imm32(1u), ir.Imm32(0u))};
        }
    }

    IR::U1 U1(u32 depth) {
        if (depth == 0 || Pick(6) == 0) {
            // Comparing with 0 to 3 lets the equality hold in some lanes, since RandomInput gives
            // about a quarter of them a value from 0 to 2. A fully random word would almost never
            // match.
            return Pick(3) == 0 ? ir.Imm1(Pick(2) == 0) : ir.IEqual(Leaf(), ir.Imm32(Pick(4)));
        }
        --depth;
        switch (Pick(7)) {
        case 0:
            return ir.LogicalAnd(U1(depth), U1(depth));
        case 1:
            return ir.LogicalOr(U1(depth), U1(depth));
        case 2:
            return ir.LogicalNot(U1(depth));
        case 3:
            return IR::U1{ir.Select(U1(depth), U1(depth), U1(depth))};
        case 4:
            // Either a ballot that is immediately inverted, or a constant mask of all zeros or all
            // ones, which gives every lane the same answer.
            return ir.InverseBallot(Pick(2) == 0 ? ir.Ballot(U1(depth))
                                                 : ir.Imm64(Pick(2) == 0 ? u64{0} : ~u64{0}));
        case 5:
            return Compare(U64(depth), U64(depth));
        default:
            return Compare(U32(depth), U32(depth));
        }
    }

    IR::U64 U64(u32 depth) {
        if (depth == 0 || Pick(4) == 0) {
            return Pick(2) == 0 ? ir.Imm64(Wide())
                                : ir.PackUint2x32(ir.CompositeConstruct(Leaf(), Leaf()));
        }
        --depth;
        switch (Pick(4)) {
        case 0:
            return IR::U64{ir.BitwiseAnd(U64(depth), U64(depth))};
        case 1:
            return IR::U64{ir.BitwiseOr(U64(depth), U64(depth))};
        case 2: {
            const u32 offset = Pick(64);
            // The same bound as in the 32-bit insert: offset 40 allows counts 0 to 23, so offset
            // plus count stays below 64.
            const u32 count = Pick(64 - offset);
            return IR::U64{ir.BitFieldInsert(U64(depth), U64(depth), ir.Imm32(offset),
                                             ir.Imm32(count))};
        }
        default:
            return ir.PackUint2x32(ir.CompositeConstruct(U32(depth), U32(depth)));
        }
    }

private:
    // Requires n to be nonzero. Each call advances the generator, so adding, removing or moving a
    // draw changes everything built after it for the same seed.
    u32 Pick(u32 n) {
        return static_cast<u32>(random() % n);
    }

    // Immediates lean to the values the rules treat specially.
    u32 Constant() {
        static constexpr std::array<u32, 8> Special{0, 1, 2, 3, 31, 32, 0x80000000, 0xFFFFFFFF};
        return Pick(2) == 0 ? Special[Pick(Special.size())] : static_cast<u32>(random());
    }

    u64 Wide() {
        // A third of the constants are zero or all ones, the values that leave the other operand
        // of an and or an or unchanged or decide the result alone.
        return Pick(3) == 0 ? (Pick(2) == 0 ? u64{0} : ~u64{0})
                            : u64{static_cast<u32>(random())} << 32 | random();
    }

    // A user-data word, a lane's own value, or an immediate.
    IR::U32 Leaf() {
        // User data is the same in all lanes and attributes differ by lane, but neither is an
        // immediate, so trees keep parts that must be computed at run time.
        switch (Pick(3)) {
        case 0:
            return ir.GetUserData(static_cast<IR::ScalarReg>(Pick(UserDataWords)));
        case 1:
            return ir.GetAttributeU32(IR::Attribute::LocalInvocationId);
        default:
            return ir.Imm32(Constant());
        }
    }

    // Amounts and divisors kept where the operation is defined.
    IR::U32 Amount(u32 depth, u32 mask) {
        // The mask must be one less than a power of two for both forms to cover the same range;
        // with 31 each gives 0 to 31.
        return Pick(2) == 0 ? ir.Imm32(Pick(mask + 1))
                            : IR::U32{ir.BitwiseAnd(U32(depth), ir.Imm32(mask))};
    }
    IR::U32 NonZero(u32 depth) {
        // Either an immediate from 1 to 17 or a computed value with its lowest bit set, which
        // cannot be zero whatever the operand is.
        return Pick(2) == 0 ? ir.Imm32(1 + Pick(17))
                            : IR::U32{ir.BitwiseOr(U32(depth), ir.Imm32(1u))};
    }

    template <typename T>
    IR::U1 Compare(const T& a, const T& b) {
        // Drawn before the comparison is chosen, so the equality cases use up this draw too,
        // although they ignore it.
        const bool is_signed = Pick(2) == 0;
        switch (Pick(6)) {
        case 0:
            return ir.ILessThan(a, b, is_signed);
        case 1:
            return ir.ILessThanEqual(a, b, is_signed);
        case 2:
            return ir.IGreaterThan(a, b, is_signed);
        case 3:
            return ir.IGreaterThanEqual(a, b, is_signed);
        case 4:
            return ir.IEqual(a, b);
        default:
            return ir.INotEqual(a, b);
        }
    }

    // Held by reference, so the emitter must outlive the builder; the trees go wherever that
    // emitter inserts.
    IR::IREmitter& ir;
    std::mt19937 random;
};

WaveInput RandomInput(u32 seed) {
    // The seed is changed first so that the inputs do not repeat the random sequence that shaped
    // the trees.
    std::mt19937 random{seed ^ 0x9E3779B9u};
    WaveInput input;
    for (u32 i = 0; i < UserDataWords; ++i) {
        // Word 0 is zero at run time, but the IR still reads it as user data, so zero operands
        // also turn up where the pass sees no immediate.
        input.user_data.push_back(i == 0 ? 0 : static_cast<u32>(random()));
    }
    LaneWords lanes{};
    for (u32& word : lanes) {
        // About a quarter of the lanes get 0, 1 or 2, so that comparisons with small immediates go
        // both ways within one wave.
        word = random() % 4 == 0 ? static_cast<u32>(random() % 3) : static_cast<u32>(random());
    }
    input.system_values[{IR::Attribute::LocalInvocationId, 0}] = lanes;
    return input;
}

// The vector registers after a run of the trees of `seed`, folded first or
// not; none when the evaluator refuses the unfolded trees.
std::optional<std::vector<u32>> RunTrees(u32 seed, bool fold) {
    HandGraph g;
    IR::Block* block = g.Add();
    IR::IREmitter ir{*block};
    TreeBuilder builder{ir, seed};
    for (u32 root = 0; root < Roots; ++root) {
        ir.SetVectorReg(static_cast<IR::VectorReg>(root), builder.U32(MaxDepth));
    }
    if (fold) {
        IR::BlockList blocks{block};
        Shader::Optimization::ConstantPropagationPass(blocks);
    }
    // The input depends on the seed alone, so the folded and unfolded runs see identical words.
    WaveEvaluator wave(RandomInput(seed));
    try {
        wave.Run(block);
    } catch (const EvaluationError& error) {
        // The caller asks for the folded run only after the unfolded one succeeded, so an error
        // here means that the pass brought in an operation the evaluator refuses.
        if (fold) {
            ADD_FAILURE() << "seed " << seed << ": the folded trees fail: " << error.what();
        }
        return std::nullopt;
    }
    std::vector<u32> registers;
    for (const LaneState& lane : wave.Lanes()) {
        for (u32 root = 0; root < Roots; ++root) {
            // Registers are stored lane by lane, eight to a lane: root 3 of lane 2 is at index 2 *
            // 8 + 3 = 19, which helps to place a mismatch.
            registers.push_back(lane.vgpr[root].value());
        }
    }
    return registers;
}

TEST(ConstantPropagationOracle, RandomTreesGiveTheSameBitsFoldedAndUnfolded) {
    int compared = 0;
    for (u32 seed = 1; seed <= Trees; ++seed) {
        const std::optional<std::vector<u32>> before = RunTrees(seed, false);
        if (!before) {
            continue;
        }
        ++compared;
        EXPECT_EQ(RunTrees(seed, true), before) << "seed " << seed;
    }
    // Undefined operations are steered clear of; most trees must be defined.
    EXPECT_GT(compared, Trees * 3 / 4);
}

// A pack or unpack format: its opcodes and how many components it has.
struct PackPair {
    Opcode pack;
    Opcode unpack;
    u32 components;
    bool halves; // fields are half floats
};

constexpr std::array<PackPair, 14> PackPairs{{
    {Opcode::PackUnorm2x16, Opcode::UnpackUnorm2x16, 2, false},
    {Opcode::PackSnorm2x16, Opcode::UnpackSnorm2x16, 2, false},
    {Opcode::PackUint2x16, Opcode::UnpackUint2x16, 2, false},
    {Opcode::PackSint2x16, Opcode::UnpackSint2x16, 2, false},
    {Opcode::PackHalf2x16, Opcode::UnpackHalf2x16, 2, true},
    {Opcode::PackUnorm4x8, Opcode::UnpackUnorm4x8, 4, false},
    {Opcode::PackSnorm4x8, Opcode::UnpackSnorm4x8, 4, false},
    {Opcode::PackUint4x8, Opcode::UnpackUint4x8, 4, false},
    {Opcode::PackSint4x8, Opcode::UnpackSint4x8, 4, false},
    {Opcode::PackUfloat10_11_11, Opcode::UnpackUfloat10_11_11, 3, false},
    {Opcode::PackUnorm2_10_10_10, Opcode::UnpackUnorm2_10_10_10, 4, false},
    {Opcode::PackSnorm2_10_10_10, Opcode::UnpackSnorm2_10_10_10, 4, false},
    {Opcode::PackUint2_10_10_10, Opcode::UnpackUint2_10_10_10, 4, false},
    {Opcode::PackSint2_10_10_10, Opcode::UnpackSint2_10_10_10, 4, false},
}};

// All exponent bits set and a nonzero mantissa: 0x7C00 is infinity and gives false, 0x7E00 is a
// NaN and gives true.
bool IsHalfNaN(u32 half) {
    return (half & 0x7C00) == 0x7C00 && (half & 0x3FF) != 0;
}

// A NaN stays a NaN through a round trip; its payload is not kept.
bool SameOrQuieted(u32 in, u32 out, bool halves) {
    if (in == out) {
        return true;
    }
    if (halves) {
        // The two halves are judged separately, so a NaN in one cannot hide a change in the other:
        // 0x7C013C00 may become 0x7E013C00, but not 0x7E013C01.
        for (const u32 shift : {0u, 16u}) {
            const u32 a = in >> shift & 0xFFFF;
            const u32 b = out >> shift & 0xFFFF;
            if (a != b && !(IsHalfNaN(a) && IsHalfNaN(b))) {
                return false;
            }
        }
        return true;
    }
    const f32 a = std::bit_cast<f32>(in);
    const f32 b = std::bit_cast<f32>(out);
    // A float differs from itself only when it is NaN, so this accepts two NaNs with different
    // bits and rejects any other difference, including 0 against -0.
    return a != a && b != b;
}

// pack(unpack(x)) widening first, else unpack(pack(components)).
IR::Value BuildRoundTrip(IR::IREmitter& ir, const PackPair& pair, bool widening_first) {
    IR::Block& block = *ir.block;
    // Instructions are made directly from an opcode, so one function serves every row of the
    // table. The value returned refers to the instruction itself, which lets Check look at it
    // again after the pass.
    const auto emit = [&](Opcode op, const IR::Value& arg) {
        return IR::Value{&*block.PrependNewInst(ir.insertion_point, op, {arg})};
    };
    if (widening_first) {
        return emit(pair.pack, emit(pair.unpack, ir.GetAttributeU32(IR::Attribute::LocalInvocationId)));
    }
    std::vector<IR::Value> components;
    for (u32 i = 0; i < pair.components; ++i) {
        // Each component comes from its own attribute component, so the vector cannot be treated
        // as one repeated value.
        components.push_back(
            ir.BitCast<IR::F32>(ir.GetAttributeU32(IR::Attribute::LocalInvocationId, i)));
    }
    return emit(pair.unpack, emit(pair.pack, ir.CompositeConstruct(components)));
}

// Whether outer(inner(x)) gives x back for every input in `inputs` (per
// component), and whether the pass folded the outer instruction away.
struct RoundTrip {
    bool identity = true;
    bool folded = false;
};

RoundTrip Check(const PackPair& pair, bool widening_first,
                const std::vector<std::array<u32, 4>>& inputs) {
    RoundTrip result;
    // Works through the inputs one wave at a time and stops after the first batch with a changed
    // value, as one counterexample settles the matter. The graph is built anew for each batch
    // because the pass has altered the first one.
    for (std::size_t first = 0; first < inputs.size() && result.identity; first += WaveLanes) {
        HandGraph g;
        IR::Block* block = g.Add();
        IR::IREmitter ir{*block};
        const IR::Value trip = BuildRoundTrip(ir, pair, widening_first);
        const u32 outputs = widening_first ? 1 : pair.components;
        for (u32 i = 0; i < outputs; ++i) {
            const IR::U32 word =
                widening_first ? IR::U32{trip}
                               : ir.BitCast<IR::U32>(IR::F32{ir.CompositeExtract(trip, i)});
            ir.SetVectorReg(static_cast<IR::VectorReg>(i), word);
        }
        WaveInput input;
        const u32 components = widening_first ? 1 : pair.components;
        for (u32 c = 0; c < components; ++c) {
            LaneWords words{};
            for (u32 lane = 0; lane < WaveLanes; ++lane) {
                // When the inputs do not fill the last wave, the spare lanes repeat the last
                // input, which adds no new case and keeps the index in range.
                words[lane] = inputs[std::min(first + lane, inputs.size() - 1)][c];
            }
            input.system_values[{IR::Attribute::LocalInvocationId, c}] = words;
        }
        WaveEvaluator wave(input);
        wave.Run(block);
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            for (u32 c = 0; c < components; ++c) {
                const u32 in = input.system_values[{IR::Attribute::LocalInvocationId, c}][lane];
                // Only the packed word holds half floats. Narrowing first, the values compared are
                // whole 32-bit floats even for the half format, so the flag is dropped there.
                if (!SameOrQuieted(in, *wave.Lanes()[lane].vgpr[c], pair.halves && widening_first)) {
                    result.identity = false;
                }
            }
        }
        // Whether the pass folds does not depend on the inputs, so one batch is enough. It runs
        // after the evaluation above, which must see the unfolded block.
        if (first == 0) {
            IR::BlockList blocks{block};
            Shader::Optimization::ConstantPropagationPass(blocks);
            // A folded instruction is left with the opcode Void. The value in trip still points at
            // it, so this must be read while the graph is alive.
            result.folded = trip.GetInst()->GetOpcode() == Opcode::Void;
        }
    }
    return result;
}

TEST(ConstantPropagationOracle, InversePairsFoldExactlyWhenTheRoundTripIsExact) {
    // Widening first: every 16-bit pattern in both halves, which gives every
    // field of at most 16 bits all its values.
    std::vector<std::array<u32, 4>> packed;
    for (u32 v = 0; v <= 0xFFFF; ++v) {
        // The multiplication copies the pattern into both halves: 0x1234 becomes 0x12341234. The
        // other three elements stay zero and are not read, since a packed input has a single
        // component.
        packed.push_back({v * 0x10001u});
    }
    // Narrowing first: components that are not exactly representable, out
    // of range, negative; no NaN, which normalized formats leave undefined.
    std::vector<std::array<u32, 4>> components;
    const auto no_nan = [](u32 word) {
        // An exponent of all ones means infinity or NaN; clearing its lowest bit makes the value
        // finite and keeps sign and mantissa, so 0x7F805A5A becomes 0x7F005A5A.
        return (word & 0x7F800000) == 0x7F800000 ? word & ~0x00800000u : word;
    };
    for (u32 v = 0; v <= 0xFFFF; ++v) {
        const u32 word = no_nan(v << 16 | 0x5A5A);
        // For v = 0x3F80 these are a value just above 1, its negative, exactly 1.0, and 0x3F80
        // taken as float bits, which is a tiny denormal. Flipping the sign cannot bring a NaN
        // back, as the exponent is untouched.
        components.push_back({word, word ^ 0x80000000, no_nan(v << 16), v});
    }
    for (const PackPair& pair : PackPairs) {
        for (const bool widening_first : {true, false}) {
            const RoundTrip trip =
                Check(pair, widening_first, widening_first ? packed : components);
            // Fails both ways: when the pass folds a pair that loses bits, and when it leaves an
            // exact pair in place.
            EXPECT_EQ(trip.folded, trip.identity)
                << Shader::IR::NameOf(widening_first ? pair.pack : pair.unpack)
                << " of its inverse: round trip " << (trip.identity ? "exact" : "lossy");
        }
    }
}

TEST(ConstantPropagationOracle, HalfConversionsFoldOnlyWideningFirst) {
    // F16 -> F32 -> F16 over every half against the CPU's F16C, and one
    // float that a half cannot hold the other way round.
    for (const bool widening_first : {true, false}) {
        HandGraph g;
        IR::Block* block = g.Add();
        IR::IREmitter ir{*block};
        const IR::U32 lane_word = ir.GetAttributeU32(IR::Attribute::LocalInvocationId);
        IR::Value out;
        if (widening_first) {
            // The conversion to 16 bits keeps the low half of the lane's word, which holds the
            // whole input here.
            const IR::F16 half = ir.BitCast<IR::F16>(IR::U16{ir.UConvert(16, lane_word)});
            const IR::F16 back{ir.FPConvert(16, IR::F32{ir.FPConvert(32, half)})};
            out = back;
            ir.SetVectorReg(IR::VectorReg{},
                            IR::U32{ir.UConvert(32, ir.BitCast<IR::U16>(back))});
        } else {
            const IR::F32 back{
                ir.FPConvert(32, IR::F16{ir.FPConvert(16, ir.BitCast<IR::F32>(lane_word))})};
            out = back;
            ir.SetVectorReg(IR::VectorReg{}, ir.BitCast<IR::U32>(back));
        }
        bool identity = true;
        // Widening first steps through all 65536 halves; the other direction has an upper bound of
        // 0 and so runs a single wave.
        for (u32 first = 0; first <= (widening_first ? 0xFFFFu : 0u); first += WaveLanes) {
            WaveInput input;
            LaneWords words{};
            for (u32 lane = 0; lane < WaveLanes; ++lane) {
                // The narrowing inputs start one unit above 1.0. Next to 1.0 a half moves in steps
                // of 0x2000 in float bits, so 0x3F800001 cannot survive the trip.
                words[lane] = widening_first ? first + lane : 0x3F800001 + lane;
            }
            input.system_values[{IR::Attribute::LocalInvocationId, 0}] = words;
            WaveEvaluator wave(input);
            wave.Run(block);
            for (u32 lane = 0; lane < WaveLanes; ++lane) {
                const u32 got = *wave.Lanes()[lane].vgpr[0];
                // SameOrQuieted expects two halves in a word, so the input and the result are both
                // doubled before they are compared.
                if (widening_first ? !SameOrQuieted(words[lane] * 0x10001u, got * 0x10001u, true)
                                   : got != words[lane]) {
                    identity = false;
                }
            }
        }
        // The pass waits until the loop is done, because every wave above evaluates this same
        // block in its unfolded form.
        IR::BlockList blocks{block};
        Shader::Optimization::ConstantPropagationPass(blocks);
        EXPECT_EQ(out.GetInst()->GetOpcode() == Opcode::Void, identity)
            << (widening_first ? "F16->F32->F16" : "F32->F16->F32");
        // Pins the evaluator's own answer too: widening first is exact and narrowing first is not.
        // Otherwise the check above could pass with both sides wrong in the same way.
        EXPECT_EQ(identity, widening_first);
    }
}

} // namespace
} // namespace ZyrnTest

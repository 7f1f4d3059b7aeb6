// The small lowering passes: hardware intrinsics, inverse ballots, user clip
// planes, phi lowering and the interpolated-integer fix. Where the IR
// evaluator knows both forms, a program runs before and after the pass and
// must give the same lanes (the evaluator's float class comes from the CPU's
// fpclassify).
#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/hand_graph.h"
#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/runtime_info.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"

namespace ZyrnTest {
namespace lowering_passes_test {

namespace IR = Shader::IR;
using IR::Opcode;

constexpr IR::VectorReg V0{0};
constexpr IR::VectorReg V1{1};

IR::VectorReg V(u32 index) {
    return static_cast<IR::VectorReg>(index);
}

// Blocks keep the order they were added, and the first one added is the entry. The post order is
// walked from that entry, so edges must be in place before this call. The program only points at
// the graph's blocks, so a pass run on it rewrites `g` itself.
IR::Program ProgramOf(const HandGraph& g, Shader::Info* info = nullptr) {
    IR::Program program;
    program.blocks = g.order;
    program.post_order_blocks = IR::PostOrder(g.order.front());
    program.info = info;
    return program;
}

// Looks through the blocks in the graph's list, whether or not the entry reaches them.
bool Contains(const HandGraph& g, Opcode op) {
    for (const IR::Block* block : g.order) {
        for (const IR::Inst& inst : *block) {
            if (inst.GetOpcode() == op) {
                return true;
            }
        }
    }
    return false;
}

// Runs the program of `g` before and after `pass`; every lane's vector
// registers must agree.
template <typename Pass>
void ExpectSameLanes(HandGraph& g, const WaveInput& input, Pass pass) {
    // The first run has to finish before the pass starts, because the pass edits the same blocks
    // in place and no copy of the old form is kept.
    WaveEvaluator before{input};
    before.Run(g.order.front());
    IR::Program program = ProgramOf(g);
    pass(program);
    WaveEvaluator after{input};
    after.Run(g.order.front());
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        // Only vector registers are compared, so a program has to write its result to one for a
        // difference to show. A failure here returns from this helper alone; a caller that loops
        // must check HasFatalFailure to stop.
        ASSERT_EQ(before.Lanes()[lane].vgpr, after.Lanes()[lane].vgpr) << "lane " << lane;
    }
}

// Calls the function once per lane in ascending order, so a generator with state, such as the
// seeded random one below, gives the same words on each run.
LaneWords PerLane(const auto& value_of_lane) {
    LaneWords words{};
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        words[lane] = value_of_lane(lane);
    }
    return words;
}

// Zeros, denormals, normals, infinities and NaNs of both signs and kinds.
constexpr std::array<u32, 16> SpecialFloats{
    0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00400000, 0x3F800000,
    0xC2000000, 0x7F7FFFFF, 0x80800000, 0x7F800000, 0xFF800000, 0x7FC00000,
    0xFFC00001, 0x7F800001, 0xFFA00000, 0x7FBFFFFF,
};

// Lanes cycle through the sixteen special values while the mask counts up. Rounds 0 to 0x3FF use
// the mask as an immediate; the extra round 0x400 takes a different mask per lane from v1, so the
// lowering is also tested when it can't know the mask.
TEST(LowerHardwareIntrinsics, ClassTestIsExactForEveryMask) {
    WaveInput input;
    std::mt19937 random{5};
    input.vgprs[0] = PerLane([](u32 lane) { return SpecialFloats[lane % SpecialFloats.size()]; });
    input.vgprs[1] = PerLane([&](u32) { return static_cast<u32>(random() & 0x3FF); });
    // Every immediate mask, then masks that differ per lane.
    for (u32 mask = 0; mask <= 0x400; ++mask) {
        HandGraph g;
        IR::IREmitter ir{*g.Add()};
        const IR::F32 value = ir.BitCast<IR::F32>(ir.GetVectorReg(V0));
        const IR::U32 classes = mask < 0x400 ? ir.Imm32(mask) : ir.GetVectorReg(V1);
        const IR::U1 test = ir.FPCmpClass32(value, classes);
        // The boolean becomes 1 or 0 in v2 because the lane comparison sees registers, not
        // conditions.
        ir.SetVectorReg(V(2), IR::U32{ir.Select(test, ir.Imm32(1u), ir.Imm32(0u))});
        ExpectSameLanes(g, input, Shader::Optimization::LowerHardwareIntrinsics);
        ASSERT_FALSE(Contains(g, Opcode::FPCmpClass32)) << mask;
        // Stops at the first bad mask and names it; otherwise the loop would carry on after a lane
        // mismatch.
        if (HasFatalFailure()) {
            FAIL() << "mask " << mask;
        }
    }
}

// The three masks share no bit and together fill 0x3FF, so they split the classes into NaN,
// infinity and finite. Each must turn into a direct test instead of the general expansion, with
// finite expressed as a negation.
TEST(LowerHardwareIntrinsics, ExactShortcutsForNanInfinityAndFinite) {
    const std::pair<u32, Opcode> cases[] = {
        {0x3, Opcode::FPIsNan32}, {0x204, Opcode::FPIsInf32}, {0x1F8, Opcode::LogicalNot}};
    for (const auto& [mask, expected] : cases) {
        HandGraph g;
        IR::IREmitter ir{*g.Add()};
        const IR::U1 test = ir.FPCmpClass32(ir.BitCast<IR::F32>(ir.GetVectorReg(V0)), ir.Imm32(mask));
        // Discard gives the test a user and is the last instruction of the block, so after the
        // pass its operand shows what the class test was replaced with.
        ir.Discard(test);
        IR::Program program = ProgramOf(g);
        Shader::Optimization::LowerHardwareIntrinsics(program);
        EXPECT_EQ(std::prev(g.order[0]->end())->Arg(0).GetInst()->GetOpcode(), expected) << mask;
    }
}

TEST(LowerHardwareIntrinsics, MaskedBitCountCountsTheLanesBelow) {
    WaveInput input;
    // The multiplication wraps modulo 2^32, which is well defined for u32, and gives the lanes
    // differing bit patterns to count.
    input.vgprs[0] = PerLane([](u32 lane) { return 0x9E3779B9u * (lane + 1); });
    // A second operand that differs per lane, so a lowering that dropped it or mixed up lanes
    // would change v2.
    input.vgprs[1] = PerLane([](u32 lane) { return lane * 3; });
    // Low word of the mask of lanes below this one: lane 5 gets 0x1F, and lanes from 32 up get all
    // ones. The case split also keeps the shift count under 32, since a larger shift would be
    // undefined.
    input.system_values[{IR::Attribute::SubgroupLtMask, 0}] =
        PerLane([](u32 lane) { return lane >= 32 ? ~0u : (1u << lane) - 1; });
    // High word of the same mask: zero through lane 32, then lane 35 gets (1 << 3) - 1 = 7.
    input.system_values[{IR::Attribute::SubgroupLtMask, 1}] =
        PerLane([](u32 lane) { return lane < 32 ? 0u : (1u << (lane - 32)) - 1; });
    for (const bool high : {false, true}) {
        HandGraph g;
        IR::IREmitter ir{*g.Add()};
        ir.SetVectorReg(V(2), ir.MaskedBitCount(ir.GetVectorReg(V0), ir.GetVectorReg(V1), high));
        ExpectSameLanes(g, input, Shader::Optimization::LowerHardwareIntrinsics);
        EXPECT_FALSE(Contains(g, Opcode::MaskedBitCount32));
    }
}

// The packed word and the separate sample and target inputs are built from the same two functions,
// so an extract must give the same value whether it is cut from the word or read from its own
// attribute.
TEST(LowerHardwareIntrinsics, AncillaryExtractsReadTheirFieldsAndTheRestReadsZero) {
    WaveInput input;
    const auto sample = [](u32 lane) { return lane % 16; };
    const auto target = [](u32 lane) { return (lane * 37) % 2048; };
    // The sample fills bits 8 to 11 and the target bits 16 to 26. Lane 3 has sample 3 and target
    // 111, which packs to 0x006F0305; the low 0x5 keeps the raw word nonzero in each lane.
    input.system_values[{IR::Attribute::PackedAncillary, 0}] =
        PerLane([&](u32 lane) { return sample(lane) << 8 | target(lane) << 16 | 0x5; });
    input.system_values[{IR::Attribute::SampleIndex, 0}] = PerLane(sample);
    input.system_values[{IR::Attribute::RenderTargetIndex, 0}] = PerLane(target);
    // Pairs of offset and width: both whole fields, then parts of them. {17, 3} starts one bit
    // into the target, {9, 2} one bit into the sample, and {8, 2} takes the sample's low bits.
    const std::array<std::pair<u32, u32>, 5> fields{{{8, 4}, {16, 11}, {17, 3}, {9, 2}, {8, 2}}};

    HandGraph g;
    IR::IREmitter ir{*g.Add()};
    const IR::U32 packed = ir.GetAttributeU32(IR::Attribute::PackedAncillary);
    for (u32 i = 0; i < fields.size(); ++i) {
        ir.SetVectorReg(V(i), ir.BitFieldExtract(packed, ir.Imm32(fields[i].first),
                                                 ir.Imm32(fields[i].second), false));
    }
    // A use of the whole word that is not an extract. It reads zero after the pass but not before,
    // which is why this test compares the extracts by hand instead of calling ExpectSameLanes.
    ir.SetVectorReg(V(10), packed);
    WaveEvaluator before{input};
    before.Run(g.order[0]);
    IR::Program program = ProgramOf(g);
    Shader::Optimization::LowerHardwareIntrinsics(program);
    WaveEvaluator after{input};
    after.Run(g.order[0]);
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        for (u32 i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(before.Lanes()[lane].vgpr[i], after.Lanes()[lane].vgpr[i]) << i;
        }
        EXPECT_EQ(after.Lanes()[lane].vgpr[10], 0u);
    }
    // The packed read must be gone once its uses are replaced; the instruction can still be
    // inspected and reports Void.
    EXPECT_EQ(packed.GetInst()->GetOpcode(), Opcode::Void);
}

TEST(LowerHardwareIntrinsics, AncillaryExtractsOutsideTheFieldsFailTheShader) {
    // Bits 4 to 7 and 12 to 13 lie outside both fields, while 20 to 27 and 10 to 12 begin inside
    // one and run a single bit past its end. A partial overlap must fail just like a miss.
    for (const auto& [offset, count] : {std::pair{4u, 4u}, {12u, 2u}, {20u, 8u}, {10u, 3u}}) {
        HandGraph g;
        IR::IREmitter ir{*g.Add()};
        const IR::U32 packed = ir.GetAttributeU32(IR::Attribute::PackedAncillary);
        ir.SetVectorReg(V0, ir.BitFieldExtract(packed, ir.Imm32(offset), ir.Imm32(count), false));
        IR::Program program = ProgramOf(g);
        // Keeps the expected error text out of the test output; it has to exist before the pass
        // throws.
        StderrCapture quiet;
        EXPECT_THROW(Shader::Optimization::LowerHardwareIntrinsics(program),
                     Shader::TranslationError)
            << offset << " " << count;
    }
}

// Lane booleans for the ballot cases.
IR::U1 EvenLane(IR::IREmitter& ir) {
    return ir.IEqual(ir.BitwiseAnd(ir.LaneId(), ir.Imm32(1u)), ir.Imm32(0u));
}
IR::U1 LowLane(IR::IREmitter& ir) {
    // Lanes 0 to 19. Against the even lanes this gives all four combinations of the two
    // conditions, for example lanes 2, 3, 20 and 21, so a wrong boolean operator shows up in some
    // lane.
    return ir.ILessThan(ir.LaneId(), ir.Imm32(20u), false);
}

// These two also record the edges between blocks. The loop test calls the plain HandGraph::Jump
// and HandGraph::Branch and adds its edges through AddBranch.
constexpr auto Jump = HandGraph::JumpWithEdge;
constexpr auto Branch = HandGraph::BranchWithEdges;

TEST(InverseBallotElimination, MasksOfKnownLanesBecomeBooleanLogic) {
    using Build = IR::U64 (*)(IR::IREmitter&);
    const Build cases[] = {
        [](IR::IREmitter& ir) { return ir.Ballot(EvenLane(ir)); },
        [](IR::IREmitter& ir) {
            // True for even lanes from 20 up: lane 22 passes, lanes 2 and 21 do not.
            return IR::U64{ir.BitwiseAnd(ir.Ballot(EvenLane(ir)),
                                         ir.BitwiseNot(ir.Ballot(LowLane(ir))))};
        },
        [](IR::IREmitter& ir) {
            // The OR with zero changes nothing, so this is even XOR low: lane 2 gives 0, lane 3
            // gives 1, lane 20 gives 1 and lane 21 gives 0.
            return IR::U64{ir.BitwiseXor(ir.Ballot(EvenLane(ir)),
                                         ir.BitwiseOr(ir.Ballot(LowLane(ir)), ir.Imm64(u64{0})))};
        },
        [](IR::IREmitter& ir) {
            // The select picks a whole mask per lane, so its condition has to survive into the
            // boolean form. Lane 3 picks the ballot and reads 0; lane 25 picks all ones and reads
            // 1.
            return IR::U64{ir.Select(LowLane(ir), ir.Ballot(EvenLane(ir)), ir.Imm64(~u64{0}))};
        },
        [](IR::IREmitter& ir) { return ir.Imm64(u64{0}); },
        [](IR::IREmitter& ir) { return ir.Imm64(~u64{0}); },
        // A constant lane mask: each lane tests its own bit.
        [](IR::IREmitter& ir) { return ir.Imm64(u64{0x00F0F0F0F0F0F0F1}); },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        HandGraph g;
        IR::IREmitter ir{*g.Add()};
        // Each lane tests its own bit of the mask. With the last constant, lane 0 reads 1, lanes 1
        // to 3 read 0 and lanes 4 to 7 read 1.
        const IR::U1 test = ir.InverseBallot(cases[i](ir));
        ir.SetVectorReg(V0, IR::U32{ir.Select(test, ir.Imm32(1u), ir.Imm32(0u))});
        ExpectSameLanes(g, WaveInput{}, Shader::Optimization::InverseBallotEliminationPass);
        EXPECT_FALSE(Contains(g, Opcode::InverseBallot)) << i;
    }
}

TEST(InverseBallotElimination, BallotOfAConditionIsTheCondition) {
    HandGraph g;
    IR::IREmitter ir{*g.Add()};
    const IR::U1 even = EvenLane(ir);
    const IR::U1 test = ir.InverseBallot(ir.Ballot(even));
    ir.Discard(test);
    IR::Program program = ProgramOf(g);
    Shader::Optimization::InverseBallotEliminationPass(program);
    // Compares against the original value itself, so an equivalent but newly built condition would
    // not pass.
    EXPECT_EQ(std::prev(g.order[0]->end())->Arg(0), even);
}

// A lane mask is accumulated around a loop and tested after it. The pass has to rebuild the phi as
// a boolean one although one of its operands depends on the phi itself.
TEST(InverseBallotElimination, LoopPhiOfBallotsBecomesABooleanPhi) {
    HandGraph g;
    IR::Block* entry = g.Add();
    IR::Block* header = g.Add();
    IR::Block* exit = g.Add();
    IR::IREmitter ir{*entry};
    // Trip counter: it drops to 2, 1 and 0, and the branch repeats while it is above zero, so the
    // header runs three times.
    ir.SetScalarReg(IR::ScalarReg{0}, ir.Imm32(3u));
    const IR::U64 first = ir.Ballot(EvenLane(ir));
    HandGraph::Jump(entry, header);
    entry->AddBranch(header);
    // The phi is created without operands because its loop value is computed from the phi and
    // doesn't exist yet. The operands are attached once `next` has been built.
    IR::Inst* phi = &*header->PrependNewInst(header->begin(), Opcode::Phi, {},
                                             static_cast<u32>(IR::Type::U64));
    IR::IREmitter at_header{*header};
    const IR::U64 next = IR::U64{at_header.BitwiseOr(IR::U64{IR::Value{phi}},
                                                     at_header.Ballot(LowLane(at_header)))};
    const IR::U32 count = at_header.ISub(at_header.GetScalarReg(IR::ScalarReg{0}), at_header.Imm32(1u));
    at_header.SetScalarReg(IR::ScalarReg{0}, count);
    // Entry first, then the back edge: the checks below rely on operand 1 being the loop-carried
    // one.
    phi->AddPhiOperand(entry, first);
    phi->AddPhiOperand(header, next);
    HandGraph::Branch(header, at_header.IGreaterThan(count, at_header.Imm32(0u), false), header,
                      exit);
    header->AddBranch(header);
    header->AddBranch(exit);
    IR::IREmitter at_exit{*exit};
    // Tests the phi, not `next`, so it sees the mask as it stood at the start of the last round,
    // which is already even OR low: lane 22 is true and lane 21 false.
    const IR::U1 test = at_exit.InverseBallot(IR::U64{IR::Value{phi}});
    at_exit.SetVectorReg(V0, IR::U32{at_exit.Select(test, at_exit.Imm32(1u), at_exit.Imm32(0u))});

    ExpectSameLanes(g, WaveInput{}, Shader::Optimization::InverseBallotEliminationPass);
    EXPECT_FALSE(Contains(g, Opcode::InverseBallot));
    IR::Inst& boolean_phi = *header->begin();
    ASSERT_EQ(boolean_phi.GetOpcode(), Opcode::Phi);
    EXPECT_EQ(boolean_phi.Type(), IR::Type::U1);
    // The loop-carried operand resolves to the new phi itself.
    const IR::Inst* carried = boolean_phi.Arg(1).GetInst();
    ASSERT_EQ(carried->GetOpcode(), Opcode::LogicalOr);
    // The new OR must read the new phi. If it still used the old 64-bit one, the cycle would be
    // only half converted.
    EXPECT_EQ(carried->Arg(0), IR::Value{&boolean_phi});
}

// Two equal ballots in one block collapse into the first, while an equal ballot in another block
// stays a ballot of its own.
TEST(InverseBallotElimination, RepeatedBallotsMergeWithinABlockOnly) {
    HandGraph g;
    IR::Block* first = g.Add();
    IR::Block* second = g.Add();
    IR::IREmitter a{*first};
    const IR::U1 even = EvenLane(a);
    const IR::U64 one = a.Ballot(even);
    const IR::U64 same = a.Ballot(even);
    // Uses the second ballot, so merging has to redirect a real user to the first one.
    a.SetVectorReg(V0, IR::U32{a.CompositeExtract(a.UnpackUint2x32(same), 0)});
    // Casts of one immediate merge too.
    const IR::F32 cast = a.BitCast<IR::F32>(a.Imm32(7u));
    const IR::F32 cast_again = a.BitCast<IR::F32>(a.Imm32(7u));
    a.SetVectorReg(V1, a.BitCast<IR::U32>(IR::F32{a.FPAdd(cast, cast_again)}));
    IR::IREmitter b{*second};
    const IR::U64 other = b.Ballot(even);
    b.SetVectorReg(V1, IR::U32{b.CompositeExtract(b.UnpackUint2x32(other), 0)});
    IR::Program program = ProgramOf(g);
    Shader::Optimization::InverseBallotEliminationPass(program);
    EXPECT_EQ(same.GetInst()->GetOpcode(), Opcode::Void);
    EXPECT_EQ(one.GetInst()->GetOpcode(), Opcode::Ballot);
    EXPECT_EQ(other.GetInst()->GetOpcode(), Opcode::Ballot);
    EXPECT_EQ(cast_again.GetInst()->GetOpcode(), Opcode::Void);
    EXPECT_EQ(cast.GetInst()->GetOpcode(), Opcode::BitCastF32U32);
}

TEST(InverseBallotElimination, ConstructsOfExtractsFoldOnlyInOrder) {
    for (const bool in_order : {true, false}) {
        HandGraph g;
        IR::IREmitter ir{*g.Add()};
        const IR::Value pair = ir.UnpackUint2x32(ir.Imm64(u64{0x1234}));
        // Taking elements 0 and 1 in order rebuilds the original pair, so the construct can be
        // replaced by it. Taking 1 then 0 swaps the halves, turning 0x1234 into
        // 0x0000123400000000, so that construct must stay.
        const IR::Value low = ir.CompositeExtract(pair, in_order ? 0 : 1);
        const IR::Value high = ir.CompositeExtract(pair, in_order ? 1 : 0);
        const IR::U64 packed = ir.PackUint2x32(ir.CompositeConstruct(low, high));
        ir.SetVectorReg(V0, IR::U32{ir.CompositeExtract(ir.UnpackUint2x32(packed), 0)});
        // Fetched before the pass, since folding may give `packed` a different operand and the
        // construct could no longer be found through it.
        const IR::Inst* construct = packed.GetInst()->Arg(0).GetInst();
        IR::Program program = ProgramOf(g);
        Shader::Optimization::InverseBallotEliminationPass(program);
        // One check for both directions: the construct is removed when in order and kept when
        // swapped.
        EXPECT_EQ(construct->GetOpcode() == Opcode::Void, in_order);
    }
}

// A vertex shader writing the four position components.
struct VertexShader {
    // The graph and both info structs live side by side, so what the pass adds to `info` can be
    // checked after Lower returns.
    HandGraph g;
    Shader::Info info{};
    Shader::RuntimeInfo runtime_info{};

    // Writes the constants 1.0, 2.0, 3.0 and so on to x, y, z and w, up to `components`. Fewer
    // than four leaves the position incomplete, and the distinct values show which component an
    // instruction uses.
    explicit VertexShader(u32 components) {
        info.hw_stage = Shader::HwStage::Vertex;
        info.pgm_hash = 0xAB;
        IR::IREmitter ir{*g.Add()};
        for (u32 c = 0; c < components; ++c) {
            ir.SetAttribute(IR::Attribute::Position0, ir.Imm32(static_cast<f32>(c + 1)), c);
        }
        ir.Epilogue();
    }
    void Lower() {
        IR::Program program = ProgramOf(g, &info);
        Shader::Optimization::LowerUserClipPlanes(program, runtime_info);
    }
    // Searches the single block and returns matches in instruction order. The pointers refer into
    // that block, so call it after Lower to see the lowered code.
    std::vector<const IR::Inst*> Find(Opcode op) const {
        std::vector<const IR::Inst*> found;
        for (const IR::Inst& inst : *g.order[0]) {
            if (inst.GetOpcode() == op) {
                found.push_back(&inst);
            }
        }
        return found;
    }
};

TEST(LowerUserClipPlanes, EnabledPlanesGetTheirDistances) {
    VertexShader vs{4};
    // Bits 0 and 2 are set, so plane 1 is skipped. The distances must keep the plane numbers 0 and
    // 2 and not be packed together.
    vs.runtime_info.vs_info.clip_plane_enable = 0b000101;
    vs.Lower();
    ASSERT_EQ(vs.info.buffers.size(), 1u);
    EXPECT_EQ(vs.info.buffers[0].kind, Shader::BufferKind::ClipPlanes);
    EXPECT_EQ(vs.info.buffers[0].type_mask, IR::Type::F32);
    const auto loads = vs.Find(Opcode::LoadBufferF32x4);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0]->Arg(0), IR::Value{0u});
    EXPECT_EQ(loads[0]->Arg(1), IR::Value{0u});
    // Each plane takes four floats, so plane 2 starts at element 2 * 4 = 8.
    EXPECT_EQ(loads[1]->Arg(1), IR::Value{8u});
    std::vector<u32> planes;
    for (const IR::Inst* set : vs.Find(Opcode::SetAttribute)) {
        if (set->Arg(0).GetAttribute() == IR::Attribute::ClipDistance) {
            planes.push_back(set->Arg(2).GetU32());
            // x * plane.x, then three multiply-adds of y, z and w.
            const IR::Inst* fma = set->Arg(1).GetInst();
            EXPECT_EQ(fma->GetOpcode(), Opcode::FPFma32);
            // The outermost multiply-add handles w, which the fixture wrote as 4.0.
            EXPECT_EQ(fma->Arg(0), IR::Value{4.0f});
        }
    }
    EXPECT_EQ(planes, (std::vector<u32>{0, 2}));
    // The distance writes have to come before the epilogue, which must remain the last
    // instruction.
    EXPECT_EQ(std::prev(vs.g.order[0]->end())->GetOpcode(), Opcode::Epilogue);
}

TEST(LowerUserClipPlanes, NoDistancesWithoutTheWholePositionOrWithOwnDistances) {
    VertexShader partial{3};
    partial.runtime_info.vs_info.clip_plane_enable = 1;
    partial.Lower();
    // The buffer entry is added even though no distance is computed; the skipped case further down
    // expects the same.
    EXPECT_EQ(partial.info.buffers.size(), 1u);
    EXPECT_TRUE(partial.Find(Opcode::LoadBufferF32x4).empty());

    VertexShader own{4};
    own.runtime_info.vs_info.clip_plane_enable = 1;
    own.runtime_info.vs_info.num_outputs = 1;
    // Marks the shader as exporting a clip distance itself, with num_outputs set to cover this
    // entry. All four position components are written here, so this export is the sole reason to
    // skip.
    own.runtime_info.vs_info.outputs[0][1] = Shader::Output::ClipDist0;
    std::string log;
    {
        StderrCapture capture;
        own.Lower();
        // Read while the capture is still in scope.
        log = capture.Text();
    }
    EXPECT_EQ(own.info.buffers.size(), 1u);
    EXPECT_TRUE(own.Find(Opcode::LoadBufferF32x4).empty());
    EXPECT_NE(log.find("Skipping user clip plane lowering: shader 0xab exports its own clip "
                       "distances"),
              std::string::npos)
        << log;
}

TEST(LowerUserClipPlanes, AFullBufferListFailsTheShader) {
    VertexShader vs{4};
    // Takes every slot, so the entry the pass wants to add for the planes no longer fits. No plane
    // bits are set in this test: adding the buffer is enough to fail.
    for (std::size_t i = 0; i < Shader::MaxBuffers; ++i) {
        ASSERT_TRUE(vs.info.buffers.push_back({}));
    }
    StderrCapture quiet;
    EXPECT_THROW(vs.Lower(), Shader::TranslationError);
}

// One phi is tagged with v3, which both sides have just written, so it can become a plain read of
// v3. The untagged one has no register to read and needs a virtual one. Lane 5 goes left and ends
// with v4 = 15 and v5 = 5; lane 30 goes right and has 50 in both.
TEST(LowerPhisToRegs, PhisBecomeRegisterReadsWithTheSameResults) {
    HandGraph g;
    IR::Block* entry = g.Add();
    IR::Block* left = g.Add();
    IR::Block* right = g.Add();
    IR::Block* join = g.Add();
    IR::IREmitter ir{*entry};
    Branch(entry, LowLane(ir), left, right);
    const auto side = [&](IR::Block* block, u32 add) {
        IR::IREmitter at{*block};
        const IR::U32 value = at.IAdd(at.LaneId(), at.Imm32(add));
        // Leaves the value in v3 at the end of the block, which is what makes the tag on the phi
        // true.
        at.SetVectorReg(V(3), value);
        Jump(block, join);
        return value;
    };
    const IR::U32 l = side(left, 10);
    const IR::U32 r = side(right, 20);
    IR::Inst* tagged = &*join->PrependNewInst(join->begin(), Opcode::Phi, {},
                                              static_cast<u32>(IR::Type::U32));
    tagged->SetRegTag({IR::RegTagKind::VectorReg, 3});
    tagged->AddPhiOperand(left, l);
    tagged->AddPhiOperand(right, r);
    IR::Inst* untagged = &*join->PrependNewInst(join->end(), Opcode::Phi, {},
                                                static_cast<u32>(IR::Type::U32));
    untagged->AddPhiOperand(left, IR::Value{5u});
    untagged->AddPhiOperand(right, r);
    IR::IREmitter at_join{*join};
    at_join.SetVectorReg(V(4), IR::U32{IR::Value{tagged}});
    at_join.SetVectorReg(V(5), IR::U32{IR::Value{untagged}});

    IR::Program program;
    // ExpectSameLanes builds its own program, so the lambda copies it out to let the register
    // count be checked afterwards.
    ExpectSameLanes(g, WaveInput{}, [&program](IR::Program& p) {
        Shader::Optimization::LowerPhisToRegsPass(p);
        program = p;
    });
    EXPECT_FALSE(Contains(g, Opcode::Phi));
    // Just the untagged phi takes a virtual register.
    EXPECT_EQ(program.next_virtual_reg, 1u);
    // Each predecessor stores its operand as its last instruction, after the value has been
    // computed.
    EXPECT_EQ(std::prev(left->end())->GetOpcode(), Opcode::SetVirtualRegister);
    EXPECT_EQ(std::prev(right->end())->GetOpcode(), Opcode::SetVirtualRegister);
    EXPECT_EQ(join->begin()->GetOpcode(), Opcode::GetVectorRegister);
}

TEST(LowerPhisToRegs, APhiOnlyRegisterPhisUseGetsNoRead) {
    // entry -> left | right -> mid -> a | b -> exit. At `mid` a phi of v3
    // that only the phi of v3 at `exit` uses, and a phi of no register
    // that only another such phi uses, which stores it in its predecessors.
    HandGraph g;
    IR::Block* entry = g.Add();
    IR::Block* left = g.Add();
    IR::Block* right = g.Add();
    IR::Block* mid = g.Add();
    IR::Block* a = g.Add();
    IR::Block* b = g.Add();
    IR::Block* exit = g.Add();
    const auto write_v3 = [](IR::Block* block, u32 add) {
        IR::IREmitter at{*block};
        const IR::U32 value = at.IAdd(at.LaneId(), at.Imm32(add));
        at.SetVectorReg(V(3), value);
        return value;
    };
    const auto phi = [](IR::Block* block, IR::RegTagKind kind,
                        std::initializer_list<std::pair<IR::Block*, IR::Value>> operands) {
        // Appends at the end of the block, so phis must be created before any other instruction
        // goes into it.
        IR::Inst* inst = &*block->PrependNewInst(block->end(), Opcode::Phi, {},
                                                 static_cast<u32>(IR::Type::U32));
        if (kind != IR::RegTagKind::None) {
            inst->SetRegTag({kind, 3});
        }
        for (const auto& [predecessor, value] : operands) {
            inst->AddPhiOperand(predecessor, value);
        }
        return IR::Value{inst};
    };
    IR::IREmitter ir{*entry};
    Branch(entry, LowLane(ir), left, right);
    const IR::U32 l = write_v3(left, 10);
    const IR::U32 r = write_v3(right, 20);
    Jump(left, mid);
    Jump(right, mid);
    // On the way through `b` v3 still holds this value, so the phi at `exit` can read v3 directly
    // and nothing is needed in `mid`.
    const IR::Value register_phi = phi(mid, IR::RegTagKind::VectorReg, {{left, l}, {right, r}});
    const IR::Value plain_phi = phi(mid, IR::RegTagKind::None, {{left, IR::Value{5u}}, {right, r}});
    IR::IREmitter at_mid{*mid};
    Branch(mid, EvenLane(at_mid), a, b);
    // Block `a` overwrites v3 and `b` leaves it alone. Even lane 2 ends with v4 = 32 and v5 = 7;
    // odd lane 3 keeps the left values, 13 and 5; odd lane 21 keeps the right one, 41 in both.
    const IR::U32 in_a = write_v3(a, 30);
    Jump(a, exit);
    Jump(b, exit);
    const IR::Value exit_register_phi =
        phi(exit, IR::RegTagKind::VectorReg, {{a, in_a}, {b, register_phi}});
    const IR::Value exit_plain_phi =
        phi(exit, IR::RegTagKind::None, {{a, IR::Value{7u}}, {b, plain_phi}});
    IR::IREmitter at_exit{*exit};
    at_exit.SetVectorReg(V(4), IR::U32{exit_register_phi});
    at_exit.SetVectorReg(V(5), IR::U32{exit_plain_phi});

    IR::Program program;
    ExpectSameLanes(g, WaveInput{}, [&program](IR::Program& p) {
        Shader::Optimization::LowerPhisToRegsPass(p);
        program = p;
    });
    EXPECT_FALSE(Contains(g, Opcode::Phi));
    // One virtual register for each of the two untagged phis.
    EXPECT_EQ(program.next_virtual_reg, 2u);
    const auto opcodes = [](const IR::Block* block) {
        std::vector<Opcode> ops;
        for (const IR::Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::Void) {
                ops.push_back(inst.GetOpcode());
            }
        }
        return ops;
    };
    // The v3 phi leaves no read in `mid`. The untagged phi does need one there, because its value
    // has to be copied into the virtual register of the phi at `exit`.
    EXPECT_EQ(std::ranges::count(opcodes(mid), Opcode::GetVectorRegister), 0);
    EXPECT_EQ(std::ranges::count(opcodes(mid), Opcode::GetVirtualRegister), 1);
    EXPECT_EQ(std::ranges::count(opcodes(exit), Opcode::GetVectorRegister), 1);
    EXPECT_EQ(std::ranges::count(opcodes(exit), Opcode::GetVirtualRegister), 1);
}

TEST(LowerPhisToRegs, LoweredPhisLeaveTheListButABlocksLastInstruction) {
    // Two diamonds in a row, each join with phis of v3 and v4: at the first
    // the phi of v3 is read by a write after the phis, at the second the
    // phis are all the block holds. The later passes walk only the reads,
    // and a block keeps its last instruction.
    HandGraph g;
    // Appends the branch condition to `from`, so phis and other code meant to come earlier in that
    // block must be added before this call.
    const auto diamond = [&g](IR::Block* from) {
        IR::Block* left = g.Add();
        IR::Block* right = g.Add();
        IR::Block* join = g.Add();
        IR::IREmitter ir{*from};
        Branch(from, LowLane(ir), left, right);
        Jump(left, join);
        Jump(right, join);
        return join;
    };
    const auto phi = [](IR::Block* join, u32 reg) {
        IR::Inst* inst = &*join->PrependNewInst(join->end(), Opcode::Phi, {},
                                                static_cast<u32>(IR::Type::U32));
        inst->SetRegTag({IR::RegTagKind::VectorReg, reg});
        // Needs the diamond's edges to exist already. The immediates are not written to the
        // registers in the predecessors, so this test checks instruction lists and runs no lanes.
        inst->AddPhiOperand(join->ImmPredecessors().front(), IR::Value{reg});
        inst->AddPhiOperand(join->ImmPredecessors().back(), IR::Value{reg + 10});
        return IR::Value{inst};
    };
    IR::Block* entry = g.Add();
    IR::Block* first = diamond(entry);
    const IR::Value read = phi(first, 3);
    phi(first, 4);
    IR::IREmitter{*first}.SetVectorReg(V(5), IR::U32{read});
    IR::Block* second = diamond(first);
    phi(second, 3);
    phi(second, 4);

    IR::Program program = ProgramOf(g);
    Shader::Optimization::LowerPhisToRegsPass(program);
    EXPECT_FALSE(Contains(g, Opcode::Phi));
    std::vector<Opcode> first_ops;
    for (const IR::Inst& inst : *first) {
        first_ops.push_back(inst.GetOpcode());
    }
    ASSERT_GE(first_ops.size(), 2u);
    EXPECT_EQ(first_ops[0], Opcode::GetVectorRegister);
    // The write directly follows the read: the unused phi of v4 left neither a register read nor a
    // Void between them.
    EXPECT_EQ(first_ops[1], Opcode::SetVectorRegister);
    EXPECT_EQ(std::ranges::count(first_ops, Opcode::Void), 0);
    // Both phis here are unused and nothing follows them, so one is removed and the other stays as
    // the Void that keeps the block from being empty.
    ASSERT_EQ(second->Instructions().size(), 1u);
    EXPECT_EQ(second->begin()->GetOpcode(), Opcode::Void);
}

// Fragment parameters converted to integers, each lane's value given as
// float bits with the integer the guest meant.
struct Interpolated {
    f32 value;
    s32 meant;
};

// Builds one use per parameter: conversion, floor, truncation, and a conversion of a sum. The
// first three take the parameter directly and are fixed; the fourth has an addition in between. It
// must stay last, since a test finds it from the end of the block.
IR::Program FragmentProgram(HandGraph& g, Shader::Info& info) {
    info.hw_stage = Shader::HwStage::Fragment;
    info.pgm_hash = 0xAB;
    IR::IREmitter ir{*g.Add()};
    const auto param = [&](u32 n) { return ir.GetAttribute(IR::Attribute::Param0 + n, 0); };
    ir.SetVectorReg(V(0), ir.ConvertFToS(32, param(0)));
    ir.SetVectorReg(V(1), ir.BitCast<IR::U32>(IR::F32{ir.FPFloor(param(1))}));
    ir.SetVectorReg(V(2), ir.BitCast<IR::U32>(IR::F32{ir.FPTrunc(param(2))}));
    ir.SetVectorReg(V(3), ir.ConvertFToS(32, ir.FPAdd(param(3), ir.Imm32(0.0f))));
    return ProgramOf(g, &info);
}

// Runs only the fixed program and compares it with a table, because the pass is meant to change
// results: 2.9999998 would otherwise truncate to 2, not 3.
TEST(InterpolatedInteger, ValuesJustShortOfAnIntegerReachIt) {
    // Conversion and truncation round toward zero; floor toward -infinity.
    const Interpolated toward_zero[] = {{2.9999998f, 3},  {-2.9999998f, -3}, {3.0f, 3},
                                        {-3.0f, -3},      {0.0f, 0},          {70000.99f, 70000},
                                        {65535.0f, 65535}, {0.25f, 0},      {32767.0f, 32767},
                                        {40000.0f, 40000}};
    // Without the fix 1.9999999 floors to 1 and -2.0000002 to -3. Values well away from an integer
    // must still round down: -0.5 gives -1 and -70000.5 gives -70001.
    const Interpolated floored[] = {{1.9999999f, 2}, {-2.0000002f, -2}, {-5.0f, -5},
                                    {5.0f, 5},       {-0.5f, -1},       {-70000.5f, -70001}};
    WaveInput input;
    const auto lane_value = [](const auto& table, u32 lane) {
        // Tables repeat over the lanes: lane 12 takes entry 2 of the ten-entry table and entry 0
        // of the six-entry one.
        return table[lane % std::size(table)];
    };
    // Parameter 1 is left out because it feeds the floor, which rounds negative values differently
    // and has its own table.
    for (const u32 n : {0u, 2u, 3u}) {
        input.system_values[{IR::Attribute::Param0 + n, 0}] = PerLane(
            [&](u32 lane) { return std::bit_cast<u32>(lane_value(toward_zero, lane).value); });
    }
    input.system_values[{IR::Attribute::Param0 + 1, 0}] = PerLane(
        [&](u32 lane) { return std::bit_cast<u32>(lane_value(floored, lane).value); });

    HandGraph g;
    Shader::Info info{};
    IR::Program program = FragmentProgram(g, info);
    // The pass prints its notice to standard output, which would otherwise clutter the test log.
    StdoutCapture quiet;
    Shader::Optimization::InterpolatedIntegerPass(program);
    WaveEvaluator after{input};
    after.Run(g.order[0]);
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        const auto& state = after.Lanes()[lane];
        const s32 meant = lane_value(toward_zero, lane).meant;
        EXPECT_EQ(static_cast<s32>(*state.vgpr[0]), meant) << lane;
        // v1 and v2 hold the bits of rounded floats, unlike v0, which holds an integer.
        EXPECT_EQ(std::bit_cast<f32>(*state.vgpr[1]),
                  static_cast<f32>(lane_value(floored, lane).meant))
            << lane;
        EXPECT_EQ(std::bit_cast<f32>(*state.vgpr[2]), static_cast<f32>(meant)) << lane;
    }
    // A parameter that is not converted directly is left alone.
    const IR::Inst& last = *std::prev(g.order[0]->end());
    const IR::Inst* convert = last.Arg(1).GetInst();
    // The conversion must still take the addition as its operand, with no correction slipped in
    // between.
    EXPECT_EQ(convert->Arg(0).GetInst()->GetOpcode(), Opcode::FPAdd32);
}

// Fixes 40 programs in a fresh process.
TEST(InterpolatedIntegerChild, FixPrograms) {
    ZYRN_CHILD_ONLY();
    for (int i = 0; i < 40; ++i) {
        // A new graph and info each time, so every round counts as another changed program.
        HandGraph g;
        Shader::Info info{};
        IR::Program program = FragmentProgram(g, info);
        Shader::Optimization::InterpolatedIntegerPass(program);
    }
    // Pushes buffered notices out before the process ends, so the parent can count them.
    std::fflush(stdout);
}

// The limit spans programs within one process, and the test above also runs the pass. Counting in
// a child keeps the result independent of which tests ran earlier.
TEST(InterpolatedInteger, OnlyTheFirst32ChangedProgramsPrintTheNotice) {
    const ChildResult result = RunTestInChild("InterpolatedIntegerChild.FixPrograms");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // Three counts the conversion, floor and truncation of one program, without the conversion of
    // the sum. The hash 0xAB is padded to sixteen digits.
    const std::string line = "Shader: interpolated integer fix, 3 truncations in 00000000000000ab\n";
    std::size_t count = 0;
    for (std::size_t at = result.output.find(line); at != std::string::npos;
         at = result.output.find(line, at + 1)) {
        ++count;
    }
    // The child changes 40 programs, so the last 8 must print nothing.
    EXPECT_EQ(count, 32u) << result.output;
}

} // namespace lowering_passes_test
} // namespace ZyrnTest

// Lane-mask tests (InverseBallot) of masks whose lanes are known from
// booleans become boolean logic on those booleans.
#include <array>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/repeated_cast_elimination.h"
#include "shader_recompiler/ir/passes/value_match.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;

constexpr u64 AllLanes = ~u64{0};

// Every use of `construct` reads v when its elements are extracts 0, 1, ...
// of one vector v.
void FoldConstructOfExtracts(IR::Inst& construct, Opcode extract) {
    IR::Value vector;
    for (std::size_t i = 0; i < construct.NumArgs(); ++i) {
        const IR::Inst* const element = ProducerWith(construct.Arg(i), extract);
        if (element == nullptr || !IsImmediateU32(element->Arg(1), static_cast<u32>(i)) ||
            (i != 0 && element->Arg(0) != vector)) {
            return;
        }
        vector = element->Arg(0);
    }
    construct.ReplaceUsesWith(vector);
}

// What the collecting walk does with an instruction, by opcode: most need
// nothing, found with one test.
enum class Action : u8 { None, Cast, ConstructU32x2, ConstructU32x3, ConstructU32x4, Pack, Test };

constexpr std::array<Action, IR::NumOpcodes> Actions = [] {
    std::array<Action, IR::NumOpcodes> actions{};
    for (std::size_t index = 0; index < IR::NumOpcodes; ++index) {
        if (RepeatedCastEliminator::IsCandidate(static_cast<Opcode>(index))) {
            actions[index] = Action::Cast;
        }
    }
    actions[static_cast<std::size_t>(Opcode::CompositeConstructU32x2)] = Action::ConstructU32x2;
    actions[static_cast<std::size_t>(Opcode::CompositeConstructU32x3)] = Action::ConstructU32x3;
    actions[static_cast<std::size_t>(Opcode::CompositeConstructU32x4)] = Action::ConstructU32x4;
    actions[static_cast<std::size_t>(Opcode::PackUint2x32)] = Action::Pack;
    actions[static_cast<std::size_t>(Opcode::InverseBallot)] = Action::Test;
    return actions;
}();

class BallotEliminator {
public:
    void Collect(IR::Block& block);
    void Run();

private:
    // The boolean that stands for the lane's bit of `mask`, built in front
    // of the mask's producer.
    IR::U1 Counterpart(IR::Inst& mask);
    IR::U1 Test(IR::IREmitter& ir, const IR::Value& mask);

    std::vector<IR::Inst*> work;
    // The block's packs, folded after its walk.
    std::vector<IR::Inst*> packs;
    std::unordered_map<const IR::Inst*, IR::U1> counterparts;
    RepeatedCastEliminator eliminate_repeated_casts;
};

void BallotEliminator::Collect(IR::Block& block) {
    // One walk removes the repeated casts and folds. The packs fold once the
    // block's casts are compared: their uses may be casts further on, which
    // are compared with what they read before the fold.
    for (IR::Inst& inst : block) {
        switch (Actions[static_cast<std::size_t>(inst.GetOpcode())]) {
        case Action::None:
            break;
        case Action::Cast:
            eliminate_repeated_casts.VisitCandidate(block, inst);
            break;
        case Action::ConstructU32x2:
            FoldConstructOfExtracts(inst, Opcode::CompositeExtractU32x2);
            break;
        case Action::ConstructU32x3:
            FoldConstructOfExtracts(inst, Opcode::CompositeExtractU32x3);
            break;
        case Action::ConstructU32x4:
            FoldConstructOfExtracts(inst, Opcode::CompositeExtractU32x4);
            break;
        case Action::Pack:
            packs.push_back(&inst);
            break;
        case Action::Test:
            work.push_back(&inst);
            break;
        }
    }
    eliminate_repeated_casts.FinishBlock();
    for (IR::Inst* const pack : packs) {
        if (const IR::Inst* unpack = ProducerWith(pack->Arg(0), Opcode::UnpackUint2x32)) {
            pack->ReplaceUsesWith(unpack->Arg(0));
        }
    }
    packs.clear();
}

IR::U1 BallotEliminator::Test(IR::IREmitter& ir, const IR::Value& mask) {
    const IR::U1 test = ir.InverseBallot(IR::U64{mask});
    work.push_back(test.GetInst());
    return test;
}

IR::U1 BallotEliminator::Counterpart(IR::Inst& mask) {
    if (const auto found = counterparts.find(&mask); found != counterparts.end()) {
        return found->second;
    }
    IR::IREmitter ir{mask};
    IR::U1 result;
    switch (mask.GetOpcode()) {
    case Opcode::BitwiseNot64:
        result = ir.LogicalNot(Test(ir, mask.Arg(0)));
        break;
    case Opcode::BitwiseAnd64:
        result = ir.LogicalAnd(Test(ir, mask.Arg(0)), Test(ir, mask.Arg(1)));
        break;
    case Opcode::BitwiseOr64:
        result = ir.LogicalOr(Test(ir, mask.Arg(0)), Test(ir, mask.Arg(1)));
        break;
    case Opcode::BitwiseXor64:
        result = ir.LogicalXor(Test(ir, mask.Arg(0)), Test(ir, mask.Arg(1)));
        break;
    case Opcode::SelectU64: {
        const IR::U1 condition{mask.Arg(0)};
        const IR::U1 if_true = Test(ir, mask.Arg(1));
        result = IR::U1{ir.Select(condition, if_true, Test(ir, mask.Arg(2)))};
        break;
    }
    default: {
        // A phi: a boolean phi over the tests of its incoming masks, each
        // made at the end of its predecessor.
        IR::Block* const block = mask.GetParent();
        IR::Inst* const phi = &*block->PrependNewInst(
            IR::Block::InstructionList::s_iterator_to(mask), Opcode::Phi, {},
            static_cast<u32>(IR::Type::U1));
        result = IR::U1{IR::Value{phi}};
        // Recorded before the operands, so a loop-carried mask finds it.
        counterparts.emplace(&mask, result);
        for (std::size_t i = 0; i < mask.NumArgs(); ++i) {
            IR::Block* const predecessor = mask.PhiBlock(i);
            IR::IREmitter at_end{*predecessor};
            phi->AddPhiOperand(predecessor, Test(at_end, mask.Arg(i)));
        }
        return result;
    }
    }
    counterparts.emplace(&mask, result);
    return result;
}

void BallotEliminator::Run() {
    while (!work.empty()) {
        IR::Inst* const test = work.back();
        work.pop_back();
        if (test->GetOpcode() != Opcode::InverseBallot) {
            continue;
        }
        const IR::Value mask = test->Arg(0);
        if (mask.IsImmediate()) {
            const u64 lanes = mask.GetU64();
            if (lanes == 0 || lanes == AllLanes) {
                test->ReplaceUsesWith(IR::Value{lanes != 0});
            } else {
                // A constant lane mask: each lane tests its own bit.
                IR::IREmitter ir{*test};
                const IR::U64 bit = IR::U64{
                    ir.BitwiseAnd(ir.ShiftRightLogical(ir.Imm64(lanes), ir.LaneId()), ir.Imm64(u64{1}))};
                test->ReplaceUsesWith(ir.INotEqual(bit, ir.Imm64(u64{0})));
            }
            continue;
        }
        IR::Inst* const producer = mask.GetInst();
        switch (producer->GetOpcode()) {
        case Opcode::Ballot:
            test->ReplaceUsesWith(producer->Arg(0));
            break;
        case Opcode::UndefU64: {
            test->ReplaceUsesWith(IR::Value{&*producer->GetParent()->PrependNewInst(
                IR::Block::InstructionList::s_iterator_to(*producer), Opcode::UndefU1)});
            break;
        }
        case Opcode::BitwiseAnd64:
        case Opcode::BitwiseOr64:
        case Opcode::BitwiseXor64:
        case Opcode::BitwiseNot64:
        case Opcode::SelectU64:
        case Opcode::Phi: {
            const IR::U1 counterpart = Counterpart(*producer);
            boost::container::small_vector<IR::Inst*, 4> tests;
            for (const IR::Use& use : producer->Uses()) {
                if (use.user->GetOpcode() == Opcode::InverseBallot) {
                    tests.push_back(use.user);
                }
            }
            for (IR::Inst* const user : tests) {
                user->ReplaceUsesWith(counterpart);
            }
            break;
        }
        default:
            break;
        }
    }
}

} // namespace

void InverseBallotEliminationPass(IR::Program& program) {
    BallotEliminator eliminator;
    for (IR::Block* const block : program.blocks) {
        eliminator.Collect(*block);
    }
    eliminator.Run();
}

} // namespace Shader::Optimization

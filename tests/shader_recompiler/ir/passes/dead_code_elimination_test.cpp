// Dead-code elimination: what stays and what goes on small programs, and on
// random programs exactly what a separate walk from the side-effect roots
// reaches, with uses left only between survivors.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/hand_graph.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using IR::Opcode;

// Appends an instruction and returns its result. In nested calls the inner one runs first as an
// argument, so an operand stands in the block ahead of its user.
IR::Value Emit(IR::Block* block, Opcode op, std::initializer_list<IR::Value> args) {
    return IR::Value{&*block->PrependNewInst(block->end(), op, args)};
}

// A leaf for the tests: its one argument is an immediate register, so it keeps no other
// instruction alive.
IR::Value UserData(IR::Block* block, u32 reg) {
    return Emit(block, Opcode::GetUserData, {IR::Value{static_cast<IR::ScalarReg>(reg)}});
}

// Inserts at the front, so phis stay ahead of the other instructions and the newest comes first.
// The type is passed explicitly because no operand exists yet to show it; operands follow later,
// which allows back edges.
IR::Inst* AddPhi(IR::Block* block) {
    return &*block->PrependNewInst(block->begin(), Opcode::Phi, {},
                                   static_cast<u32>(IR::Type::U32));
}

// Hands the pass a program with nothing but its block list filled in. The blocks still belong to
// the graph and are changed in place, so the tests look at them there afterwards.
void Eliminate(const HandGraph& g) {
    IR::Program program;
    program.post_order_blocks = g.order;
    Shader::Optimization::DeadCodeEliminationPass(program);
}

std::vector<Opcode> Ops(const IR::Block* block) {
    std::vector<Opcode> ops;
    for (const IR::Inst& inst : *block) {
        ops.push_back(inst.GetOpcode());
    }
    return ops;
}

TEST(DeadCodeElimination, KeepsWhatEffectsNeedAndDropsTheRest) {
    HandGraph g;
    IR::Block* block = g.Add();
    const IR::Value base = UserData(block, 0);
    // Used only by a store: stays. Unused chain: goes in the seed walk.
    const IR::Value stored = Emit(block, Opcode::IAdd32, {base, IR::Value{1u}});
    Emit(block, Opcode::StoreBufferU32, {base, base, stored});
    // The subtraction below reads both b and a, and nothing reads the subtraction. Once it goes b
    // is unused, and with b gone a is too.
    const IR::Value a = Emit(block, Opcode::IMul32, {base, IR::Value{2u}});
    const IR::Value b = Emit(block, Opcode::IAdd32, {a, IR::Value{3u}});
    Emit(block, Opcode::ISub32, {b, a});
    // Effects whose results nobody reads.
    Emit(block, Opcode::DiscardCond, {Emit(block, Opcode::IEqual32, {base, IR::Value{0u}})});
    Emit(block, Opcode::Barrier, {});
    Emit(block, Opcode::EmitVertex, {});
    Emit(block, Opcode::ConditionRef, {IR::Value{true}});
    // Counters move for other invocations: kept though unused.
    Emit(block, Opcode::DataAppend, {UserData(block, 1), IR::Value{false}});
    Emit(block, Opcode::DataConsume, {IR::Value{4u}, IR::Value{false}});
    // No effect of their own: go.
    Emit(block, Opcode::Memtime, {});
    // Takes its operand along: the read of register 2 has no other user.
    Emit(block, Opcode::SetScalarRegister,
         {IR::Value{static_cast<IR::ScalarReg>(3)}, UserData(block, 2)});
    Emit(block, Opcode::Void, {});
    Eliminate(g);
    // The survivors keep their order. The two GetUserData are registers 0 and 1, needed by the
    // store and by the append.
    EXPECT_EQ(Ops(block),
              (std::vector{Opcode::GetUserData, Opcode::IAdd32, Opcode::StoreBufferU32,
                           Opcode::IEqual32, Opcode::DiscardCond, Opcode::Barrier,
                           Opcode::EmitVertex, Opcode::ConditionRef, Opcode::GetUserData,
                           Opcode::DataAppend, Opcode::DataConsume}));
}

TEST(DeadCodeElimination, LoopPhisLiveOnlyThroughEffects) {
    for (const bool stored : {false, true}) {
        HandGraph g;
        IR::Block* entry = g.Add();
        IR::Block* loop = g.Add();
        const IR::Value start = UserData(entry, 0);
        // Read by nothing but the second phi, which has no reader itself, so it must go in both
        // rounds.
        const IR::Value unused_elsewhere = UserData(entry, 1);
        IR::Inst* phi = AddPhi(loop);
        // The phi and this sum read each other, so neither runs out of uses, even when nothing
        // outside the loop's cycle needs them.
        const IR::Value next = Emit(loop, Opcode::IAdd32, {IR::Value{phi}, IR::Value{1u}});
        phi->AddPhiOperand(entry, start);
        phi->AddPhiOperand(loop, next);
        // An immediate operand keeps nothing alive.
        IR::Inst* other = AddPhi(loop);
        other->AddPhiOperand(entry, IR::Value{0u});
        other->AddPhiOperand(loop, unused_elsewhere);
        if (stored) {
            // One effect that reads the phi keeps the whole cycle, and through the phi's first
            // operand the start value too.
            Emit(loop, Opcode::StoreBufferU32, {start, start, IR::Value{phi}});
        }
        Eliminate(g);
        if (stored) {
            // Register 0 stays as start and as the store's operand, while register 1 has gone with
            // the phi that read it.
            EXPECT_EQ(Ops(entry), (std::vector{Opcode::GetUserData}));
            EXPECT_EQ(Ops(loop),
                      (std::vector{Opcode::Phi, Opcode::IAdd32, Opcode::StoreBufferU32}));
        } else {
            // Both have uses, so only the sweep can take them.
            EXPECT_TRUE(entry->Instructions().empty());
            EXPECT_TRUE(loop->Instructions().empty());
        }
    }
}

TEST(DeadCodeElimination, KeepsWhatAnInstructionOutsideTheWalkedBlocksUses) {
    HandGraph g;
    IR::Block* walked = g.Add();
    IR::Block* outside = g.Add();
    // A phi, so that the marking decides: nothing else is unused.
    AddPhi(walked);
    const IR::Value base = UserData(walked, 0);
    // Stands in a block the pass is not given, yet links two instructions in the walked one: it
    // reads base, and the store reads it.
    const IR::Value sum = Emit(outside, Opcode::IAdd32, {base, IR::Value{1u}});
    Emit(walked, Opcode::StoreBufferU32, {IR::Value{0u}, IR::Value{0u}, sum});
    IR::Program program;
    program.post_order_blocks = {walked};
    Shader::Optimization::DeadCodeEliminationPass(program);
    // The marking has to go from the store through the sum to reach base. Dropping base would
    // leave the sum outside with an operand that no longer exists.
    EXPECT_EQ(Ops(walked), (std::vector{Opcode::GetUserData, Opcode::StoreBufferU32}));
    EXPECT_EQ(Ops(outside), (std::vector{Opcode::IAdd32}));
}

// The instructions reachable through arguments and phi operands from the
// roots: an oracle written apart from the pass.
std::set<const IR::Inst*> Reachable(const HandGraph& g) {
    std::set<const IR::Inst*> live;
    std::vector<const IR::Inst*> stack;
    for (const IR::Block* block : g.order) {
        for (const IR::Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            // Append and consume are added by name, so they count as roots whatever
            // MayHaveSideEffects says of them.
            if (inst.MayHaveSideEffects() || op == Opcode::DataAppend ||
                op == Opcode::DataConsume) {
                stack.push_back(&inst);
            }
        }
    }
    while (!stack.empty()) {
        const IR::Inst* inst = stack.back();
        stack.pop_back();
        // An instruction may be pushed several times but is expanded once. This also ends the walk
        // on cycles through phis.
        if (!live.insert(inst).second) {
            continue;
        }
        for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
            if (!inst->Arg(i).IsImmediate()) {
                stack.push_back(inst->Arg(i).GetInst());
            }
        }
    }
    return live;
}

TEST(DeadCodeElimination, LeavesExactlyWhatTheRootsReach) {
    for (u32 seed = 1; seed <= 200; ++seed) {
        // The generator depends on the seed alone, so the number in a failure message is enough to
        // rebuild the program.
        std::mt19937 random{seed};
        // Gives a number from 0 to n - 1, so n must not be zero. That is why operand tests for an
        // empty list before it picks a value.
        const auto pick = [&random](std::size_t n) { return random() % n; };
        HandGraph g;
        std::vector<IR::Value> values;
        std::vector<std::pair<IR::Inst*, IR::Block*>> phis;
        const u32 block_count = 1 + static_cast<u32>(pick(5));
        for (u32 b = 0; b < block_count; ++b) {
            g.Add();
        }
        // One time in five an immediate, otherwise a value made so far, in whichever block that
        // was.
        const auto operand = [&]() {
            return values.empty() || pick(5) == 0 ? IR::Value{static_cast<u32>(random())}
                                                  : values[pick(values.size())];
        };
        for (IR::Block* block : g.order) {
            for (u32 p = static_cast<u32>(pick(3)); p > 0; --p) {
                IR::Inst* phi = AddPhi(block);
                phis.emplace_back(phi, block);
                // Entered before it has operands, so that later instructions can read the phi and
                // close cycles through it.
                values.emplace_back(phi);
            }
            for (u32 i = static_cast<u32>(4 + pick(20)); i > 0; --i) {
                switch (pick(8)) {
                case 0:
                    values.push_back(UserData(block, static_cast<u32>(pick(8))));
                    break;
                case 1:
                    // A third of these are stores, which are roots. Neither kind joins values, as
                    // there is no result to read.
                    if (pick(3) == 0) {
                        Emit(block, Opcode::StoreBufferU32, {operand(), operand(), operand()});
                    } else {
                        Emit(block, Opcode::SetVectorRegister,
                             {IR::Value{static_cast<IR::VectorReg>(pick(4))}, operand()});
                    }
                    break;
                case 2:
                    // The two look the same to their readers, but the append is a root and stays
                    // even when nobody reads it.
                    values.push_back(Emit(block, pick(2) == 0 ? Opcode::DataAppend
                                                              : Opcode::ReadConst,
                                          {operand(), IR::Value{false}}));
                    break;
                case 3:
                    if (pick(4) == 0) {
                        // The comparison is not added to values, so this reference is its one
                        // reader.
                        Emit(block, Opcode::ConditionRef,
                             {Emit(block, Opcode::IEqual32, {operand(), operand()})});
                    }
                    break;
                default:
                    if (pick(4) == 0) {
                        // Its fourth argument lies outside the instruction.
                        values.push_back(Emit(block, Opcode::BitFieldInsert32,
                                              {operand(), operand(), operand(), operand()}));
                    } else {
                        values.push_back(Emit(block,
                                              pick(2) == 0 ? Opcode::IAdd32 : Opcode::IMul32,
                                              {operand(), operand()}));
                    }
                    break;
                }
            }
        }
        // Operands from anywhere, back edges included.
        for (const auto& [phi, block] : phis) {
            for (IR::Block* predecessor : g.order) {
                if (pick(2) == 0) {
                    phi->AddPhiOperand(predecessor, operand());
                }
            }
        }
        // Half the programs carry the numbers a post order gives its blocks;
        // in the rest every block keeps number 0, as blocks a stale order
        // numbered do.
        if (seed % 2 == 0) {
            for (u32 b = 0; b < block_count; ++b) {
                g.order[b]->SetPostOrderNumber(b);
            }
        }
        // Has to be worked out before the pass runs, while the whole graph is still there to walk.
        const std::set<const IR::Inst*> expected = Reachable(g);
        Eliminate(g);
        std::set<const IR::Inst*> remaining;
        for (const IR::Block* block : g.order) {
            for (const IR::Inst& inst : *block) {
                remaining.insert(&inst);
            }
        }
        // Comparing sets catches both mistakes: an instruction dropped though needed, and one kept
        // without need.
        EXPECT_EQ(remaining, expected) << "seed " << seed;
        // What stays is used by what stays alone: each removed instruction
        // took its uses out of the survivors' chains, which remain whole.
        std::map<const IR::Inst*, u64> references;
        for (const IR::Inst* inst : remaining) {
            for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
                if (!inst->Arg(i).IsImmediate()) {
                    // Counts argument slots, not users: an addition that reads x twice adds two,
                    // and x must then have two entries in its use list.
                    ++references[inst->Arg(i).GetInst()];
                }
            }
        }
        for (const IR::Inst* inst : remaining) {
            u64 uses = 0;
            for (const IR::Use& use : inst->Uses()) {
                EXPECT_TRUE(remaining.contains(use.user)) << "seed " << seed;
                ++uses;
            }
            // An instruction that no survivor reads, such as a store, gets a count of zero from
            // the map and must have an empty use list.
            EXPECT_EQ(uses, references[inst]) << "seed " << seed;
        }
    }
}

} // namespace
} // namespace ZyrnTest

// Works on strongly connected groups of phis: a unary operation that every
// input from outside a group shares moves from the inputs to the group's
// outputs, and groups of the same shape over the same inputs are merged.
#include <algorithm>
#include <optional>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/repeated_cast_elimination.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;

constexpr u32 Unvisited = ~u32{0};
constexpr u64 HashSeed = 0x9E3779B9;
// Mixed in for a link between members, so that a link to position 0 hashes differently from an
// outside input, which also contributes only zeros.
constexpr u64 GroupLinkSeed = 0x9E3779BA;

// A strongly connected component of phis; a phi on no cycle of phis forms a group of one. Once the
// search is over, the group's place in `groups` is the SccNumber of its members. The order of
// `members` matters, because merging pairs two groups position by position.
struct PhiGroup {
    bool queued = false;
    bool merged = false;
    u64 hash = 0;
    boost::container::small_vector<IR::Inst*, 4> members;
};

// Bookkeeping of the component search, kept at the phi's place in `phis`. `group` means something
// only once the phi's component has closed.
struct SearchState {
    u32 index = Unvisited;
    u32 low_link = 0;
    bool on_stack = false;
    u32 group = 0;
};

// The operation shared by a group's inputs from outside it.
struct CommonOp {
    Opcode op;
    IR::Value index; // the element of an extract
};

// Stopped is not final: a group is checked again after a group that feeds it has sunk an
// operation.
enum class CheckResult { Stopped, NoOutsideInput, Common };

bool IsExtract(Opcode op) {
    return op == Opcode::CompositeExtractU32x2 || op == Opcode::CompositeExtractU32x3 ||
           op == Opcode::CompositeExtractU32x4;
}

// Operand kinds that name a register, an attribute or the like: a phi
// cannot carry them.
bool TakesValue(Opcode op) {
    const IR::Type type = IR::ArgumentTypeOf(op, 0);
    // Types are bit sets, so one mask tests for all these kinds at once, and an empty intersection
    // compares equal to Void.
    constexpr IR::Type NotValues = IR::Type::ScalarReg | IR::Type::VectorReg |
                                   IR::Type::VirtualReg | IR::Type::Attribute |
                                   IR::Type::Patch | IR::Type::StringLiteral;
    return (type & NotValues) == IR::Type::Void;
}

// An extract passes although it has an index operand too, because Check also demands the same
// index on each input. Other operations must have exactly one operand, since Sink carries over
// nothing but operand 0.
bool Sinkable(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    if (IsExtract(op)) {
        return true;
    }
    return IR::ArgumentCountOf(op) == 1 && op != Opcode::InverseBallot && TakesValue(op);
}

class PhiSimplifier {
public:
    explicit PhiSimplifier(IR::Program& program);

    void FindGroups();
    void SinkCommonOps();
    void MergeGroups();

private:
    // `phi`'s place in `phis`, where it is added if it is not there yet.
    u32 PlaceOf(IR::Inst* phi);
    // The opcode test comes first because this class numbers only phis. The number is a group
    // number only after FindGroups; before that it is a place in `phis`.
    bool InGroup(const IR::Inst& phi, u32 group) const {
        return phi.GetOpcode() == Opcode::Phi && phi.SccNumber() == group;
    }
    CheckResult Check(u32 group, CommonOp& common) const;
    void Sink(u32 group, const CommonOp& common);

    u64 Hash(u32 group) const;
    bool Equal(u32 first, u32 second) const;
    void Replace(u32 kept, u32 merged);

    // Can grow during the search, when PlaceOf meets a phi that the constructor did not list.
    std::vector<IR::Inst*> phis;
    std::vector<PhiGroup> groups;
    // Merging: per group its hash list, the lists of equal hashes.
    std::vector<std::size_t> list_of_group;
    std::vector<std::vector<u32>> lists;
    // Keeps a list from being on `stack` twice at the same time.
    std::vector<bool> list_on_stack;
    std::vector<std::size_t> stack;
    RepeatedCastEliminator eliminate_repeated_casts;
};

PhiSimplifier::PhiSimplifier(IR::Program& program) {
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            if (inst.GetOpcode() == Opcode::Void) {
                continue;
            }
            if (inst.GetOpcode() != Opcode::Phi) {
                break;
            }
            // Until the groups are known, a phi's group number is its place
            // in the list: the search's state is found without a map.
            inst.SetSccNumber(static_cast<u32>(phis.size()));
            phis.push_back(&inst);
        }
    }
}

// The number of an unlisted phi may happen to be a valid place, so it counts only if `phis` holds
// this very phi there.
u32 PhiSimplifier::PlaceOf(IR::Inst* phi) {
    const u32 place = phi->SccNumber();
    if (place < phis.size() && phis[place] == phi) {
        return place;
    }
    // A phi that does not open its block's list, met as an operand.
    phi->SetSccNumber(static_cast<u32>(phis.size()));
    phis.push_back(phi);
    return phi->SccNumber();
}

// Tarjan's algorithm with an explicit stack, so long chains of phis do not deepen the call stack.
// For A = phi(x, B) and B = phi(A, y), A gets index 0 and B index 1. B's link back to A lowers its
// low_link to 0, so B closes nothing; A, with both numbers 0, then closes a group with members B,
// A. A component closes after those that feed it, so groups are numbered inputs first.
void PhiSimplifier::FindGroups() {
    std::vector<SearchState> state(phis.size());
    std::vector<u32> component;
    boost::container::small_vector<std::pair<u32, std::size_t>, 8> dfs;
    u32 next_index = 0;
    const auto visit = [&](u32 place) {
        // PlaceOf may have just appended this phi, past the end of the states made at the start.
        if (place >= state.size()) {
            state.resize(place + 1);
        }
        state[place] = {next_index, next_index, true};
        ++next_index;
        component.push_back(place);
        dfs.emplace_back(place, 0);
    };
    for (u32 root = 0; root < phis.size(); ++root) {
        if (root < state.size() && state[root].index != Unvisited) {
            continue;
        }
        visit(root);
        while (!dfs.empty()) {
            const u32 place = dfs.back().first;
            IR::Inst* const phi = phis[place];
            const std::size_t operand = dfs.back().second;
            if (operand < phi->NumArgs()) {
                // Must advance before visit, which pushes onto `dfs` and can move its entries.
                ++dfs.back().second;
                const IR::Value incoming = phi->Arg(operand);
                if (!incoming.IsPhi()) {
                    continue;
                }
                const u32 next = PlaceOf(incoming.GetInst());
                if (next >= state.size() || state[next].index == Unvisited) {
                    visit(next);
                } else if (state[next].on_stack) {
                    // Only phis still on `component` count. A link into a closed group must not
                    // lower low_link, or this phi would fail to close its own group.
                    state[place].low_link = std::min(state[place].low_link, state[next].index);
                }
                continue;
            }
            const SearchState done = state[place];
            if (done.low_link == done.index) {
                const auto number = static_cast<u32>(groups.size());
                PhiGroup& group = groups.emplace_back();
                u32 member = 0;
                do {
                    member = component.back();
                    component.pop_back();
                    state[member].on_stack = false;
                    state[member].group = number;
                    group.members.push_back(phis[member]);
                } while (member != place);
            }
            dfs.pop_back();
            if (!dfs.empty()) {
                SearchState& parent = state[dfs.back().first];
                // If the child has just closed a group, its low_link is its own index, which is
                // above the parent's, so the minimum changes nothing.
                parent.low_link = std::min(parent.low_link, done.low_link);
            }
        }
    }
    // Places give way to group numbers only here, because PlaceOf relies on them until the last
    // phi has been searched.
    for (u32 place = 0; place < phis.size(); ++place) {
        phis[place]->SetSccNumber(state[place].group);
    }
}

// Looks for one operation shared by all inputs that are not phis of this group. An immediate, a
// phi of another group or a mismatch stops the check, while links between members are passed over.
// `common` is written only when the result is Common.
CheckResult PhiSimplifier::Check(u32 group, CommonOp& common) const {
    std::optional<CommonOp> found;
    for (IR::Inst* const member : groups[group].members) {
        for (std::size_t i = 0; i < member->NumArgs(); ++i) {
            const IR::Value incoming = member->Arg(i);
            if (incoming.IsImmediate()) {
                return CheckResult::Stopped;
            }
            const IR::Inst* const inst = incoming.GetInst();
            if (inst->GetOpcode() == Opcode::Phi) {
                if (!InGroup(*inst, group)) {
                    return CheckResult::Stopped;
                }
                continue;
            }
            if (!Sinkable(*inst)) {
                return CheckResult::Stopped;
            }
            // Operations other than extracts get an empty index, so for them the opcode alone
            // decides.
            const IR::Value index = IsExtract(inst->GetOpcode()) ? inst->Arg(1) : IR::Value{};
            if (!found) {
                found = CommonOp{inst->GetOpcode(), index};
            } else if (found->op != inst->GetOpcode() || found->index != index) {
                return CheckResult::Stopped;
            }
        }
    }
    if (!found) {
        return CheckResult::NoOutsideInput;
    }
    common = *found;
    return CheckResult::Common;
}

// The type of the operand every outside input of `group` applies its
// operation to; the check found at least one such input.
IR::Type SunkType(const PhiGroup& group) {
    for (IR::Inst* const phi : group.members) {
        for (std::size_t i = 0; i < phi->NumArgs(); ++i) {
            if (!phi->Arg(i).IsPhi()) {
                return phi->Arg(i).GetInst()->Arg(0).Type();
            }
        }
    }
    return IR::Type::Void;
}

// Turns phi(f x, f y) into phi(x, y) with a single f applied to its result. Call it only right
// after Check has returned Common. The type has to be read first, since it is found through the
// very operations that the loop strips from the inputs.
void PhiSimplifier::Sink(u32 group, const CommonOp& common) {
    // Members fed only by other members take the group's new type too.
    const IR::Type type = SunkType(groups[group]);
    for (IR::Inst* const phi : groups[group].members) {
        for (std::size_t i = 0; i < phi->NumArgs(); ++i) {
            const IR::Value incoming = phi->Arg(i);
            if (incoming.IsPhi()) {
                continue;
            }
            phi->SetArg(i, incoming.GetInst()->Arg(0));
        }
        // The phi now carries the operand instead of the operation's result, so its recorded type
        // changes and its register tag is reset.
        phi->SetFlags(static_cast<u32>(type));
        phi->SetRegTag({});
        // Collected before the new instruction exists: that instruction uses the phi as well, and
        // would otherwise be given itself as operand. The copy also keeps the loop below off a use
        // list that SetArg changes.
        boost::container::small_vector<IR::Use, 8> outside;
        for (const IR::Use& use : phi->Uses()) {
            if (!InGroup(*use.user, group)) {
                outside.push_back(use);
            }
        }
        // A member that feeds only its own group needs no instruction for its result.
        if (outside.empty()) {
            continue;
        }
        IR::Block* const block = phi->GetParent();
        // In a later round this finds an operation sunk earlier, or one placed before it, so the
        // new instruction lands ahead of the operation that will use it.
        const auto at = std::ranges::find_if(block->Instructions(), [](const IR::Inst& inst) {
            return inst.GetOpcode() != Opcode::Phi;
        });
        IR::Inst* const result =
            IsExtract(common.op)
                ? &*block->PrependNewInst(at, common.op, {IR::Value{phi}, common.index})
                : &*block->PrependNewInst(at, common.op, {IR::Value{phi}});
        for (const IR::Use& use : outside) {
            use.user->SetArg(use.operand, IR::Value{result});
        }
    }
}

// Runs a worklist until no queued group can sink anything more. Take group 0 as p = phi(f x, f y)
// and group 1 as phi(p, f z). Group 1 is popped first and stops at the outside phi p. Group 0 then
// sinks f and queues group 1 again, whose inputs are now f p and f z, so f sinks through it too.
void PhiSimplifier::SinkCommonOps() {
    std::vector<u32> work;
    for (u32 group = 0; group < groups.size(); ++group) {
        groups[group].queued = true;
        work.push_back(group);
    }
    while (!work.empty()) {
        const u32 group = work.back();
        work.pop_back();
        groups[group].queued = false;
        CommonOp common{};
        CheckResult result = Check(group, common);
        if (result == CheckResult::Stopped) {
            continue;
        }
        // Gathered before sinking, because afterwards these phis use the new instruction and can
        // no longer be found among the members' uses.
        boost::container::small_vector<u32, 8> dependents;
        for (IR::Inst* const member : groups[group].members) {
            for (const IR::Use& use : member->Uses()) {
                if (use.user->GetOpcode() == Opcode::Phi && !InGroup(*use.user, group)) {
                    dependents.push_back(use.user->SccNumber());
                }
            }
        }
        // One group can sink several operations: phi(f(g x), f(g y)) first gives f over phi(g x, g
        // y), then f over g over phi(x, y).
        while (result == CheckResult::Common) {
            Sink(group, common);
            result = Check(group, common);
        }
        // A group fed only by itself has no value from anywhere.
        TRANSLATION_ASSERT(result != CheckResult::NoOutsideInput);
        for (const u32 dependent : dependents) {
            // `dependents` may name a group more than once; the flag lets it into the worklist
            // only once.
            if (!groups[dependent].queued) {
                groups[dependent].queued = true;
                work.push_back(dependent);
            }
        }
    }
}

// Describes a group's shape: the members' blocks, their immediates and the links between members,
// given as positions so that two separate groups can match. Outside instructions add only a fixed
// zero, so replacing one with another leaves the hash as it was. MergeGroups depends on this, as
// it computes hashes once and does not renew them after a merge.
u64 PhiSimplifier::Hash(u32 group) const {
    const PhiGroup& members = groups[group];
    u64 h = members.members.size() + HashSeed;
    const auto combine = [&h](u64 value) { h ^= value + HashSeed + (h << 12) + (h >> 4); };
    for (IR::Inst* const member : members.members) {
        combine(reinterpret_cast<uptr>(member->GetParent()));
        for (std::size_t i = 0; i < member->NumArgs(); ++i) {
            const IR::Value incoming = member->Arg(i);
            combine(incoming.IsImmediate() ? 1 : 0);
            if (incoming.IsImmediate()) {
                combine(incoming.Hash());
            } else if (InGroup(*incoming.GetInst(), group)) {
                // Without this step a link to the member at position 0 would mix in the same two
                // zeros as an outside instruction.
                h ^= (h << 12) + (h >> 4) + GroupLinkSeed;
                const auto position = std::ranges::find(members.members, incoming.GetInst());
                combine(static_cast<u64>(position - members.members.begin()));
            } else {
                combine(0);
            }
        }
    }
    return h;
}

// Settles what the hash leaves open: collisions, and which outside instructions are used. Members
// are compared in stored order, so groups whose members were stored in a different order can be
// found unequal, which merely misses a merge.
bool PhiSimplifier::Equal(u32 first, u32 second) const {
    const auto& a = groups[first].members;
    const auto& b = groups[second].members;
    if (a.size() != b.size()) {
        return false;
    }
    const auto position = [](const auto& members, const IR::Inst* phi) {
        return std::ranges::find(members, phi) - members.begin();
    };
    for (std::size_t m = 0; m < a.size(); ++m) {
        if (a[m]->GetParent() != b[m]->GetParent() || a[m]->NumArgs() != b[m]->NumArgs()) {
            return false;
        }
        for (std::size_t i = 0; i < a[m]->NumArgs(); ++i) {
            const IR::Value x = a[m]->Arg(i);
            const IR::Value y = b[m]->Arg(i);
            if (x.IsImmediate() || y.IsImmediate()) {
                if (!x.IsImmediate() || !y.IsImmediate() || x.Hash() != y.Hash()) {
                    return false;
                }
                continue;
            }
            const IR::Inst* const xi = x.GetInst();
            const IR::Inst* const yi = y.GetInst();
            if (xi->GetOpcode() != yi->GetOpcode()) {
                return false;
            }
            if (xi->GetOpcode() != Opcode::Phi) {
                if (xi != yi) {
                    return false;
                }
                continue;
            }
            if (xi->Type() != yi->Type()) {
                return false;
            }
            // Links inside the groups match by position, not by pointer: p = phi(x, p) and q =
            // phi(x, q) are equal because each refers to its own member 0. A phi outside both
            // groups must be the same instruction.
            const bool x_inside = InGroup(*xi, first);
            const bool y_inside = InGroup(*yi, second);
            if (x_inside && y_inside) {
                if (position(a, xi) != position(b, yi)) {
                    return false;
                }
            } else if (x_inside || y_inside || xi != yi) {
                return false;
            }
        }
    }
    return true;
}

// Moves the outside uses of each dropped member to the kept member at the same position, so Equal
// must have held for the pair. Links inside the dropped group stay, leaving it to feed only
// itself.
void PhiSimplifier::Replace(u32 kept, u32 merged) {
    const auto& keep = groups[kept].members;
    const auto& drop = groups[merged].members;
    for (std::size_t m = 0; m < drop.size(); ++m) {
        boost::container::small_vector<IR::Use, 8> uses;
        for (const IR::Use& use : drop[m]->Uses()) {
            if (!InGroup(*use.user, merged)) {
                uses.push_back(use);
            }
        }
        for (const IR::Use& use : uses) {
            use.user->SetArg(use.operand, IR::Value{keep[m]});
            if (use.user->GetOpcode() == Opcode::Phi) {
                // The user's inputs have changed, so its group may now equal another one: once q
                // is replaced by p, phi(q, z) matches phi(p, z). Groups without a list hold
                // NoList, which fails the bound test.
                const std::size_t list = list_of_group[use.user->SccNumber()];
                if (list < lists.size() && !list_on_stack[list]) {
                    list_on_stack[list] = true;
                    stack.push_back(list);
                }
            }
            // Operations in this block that read the dropped and the kept phi now read the same
            // one, so repeats among them can show up.
            eliminate_repeated_casts(*use.user->GetParent());
        }
    }
    groups[merged].merged = true;
}

// Compares only groups with equal hashes, and scans a list again whenever a merge changes an input
// of one of its groups. With sorted hashes 5, 5, 7, the first two groups form a list and the third
// gets none.
void PhiSimplifier::MergeGroups() {
    // Sorted by hash, groups of equal hashes are runs, each in group order.
    std::vector<std::pair<u64, u32>> by_hash;
    by_hash.reserve(groups.size());
    for (u32 group = 0; group < groups.size(); ++group) {
        groups[group].hash = Hash(group);
        by_hash.emplace_back(groups[group].hash, group);
    }
    std::ranges::sort(by_hash);
    constexpr std::size_t NoList = ~std::size_t{0};
    list_of_group.assign(groups.size(), NoList);
    for (std::size_t first = 0; first < by_hash.size();) {
        std::size_t end = first + 1;
        while (end < by_hash.size() && by_hash[end].first == by_hash[first].first) {
            ++end;
        }
        // A group with a hash of its own has no possible partner, even after later merges, since
        // these do not alter the hash.
        if (end - first >= 2) {
            std::vector<u32>& members = lists.emplace_back();
            for (std::size_t i = first; i < end; ++i) {
                list_of_group[by_hash[i].second] = lists.size() - 1;
                members.push_back(by_hash[i].second);
            }
            list_on_stack.push_back(true);
            stack.push_back(lists.size() - 1);
        }
        first = end;
    }
    while (!stack.empty()) {
        const std::size_t list = stack.back();
        stack.pop_back();
        // Cleared before the scan, so that a merge made during it can queue this same list again.
        list_on_stack[list] = false;
        // The reference stays valid throughout the scan, because Replace adds to `stack` but not
        // to `lists`.
        const std::vector<u32>& candidates = lists[list];
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (groups[candidates[i]].merged) {
                continue;
            }
            for (std::size_t j = i + 1; j < candidates.size(); ++j) {
                // The earlier group of a pair is kept, so candidate i cannot be merged away while
                // its inner loop runs.
                if (!groups[candidates[j]].merged && Equal(candidates[i], candidates[j])) {
                    Replace(candidates[i], candidates[j]);
                }
            }
        }
    }
}

} // namespace

// The order matters. FindGroups assigns the numbers that the other two steps rely on, and these
// stay valid because neither step creates phis. Sinking before merging exposes more equal groups:
// if p and q are both phi(f x, f y) but use separate f instructions, they differ at first, and
// become equal once both are phi(x, y).
void PhiSimplificationPass(IR::Program& program) {
    PhiSimplifier simplifier{program};
    simplifier.FindGroups();
    simplifier.SinkCommonOps();
    simplifier.MergeGroups();
}

} // namespace Shader::Optimization

/*
 * Links basic blocks into a graph, analyses it and prints blocks as text. The analyses build on
 * each other: PostOrder numbers the blocks, ComputeDominators compares those numbers to climb
 * towards the root, and ComputeDominanceFrontiers climbs the dominators found. They must run in
 * that order, and their results, apart from the returned list, are kept in the blocks. The dump
 * functions pass one number map and counter along, so an instruction keeps its number in whichever
 * line it appears.
 */
#include "shader_recompiler/ir/basic_block.h"

#include <algorithm>

#include <boost/container/small_vector.hpp>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/ir/inst_info.h"

namespace Shader::IR {

Block::Block(Common::ObjectPool<Inst>& inst_pool_) : inst_pool{&inst_pool_} {}

Block::~Block() {
    instructions.clear();
}

void Block::ForgetInstructions() noexcept {
    // The hooks are plain: clearing resets the header and walks nothing.
    instructions.clear();
}

void Block::PrependNewInst(Opcode op, std::size_t count) {
    UNREACHABLE_MSG("Invalid number of arguments {} in {}", count, op);
}

Block::iterator Block::PrependNewInst(iterator insertion_point, const Inst& base) {
    Inst* const inst = inst_pool->Create(base);
    // The base may sit in another block, so the copy is given this block as its parent before it
    // joins the list.
    inst->SetParent(this);
    return instructions.insert(insertion_point, *inst);
}

void Block::AppendNewInst(Opcode op, std::initializer_list<Value> args) {
    PrependNewInst(end(), op, args);
}

void Block::AddBranch(Block* successor) {
    // The two edge lists are kept separately, so both ends are checked before either changes. A
    // branch with both targets equal must add its edge once.
    if (std::ranges::find(imm_successors, successor) != imm_successors.end()) {
        UNREACHABLE_MSG("Successor already inserted");
    }
    if (std::ranges::find(successor->imm_predecessors, this) !=
        successor->imm_predecessors.end()) {
        UNREACHABLE_MSG("Predecessor already inserted");
    }
    AddNewBranch(successor);
}

BlockList PostOrder(Block* entry) {
    constexpr std::size_t InlineStackBlocks = 16;
    // A block stays on the stack while it has successors left to visit, so
    // each block is pushed once, when it is first visited. Visited blocks
    // carry the mark: a set to look them up in cost more than the rest of
    // the walk.
    boost::container::small_vector<Block*, InlineStackBlocks> stack;
    BlockList result;
    // Blocks are marked when pushed, not when popped, so a loop's back edge cannot push a block
    // that is still on the stack. The marks must all be clear when the walk starts.
    entry->SetMarked(true);
    stack.emplace_back(entry);
    while (!stack.empty()) {
        Block* const block = stack.back();
        // The search starts again at the first successor each time the block is back on top; the
        // marks make it skip those already taken. If A leads to B and C, and both lead to D, the
        // result is D, B, C, A.
        const auto next = std::ranges::find_if(
            block->ImmSuccessors(), [](const Block* successor) { return !successor->IsMarked(); });
        if (next != block->ImmSuccessors().end()) {
            (*next)->SetMarked(true);
            stack.emplace_back(*next);
            continue;
        }
        stack.pop_back();
        // The number equals the block's index in the result, so the entry has the highest.
        block->SetPostOrderNumber(static_cast<u32>(result.size()));
        result.push_back(block);
    }
    // Every block visited is in the result.
    for (Block* const block : result) {
        block->SetMarked(false);
    }
    return result;
}

void ComputeDominators(const BlockList& post_order) {
    if (post_order.empty()) {
        return;
    }
    Block* const root = post_order.back();
    // The root stands as its own dominator during the walk. This marks it as processed for its
    // successors and gives every climb a place to end.
    root->SetImmediateDominator(root);

    // Finds the nearest common dominator. A dominator has a higher post-order number than the
    // blocks below it, so the finger with the lower number climbs. With D, B, C, A numbered 0 to
    // 3, fingers on B and C both climb to A.
    const auto intersect = [](Block* finger1, Block* finger2) {
        while (finger1 != finger2) {
            while (finger1->PostOrderNumber() < finger2->PostOrderNumber()) {
                finger1 = finger1->ImmediateDominator();
            }
            while (finger2->PostOrderNumber() < finger1->PostOrderNumber()) {
                finger2 = finger2->ImmediateDominator();
            }
        }
        return finger1;
    };

    bool changed = true;
    // Back edges can bring in better information later, so passes repeat until one changes
    // nothing.
    while (changed) {
        changed = false;
        // Goes from the root's side down, skipping the root itself, so each block has at least one
        // predecessor with a dominator when it is reached.
        for (auto it = post_order.rbegin() + 1; it != post_order.rend(); ++it) {
            Block* const block = *it;
            Block* candidate = nullptr;
            for (Block* predecessor : block->ImmPredecessors()) {
                // No dominator yet means the predecessor is reached later in this pass, as over a
                // back edge, or is unreachable from the root; either way it has nothing to add.
                if (predecessor->ImmediateDominator() == nullptr) {
                    continue;
                }
                if (candidate == nullptr) {
                    candidate = predecessor;
                } else if (predecessor != candidate) {
                    candidate = intersect(candidate, predecessor);
                }
            }
            if (candidate != block->ImmediateDominator()) {
                block->SetImmediateDominator(candidate);
                changed = true;
            }
        }
    }
}

// Needs final immediate dominators. From each predecessor of a join it climbs to the join's own
// dominator, and every block passed on the way gets the join in its frontier. If A leads to B and
// C, which both lead to D, then B and C get D and A gets nothing.
void ComputeDominanceFrontiers(const BlockList& post_order) {
    for (Block* const block : post_order) {
        if (block->ImmPredecessors().size() < 2) {
            continue;
        }
        for (Block* runner : block->ImmPredecessors()) {
            // A predecessor unreachable from the root has no dominator chain.
            while (runner != nullptr && runner != block->ImmediateDominator()) {
                // A loop header can land in its own frontier: the climb from the block that jumps
                // back passes through the header before it reaches the header's dominator.
                runner->DominanceFrontier().push_back(block);
                runner = runner->ImmediateDominator();
            }
        }
    }
}

} // namespace Shader::IR

namespace Shader::IR {
namespace {

std::size_t NumberOf(const Inst* inst, InstNumbers& inst_numbers, std::size_t& counter) {
    // An instruction already in the map keeps its number, and the counter moves only on a real
    // insertion. A counter of 4 gives a new instruction 5.
    const auto [it, inserted] = inst_numbers.try_emplace(inst, counter + 1);
    if (inserted) {
        ++counter;
    }
    return it->second;
}

// An operand may be printed before the instruction that defines it, as in a loop's phi; it takes
// its number here and the definition reuses it later.
std::string ValueText(const Value& value, InstNumbers& inst_numbers, std::size_t& counter) {
    if (!value.IsImmediate()) {
        return fmt::format("%{}", NumberOf(value.GetInst(), inst_numbers, counter));
    }
    switch (value.Type()) {
    case Type::Void:
        return "<null>";
    case Type::ScalarReg:
        return fmt::format("{}", value.GetScalarReg());
    case Type::VectorReg:
        return fmt::format("{}", value.GetVectorReg());
    case Type::VirtualReg:
        return fmt::format("{}", value.GetVirtualReg());
    case Type::Attribute:
        return NameOf(value.GetAttribute());
    case Type::Patch:
        return NameOf(value.GetPatch());
    case Type::U1:
        return fmt::format("#{}", value.GetU1());
    case Type::U8:
        return fmt::format("#{}", value.GetU8());
    case Type::U16:
        return fmt::format("#{}", value.GetU16());
    case Type::U32:
        return fmt::format("#{}", value.GetU32());
    case Type::U64:
        return fmt::format("#{}", value.GetU64());
    case Type::F32:
        return fmt::format("#{}", value.GetF32());
    default:
        return "<unknown immediate type>";
    }
}

std::string RegTagInfo(const RegTag& tag) {
    switch (tag.kind) {
    case RegTagKind::ScalarReg:
        return fmt::format("SGPR{}", tag.index);
    case RegTagKind::VectorReg:
        return fmt::format("VGPR{}", tag.index);
    case RegTagKind::Scc:
        return "SCC";
    case RegTagKind::Exec:
        return "EXEC";
    case RegTagKind::VccLo:
        return "VCC_LO";
    case RegTagKind::VccHi:
        return "VCC_HI";
    case RegTagKind::M0:
        return "M0";
    case RegTagKind::GotoVariable:
        return fmt::format("GOTO{}", tag.index);
    case RegTagKind::VirtualReg:
        // For this kind the extra field holds an IR type, which is printed beside the index.
        return fmt::format("REG{}_{}", tag.index, static_cast<Type>(tag.extra));
    default:
        // A tag of kind None would end here, so the caller tests for it first.
        UNREACHABLE();
    }
}

} // namespace

std::string DumpBlock(const Block& block, const BlockNumbers& block_numbers,
                      InstNumbers& inst_numbers, std::size_t& counter) {
    std::string text = "Block";
    // The block's own number may be missing and is then left out, unlike those of its
    // predecessors.
    if (const auto it = block_numbers.find(&block); it != block_numbers.end()) {
        text += fmt::format(" ${}", it->second);
    }
    text += " predecessors [";
    for (std::size_t i = 0; i < block.ImmPredecessors().size(); ++i) {
        const auto it = block_numbers.find(block.ImmPredecessors()[i]);
        ASSERT(it != block_numbers.end());
        text += fmt::format("{}${}", i == 0 ? "" : ", ", it->second);
    }
    text += "]\n";

    for (const Inst& inst : block) {
        const Opcode op = inst.GetOpcode();
        // The address in memory also identifies instructions that get no number; it can differ
        // from run to run.
        text += fmt::format("[{:016x}] ", reinterpret_cast<uptr>(&inst));
        const bool has_result = ResultTypeOf(op) != Type::Void;
        if (has_result) {
            text += fmt::format("%{:<5} = {}", NumberOf(&inst, inst_numbers, counter), op);
        } else {
            // Nine spaces match the width of a result such as "%12    = ", so opcodes line up for
            // numbers of up to five digits.
            text += fmt::format("         {}", op);
        }
        // The flags are raw bits whose layout depends on the opcode, so they are shown only for
        // the opcodes handled here.
        if (op == Opcode::ReadConst || op == Opcode::ImageSampleRaw) {
            text += fmt::format(" (flags={:#x}) ", inst.Flags<u32>());
        } else if (op == Opcode::ReadConstBuffer) {
            const auto info = inst.Flags<BufferInstInfo>();
            text += fmt::format(" (sharp_source={}, flatbuf_off_dw={:#x}) ",
                                info.sharp_source != 0, static_cast<u32>(info.flatbuf_off_dw));
        }
        for (std::size_t index = 0; index < inst.NumArgs(); ++index) {
            text += index == 0 ? " " : ", ";
            const Value arg = inst.Arg(index);
            const std::string arg_text = ValueText(arg, inst_numbers, counter);
            // A phi operand is printed with the block it comes from. An unnumbered block shows as
            // an address instead of failing, and the continue skips the type check below.
            if (op == Opcode::Phi) {
                const Block* pred = inst.PhiBlock(index);
                const auto it = block_numbers.find(pred);
                const std::string block_text =
                    it != block_numbers.end()
                        ? fmt::format("{{Block ${}}}", it->second)
                        : fmt::format("$<unknown block {:016x}>", reinterpret_cast<uptr>(pred));
                text += fmt::format("[ {}, {} ]", arg_text, block_text);
                continue;
            }
            text += arg_text;
            const Type expected = ArgumentTypeOf(op, index);
            // A mismatch is written into the text instead of asserting, so a malformed block can
            // still be dumped in full.
            if (!AreTypesCompatible(arg.Type(), expected)) {
                text += fmt::format("<type error: {} != {}>", arg.Type(), expected);
            }
        }
        if (has_result) {
            text += fmt::format(" (uses: {})", inst.UseCount());
            if (inst.GetRegTag().kind != RegTagKind::None) {
                text += fmt::format(" (tag: {})", RegTagInfo(inst.GetRegTag()));
            }
            if (op == Opcode::Phi) {
                text += fmt::format(" (scc{})", inst.SccNumber());
            }
        }
        text += '\n';
    }
    return text;
}

} // namespace Shader::IR

// SSA construction over the blocks of a program without sealing: every read
// of a register, flag, goto variable or virtual register becomes the value
// that reaches it. A join whose incoming paths write the variable gets a phi,
// completed once every block has been seen; past any other join the read goes
// on at its immediate dominator. Phis that turn out to merge a single value
// go away. The repair pass hands values whose definition no longer dominates
// a use after restructuring to a virtual register, which the next rewrite
// resolves.
#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_map.h>

#include "common/assert.h"
#include "common/object_pool.h"
#include "common/pointer_hash.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/trivial_phi_removal.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;
using IR::RegTag;
using IR::RegTagKind;

constexpr std::size_t InlineVisitedBlocks = 16;

RegTag ScalarVariable(u32 index) {
    return {RegTagKind::ScalarReg, index};
}
RegTag VectorVariable(u32 index) {
    return {RegTagKind::VectorReg, index};
}
RegTag FlagVariable(RegTagKind kind) {
    return {kind, 0};
}
RegTag VirtualVariable(const IR::VirtualReg& reg) {
    return {RegTagKind::VirtualReg, reg.index, static_cast<u32>(reg.type)};
}

// Inline: every phi the rewrite makes asks, and the call cost more than the
// switch.
[[gnu::always_inline]] inline IR::Type TypeOf(const RegTag& variable) {
    switch (variable.kind) {
    case RegTagKind::ScalarReg:
    case RegTagKind::VectorReg:
    case RegTagKind::VccLo:
    case RegTagKind::VccHi:
    case RegTagKind::M0:
        return IR::Type::U32;
    case RegTagKind::Scc:
    case RegTagKind::Exec:
    case RegTagKind::GotoVariable:
        return IR::Type::U1;
    case RegTagKind::VirtualReg:
        return static_cast<IR::Type>(variable.extra);
    default:
        UNREACHABLE_MSG("Unknown reg type {}", static_cast<u32>(variable.kind));
    }
}

Opcode UndefOpcode(const RegTag& variable) {
    const IR::Type type = TypeOf(variable);
    switch (type) {
    case IR::Type::U1:
        return Opcode::UndefU1;
    case IR::Type::U32:
        return Opcode::UndefU32;
    case IR::Type::U64:
        return Opcode::UndefU64;
    case IR::Type::F32:
        return Opcode::UndefF32;
    case IR::Type::U32x2:
        return Opcode::UndefU32x2;
    case IR::Type::U32x3:
        return Opcode::UndefU32x3;
    case IR::Type::U32x4:
        return Opcode::UndefU32x4;
    default:
        // Only a virtual register carries another type: a value kept across
        // a restructured join that some path reaches without it, which the
        // shader's code brings about.
        TRANSLATION_UNREACHABLE_MSG("Unknown virtual reg type {}", type);
    }
}

// The variable kind an opcode reads or writes (None for any other opcode).
struct OpcodeAccess {
    RegTagKind kind;
    bool writes;
};

// One entry per opcode: the rewrite asks for every instruction, and most
// access nothing. GetVcc and SetVcc, which stand for the whole 64-bit
// mask, are not among the accesses.
constexpr auto AccessTable = [] {
    std::array<OpcodeAccess, IR::NumOpcodes> table;
    // Filled explicitly: GCC 12 left a large table of defaulted members
    // zeroed, which reads as the scalar-register kind.
    table.fill({RegTagKind::None, false});
    const auto pair = [&table](Opcode get, Opcode set, RegTagKind kind) {
        table[static_cast<std::size_t>(get)] = {kind, false};
        table[static_cast<std::size_t>(set)] = {kind, true};
    };
    pair(Opcode::GetScc, Opcode::SetScc, RegTagKind::Scc);
    pair(Opcode::GetExec, Opcode::SetExec, RegTagKind::Exec);
    pair(Opcode::GetVccLo, Opcode::SetVccLo, RegTagKind::VccLo);
    pair(Opcode::GetVccHi, Opcode::SetVccHi, RegTagKind::VccHi);
    pair(Opcode::GetM0, Opcode::SetM0, RegTagKind::M0);
    pair(Opcode::GetScalarRegister, Opcode::SetScalarRegister, RegTagKind::ScalarReg);
    pair(Opcode::GetVectorRegister, Opcode::SetVectorRegister, RegTagKind::VectorReg);
    pair(Opcode::GetGotoVariable, Opcode::SetGotoVariable, RegTagKind::GotoVariable);
    pair(Opcode::GetVirtualRegister, Opcode::SetVirtualRegister, RegTagKind::VirtualReg);
    return table;
}();

// What `inst`'s opcode accesses: the walks test this alone for most
// instructions, and look at the arguments only of an access.
const OpcodeAccess& AccessKindOf(const IR::Inst& inst) noexcept {
    return AccessTable[static_cast<std::size_t>(inst.GetOpcode())];
}

bool IsFlag(RegTagKind kind) noexcept {
    return kind >= RegTagKind::Scc && kind <= RegTagKind::M0;
}

// The variable of an access of `kind`, the kinds tested as often as they
// come: vector registers, scalar registers, then flags.
[[gnu::always_inline]] inline RegTag VariableOf(const IR::Inst& inst, RegTagKind kind) {
    if (kind == RegTagKind::VectorReg) {
        return VectorVariable(static_cast<u32>(inst.Arg(0).GetVectorReg()));
    }
    if (kind == RegTagKind::ScalarReg) {
        return ScalarVariable(static_cast<u32>(inst.Arg(0).GetScalarReg()));
    }
    if (IsFlag(kind)) {
        return FlagVariable(kind);
    }
    if (kind == RegTagKind::GotoVariable) {
        return {RegTagKind::GotoVariable, inst.Arg(0).GetU32()};
    }
    return VirtualVariable(inst.Arg(0).GetVirtualReg());
}

// The value a write of `kind` stores: a flag write's only argument, the
// other writes' second.
IR::Value StoredValue(const IR::Inst& write, RegTagKind kind) {
    return write.Arg(IsFlag(kind) ? 0 : 1);
}

// Register and flag slots, in groups allocated when a block first records
// one of theirs: a block meets few registers, and a table of all of them per
// block would be mostly empty memory that every pass walks past. A group
// is a cache line in size: a new one is memory the rewrite has not touched.
constexpr u32 NumSlots = static_cast<u32>(RegTagKind::M0) + 1;
constexpr u32 SlotsPerGroup = 4;
constexpr u32 NumSlotGroups = (NumSlots + SlotsPerGroup - 1) / SlotsPerGroup;
using SlotGroup = std::array<IR::Value, SlotsPerGroup>;
// A bit per slot a block of the post order holds a value for.
using SlotBits = std::array<u64, (NumSlots + 63) / 64>;
constexpr std::size_t ExpectedGroupsPerBlock = 8;

// The variables some blocks write: a bit per register and flag slot, and
// goto variables and virtual registers hashed onto the bits after them (a
// shared bit only costs a phi that goes again).
class WriteSet {
public:
    // A read's walk asks at every join it meets: it finds the bit once.
    static u32 BitOf(const RegTag& variable) noexcept {
        const auto kind = static_cast<u32>(variable.kind);
        if (kind < NumSlots) {
            return kind + variable.index;
        }
        const u32 hash = kind * 0x9E3779B1u ^ variable.index * 0x85EBCA77u ^ variable.extra;
        return NumSlots + (hash >> 8) % NamedBits;
    }

    void Add(const RegTag& variable) noexcept {
        const u32 bit = BitOf(variable);
        words[bit / 64] |= u64{1} << (bit % 64);
    }
    bool Contains(u32 bit) const noexcept {
        return (words[bit / 64] >> (bit % 64) & 1) != 0;
    }
    void Merge(const WriteSet& other) noexcept {
        for (std::size_t i = 0; i < words.size(); ++i) {
            words[i] |= other.words[i];
        }
    }

private:
    static constexpr u32 NamedBits = 256;

    std::array<u64, (NumSlots + NamedBits + 63) / 64> words{};
};

// How many blocks the search for the joins' write sets may visit per block
// of the program; a guest's graph could make it quadratic, and the joins
// left without a set only cost phis.
constexpr std::size_t JoinSearchVisitsPerBlock = 8;

constexpr u32 UnknownWrites = std::numeric_limits<u32>::max();

// A goto variable's or virtual register's definition in one block.
struct NamedKey {
    const IR::Block* block;
    u32 kind;
    u32 index;
    u32 type;

    bool operator==(const NamedKey&) const = default;
};

struct NamedKeyHash {
    std::size_t operator()(const NamedKey& key) const noexcept {
        const u64 variable = key.kind * 0x9E3779B97F4A7C15ull +
                             key.index * 0xC2B2AE3D27D4EB4Full + key.type * 0x165667B19E3779F9ull;
        return Common::PointerHash{}(key.block) ^
               static_cast<std::size_t>(variable ^ variable >> 29);
    }
};

} // namespace
} // namespace Shader::Optimization

namespace Shader::IR {
struct SsaSlotTable {
    Block* block;
    // One past the index of each group in the rewrite's group list; 0 while
    // none of the group's slots is recorded.
    std::array<u32, Optimization::NumSlotGroups> groups{};
};
} // namespace Shader::IR

namespace Shader::Optimization {
namespace {

// How a read's walk leaves a block of the post order. The walk stays among
// them but past the entry: a reachable block's immediate dominator is
// reachable, and so is the only predecessor of any other block.
enum class WalkKind : u32 {
    End,     // no predecessor, or a join that always makes a phi
    Single,  // on at the only predecessor
    Join,    // on at the immediate dominator unless the way may write the variable
    Entry,   // the entry's only predecessor: code that branches back to its start
    Outside, // the entry's only predecessor, which is not reachable
};

struct WalkStep {
    WalkKind kind;
    u32 next; // the post-order number of the block the walk goes on at
    // For a join: one past the index of the variables written on the paths
    // from its immediate dominator to it; 0 before the first read asks,
    // UnknownWrites when the search gave up.
    u32 join_writes = 0;
};

// What a read's walk needs of a block of the post order, on one cache line:
// the way on, and a bit per slot the block holds a value for, which tells
// without a look into its table that most blocks passed hold none of the
// variable's.
struct alignas(64) OrderedBlock {
    WalkStep step;
    SlotBits slots{};
};
static_assert(sizeof(OrderedBlock) == 64);

struct LastWrite {
    IR::Inst* inst = nullptr;
    u32 rewrite = std::numeric_limits<u32>::max();
};

class SsaBuilder {
public:
    // Room for the groups of the blocks of `post_order`, which meet a few
    // registers each. `post_order` holds the blocks reachable from its last,
    // as IR::PostOrder lists them, and their dominators must be computed.
    explicit SsaBuilder(const IR::BlockList& post_order_)
        : post_order{post_order_}, last_writes(NumSlots), block_writes(post_order.size()),
          block_scanned(post_order.size(), false), ordered_tables(post_order.size()),
          search_mark(post_order.size(), std::numeric_limits<u32>::max()),
          search_stack(post_order.size()),
          search_budget{post_order.size() * JoinSearchVisitsPerBlock},
          slot_tables{post_order.size() + 1} {
        slot_groups.reserve(post_order.size() * ExpectedGroupsPerBlock);
        ordered.reserve(post_order.size());
        for (const IR::Block* const block : post_order) {
            ordered.push_back({StepFrom(*block)});
        }
        entry_loops = !ordered.empty() && ordered.back().step.kind == WalkKind::Entry;
    }
    SsaBuilder(const SsaBuilder&) = delete;
    SsaBuilder& operator=(const SsaBuilder&) = delete;
    // The blocks forget their tables, which go with the builder.
    ~SsaBuilder();

    // Rewrites the block of post-order `number`; the blocks go in reverse
    // post order.
    void Rewrite(u32 number);
    void CompletePhis();
    void RemoveTrivialPhis();

private:
    WalkStep StepFrom(const IR::Block& block) const;
    bool IsInPostOrder(const IR::Block* block) const;
    IR::SsaSlotTable& TableOf(IR::Block* block);
    [[gnu::noinline]] IR::SsaSlotTable* NewTable(IR::Block* block);
    // Whether the paths into `join` from its immediate dominator may write
    // `variable`. A read of a variable none of them writes goes on at the
    // dominator, where the value is the same, so that a join makes a phi
    // only for variables written on the way. Found at the first read that
    // asks, when the blocks about the join are likely still in the cache.
    // `variable` is given by its write-set bit.
    [[gnu::always_inline]] bool MayBeWrittenBefore(u32 join, u32 variable);
    // The index of the join's write set plus one, or UnknownWrites.
    [[gnu::noinline]] u32 SearchJoinWrites(IR::Block* join);
    // What the block of post-order `number` writes: gathered by its rewrite,
    // or scanned once for a block not yet rewritten.
    const WriteSet& BlockWrites(std::size_t number);

    // The reads of the block up to `write` have their values, and no read of
    // a register or flag is made later but at a block's start: an earlier
    // write of the same slot in the block is seen by no one and leaves the
    // list, which every pass up to dead-code elimination walks.
    void DropHiddenWrite(const RegTag& variable, IR::Inst& write, IR::Block& block, u32 rewrite);

    // Register and flag slots are the hot path; goto variables and virtual
    // registers, and what a read makes at a join, stay out of its way.
    // `in_order` says whether `block` is in the post order, which the
    // callers mostly know already.
    [[gnu::always_inline]] void WriteVariable(const RegTag& variable, IR::Block* block,
                                              const IR::Value& value, bool in_order);
    [[gnu::noinline]] void WriteNamed(const RegTag& variable, IR::Block* block,
                                      const IR::Value& value);
    void MarkSlot(const IR::Block* block, u32 slot, bool in_order);
    // What a read found, kept in a block of the post order it passed if that
    // costs no room.
    void Remember(const RegTag& variable, IR::Block* block, const IR::Value& value);
    IR::Value Def(const RegTag& variable, IR::Block* block, bool in_order);
    // Whether the block of post-order `number` holds a value of register or
    // flag `slot`, and that value.
    bool HoldsSlot(u32 number, u32 slot) const;
    IR::Value SlotValue(u32 number, u32 slot) const;
    [[gnu::noinline]] IR::Value NamedDef(const RegTag& variable, IR::Block* block) const;
    // Most reads find their value in the reading block: only the others
    // pay for the walk.
    // `keep` says whether the reading block keeps what it found: a block
    // being rewritten often reads the variable again, a predecessor read
    // for a phi's operand seldom is.
    [[gnu::always_inline]] IR::Value ReadVariable(const RegTag& variable, IR::Block* block,
                                                   bool in_order, bool keep);
    // The value reaching `block` of the post order, which holds none of its
    // own.
    [[gnu::noinline]] IR::Value ReadFromAbove(const RegTag& variable, IR::Block* block,
                                              bool keep);
    // Its walk through the post order. Only where the entry has a single
    // predecessor can a walk come back to a block it passed, which the other
    // walks need not look for.
    template <bool EntryLoops>
    IR::Value WalkFrom(const RegTag& variable, IR::Block* block, bool keep);
    // The same for a block outside the post order, which only the reads of
    // the phis' operands meet.
    [[gnu::noinline]] IR::Value ReadOutsideOrder(const RegTag& variable, IR::Block* block);
    // A phi at a join, or an undefined value where nothing reaches;
    // `in_order` as for a write.
    [[gnu::noinline]] IR::Value NewPhiOrUndef(const RegTag& variable, IR::Block* block,
                                              bool in_order);
    IR::Value NewUndef(const RegTag& variable, IR::Block* block, IR::Block::iterator at);

    // A view, not a reference to the list: the walks test membership at
    // every step, and a reference costs a load more each time.
    std::span<IR::Block* const> post_order;
    // By slot, the last write met in a block and that block's rewrite.
    std::vector<LastWrite> last_writes;
    u32 rewrite_count = 0;
    std::vector<WriteSet> join_writes;
    std::vector<WriteSet> block_writes; // by post-order number
    std::vector<bool> block_scanned;
    std::vector<OrderedBlock> ordered; // by post-order number
    // The tables of the blocks of the post order by number as well, so that
    // a walk reaches a value without loading the block.
    std::vector<IR::SsaSlotTable*> ordered_tables;
    // The search for a join's writes: the blocks met, marked with the join's
    // post-order number, those still to visit by number, and the visits the
    // program has left.
    std::vector<u32> search_mark;
    std::vector<u32> search_stack;
    std::size_t search_budget;
    // Room for a table per block of the post order in one allocation: a
    // deque's node holds a single table.
    Common::ObjectPool<IR::SsaSlotTable> slot_tables;
    std::vector<SlotGroup> slot_groups;
    // The blocks a read passes through, by post-order number: kept only
    // where the entry has a single predecessor, as only past the entry can
    // the walk come back to a block.
    bool entry_loops = false;
    std::vector<u32> visited;
    std::vector<IR::Block*> visited_outside;
    tsl::robin_map<NamedKey, IR::Value, NamedKeyHash> named_defs;
    std::vector<IR::Inst*> incomplete_phis;
};

SsaBuilder::~SsaBuilder() {
    slot_tables.ForEach([](IR::SsaSlotTable& table) { table.block->SetSsaSlots(nullptr); });
}

IR::SsaSlotTable& SsaBuilder::TableOf(IR::Block* block) {
    IR::SsaSlotTable* table = block->SsaSlots();
    if (table == nullptr) {
        table = NewTable(block);
    }
    return *table;
}

IR::SsaSlotTable* SsaBuilder::NewTable(IR::Block* block) {
    IR::SsaSlotTable* const table = slot_tables.Create(IR::SsaSlotTable{block});
    block->SetSsaSlots(table);
    if (IsInPostOrder(block)) {
        ordered_tables[block->PostOrderNumber()] = table;
    }
    return table;
}

WalkStep SsaBuilder::StepFrom(const IR::Block& block) const {
    const auto& predecessors = block.ImmPredecessors();
    const bool entry = &block == post_order.back();
    if (predecessors.size() >= 2) {
        // The entry is its own dominator: a read there always makes a phi.
        return entry ? WalkStep{WalkKind::End, 0}
                     : WalkStep{WalkKind::Join, block.ImmediateDominator()->PostOrderNumber()};
    }
    if (predecessors.empty()) {
        return {WalkKind::End, 0};
    }
    if (entry && !IsInPostOrder(predecessors.front())) {
        return {WalkKind::Outside, 0};
    }
    return {entry ? WalkKind::Entry : WalkKind::Single, predecessors.front()->PostOrderNumber()};
}

bool SsaBuilder::IsInPostOrder(const IR::Block* block) const {
    const u32 number = block->PostOrderNumber();
    return number < post_order.size() && post_order[number] == block;
}

inline bool SsaBuilder::MayBeWrittenBefore(u32 join, u32 variable) {
    u32& writes = ordered[join].step.join_writes;
    if (writes == 0) {
        writes = SearchJoinWrites(post_order[join]);
    }
    return writes == UnknownWrites || join_writes[writes - 1].Contains(variable);
}

const WriteSet& SsaBuilder::BlockWrites(std::size_t number) {
    if (!block_scanned[number]) {
        block_scanned[number] = true;
        for (const IR::Inst& inst : *post_order[number]) {
            const OpcodeAccess& access = AccessKindOf(inst);
            if (access.writes) {
                block_writes[number].Add(VariableOf(inst, access.kind));
            }
        }
    }
    return block_writes[number];
}

u32 SsaBuilder::SearchJoinWrites(IR::Block* join) {
    const IR::Block* const dominator = join->ImmediateDominator();
    if (!IsInPostOrder(join) || dominator == join || dominator == nullptr) {
        return UnknownWrites;
    }
    // Every path from the entry to a join passes its immediate dominator:
    // after the last pass, it runs through blocks that reach the join
    // without passing the dominator again, which a search backwards from
    // the join that stops at the dominator finds. Blocks are marked with
    // the join's post-order number as they are queued, the dominator first,
    // so that each is queued once and the stack never holds more than the
    // order; a block met again is written past its top, which costs no
    // branch.
    const u32 number = join->PostOrderNumber();
    search_mark[dominator->PostOrderNumber()] = number;
    std::size_t queued = 0;
    WriteSet writes;
    for (const IR::Block* block = join;;) {
        for (const IR::Block* const predecessor : block->ImmPredecessors()) {
            // A block outside the post order is never rewritten: its reads
            // keep the phis they had.
            if (!IsInPostOrder(predecessor)) {
                return UnknownWrites;
            }
            const u32 met = predecessor->PostOrderNumber();
            search_stack[queued] = met;
            queued += search_mark[met] != number ? 1 : 0;
            search_mark[met] = number;
        }
        if (queued == 0) {
            break;
        }
        if (search_budget == 0) {
            return UnknownWrites;
        }
        --search_budget;
        const u32 next = search_stack[--queued];
        writes.Merge(BlockWrites(next));
        block = post_order[next];
    }
    join_writes.push_back(writes);
    return static_cast<u32>(join_writes.size());
}

void SsaBuilder::WriteNamed(const RegTag& variable, IR::Block* block, const IR::Value& value) {
    const auto kind = static_cast<u32>(variable.kind);
    named_defs.insert_or_assign(NamedKey{block, kind, variable.index, variable.extra}, value);
}

inline void SsaBuilder::WriteVariable(const RegTag& variable, IR::Block* block,
                                      const IR::Value& value, bool in_order) {
    const auto kind = static_cast<u32>(variable.kind);
    if (kind >= NumSlots) {
        WriteNamed(variable, block, value);
        return;
    }
    IR::SsaSlotTable* const table = &TableOf(block);
    const u32 slot = kind + variable.index;
    u32& group = table->groups[slot / SlotsPerGroup];
    if (group == 0) {
        slot_groups.emplace_back();
        group = static_cast<u32>(slot_groups.size());
    }
    slot_groups[group - 1][slot % SlotsPerGroup] = value;
    MarkSlot(block, slot, in_order);
}

inline void SsaBuilder::MarkSlot(const IR::Block* block, u32 slot, bool in_order) {
    if (in_order) {
        ordered[block->PostOrderNumber()].slots[slot / 64] |= u64{1} << (slot % 64);
    }
}

inline void SsaBuilder::Remember(const RegTag& variable, IR::Block* block,
                                 const IR::Value& value) {
    const auto kind = static_cast<u32>(variable.kind);
    if (kind >= NumSlots) {
        WriteNamed(variable, block, value);
        return;
    }
    const IR::SsaSlotTable* const table = block->SsaSlots();
    const u32 slot = kind + variable.index;
    const u32 group = table == nullptr ? 0 : table->groups[slot / SlotsPerGroup];
    if (group != 0) {
        slot_groups[group - 1][slot % SlotsPerGroup] = value;
        MarkSlot(block, slot, true);
    }
}

IR::Value SsaBuilder::NamedDef(const RegTag& variable, IR::Block* block) const {
    const auto kind = static_cast<u32>(variable.kind);
    const auto it = named_defs.find(NamedKey{block, kind, variable.index, variable.extra});
    return it == named_defs.end() ? IR::Value{} : it->second;
}

inline bool SsaBuilder::HoldsSlot(u32 number, u32 slot) const {
    return (ordered[number].slots[slot / 64] >> (slot % 64) & 1) != 0;
}

inline IR::Value SsaBuilder::SlotValue(u32 number, u32 slot) const {
    // A slot's bit is set only once its group holds the slot.
    const u32 group = ordered_tables[number]->groups[slot / SlotsPerGroup];
    return slot_groups[group - 1][slot % SlotsPerGroup];
}

inline IR::Value SsaBuilder::Def(const RegTag& variable, IR::Block* block, bool in_order) {
    const auto kind = static_cast<u32>(variable.kind);
    if (kind >= NumSlots) {
        return NamedDef(variable, block);
    }
    const u32 slot = kind + variable.index;
    if (in_order) {
        const u32 number = block->PostOrderNumber();
        return HoldsSlot(number, slot) ? SlotValue(number, slot) : IR::Value{};
    }
    const IR::SsaSlotTable* const table = block->SsaSlots();
    if (table == nullptr) {
        return {};
    }
    const u32 group = table->groups[slot / SlotsPerGroup];
    return group == 0 ? IR::Value{} : slot_groups[group - 1][slot % SlotsPerGroup];
}

IR::Value SsaBuilder::NewUndef(const RegTag& variable, IR::Block* block, IR::Block::iterator at) {
    return IR::Value{&*block->PrependNewInst(at, UndefOpcode(variable))};
}

IR::Value SsaBuilder::NewPhiOrUndef(const RegTag& variable, IR::Block* block, bool in_order) {
    IR::Value result;
    if (block->ImmPredecessors().size() >= 2) {
        IR::Inst* const phi = &*block->PrependNewInst(block->begin(), Opcode::Phi, {},
                                                      static_cast<u32>(TypeOf(variable)));
        phi->SetRegTag(variable);
        incomplete_phis.push_back(phi);
        result = IR::Value{phi};
    } else {
        result = NewUndef(variable, block, block->begin());
    }
    WriteVariable(variable, block, result, in_order);
    return result;
}

inline IR::Value SsaBuilder::ReadVariable(const RegTag& variable, IR::Block* block,
                                          bool in_order, bool keep) {
    if (block == nullptr) {
        return {};
    }
    const IR::Value local = Def(variable, block, in_order);
    if (!local.IsEmpty()) {
        return local;
    }
    return in_order ? ReadFromAbove(variable, block, keep) : ReadOutsideOrder(variable, block);
}

IR::Value SsaBuilder::ReadFromAbove(const RegTag& variable, IR::Block* block, bool keep) {
    return entry_loops ? WalkFrom<true>(variable, block, keep)
                       : WalkFrom<false>(variable, block, keep);
}

template <bool EntryLoops>
IR::Value SsaBuilder::WalkFrom(const RegTag& variable, IR::Block* block, bool keep) {
    const u32 start = block->PostOrderNumber();
    u32 number = start;
    // The walk climbs the dominator tree, so it can only come back to a
    // block it passed after leaving the entry: only then is the list
    // searched, as walks past joins are long.
    if constexpr (EntryLoops) {
        visited.clear();
    }
    bool may_cycle = false;
    // What each step asks of the variable, found once.
    const auto kind = static_cast<u32>(variable.kind);
    const bool named = kind >= NumSlots;
    const u32 slot = kind + variable.index;
    const u32 write_bit = WriteSet::BitOf(variable);
    IR::Value result;
    // Most steps are single predecessors and joins: they are tested first.
    while (true) {
        const WalkStep& step = ordered[number].step;
        bool ends = true;
        if (step.kind == WalkKind::Single || step.kind == WalkKind::Entry) {
            if constexpr (EntryLoops) {
                may_cycle = may_cycle || step.kind == WalkKind::Entry;
                // A chain of single predecessors that closes on itself holds
                // no write: undefined.
                ends = may_cycle && std::ranges::find(visited, step.next) != visited.end();
            } else {
                // Nothing leads back into the entry, so no such chain
                // closes on itself.
                ends = false;
            }
        } else if (step.kind == WalkKind::Join) {
            ends = MayBeWrittenBefore(number, write_bit);
        } else if (step.kind == WalkKind::Outside) {
            // No block before an unreachable one is in the order, nor can
            // the walk come back from there.
            IR::Block* const predecessor = post_order[number]->ImmPredecessors().front();
            result = ReadVariable(variable, predecessor, false, false);
            break;
        }
        if (ends) {
            result = NewPhiOrUndef(variable, post_order[number], true);
            break;
        }
        if constexpr (EntryLoops) {
            visited.push_back(number);
        }
        number = step.next;
        if (named) {
            result = NamedDef(variable, post_order[number]);
            if (!result.IsEmpty()) {
                break;
            }
        } else if (HoldsSlot(number, slot)) {
            result = SlotValue(number, slot);
            break;
        }
    }
    // A block being rewritten keeps the value for its next read, unless the
    // walk ended there (the block holds the value then) or left the order
    // from it (which few programs do). The blocks passed on the way do not
    // keep it: few are asked again, and walking past them costs less than
    // keeping the value in each.
    //
    // Where the entry has a single predecessor, though, what a walk finds
    // past the entry depends on the blocks it passed before, which a kept
    // value stands for: there the reading block keeps every value and the
    // blocks passed keep it where they have room, as they always did, so
    // that the same phis and undefined values are made.
    if ((keep || EntryLoops) && number != start) {
        WriteVariable(variable, block, result, true);
    }
    if constexpr (EntryLoops) {
        for (std::size_t i = 1; i < visited.size(); ++i) {
            Remember(variable, post_order[visited[i]], result);
        }
    }
    return result;
}

IR::Value SsaBuilder::ReadOutsideOrder(const RegTag& variable, IR::Block* block) {
    // Neither the block nor any before it is reachable, so the walk only
    // follows single predecessors; a join there makes a phi, as no search
    // tells what its paths write. Nothing is kept on the way: such reads are
    // few.
    visited_outside.clear();
    while (true) {
        const auto& predecessors = block->ImmPredecessors();
        if (predecessors.size() != 1 ||
            std::ranges::find(visited_outside, predecessors.front()) != visited_outside.end()) {
            return NewPhiOrUndef(variable, block, false);
        }
        visited_outside.push_back(block);
        block = predecessors.front();
        const IR::Value result = Def(variable, block, false);
        if (!result.IsEmpty()) {
            return result;
        }
    }
}

void SsaBuilder::Rewrite(u32 number) {
    // The block's write set is gathered on the way, so that a later search
    // through it need not walk its instructions again.
    IR::Block& block = *post_order[number];
    const u32 rewrite = rewrite_count++;
    for (auto it = block.begin(); it != block.end();) {
        IR::Inst& inst = *it;
        const OpcodeAccess& access = AccessKindOf(inst);
        if (access.kind == RegTagKind::None) {
            ++it;
            continue;
        }
        const RegTag variable = VariableOf(inst, access.kind);
        if (access.writes) {
            WriteVariable(variable, &block, StoredValue(inst, access.kind), true);
            block_writes[number].Add(variable);
            DropHiddenWrite(variable, inst, block, rewrite);
            ++it;
            continue;
        }
        inst.ReplaceUsesWith(ReadVariable(variable, &block, true, true));
        // Most of a translated program is register reads: once replaced they
        // leave the list, so that the passes up to dead-code elimination do
        // not walk them. A block's last instruction stays, as the barrier
        // pass places its closing barrier in front of it.
        ++it;
        if (it != block.end()) {
            block.Instructions().erase(IR::Block::InstructionList::s_iterator_to(inst));
        }
    }
    block_scanned[number] = true;
}

void SsaBuilder::DropHiddenWrite(const RegTag& variable, IR::Inst& write, IR::Block& block,
                                 u32 rewrite) {
    const auto kind = static_cast<u32>(variable.kind);
    if (kind >= NumSlots) {
        return;
    }
    LastWrite& last = last_writes[kind + variable.index];
    if (last.rewrite == rewrite) {
        last.inst->Invalidate();
        block.Instructions().erase(IR::Block::InstructionList::s_iterator_to(*last.inst));
    }
    last = {&write, rewrite};
}

void SsaBuilder::CompletePhis() {
    // Reads below may append phis; they are completed in the same walk.
    for (std::size_t i = 0; i < incomplete_phis.size(); ++i) {
        IR::Inst* const phi = incomplete_phis[i];
        IR::Block* const block = phi->GetParent();
        const RegTag variable = phi->GetRegTag();
        for (IR::Block* const predecessor : block->ImmPredecessors()) {
            const bool in_order = predecessor != nullptr && IsInPostOrder(predecessor);
            phi->AddPhiOperand(predecessor,
                               ReadVariable(variable, predecessor, in_order, false));
        }
    }
}

void SsaBuilder::RemoveTrivialPhis() {
    std::vector<IR::Inst*> work = std::move(incomplete_phis);
    Optimization::RemoveTrivialPhis(work, [this](IR::Inst& phi) {
        IR::Block* const block = phi.GetParent();
        const auto after_phis = std::ranges::find_if(
            block->Instructions(),
            [](const IR::Inst& inst) { return inst.GetOpcode() != Opcode::Phi; });
        return NewUndef(phi.GetRegTag(), block, after_phis);
    });
}

// Whether the use in `user_block` sees a definition in `def_block`, by
// walking up the immediate dominators.
bool IsDominated(const IR::Block* user_block, const IR::Block* def_block) {
    const IR::Block* block = user_block;
    while (block != def_block) {
        const IR::Block* const dominator = block->ImmediateDominator();
        if (dominator == nullptr || dominator == block) {
            return false;
        }
        block = dominator;
    }
    return true;
}

// The same answer in constant time for the blocks of a post order whose
// dominators are computed: each block's interval of preorder numbers in the
// dominator tree holds those of the blocks it dominates. Deeply nested code
// makes the walk long, and every use of every instruction asks.
class DominanceIntervals {
public:
    explicit DominanceIntervals(const IR::BlockList& post_order_) : post_order{post_order_} {
        const std::size_t count = post_order.size();
        if (count == 0) {
            return;
        }
        // The dominator tree's children, by post-order number.
        std::vector<u32> first_child(count + 1, 0);
        for (std::size_t i = 0; i + 1 < count; ++i) {
            ++first_child[post_order[i]->ImmediateDominator()->PostOrderNumber() + 1];
        }
        for (std::size_t i = 0; i < count; ++i) {
            first_child[i + 1] += first_child[i];
        }
        std::vector<u32> children(count);
        std::vector<u32> filled(first_child.begin(), first_child.end() - 1);
        for (std::size_t i = 0; i + 1 < count; ++i) {
            const u32 parent = post_order[i]->ImmediateDominator()->PostOrderNumber();
            children[filled[parent]++] = static_cast<u32>(i);
        }

        enter.resize(count);
        exit.resize(count);
        u32 counter = 0;
        std::vector<std::pair<u32, u32>> stack; // block, next child
        stack.emplace_back(static_cast<u32>(count - 1), first_child[count - 1]);
        enter[count - 1] = counter++;
        while (!stack.empty()) {
            auto& [block, next] = stack.back();
            if (next == first_child[block + 1]) {
                exit[block] = counter;
                stack.pop_back();
                continue;
            }
            const u32 child = children[next++];
            enter[child] = counter++;
            stack.emplace_back(child, first_child[child]);
        }
    }

    bool IsDominated(const IR::Block* user_block, const IR::Block* def_block) const {
        if (user_block == def_block) {
            return true;
        }
        const u32 user = user_block->PostOrderNumber();
        if (user >= post_order.size() || post_order[user] != user_block) {
            // Outside the post order the block keeps whatever dominator it had.
            return Optimization::IsDominated(user_block, def_block);
        }
        const u32 def = def_block->PostOrderNumber();
        return enter[def] <= enter[user] && exit[user] <= exit[def];
    }

private:
    std::span<IR::Block* const> post_order; // a view, as in SsaBuilder
    std::vector<u32> enter;
    std::vector<u32> exit;
};

} // namespace

void SsaRewritePass(IR::Program& program) {
    for (IR::Block* const block : program.post_order_blocks) {
        block->SetImmediateDominator(nullptr);
    }
    IR::ComputeDominators(program.post_order_blocks);
    SsaBuilder builder{program.post_order_blocks};
    for (auto number = static_cast<u32>(program.post_order_blocks.size()); number-- > 0;) {
        builder.Rewrite(number);
    }
    builder.CompletePhis();
    builder.RemoveTrivialPhis();
    // No dominators stay behind: a later computation over other edges must
    // not meet them on blocks it cannot reach.
    for (IR::Block* const block : program.post_order_blocks) {
        block->SetImmediateDominator(nullptr);
    }
}

void SsaRepairPass(IR::Program& program) {
    for (IR::Block* const block : program.post_order_blocks) {
        block->SetImmediateDominator(nullptr);
    }
    IR::ComputeDominators(program.post_order_blocks);
    const DominanceIntervals dominance{program.post_order_blocks};

    boost::container::small_vector<IR::Use, InlineVisitedBlocks> broken;
    for (IR::Block* const block : program.post_order_blocks) {
        const auto is_broken = [&](const IR::Use& use) {
            return !dominance.IsDominated(use.user->GetParent(), block);
        };
        for (IR::Inst& inst : *block) {
            // Few results have a broken use: they are gathered on a second
            // walk, which spares every other use its store.
            if (!std::ranges::any_of(inst.Uses(), is_broken)) {
                continue;
            }
            broken.clear();
            for (const IR::Use& use : inst.Uses()) {
                if (is_broken(use)) {
                    broken.push_back(use);
                }
            }
            const IR::VirtualReg reg{program.next_virtual_reg++, inst.Type()};
            IR::IREmitter{*block, std::next(IR::Block::InstructionList::s_iterator_to(inst))}
                .SetVirtualReg(reg, IR::Value{&inst});
            for (const IR::Use& use : broken) {
                use.user->SetArg(use.operand, IR::IREmitter{*use.user}.GetVirtualReg(reg));
            }
        }
    }
}

} // namespace Shader::Optimization

// One SSA instruction: opcode, flag words, up to six arguments (or a phi's
// incoming block/value pairs and register tag) and the list of places its
// result is used.
// Instructions are made only by Block's factory, live in an object pool and
// sit in their block's intrusive list. The first three arguments (two phi
// operands) live inside the instruction, the rest in outer slots from the
// parent block's arena; a use is the user's argument slot, doubly linked
// into the used instruction's list.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <utility>

#include <boost/intrusive/list_hook.hpp>

#include "common/assert.h"
#include "common/types.h"
#include "shader_recompiler/ir/argument_slots.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

class Block;

// Which source register a phi stands for. Kinds 0 and 104 are RegType's
// bases; the others follow the SSA slot numbering.
enum class RegTagKind : u32 {
    ScalarReg = 0,
    VectorReg = 104,
    Scc = 360,
    Exec = 361,
    VccLo = 362,
    VccHi = 363,
    M0 = 364,
    GotoVariable = 366,
    VirtualReg = 367,
    None = 368,
};

struct RegTag {
    RegTagKind kind = RegTagKind::None;
    u32 index = 0;
    u32 extra = 0;
};

// Whether each opcode has effects beyond its result; read inline, as
// dead-code elimination asks for every instruction it meets.
extern const std::array<bool, NumOpcodes> SideEffectOpcodes;

// One use of an instruction's result: the user and its argument index.
struct Use {
    Inst* user;
    u32 operand;
};

// A plain hook: a safe one is cleared when made and checked when linked,
// stores and tests on every new instruction, and nothing asks whether an
// instruction is in a list.
class Inst : public boost::intrusive::list_base_hook<
                              boost::intrusive::link_mode<boost::intrusive::normal_link>> {
public:
    // The uses of a result, newest first; yields const Use&.
    class UseRange {
    public:
        class iterator {
        public:
            using iterator_category = std::input_iterator_tag;
            using value_type = IR::Use;
            using difference_type = std::ptrdiff_t;
            using pointer = const IR::Use*;
            using reference = const IR::Use&;

            iterator() = default;
            explicit iterator(UseLink link_) noexcept : link{link_} {}
            // The use is read when asked for: the loop's end test is then
            // the only branch on the link per step.
            reference operator*() const noexcept {
                current = UseOf(link);
                return current;
            }
            pointer operator->() const noexcept {
                return &**this;
            }
            iterator& operator++() noexcept {
                link = SlotOf(link).next_use;
                return *this;
            }
            iterator operator++(int) noexcept {
                iterator old = *this;
                ++*this;
                return old;
            }
            bool operator==(const iterator& other) const noexcept {
                return link == other.link;
            }

        private:
            UseLink link = 0;
            mutable IR::Use current{};
        };

        explicit UseRange(UseLink first_) noexcept : first{first_} {}
        iterator begin() const noexcept {
            return iterator{first};
        }
        iterator end() const noexcept {
            return iterator{};
        }
        bool empty() const noexcept {
            return first == 0;
        }

    private:
        UseLink first;
    };

    // Without arguments, block or uses.
    Inst(IR::Opcode op_, u32 flags_) noexcept : Inst{op_, flags_, nullptr} {
        ClearInlineSlots();
    }
    // Block's factory: an instruction of `parent_` with `args`, each use
    // linked; the count is the opcode's (none for a phi). `outer_run` holds
    // room for the arguments past the third.
    // Builders create one instruction per call and its stores are most of
    // what that costs: each field is written once, and what no one reads
    // yet (unused argument slots, the outer pointer without outer slots,
    // the register tag) not at all.
    [[gnu::always_inline]] Inst(IR::Opcode op_, u32 flags_, Block* parent_,
                                std::initializer_list<Value> args, OuterSlot* outer_run)
        : first_use{0}, parent{parent_}, flags{flags_}, flags2{0}, definition{0}, scc_number{0} {
        InitArgs(op_, args, outer_run);
    }
    // Copies a non-phi; the copy becomes a new user of every argument.
    Inst(const Inst& base);
    Inst& operator=(const Inst&) = delete;
    // The records of this result's uses are its users' argument slots, and
    // the uses this instruction holds on others are not dropped (whole
    // programs die together): nothing to do.
    ~Inst() = default;

    void SetArg(std::size_t index, Value value);
    void ClearArgs();
    // Drops the uses of every argument and becomes Void. Inline: dead-code
    // elimination voids thousands of instructions per program, and in the
    // shared library a call to an exported member is never inlined.
    void Invalidate() noexcept {
        DropArgs();
        // What ReplaceOpcode does: DropArgs has released a phi's storage.
        op = static_cast<u16>(Opcode::Void);
    }
    void ReplaceUsesWith(Value replacement, bool = false);
    void ReplaceOpcode(IR::Opcode op);

    // Registers and drops this instruction's use of `used` at `index`; the
    // record is the argument slot `index`, which Use links at the front of
    // `used`'s uses and which must not be linked already. UndoUse drops
    // the record only while the slot refers to `used`.
    void Use(Inst* used, u32 index);
    void UndoUse(Inst* used, u32 index);

    // Inline: the SSA rewrite adds hundreds of thousands of operands per
    // program, nearly all inline ones.
    void AddPhiOperand(Block* predecessor, Value value) {
        const std::size_t index = count;
        if (index >= InlinePhiOperands) {
            // Out of line, so that the common case saves no registers for the
            // call that may grow the outer run.
            AddOuterPhiOperand(predecessor, value);
            return;
        }
        phi.blocks[index] = predecessor;
        inline_tags[index] = TagOf(value.type);
        count = static_cast<u16>(index + 1);
        SetPhiOperandSlot(first_slots[index], InlineLink(index), value);
    }
    Block* PhiBlock(std::size_t index) const;

    bool AreAllArgsImmediates() const;
    // A phi's flag word, a virtual-register read's register type, else the
    // opcode table's result type.
    // Inlined: builders check operand types all the time.
    [[gnu::always_inline]] IR::Type Type() const noexcept {
        const IR::Type result = ResultTypeOf(GetOpcode());
        if (result != IR::Type::Opaque) [[likely]] {
            return result;
        }
        return OpaqueResultType();
    }
    bool MayHaveSideEffects() const noexcept {
        return SideEffectOpcodes[op];
    }
    Block* GetParent() const {
        ASSERT(parent != nullptr);
        return parent;
    }

    IR::Opcode GetOpcode() const noexcept {
        return static_cast<IR::Opcode>(op);
    }

    // The flag word, or both flag words for a 64-bit record.
    template <typename T>
    T Flags() const noexcept {
        static_assert(sizeof(T) == sizeof(u32) || sizeof(T) == sizeof(u64));
        if constexpr (sizeof(T) == sizeof(u32)) {
            return std::bit_cast<T>(flags);
        } else {
            return std::bit_cast<T>(static_cast<u64>(flags) | static_cast<u64>(flags2) << 32);
        }
    }
    template <typename T>
    void SetFlags(T value) noexcept {
        static_assert(sizeof(T) == sizeof(u32) || sizeof(T) == sizeof(u64));
        if constexpr (sizeof(T) == sizeof(u32)) {
            flags = std::bit_cast<u32>(value);
        } else {
            const auto raw = std::bit_cast<u64>(value);
            flags = static_cast<u32>(raw);
            flags2 = static_cast<u32>(raw >> 32);
        }
    }
    u32 Flags2() const noexcept {
        return flags2;
    }
    void SetFlags2(u32 value) noexcept {
        flags2 = value;
    }

    u32 Definition() const noexcept {
        return definition;
    }
    void SetDefinition(u32 value) noexcept {
        definition = value;
    }

    std::size_t NumArgs() const noexcept {
        return GetOpcode() == IR::Opcode::Phi ? count : ArgumentCountOf(GetOpcode());
    }
    [[gnu::always_inline]] Value Arg(std::size_t index) const noexcept {
        if (index < InlineSlotsOf(GetOpcode())) {
            return ValueOf(inline_tags[index], InlineSlot(index));
        }
        return OuterArg(index);
    }

    // Calls `visit` with the instruction each argument refers to, read
    // straight from the slots: no Value is built for the others. The tags
    // of inline slots past the arguments (a phi's third among them) are
    // Void, so all three are read without a branch on the count, which
    // varies from one instruction to the next.
    template <typename Visit>
    [[gnu::always_inline]] void ForEachArgInst(Visit&& visit) const {
#pragma GCC unroll 3
        for (std::size_t i = 0; i < InlineArgs; ++i) {
            if (Inst* const used = InstRefOf(inline_tags[i], InlineSlot(i))) {
                visit(used);
            }
        }
        const std::size_t num_outer = OuterCount();
        for (std::size_t i = 0; i < num_outer; ++i) {
            if (Inst* const used = InstRefOf(outer[i].tag, outer[i].slot)) {
                visit(used);
            }
        }
    }

    // Counted along the chain: only dumps and tests ask.
    u64 UseCount() const noexcept {
        u64 count = 0;
        for (UseLink link = first_use; link != 0; link = SlotOf(link).next_use) {
            ++count;
        }
        return count;
    }
    bool HasUses() const noexcept {
        return first_use != 0;
    }
    UseRange Uses() const noexcept {
        return UseRange{first_use};
    }

    // Only phis carry a tag; every other instruction has none.
    RegTag GetRegTag() const noexcept {
        if (GetOpcode() != IR::Opcode::Phi || (set_fields & RegTagSet) == 0) {
            return RegTag{};
        }
        return RegTag{static_cast<RegTagKind>(phi.tag_kind), phi.tag_index,
                      phi.tag_extra == 0 ? 0u : 1u << (phi.tag_extra - 1)};
    }
    // Inline: the SSA rewrite tags every phi it makes.
    void SetRegTag(RegTag tag) noexcept {
        ASSERT_MSG(GetOpcode() == Opcode::Phi, "Register tag on {}", GetOpcode());
        // At most one bit in `extra`, tested without std::popcount: without the
        // POPCNT instruction that is a library call on every phi the rewrite
        // makes.
        ASSERT_MSG((tag.extra & (tag.extra - 1)) == 0 && static_cast<u32>(tag.kind) <= 0xffff,
                   "Unpackable register tag");
        phi.tag_index = tag.index;
        phi.tag_kind = static_cast<u16>(tag.kind);
        phi.tag_extra = static_cast<u8>(std::bit_width(tag.extra));
        set_fields |= RegTagSet;
    }

    u32 SccNumber() const noexcept {
        return scc_number;
    }
    void SetSccNumber(u32 value) noexcept {
        scc_number = value;
    }

    void SetParent(Block* block) noexcept {
        parent = block;
    }

    // A bit one pass may set on the instructions it visits, in place of a
    // set of them; that pass clears every mark it set before it returns.
    bool IsMarked() const noexcept {
        return (set_fields & MarkSet) != 0;
    }
    void SetMarked(bool marked) noexcept {
        set_fields = static_cast<u8>(marked ? set_fields | MarkSet : set_fields & ~MarkSet);
    }

private:
    friend class Block;

    static constexpr std::size_t InlineArgs = 3;
    static constexpr std::size_t InlinePhiOperands = 2;
    static constexpr UseLink OuterLinkBit = 1;
    static constexpr UseLink LinkBits = 7;
    static constexpr u8 RegTagSet = 1;
    static constexpr u8 MarkSet = 2;

    // The fields every instruction starts with; the argument slots are left
    // to the caller.
    [[gnu::always_inline]] Inst(IR::Opcode op_, u32 flags_, Block* parent_) noexcept
        : first_use{0}, op{static_cast<u16>(op_)}, count{0}, set_fields{0}, parent{parent_},
          flags{flags_}, flags2{0}, definition{0}, scc_number{0} {}

    static constexpr std::size_t InlineSlotsOf(IR::Opcode op) noexcept {
        return op == IR::Opcode::Phi ? InlinePhiOperands : InlineArgs;
    }
    // A type flag kept as its bit number plus one; Void is 0. The low bit
    // set beside the doubled flag makes this one bit scan, without a branch
    // for Void (the xor is 31 minus the count, which the scan yields as is).
    static constexpr u8 TagOf(IR::Type type) noexcept {
        return static_cast<u8>(std::countl_zero(static_cast<u32>(type) << 1 | 1u) ^ 31);
    }
    // The slot's argument; a Void slot's payload is never read, as it may
    // never have been written.
    static Value ValueOf(u8 tag, const ArgSlot& slot) noexcept {
        return tag == 0 ? Value{} : Value{static_cast<IR::Type>(1u << (tag - 1)), slot.payload};
    }
    // The instruction the slot refers to, or null.
    static Inst* InstRefOf(u8 tag, const ArgSlot& slot) noexcept {
        return tag == TagOf(IR::Type::Opaque) ? reinterpret_cast<Inst*>(slot.payload) : nullptr;
    }
    static ArgSlot& SlotOf(UseLink link) noexcept {
        return *reinterpret_cast<ArgSlot*>(link & ~LinkBits);
    }
    static IR::Use UseOf(UseLink link) noexcept;
    // The tag of the argument whose slot `link` names.
    static u8& TagIn(UseLink link) noexcept {
        if ((link & OuterLinkBit) != 0) {
            return reinterpret_cast<OuterSlot&>(SlotOf(link)).tag;
        }
        const IR::Use use = UseOf(link);
        return use.user->inline_tags[use.operand];
    }
    // How far inline slot `index` lies from the start of its instruction.
    static std::size_t InlineSlotOffset(std::size_t index) noexcept;

    const ArgSlot& InlineSlot(std::size_t index) const noexcept {
        return index < InlinePhiOperands ? first_slots[index] : third_slot;
    }
    ArgSlot& InlineSlot(std::size_t index) noexcept {
        return index < InlinePhiOperands ? first_slots[index] : third_slot;
    }
    // Outer slots holding operands.
    std::size_t OuterCount() const noexcept {
        return GetOpcode() == Opcode::Phi ? std::max<std::size_t>(count, InlinePhiOperands) -
                                                InlinePhiOperands
                                          : count;
    }
    Value OuterArg(std::size_t index) const noexcept {
        const std::size_t first = InlineSlotsOf(GetOpcode());
        if (index - first >= OuterCount()) {
            return Value{};
        }
        const OuterSlot& slot = outer[index - first];
        return ValueOf(slot.tag, slot.slot);
    }
    static bool IsInstRef(u8 tag, u64 payload) noexcept {
        return tag == TagOf(IR::Type::Opaque) && payload != 0;
    }
    static bool IsInstRef(const Value& value) noexcept {
        return !value.IsImmediate() && value.GetInst() != nullptr;
    }
    // Puts the use recorded in `slot`, which `link` names, at the front of
    // `used`'s uses.
    static void LinkUse(Inst* used, ArgSlot& slot, UseLink link) noexcept {
        slot.next_use = used->first_use;
        slot.link_to_this = &used->first_use;
        if (used->first_use != 0) {
            SlotOf(used->first_use).link_to_this = &slot.next_use;
        }
        used->first_use = link;
    }
    UseLink InlineLink(std::size_t index) noexcept {
        return reinterpret_cast<UseLink>(&InlineSlot(index)) | (index << 1);
    }
    // Sets the opcode and the arguments of a fresh instruction, those past
    // the third in `outer_run`; the caller has checked the count.
    // The builders' argument counts are constants, so once this is inlined
    // into them each test of the count folds away: no loop remains.
    [[gnu::always_inline]] void InitArgs(IR::Opcode op_, std::initializer_list<Value> args,
                                         OuterSlot* outer_run) {
        const Value* const arg = args.begin();
        const std::size_t num_args = args.size();
        op = static_cast<u16>(op_);
        count = static_cast<u16>(num_args > InlineArgs ? num_args - InlineArgs : 0);
        inline_tags = {num_args > 0 ? TagOf(arg[0].type) : u8{0},
                       num_args > 1 ? TagOf(arg[1].type) : u8{0},
                       num_args > 2 ? TagOf(arg[2].type) : u8{0}};
        set_fields = 0;
        if (num_args > 0) {
            first_slots[0].payload = arg[0].Payload();
        }
        if (num_args > 1) {
            first_slots[1].payload = arg[1].Payload();
        }
        if (num_args > 2) {
            third_slot.payload = arg[2].Payload();
        }
        if (num_args > InlineArgs) {
            outer = outer_run;
            for (std::size_t i = InlineArgs; i < num_args; ++i) {
                InitOuterSlot(outer_run[i - InlineArgs], i, arg[i]);
            }
        }
        // A slot's link is written only when it joins a chain.
        LinkInlineArg(0, num_args > 0 ? &arg[0] : nullptr);
        LinkInlineArg(1, num_args > 1 ? &arg[1] : nullptr);
        LinkInlineArg(2, num_args > 2 ? &arg[2] : nullptr);
    }
    [[gnu::always_inline]] void LinkInlineArg(std::size_t index, const Value* arg) {
        if (arg != nullptr && IsInstRef(*arg)) {
            LinkUse(arg->GetInst(), InlineSlot(index), InlineLink(index));
        }
    }
    [[gnu::always_inline]] void InitOuterSlot(OuterSlot& slot, std::size_t index,
                                              const Value& arg) {
        slot.user = this;
        slot.operand = static_cast<u32>(index);
        slot.predecessor = nullptr;
        slot.tag = TagOf(arg.type);
        slot.slot.payload = arg.Payload();
        slot.slot.next_use = 0;
        if (IsInstRef(slot.tag, arg.Payload())) {
            LinkUse(arg.GetInst(), slot.slot, OuterLink(slot));
        }
    }
    void ClearInlineSlots() noexcept {
        inline_tags = {};
        first_slots = {};
        third_slot = {};
    }
    // Where argument `index` lives: its slot, its tag and the link naming
    // the slot. Outer slots are made on first use.
    struct ArgPlace {
        ArgSlot* slot;
        u8* tag;
        UseLink link;
    };
    ArgPlace PlaceOf(std::size_t index);
    static UseLink OuterLink(OuterSlot& slot) noexcept {
        return reinterpret_cast<UseLink>(&slot) | OuterLinkBit;
    }
    // Takes the use recorded in `slot` out of its chain. Whether an older
    // use follows is as likely as not: without one, the back link is
    // written to the leaving slot itself instead of branching.
    static void UnlinkUse(ArgSlot& slot) noexcept {
        const UseLink next = slot.next_use;
        UseLink* const link_to_this = slot.link_to_this;
        *link_to_this = next;
        ArgSlot& older = next != 0 ? SlotOf(next) : slot;
        older.link_to_this = link_to_this;
    }
    // Takes the use in `slot` out of its chain if it refers to an instruction.
    static void UnlinkInstRef(u8 tag, ArgSlot& slot) noexcept {
        if (InstRefOf(tag, slot) != nullptr) {
            UnlinkUse(slot);
        }
    }
    // ClearArgs' work, inline for Invalidate.
    void DropArgs() noexcept;
    // Unlinks the uses in the outer slots and leaves them Void.
    void ClearOuterArgs() noexcept;
    // `count` outer slots for this instruction from `owner`'s arena, whose
    // fields the caller sets.
    OuterSlot* AllocateOuter(std::size_t count, Block* owner) const;
    // Moves the outer slots to a run of `capacity` from `owner`'s arena,
    // the first `used` of them holding operands; the chains through moved
    // slots follow them.
    void MoveOuterSlots(std::size_t capacity, std::size_t used, Block* owner);
    void GrowPhiOperands();
    // AddPhiOperand for an operand past the inline ones.
    void AddOuterPhiOperand(Block* predecessor, Value value);
    // The slot is at hand: the use is linked without looking it up again.
    [[gnu::always_inline]] static void SetPhiOperandSlot(ArgSlot& slot, UseLink link,
                                                         Value value) noexcept {
        slot.payload = value.Payload();
        if (IsInstRef(value)) {
            LinkUse(value.GetInst(), slot, link);
        }
    }
    // Inline: Invalidate and ReplaceOpcode then make no call for it. The
    // outer slots stay in the arena until the program dies; the tag stays
    // with the phi. Void tags are all it takes: a Void slot's payload and
    // links are never read, and the operand blocks only while a phi.
    void ReleasePhiStorage() noexcept {
        count = 0;
        inline_tags = {};
    }
    // Inline and without a call: a builder that calls nothing saves no
    // registers.
    IR::Type OpaqueResultType() const noexcept {
        switch (GetOpcode()) {
        case Opcode::Phi:
            return static_cast<IR::Type>(flags);
        case Opcode::GetVirtualRegister:
            return ValueOf(inline_tags[0], first_slots[0]).GetVirtualReg().type;
        default:
            return IR::Type::Opaque;
        }
    }

    // What the passes' walks read of every instruction (list links, uses,
    // opcode, tags, then the inline arguments) comes first and together:
    // with instructions 136 bytes apart, the header crosses a cache line for
    // fewer of them, and header and arguments span two lines more often
    // than three. Fields that few passes read (block, flags, the backend's
    // id, outer slots) come last.
    UseLink first_use;
    u16 op;
    // A phi's operand count; for other opcodes the number of outer slots.
    u16 count;
    std::array<u8, InlineArgs> inline_tags;
    u8 set_fields; // RegTagSet when a phi's tag is set, MarkSet while marked
    std::array<ArgSlot, InlinePhiOperands> first_slots;
    // A phi has no third inline slot: the blocks of its inline operands and
    // its tag take the room. The tag's extra word is a type flag or 0, kept
    // as its bit number plus one.
    struct PhiFields {
        std::array<Block*, InlinePhiOperands> blocks;
        u32 tag_index;
        u16 tag_kind;
        u8 tag_extra;
    };
    union {
        ArgSlot third_slot;
        PhiFields phi; // tag fields unset until SetRegTag
    };
    Block* parent;
    u32 flags;
    u32 flags2;
    u32 definition;
    u32 scc_number;
    // Arguments 3 to 5 as far as the opcode has them, or a phi's operands
    // from 2 on with room up to the next power of two (4 at least); unset
    // while there are none.
    OuterSlot* outer;
};
// The program's IR is written cold: every byte more is memory traffic.
static_assert(sizeof(Inst) <= 136);

inline bool Value::IsPhi() const noexcept {
    return type == IR::Type::Opaque && inst->GetOpcode() == Opcode::Phi;
}

inline IR::Type Value::Type() const noexcept {
    return type == IR::Type::Opaque ? inst->Type() : type;
}

inline void Inst::DropArgs() noexcept {
    if (GetOpcode() == Opcode::Phi) {
        for (std::size_t index = 0; index < InlinePhiOperands; ++index) {
            UnlinkInstRef(inline_tags[index], InlineSlot(index));
        }
        // Most phis merge two values, all inline.
        if (count > InlinePhiOperands) {
            ClearOuterArgs();
        }
        ReleasePhiStorage();
        return;
    }
    // Spelled out for the three inline slots: dead-code elimination clears
    // thousands of instructions per program, most with no outer slots.
    UnlinkInstRef(inline_tags[0], first_slots[0]);
    UnlinkInstRef(inline_tags[1], first_slots[1]);
    UnlinkInstRef(inline_tags[2], third_slot);
    if (count != 0) {
        ClearOuterArgs();
    }
    inline_tags = {};
}

inline IR::Use Inst::UseOf(UseLink link) noexcept {
    if ((link & OuterLinkBit) != 0) {
        const auto& outer_slot = reinterpret_cast<const OuterSlot&>(SlotOf(link));
        return {outer_slot.user, outer_slot.operand};
    }
    const std::size_t index = (link & LinkBits) >> 1;
    return {reinterpret_cast<Inst*>((link & ~LinkBits) - InlineSlotOffset(index)),
            static_cast<u32>(index)};
}

// Inst is not standard-layout (its list hook is a base), which offsetof
// supports on GCC for a class without virtual bases.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
inline std::size_t Inst::InlineSlotOffset(std::size_t index) noexcept {
    // The third slot follows the first two: a use's user is found without
    // a branch on the argument index.
    static_assert(offsetof(Inst, third_slot) ==
                  offsetof(Inst, first_slots) + InlinePhiOperands * sizeof(ArgSlot));
    return offsetof(Inst, first_slots) + index * sizeof(ArgSlot);
}
#pragma GCC diagnostic pop

} // namespace Shader::IR

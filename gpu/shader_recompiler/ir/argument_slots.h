// Where an instruction keeps its arguments. Each slot holds one argument's
// payload and its place among the uses of the same result, so a use needs
// no storage of its own: the uses of a result are a doubly linked chain
// through its users' slots. Arguments that do not fit inside the instruction (past the
// third, or a phi's operands past the second) live in outer slots, taken
// from an arena that is released only as a whole.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "common/types.h"

namespace Shader::IR {

class Block;
class Inst;

// A slot's address with the low bits saying how to find its user: bit 0 set
// for an outer slot, which records its user; otherwise bits 1 and 2 hold the
// argument index and the user is the instruction the slot lies in. 0 ends a
// chain.
using UseLink = uptr;

struct ArgSlot {
    u64 payload;
    UseLink next_use; // the next older use
    // Where the link naming this slot is kept (the result's first use or
    // the next newer slot's next_use): a use leaves its chain in one step.
    UseLink* link_to_this;
};

struct OuterSlot {
    ArgSlot slot; // first: a link to the outer slot is a link to this
    Inst* user;
    Block* predecessor; // a phi operand's block
    u32 operand;
    u8 tag;
};

class OuterSlotArena {
public:
    // `count` slots in a row, their fields unset; valid until the arena is
    // destroyed.
    OuterSlot* Allocate(std::size_t count) {
        if (count > free_in_last) [[unlikely]] {
            AddChunk(count);
        }
        OuterSlot* const run = next_free;
        next_free += count;
        free_in_last -= count;
        return run;
    }

private:
    static constexpr std::size_t ChunkSlots = 64;

    // Starts a chunk with room for `count` slots at least.
    void AddChunk(std::size_t count);

    std::vector<std::unique_ptr<OuterSlot[]>> chunks;
    OuterSlot* next_free = nullptr; // in the last chunk
    std::size_t free_in_last = 0;
};

} // namespace Shader::IR

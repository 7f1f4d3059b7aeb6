/*
 * Adds a chunk when a run does not fit; earlier runs stay put and their leftover slots go unused.
 */
#include "shader_recompiler/ir/argument_slots.h"

#include <algorithm>

namespace Shader::IR {

void OuterSlotArena::AddChunk(std::size_t count) {
    const std::size_t size = std::max(count, ChunkSlots);
    chunks.push_back(std::make_unique_for_overwrite<OuterSlot[]>(size));
    next_free = chunks.back().get();
    free_in_last = size;
}

} // namespace Shader::IR

#include "shader_recompiler/ir/argument_slots.h"

#include <algorithm>

namespace Shader::IR {

OuterSlot* OuterSlotArena::Allocate(std::size_t count) {
    if (count > free_in_last) {
        const std::size_t size = std::max(count, ChunkSlots);
        chunks.push_back(std::make_unique<OuterSlot[]>(size));
        next_free = chunks.back().get();
        free_in_last = size;
    }
    OuterSlot* const run = next_free;
    next_free += count;
    free_in_last -= count;
    return run;
}

} // namespace Shader::IR

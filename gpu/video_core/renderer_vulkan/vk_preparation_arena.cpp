#include "video_core/renderer_vulkan/vk_preparation_arena.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Vulkan {

void* PreparationArena::Place(std::span<const std::byte> bytes) {
    const u32 n = static_cast<u32>((bytes.size() + sizeof(u32) - 1) / sizeof(u32));
    // Even word offsets keep every placement 8-byte aligned.
    used += used & 1;
    if (blocks.empty() || BlockWords - std::min(used, BlockWords) < n) {
        // A larger block leaves no room behind it (used > BlockWords).
        blocks.push_back(std::make_unique<u32[]>(std::max(BlockWords, n)));
        used = 0;
    }
    u32* place = blocks.back().get() + used;
    used += n;
    if (!bytes.empty()) {
        std::memcpy(place, bytes.data(), bytes.size());
    }
    return place;
}

std::vector<ArenaBlock> PreparationArena::TakeBlocks() {
    used = 0;
    return std::exchange(blocks, {});
}

} // namespace Vulkan

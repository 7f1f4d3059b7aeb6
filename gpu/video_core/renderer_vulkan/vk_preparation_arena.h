// Bump storage for everything a submission's prepared draws point at: blocks
// of 16384 words that never move, handed to the submission when its draws
// are done and freed with it.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "common/types.h"

namespace Vulkan {

// One block of zero-filled words, owned by a submission.
using ArenaBlock = std::unique_ptr<u32[]>;

class PreparationArena {
public:
    static constexpr u32 BlockWords = 16384;

    // Copies `bytes` to an 8-byte aligned place that stays put until the
    // blocks are taken; a place larger than a block gets a block of its own.
    // Returns the copy.
    void* Place(std::span<const std::byte> bytes);

    template <typename T>
    const T* Place(std::span<const T> items) {
        return static_cast<const T*>(Place(std::as_bytes(items)));
    }

    // Hands over the blocks placed so far and starts empty.
    std::vector<ArenaBlock> TakeBlocks();

private:
    std::vector<ArenaBlock> blocks;
    u32 used = 0; // words used in the last block
};

} // namespace Vulkan

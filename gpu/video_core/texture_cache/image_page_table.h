// VideoCore::ImagePageTable: which images cover each MiB of the guest space
// below 2^40. A top level of 1024 blocks (one per GiB), each of 1024 entries
// (one per MiB); an entry lists image ids in registration order. Blocks are
// carved on first use from slabs of 1024 blocks and kept until the table is
// destroyed, so registering seldom allocates.
//
// Threads: no lock; the texture cache's mutex guards it.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/slot_vector.h"
#include "common/types.h"

namespace VideoCore {

class ImagePageTable {
public:
    static constexpr u32 PageBits = 20; // one entry per MiB
    static constexpr u32 BlockBits = 30;
    static constexpr u32 EntriesPerBlock = 1024;
    static constexpr u32 NumBlocks = 1024;
    static constexpr u32 BlocksPerSlab = 1024;
    static constexpr u64 AddressEnd = u64{NumBlocks} << BlockBits;

    using Entry = boost::container::small_vector<Common::SlotId, 16>;

    ImagePageTable();
    ~ImagePageTable();
    ImagePageTable(const ImagePageTable&) = delete;
    ImagePageTable& operator=(const ImagePageTable&) = delete;

    // Whether [begin, end) is a non-empty range the table covers.
    static bool Covers(u64 begin, u64 end) {
        return begin < end && end <= AddressEnd;
    }

    // Appends `id` to the entry of every MiB that [begin, end) touches.
    void Add(u64 begin, u64 end, Common::SlotId id);
    // Removes the first occurrence of `id` from those entries, keeping the
    // order of the others. A missing block or id is a broken invariant.
    void Remove(u64 begin, u64 end, Common::SlotId id);

    // The entry of MiB page `page`, or null when its block was never carved.
    const Entry* Find(u64 page) const {
        const Block* const block = blocks[page >> (BlockBits - PageBits)];
        return block == nullptr ? nullptr : &block->entries[page % EntriesPerBlock];
    }

    // Calls fn(id) for every id of every entry that [begin, end) touches, in
    // page order and entry order; an id listed in several entries comes
    // once per entry.
    template <typename Fn>
    void ForEachId(u64 begin, u64 end, Fn&& fn) const {
        for (u64 page = begin >> PageBits; page <= (end - 1) >> PageBits; ++page) {
            if (const Entry* const entry = Find(page)) {
                for (const Common::SlotId id : *entry) {
                    fn(id);
                }
            }
        }
    }

private:
    struct Block {
        std::array<Entry, EntriesPerBlock> entries;
    };
    struct SlabDeleter {
        void operator()(Block* slab) const;
    };
    using Slab = std::unique_ptr<Block, SlabDeleter>;

    Block& CarveBlock(u64 index);

    std::array<Block*, NumBlocks> blocks{};
    std::vector<Slab> slabs;
    u32 carved_in_last_slab = 0;
};

} // namespace VideoCore

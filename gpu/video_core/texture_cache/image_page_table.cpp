/*
 * Keeps a two-level map from guest memory to the images that cover it. Add and Remove walk the
 * same MiB pages, and split each page number into a block index and an entry index. Add carves a
 * missing block, while Remove insists on finding both block and id, so it must be given the range
 * and id that were added.
 */
#include <algorithm>
#include <memory>
#include <new>

#include "common/assert.h"
#include "video_core/texture_cache/image_page_table.h"

namespace VideoCore {

void ImagePageTable::SlabDeleter::operator()(Block* slab) const {
    ::operator delete(slab, std::align_val_t{alignof(Block)});
}

// The first slab exists from the start, so CarveBlock can use slabs.back() unchecked.
ImagePageTable::ImagePageTable() {
    // Untouched slab memory is only reserved: blocks are written when carved.
    slabs.emplace_back(static_cast<Block*>(
        ::operator new(sizeof(Block) * BlocksPerSlab, std::align_val_t{alignof(Block)})));
}

ImagePageTable::~ImagePageTable() {
    // The slab deleter frees raw storage without running destructors, so carved blocks are
    // destroyed here, before the slabs member goes.
    for (Block* const block : blocks) {
        if (block != nullptr) {
            std::destroy_at(block);
        }
    }
}

ImagePageTable::Block& ImagePageTable::CarveBlock(u64 index) {
    if (carved_in_last_slab == BlocksPerSlab) {
        slabs.emplace_back(static_cast<Block*>(
            ::operator new(sizeof(Block) * BlocksPerSlab, std::align_val_t{alignof(Block)})));
        carved_in_last_slab = 0;
    }
    Block* const block = std::construct_at(slabs.back().get() + carved_in_last_slab++);
    blocks[index] = block;
    return *block;
}

void ImagePageTable::Add(u64 begin, u64 end, Common::SlotId id) {
    // Subtracting one keeps the exclusive end out: 0x100000 to 0x200000 touches page 1 only. The
    // range must not be empty.
    for (u64 page = begin >> PageBits; page <= (end - 1) >> PageBits; ++page) {
        // Page 1025 is entry 1 of block 1.
        const u64 index = page >> (BlockBits - PageBits);
        Block& block = blocks[index] != nullptr ? *blocks[index] : CarveBlock(index);
        block.entries[page % EntriesPerBlock].push_back(id);
    }
}

void ImagePageTable::Remove(u64 begin, u64 end, Common::SlotId id) {
    for (u64 page = begin >> PageBits; page <= (end - 1) >> PageBits; ++page) {
        Block* const block = blocks[page >> (BlockBits - PageBits)];
        if (block == nullptr) {
            UNREACHABLE_MSG("Unregistering unregistered page=0x{:x}", page << 12);
        }
        Entry& entry = block->entries[page % EntriesPerBlock];
        const auto it = std::find(entry.begin(), entry.end(), id);
        ASSERT_MSG(it != entry.end(), "Unregistering unregistered image in page=0x{:x}",
                   page << 12);
        entry.erase(it);
    }
}

} // namespace VideoCore

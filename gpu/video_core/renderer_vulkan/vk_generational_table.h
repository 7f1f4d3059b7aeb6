// An open-addressing hash table that empties in one step: an entry counts only
// while it carries the table's current generation, so moving to the next
// generation forgets every entry without touching the storage. Object motion
// keeps its per-frame draw tables in these, so that a frame's tables cost no
// allocation once they have grown to the game's draw count.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/types.h"

namespace Vulkan::Motion {

// The key hash of the tables: each key field, widened to 64 bits and in the
// key's order, is folded into a seed that starts at 0; Finish spreads it.
class KeyFold {
public:
    static constexpr u64 GoldenRatio = 0x9E3779B97F4A7C15ULL;

    constexpr KeyFold& operator()(u64 field) {
        seed ^= field + GoldenRatio + (seed << 6) + (seed >> 2);
        return *this;
    }
    constexpr u64 Finish() const {
        const u64 h = seed * GoldenRatio;
        return h ^ (h >> 29);
    }

private:
    u64 seed = 0;
};

// Key: equality-comparable, with `u64 Hash() const`. Value: zeroed on insertion.
template <typename Key, typename Value>
class GenerationTable {
public:
    static constexpr std::size_t InitialCapacity = 64;

    struct Entry {
        Key key;
        Value value;
        u32 generation; // live while it equals the table's
    };

    // `capacity`: a power of two. `generation` (not 0) lets a test start
    // the table close to the wrap.
    explicit GenerationTable(std::size_t capacity = InitialCapacity, u32 generation_ = 1)
        : entries(capacity), generation{generation_} {
        ASSERT_MSG(capacity != 0 && std::has_single_bit(capacity),
                   "Generation table capacity {} is not a power of two", capacity);
        ASSERT(generation != 0);
    }

    // The key's entry, inserted with a zero value when missing; true when
    // inserted. `hash` is key.Hash(). The entry stays valid until the next
    // FindOrInsert or Clear.
    std::pair<Entry*, bool> FindOrInsert(const Key& key, u64 hash) {
        if (entries.size() < 2 * count + 2) {
            Grow();
        }
        const std::size_t mask = entries.size() - 1;
        for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
            Entry& entry = entries[index];
            if (entry.generation != generation) {
                entry.key = key;
                entry.value = Value{};
                entry.generation = generation;
                ++count;
                return {&entry, true};
            }
            if (entry.key == key) {
                return {&entry, false};
            }
        }
    }
    std::pair<Entry*, bool> FindOrInsert(const Key& key) {
        return FindOrInsert(key, key.Hash());
    }

    // The key's entry, or null when the table does not hold it.
    const Entry* Find(const Key& key, u64 hash) const {
        const std::size_t mask = entries.size() - 1;
        for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
            const Entry& entry = entries[index];
            if (entry.generation != generation) {
                return nullptr;
            }
            if (entry.key == key) {
                return &entry;
            }
        }
    }
    const Entry* Find(const Key& key) const {
        return Find(key, key.Hash());
    }

    // Forgets every entry. Past the last generation every entry is marked
    // dead before the numbering starts again, so none comes back to life.
    void Clear() {
        count = 0;
        if (++generation == 0) {
            for (Entry& entry : entries) {
                entry.generation = 0;
            }
            generation = 1;
        }
    }

    u64 Count() const {
        return count;
    }
    std::size_t Capacity() const {
        return entries.size();
    }
    u32 Generation() const {
        return generation;
    }

private:
    void Grow() {
        std::vector<Entry> old(entries.size() * 2);
        old.swap(entries);
        const u32 old_generation = std::exchange(generation, 1);
        count = 0;
        for (const Entry& entry : old) {
            if (entry.generation == old_generation) {
                FindOrInsert(entry.key).first->value = entry.value;
            }
        }
    }

    std::vector<Entry> entries; // zeroed: generation 0 is never current
    u32 generation;
    u64 count = 0;
};

} // namespace Vulkan::Motion

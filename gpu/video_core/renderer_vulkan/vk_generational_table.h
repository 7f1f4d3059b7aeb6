// An open-addressing hash table that empties in one step: a slot counts only
// while it carries the table's current generation, so moving to the next
// generation forgets every entry without touching the slots.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/types.h"

namespace Vulkan {

struct GenerationalKey {
    std::array<u64, 3> wide{};
    std::array<u32, 4> narrow{};
    bool operator==(const GenerationalKey&) const = default;
};

// The table's default slot hash.
struct GenerationalHash {
    std::size_t operator()(const GenerationalKey& key) const {
        u64 hash = 0;
        const auto combine = [&hash](u64 word) {
            hash ^= word + 0x9E3779B97F4A7C15ULL + (hash << 6) + (hash >> 2);
        };
        for (const u64 word : key.wide) {
            combine(word);
        }
        for (const u32 word : key.narrow) {
            combine(word);
        }
        return static_cast<std::size_t>(hash);
    }
};

template <typename Value, typename Hasher = GenerationalHash>
class GenerationalTable {
public:
    struct Slot {
        GenerationalKey key;
        Value value;
        u32 generation;
    };

    // `capacity`: a power of two of at least one slot.
    explicit GenerationalTable(std::size_t capacity) : slots(capacity) {
        ASSERT_MSG(capacity != 0 && std::has_single_bit(capacity),
                   "Generational table capacity {} is not a power of two", capacity);
    }

    // The key's slot, inserted with value 0 when missing; true when inserted.
    // The slot stays valid until the next FindOrInsert or Clear.
    std::pair<Slot*, bool> FindOrInsert(const GenerationalKey& key) {
        if (slots.size() < 2 * count + 2) {
            Grow();
        }
        const std::size_t mask = slots.size() - 1;
        for (std::size_t index = Hasher{}(key) & mask;; index = (index + 1) & mask) {
            Slot& slot = slots[index];
            if (slot.generation != generation) {
                slot = {key, Value{}, generation};
                ++count;
                return {&slot, true};
            }
            if (slot.key == key) {
                return {&slot, false};
            }
        }
    }

    // The key's slot, or null when the table does not hold it.
    const Slot* Find(const GenerationalKey& key) const {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t index = Hasher{}(key) & mask;; index = (index + 1) & mask) {
            const Slot& slot = slots[index];
            if (slot.generation != generation) {
                return nullptr;
            }
            if (slot.key == key) {
                return &slot;
            }
        }
    }

    // Forgets every entry.
    void Clear() {
        count = 0;
        if (++generation == 0) {
            // Zeroed slots carry generation 0: wipe them before it is reused.
            std::fill(slots.begin(), slots.end(), Slot{});
            generation = 1;
        }
    }

    std::size_t Count() const {
        return count;
    }
    std::size_t Capacity() const {
        return slots.size();
    }

private:
    void Grow() {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        const u32 old_generation = generation;
        generation = 1;
        count = 0;
        for (const Slot& slot : old) {
            if (slot.generation == old_generation) {
                FindOrInsert(slot.key).first->value = slot.value;
            }
        }
    }

    std::vector<Slot> slots; // zeroed: generation 0 never matches
    u32 generation = 1;
    std::size_t count = 0;
};

} // namespace Vulkan

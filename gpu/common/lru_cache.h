// Common::LeastRecentlyUsedCache: keys in use order, each with the tick of
// its last use. Items live in a deque of slots linked from least to most
// recently used; freed slots are reused. Insert, touch and free are O(1).
//
// Threads: no lock; the owner serialises access.
#pragma once

#include <deque>
#include <vector>

#include "common/assert.h"
#include "common/types.h"

namespace Common {

template <typename Key, typename Tick = u64>
class LeastRecentlyUsedCache {
public:
    static constexpr u64 NoSlot = ~u64{0};

    // Appends `key` at the most recently used end; returns its slot.
    u64 Insert(const Key& key, Tick tick) {
        u64 slot;
        if (free_slots.empty()) {
            slot = items.size();
            items.emplace_back();
        } else {
            slot = free_slots.back();
            free_slots.pop_back();
        }
        Item& item = items[slot];
        item = Item{.key = key, .tick = tick, .prev = last, .next = NoSlot, .live = true};
        Link(slot);
        return slot;
    }

    // Raises the item's tick and moves it to the most recently used end, but
    // only when its tick is lower than `tick`.
    void Touch(u64 slot, Tick tick) {
        Item& item = At(slot);
        if (item.tick >= tick) {
            return;
        }
        item.tick = tick;
        Unlink(slot);
        item.prev = last;
        item.next = NoSlot;
        Link(slot);
    }

    void Free(u64 slot) {
        Item& item = At(slot);
        Unlink(slot);
        item.live = false;
        free_slots.push_back(slot);
    }

    // Calls `fn(key, tick)` from the least recently used item on while it
    // returns true. `fn` must not change the cache.
    template <typename Fn>
    void ForEachItemBelow(Fn&& fn) const {
        for (u64 slot = first; slot != NoSlot; slot = items[slot].next) {
            if (!fn(items[slot].key, items[slot].tick)) {
                return;
            }
        }
    }

    Tick TickOf(u64 slot) const {
        return At(slot).tick;
    }
    std::size_t Size() const {
        return count;
    }

private:
    struct Item {
        Key key{};
        Tick tick{};
        u64 prev = NoSlot;
        u64 next = NoSlot;
        bool live = false;
    };

    Item& At(u64 slot) {
        ASSERT_MSG(slot < items.size() && items[slot].live, "LRU slot {} is not in use", slot);
        return items[slot];
    }
    const Item& At(u64 slot) const {
        ASSERT_MSG(slot < items.size() && items[slot].live, "LRU slot {} is not in use", slot);
        return items[slot];
    }

    // Links the slot after `last`; its prev is already `last`.
    void Link(u64 slot) {
        if (last == NoSlot) {
            first = slot;
        } else {
            items[last].next = slot;
        }
        last = slot;
        ++count;
    }

    void Unlink(u64 slot) {
        Item& item = items[slot];
        if (item.prev == NoSlot) {
            first = item.next;
        } else {
            items[item.prev].next = item.next;
        }
        if (item.next == NoSlot) {
            last = item.prev;
        } else {
            items[item.next].prev = item.prev;
        }
        --count;
    }

    std::deque<Item> items;
    std::vector<u64> free_slots;
    u64 first = NoSlot; // least recently used
    u64 last = NoSlot;  // most recently used
    std::size_t count = 0;
};

} // namespace Common

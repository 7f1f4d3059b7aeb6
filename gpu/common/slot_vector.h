// Common::SlotVector: objects stored in slots and named by a 32-bit id that
// stays valid until the object is erased. Freed ids are handed out again,
// the most recently freed first; a fresh or grown store hands out ascending
// ids. A full store doubles its capacity and moves the live objects, so a
// reference into it lasts only until the next insertion.
//
// Threads: no lock; the owner serialises access.
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/types.h"

namespace Common {

struct SlotId {
    static constexpr u32 InvalidIndex = ~u32{0};

    u32 index = InvalidIndex;

    constexpr auto operator<=>(const SlotId&) const noexcept = default;
    constexpr explicit operator bool() const noexcept {
        return index != InvalidIndex;
    }
};

template <typename T>
class SlotVector {
public:
    // Visits the occupied slots in id order, giving each id with its object.
    class Iterator {
    public:
        std::pair<SlotId, T*> operator*() const {
            return {SlotId{index}, &owner->values[index]};
        }
        Iterator& operator++() {
            index = owner->NextOccupied(index + 1);
            return *this;
        }
        bool operator==(const Iterator& other) const {
            return index == other.index;
        }

    private:
        friend class SlotVector;
        Iterator(SlotVector* owner_, u32 index_) : owner{owner_}, index{index_} {}

        SlotVector* owner;
        u32 index;
    };

    SlotVector() = default;
    ~SlotVector() {
        DestroyLive();
        Release();
    }
    SlotVector(const SlotVector&) = delete;
    SlotVector& operator=(const SlotVector&) = delete;

    [[nodiscard]] T& operator[](SlotId id) {
        ValidateIndex(id);
        return values[id.index];
    }
    [[nodiscard]] const T& operator[](SlotId id) const {
        ValidateIndex(id);
        return values[id.index];
    }

    // Constructs the object in a free slot, growing the store when none is.
    template <typename... Args>
    [[nodiscard]] SlotId insert(Args&&... args) {
        const u32 index = FreeSlot();
        std::construct_at(values + index, std::forward<Args>(args)...);
        SetOccupied(index, true);
        ++num_live;
        return SlotId{index};
    }

    // Destroys the object and frees its slot.
    void erase(SlotId id) noexcept {
        ValidateIndex(id);
        std::destroy_at(values + id.index);
        SetOccupied(id.index, false);
        free_list.push_back(id.index);
        --num_live;
    }

    // Makes room for `count` objects in all.
    void reserve(std::size_t count) {
        if (count > capacity) {
            Reallocate(std::bit_ceil(count));
        }
    }

    [[nodiscard]] bool is_allocated(SlotId id) const noexcept {
        return id.index < capacity && IsOccupied(id.index);
    }

    // Live objects.
    [[nodiscard]] std::size_t size() const noexcept {
        return num_live;
    }

    Iterator begin() {
        return Iterator{this, NextOccupied(0)};
    }
    Iterator end() {
        return Iterator{this, static_cast<u32>(capacity)};
    }

private:
    static constexpr std::size_t BitsPerWord = 64;

    bool IsOccupied(u32 index) const noexcept {
        return ((occupied[index / BitsPerWord] >> (index % BitsPerWord)) & 1) != 0;
    }
    void SetOccupied(u32 index, bool value) noexcept {
        const u64 bit = u64{1} << (index % BitsPerWord);
        u64& word = occupied[index / BitsPerWord];
        word = value ? (word | bit) : (word & ~bit);
    }

    // An id of a free slot is a broken invariant of the caller.
    void ValidateIndex(SlotId id) const noexcept {
        ASSERT_MSG(is_allocated(id), "Slot {} is not in use", id.index);
    }

    u32 NextOccupied(u32 index) const noexcept {
        while (index < capacity && !IsOccupied(index)) {
            ++index;
        }
        return static_cast<u32>(std::min<std::size_t>(index, capacity));
    }

    u32 FreeSlot() {
        if (free_list.empty()) {
            Reallocate(std::max<std::size_t>(capacity * 2, 1));
        }
        const u32 index = free_list.back();
        free_list.pop_back();
        return index;
    }

    void Reallocate(std::size_t new_capacity) {
        T* const new_values =
            static_cast<T*>(::operator new(new_capacity * sizeof(T), std::align_val_t{alignof(T)}));
        for (u32 index = 0; index < capacity; ++index) {
            if (IsOccupied(index)) {
                std::construct_at(new_values + index, std::move(values[index]));
                std::destroy_at(values + index);
            }
        }
        Release();
        values = new_values;
        occupied.resize((new_capacity + BitsPerWord - 1) / BitsPerWord);
        // Pushed from the top down, so the new ids come out in ascending order
        // after every id freed before.
        free_list.reserve(new_capacity);
        std::vector<u32> fresh;
        fresh.reserve(new_capacity - capacity);
        for (std::size_t index = new_capacity; index > capacity; --index) {
            fresh.push_back(static_cast<u32>(index - 1));
        }
        free_list.insert(free_list.begin(), fresh.begin(), fresh.end());
        capacity = new_capacity;
    }

    void DestroyLive() noexcept {
        for (u32 index = 0; index < capacity; ++index) {
            if (IsOccupied(index)) {
                std::destroy_at(values + index);
            }
        }
    }

    void Release() noexcept {
        if (values != nullptr) {
            ::operator delete(values, std::align_val_t{alignof(T)});
            values = nullptr;
        }
    }

    T* values = nullptr;
    std::size_t capacity = 0;
    std::size_t num_live = 0;
    std::vector<u64> occupied; // one bit per slot
    std::vector<u32> free_list; // a stack: the back is handed out next
};

} // namespace Common

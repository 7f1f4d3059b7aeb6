// A set of 1024 bits, one per 4 KiB page of a 4 MiB block of guest memory.
// Bit i is bit (i % 64) of word i / 64. Words are loaded and stored with
// relaxed atomic accesses: a reader that does not hold the owner's lock sees
// each word whole (the words of one array may come from different moments);
// writers serialise among themselves with their own lock.
#pragma once

#include <bit>

#include "common/types.h"

namespace Common {

class BitArray {
public:
    static constexpr u32 Bits = 1024;
    static constexpr u32 Words = Bits / 64;

    // All bits clear.
    BitArray() = default;
    BitArray(const BitArray& other) {
        for (u32 i = 0; i < Words; ++i) {
            Store(i, other.Load(i));
        }
    }
    BitArray& operator=(const BitArray& other) {
        for (u32 i = 0; i < Words; ++i) {
            Store(i, other.Load(i));
        }
        return *this;
    }

    static BitArray AllSet() {
        BitArray bits;
        bits.SetRange(0, Bits);
        return bits;
    }

    u64 Word(u32 index) const {
        return Load(index);
    }

    bool Test(u32 index) const {
        return ((Load(index / 64) >> (index % 64)) & 1) != 0;
    }
    void Set(u32 index) {
        Store(index / 64, Load(index / 64) | (u64{1} << (index % 64)));
    }

    // Range operations work on the bits [first, end); a range whose end is
    // past the last bit is empty.
    bool AnyInRange(u32 first, u32 end) const {
        bool any = false;
        ForEachRangeWord(first, end, [&](u32 word, u64 mask) { any |= (Load(word) & mask) != 0; });
        return any;
    }
    // The bits of the range; every other bit clear.
    BitArray ExtractRange(u32 first, u32 end) const {
        BitArray range;
        ForEachRangeWord(first, end,
                         [&](u32 word, u64 mask) { range.Store(word, Load(word) & mask); });
        return range;
    }
    void SetRange(u32 first, u32 end) {
        ForEachRangeWord(first, end,
                         [&](u32 word, u64 mask) { Store(word, Load(word) | mask); });
    }
    void ClearRange(u32 first, u32 end) {
        ForEachRangeWord(first, end,
                         [&](u32 word, u64 mask) { Store(word, Load(word) & ~mask); });
    }

    bool None() const {
        for (u32 i = 0; i < Words; ++i) {
            if (Load(i) != 0) {
                return false;
            }
        }
        return true;
    }
    // The first set (clear) bit at or after `from`; Bits when there is none.
    u32 FindSet(u32 from) const {
        return Find(from, 0);
    }
    u32 FindClear(u32 from) const {
        return Find(from, ~u64{0});
    }
    // One past the last set bit; 0 when no bit is set.
    u32 EndOfLastSet() const {
        for (u32 i = Words; i-- > 0;) {
            const u64 word = Load(i);
            if (word != 0) {
                return i * 64 + 64 - static_cast<u32>(std::countl_zero(word));
            }
        }
        return 0;
    }
    // Calls func(first, end) for every run of consecutive set bits, in
    // ascending order; runs may cross word boundaries.
    template <typename Func>
    void ForEachRun(Func&& func) const {
        for (u32 first = FindSet(0); first < Bits;) {
            const u32 end = FindClear(first);
            func(first, end);
            first = end < Bits ? FindSet(end) : Bits;
        }
    }

    BitArray operator~() const {
        return Combine(*this, *this, [](u64 a, u64) { return ~a; });
    }
    BitArray operator&(const BitArray& other) const {
        return Combine(*this, other, [](u64 a, u64 b) { return a & b; });
    }
    BitArray operator|(const BitArray& other) const {
        return Combine(*this, other, [](u64 a, u64 b) { return a | b; });
    }
    BitArray operator^(const BitArray& other) const {
        return Combine(*this, other, [](u64 a, u64 b) { return a ^ b; });
    }
    BitArray& operator|=(const BitArray& other) {
        return *this = *this | other;
    }
    bool operator==(const BitArray& other) const {
        for (u32 i = 0; i < Words; ++i) {
            if (Load(i) != other.Load(i)) {
                return false;
            }
        }
        return true;
    }

private:
    u64 Load(u32 index) const {
        return __atomic_load_n(&words[index], __ATOMIC_RELAXED);
    }
    void Store(u32 index, u64 value) {
        __atomic_store_n(&words[index], value, __ATOMIC_RELAXED);
    }

    // Calls func(word index, mask of the range's bits in that word).
    template <typename Func>
    static void ForEachRangeWord(u32 first, u32 end, Func&& func) {
        if (end > Bits || first >= end) {
            return;
        }
        for (u32 word = first / 64; word <= (end - 1) / 64; ++word) {
            const u32 low = word == first / 64 ? first % 64 : 0;
            const u32 high = word == (end - 1) / 64 ? (end - 1) % 64 + 1 : 64;
            const u64 upto_high = high == 64 ? ~u64{0} : (u64{1} << high) - 1;
            func(word, upto_high & ~((u64{1} << low) - 1));
        }
    }

    // The first bit at or after `from` that differs from the bits of `clear`.
    u32 Find(u32 from, u64 clear) const {
        if (from >= Bits) {
            return Bits;
        }
        u64 word = (Load(from / 64) ^ clear) & (~u64{0} << (from % 64));
        for (u32 i = from / 64;;) {
            if (word != 0) {
                return i * 64 + static_cast<u32>(std::countr_zero(word));
            }
            if (++i == Words) {
                return Bits;
            }
            word = Load(i) ^ clear;
        }
    }

    template <typename Op>
    static BitArray Combine(const BitArray& a, const BitArray& b, Op op) {
        BitArray result;
        for (u32 i = 0; i < Words; ++i) {
            result.Store(i, op(a.Load(i), b.Load(i)));
        }
        return result;
    }

    u64 words[Words]{};
};

} // namespace Common

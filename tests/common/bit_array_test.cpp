/*
 * Compares BitArray with std::bitset, which serves as the reference. The same ranges are applied
 * to both, ToOracle converts the array through its raw words, and the two bitsets must agree.
 * Fixed ranges cover the edges; random contents then exercise operators, runs and searches against
 * plain loops over the reference. Ranges are half-open throughout: first is included, end is not.
 */
#include <bitset>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/bit_array.h"

namespace {

using Common::BitArray;
using Oracle = std::bitset<BitArray::Bits>;

Oracle ToOracle(const BitArray& bits) {
    Oracle oracle;
    for (u32 i = 0; i < BitArray::Bits; ++i) {
        // Reads raw words rather than Test, so the conversion does not lean on the range methods
        // being checked. Bit 65 is bit 1 of word 1.
        oracle[i] = ((bits.Word(i / 64) >> (i % 64)) & 1) != 0;
    }
    return oracle;
}

Oracle RangeOracle(u32 first, u32 end) {
    Oracle range;
    // A range whose end lies past the last bit is empty as a whole, not cut short: 10..1025 sets
    // nothing. A reversed range such as 900..200 is empty too.
    for (u32 i = first; i < end && end <= BitArray::Bits; ++i) {
        range[i] = true;
    }
    return range;
}

// The maximal runs of set bits in ascending order, as half-open pairs: bits 3, 4, 5 and 9 give (3,
// 6) and (9, 10).
std::vector<std::pair<u32, u32>> OracleRuns(const Oracle& bits) {
    std::vector<std::pair<u32, u32>> runs;
    for (u32 i = 0; i < BitArray::Bits;) {
        if (!bits[i]) {
            ++i;
            continue;
        }
        u32 end = i;
        while (end < BitArray::Bits && bits[end]) {
            ++end;
        }
        runs.emplace_back(i, end);
        // The bit at end is clear or past the array, so the scan can go on there without missing a
        // run.
        i = end;
    }
    return runs;
}

TEST(BitArray, BitIOfWordIOver64) {
    BitArray bits;
    bits.Set(0);
    bits.Set(65);
    bits.Set(1023);
    EXPECT_EQ(bits.Word(0), 1u);
    EXPECT_EQ(bits.Word(1), 2u);
    // 1023 is 15 * 64 + 63, the top bit of the last word.
    EXPECT_EQ(bits.Word(15), u64{1} << 63);
    EXPECT_TRUE(bits.Test(65));
    EXPECT_FALSE(bits.Test(64));
    EXPECT_EQ(ToOracle(BitArray::AllSet()).count(), 1024u);
}

// Range edges at and across word boundaries, and ends past the last bit.
TEST(BitArray, RangesMatchABitsetOracle) {
    const std::pair<u32, u32> ranges[] = {{0, 0},    {0, 1},     {0, 64},   {63, 65},
                                          {64, 128}, {5, 1024},  {1023, 1024}, {100, 1000},
                                          {7, 7},    {10, 1025}, {1024, 1024}, {900, 200}};
    for (const auto& [first, end] : ranges) {
        BitArray bits;
        bits.SetRange(first, end);
        const Oracle expected = RangeOracle(first, end);
        EXPECT_EQ(ToOracle(bits), expected) << first << ".." << end;
        // Every bit of a valid range was just set, so the answer is true exactly when the range is
        // not empty.
        EXPECT_EQ(bits.AnyInRange(first, end), expected.any()) << first << ".." << end;

        BitArray all = BitArray::AllSet();
        all.ClearRange(first, end);
        // Clearing from a full array must leave the complement; an empty or rejected range leaves
        // all bits set.
        EXPECT_EQ(ToOracle(all), ~expected) << first << ".." << end;
        EXPECT_EQ(ToOracle(BitArray::AllSet().ExtractRange(first, end)), expected);
    }
}

// Random contents against std::bitset: every query and operator.
TEST(BitArray, RandomContentsMatchABitsetOracle) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random{1234};
    // Both bounds are included, so 1024 itself is drawn at times: as a range start it gives an
    // empty range, as a search start it lies just past the last bit.
    std::uniform_int_distribution<u32> index{0, BitArray::Bits};
    for (int round = 0; round < 200; ++round) {
        BitArray a;
        BitArray b;
        Oracle oa;
        Oracle ob;
        // Sparse, dense and run-shaped contents.
        const int runs = static_cast<int>(index(random) % 12);
        for (int r = 0; r < runs; ++r) {
            u32 first = index(random);
            // The end must be cut to 1024, since a larger one would make the whole range empty: a
            // start of 1000 with a length of 150 gives 1000..1024.
            u32 end = std::min<u32>(first + index(random) % 200, BitArray::Bits);
            a.SetRange(first, end);
            oa |= RangeOracle(first, end);
            first = index(random);
            end = std::min<u32>(first + index(random) % 70, BitArray::Bits);
            b.SetRange(first, end);
            ob |= RangeOracle(first, end);
        }
        // Stops the test if the contents already differ, since the comparisons below would then
        // mean nothing.
        ASSERT_EQ(ToOracle(a), oa);
        EXPECT_EQ(ToOracle(a ^ b), oa ^ ob);
        EXPECT_EQ(ToOracle(a & b), oa & ob);
        EXPECT_EQ(ToOracle(a | b), oa | ob);
        EXPECT_EQ(ToOracle(~a), ~oa);
        EXPECT_EQ(a.None(), oa.none());
        EXPECT_EQ(a == b, oa == ob);

        std::vector<std::pair<u32, u32>> runs_seen;
        a.ForEachRun([&](u32 first, u32 end) { runs_seen.emplace_back(first, end); });
        EXPECT_EQ(runs_seen, OracleRuns(oa));

        const u32 from = index(random);
        // Bits stands for "not found", the value FindSet and FindClear must return when no such
        // bit follows.
        u32 first_set = BitArray::Bits;
        u32 first_clear = BitArray::Bits;
        for (u32 i = from; i < BitArray::Bits; ++i) {
            if (oa[i] && first_set == BitArray::Bits) {
                first_set = i;
            }
            if (!oa[i] && first_clear == BitArray::Bits) {
                first_clear = i;
            }
        }
        EXPECT_EQ(a.FindSet(from), first_set);
        EXPECT_EQ(a.FindClear(from), first_clear);
        u32 end_of_last = 0;
        for (u32 i = 0; i < BitArray::Bits; ++i) {
            // The last set bit wins, so the result is one past it, or 0 for an empty array.
            end_of_last = oa[i] ? i + 1 : end_of_last;
        }
        EXPECT_EQ(a.EndOfLastSet(), end_of_last);
    }
}

} // namespace

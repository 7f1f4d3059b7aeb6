#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_mapped_ranges.h"

namespace vk_mapped_ranges_test {

using Vulkan::MappedRanges;

TEST(MappedRanges, JoinsTouchingRangesAndKeepsRemaindersOfACut) {
    MappedRanges ranges;
    ranges.Map(0x10000, 0x1000);
    ranges.Map(0x11000, 0x1000);
    EXPECT_TRUE(ranges.Contains(0x10800, 0x1000));
    ranges.Unmap(0x10c00, 0x100);
    EXPECT_FALSE(ranges.Contains(0x10800, 0x1000));
    EXPECT_TRUE(ranges.Contains(0x10000, 0xc00));
    EXPECT_TRUE(ranges.Contains(0x10d00, 0x1300));
    EXPECT_FALSE(ranges.Contains(0x11f00, 0x200));
}

TEST(MappedRanges, EmptyAndOverflowingQueriesAreFalse) {
    MappedRanges ranges;
    ranges.Map(0, ~u64{0});
    EXPECT_FALSE(ranges.Contains(0x1000, 0));
    EXPECT_FALSE(ranges.Contains(~u64{0} - 7, 16));
    EXPECT_TRUE(ranges.Contains(0x1000, 16));
}

// Random maps and unmaps over a small window against a byte map.
TEST(MappedRanges, AgreesWithAByteMapOverRandomSequences) {
    constexpr u64 Base = 0x100000;
    constexpr u64 Window = 512;
    std::mt19937_64 random{15};
    for (int round = 0; round < 20; ++round) {
        MappedRanges ranges;
        std::vector<bool> mapped(Window, false);
        for (int step = 0; step < 200; ++step) {
            const u64 start = random() % Window;
            const u64 size = random() % (Window - start + 1);
            if (random() % 3 == 0) {
                ranges.Unmap(Base + start, size);
                std::fill_n(mapped.begin() + start, size, false);
            } else {
                ranges.Map(Base + start, size);
                std::fill_n(mapped.begin() + start, size, true);
            }
            for (int query = 0; query < 8; ++query) {
                const u64 qstart = random() % Window;
                const u64 qsize = random() % (Window - qstart + 1);
                const bool expected =
                    qsize != 0 && std::all_of(mapped.begin() + qstart,
                                              mapped.begin() + qstart + qsize,
                                              [](bool byte) { return byte; });
                ASSERT_EQ(ranges.Contains(Base + qstart, qsize), expected)
                    << "round " << round << " step " << step << " query " << qstart << "+"
                    << qsize;
            }
        }
    }
}

// A thread that holds the read side may read again: the nested acquisition
// takes no lock, even with a writer waiting (which would block a fresh reader).
TEST(MappedRanges, NestedReadersPassAWaitingWriterWhichThenGoesOn) {
    MappedRanges ranges;
    ranges.Map(0x1000, 0x1000);
    ranges.LockShared();
    std::atomic<bool> mapped{false};
    std::thread writer{[&] {
        ranges.Map(0x2000, 0x1000);
        mapped = true;
    }};
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
    EXPECT_FALSE(mapped.load()) << "the writer must wait for the reader";
    EXPECT_TRUE(ranges.Contains(0x1000, 0x1000));
    EXPECT_FALSE(mapped.load());
    ranges.UnlockShared();
    writer.join();
    EXPECT_TRUE(mapped.load());
    EXPECT_TRUE(ranges.Contains(0x1000, 0x2000));
}

// Readers on several threads against a writer that joins and cuts the very
// interval they look up: every query sees the set before or after a change,
// so the range that stays mapped is always found and the toggled one is
// never found half there.
TEST(MappedRanges, ReadersOnManyThreadsSeeWholeChanges) {
    constexpr u64 Stable = 0x10000;
    constexpr u64 Toggled = 0x11000;
    constexpr int Readers = 4;
    constexpr int Changes = 2000;
    MappedRanges ranges;
    ranges.Map(Stable, 0x1000);
    std::atomic<bool> done{false};
    std::atomic<u64> wrong{0};
    std::atomic<u64> queries{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < Readers; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                // Nested, as a caller that looks twice under one hold does.
                ranges.LockShared();
                const bool stable = ranges.Contains(Stable, 0x1000);
                const bool joined = ranges.Contains(Stable, 0x2000);
                const bool toggled = ranges.Contains(Toggled, 0x1000);
                ranges.UnlockShared();
                if (!stable || joined != toggled) {
                    wrong.fetch_add(1);
                }
                queries.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < Changes; ++i) {
        ranges.Map(Toggled, 0x1000);
        ranges.Unmap(Toggled, 0x1000);
    }
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrong.load(), 0u) << "of " << queries.load() << " queries";
    EXPECT_TRUE(ranges.Contains(Stable, 0x1000));
    EXPECT_FALSE(ranges.Contains(Toggled, 1));
}

} // namespace vk_mapped_ranges_test

/*
 * Checks two pieces of bookkeeping that compare a recorded position with how far the GPU has
 * consumed its work. PendingGpuWrites keeps address ranges with the position of their last write
 * and answers whether a range still has an unconsumed write; queries also trigger the periodic
 * removal of consumed entries. RetentionQueue holds shared references until their position is
 * consumed. In both, a position equal to the consumed one counts as done.
 */
#include <memory>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_pipe_bookkeeping.h"

namespace vk_pipe_bookkeeping_test {

using Vulkan::PendingGpuWrites;
using Vulkan::RetentionQueue;

// The first range ends at 0x2000, exactly where the second begins, so they become one entry from
// 0x1000 to 0x3000 that keeps the later position, 20. The third lies apart and stays separate.
TEST(PendingGpuWrites, TouchingNotesMergeWithTheLaterPosition) {
    PendingGpuWrites writes;
    writes.Note(0x1000, 0x1000, 10);
    writes.Note(0x2000, 0x1000, 20);
    writes.Note(0x8000, 0x100, 30);
    ASSERT_EQ(writes.Entries().size(), 2u);
    EXPECT_EQ(writes.Entries()[0].begin, 0x1000u);
    EXPECT_EQ(writes.Entries()[0].end, 0x3000u);
    EXPECT_EQ(writes.Entries()[0].position, 20u);
    EXPECT_EQ(writes.Lower(), 0x1000u);
    EXPECT_EQ(writes.Upper(), 0x8100u);
    // An empty range adds no entry.
    writes.Note(0x9000, 0, 40);
    EXPECT_EQ(writes.Entries().size(), 2u);
}

TEST(PendingGpuWrites, OverlapNeedsAnUnconsumedEntryThatReallyOverlaps) {
    PendingGpuWrites writes;
    writes.Note(0x1000, 0x1000, 10);
    writes.Note(0x4000, 0x1000, 20);
    struct Case {
        u64 address;
        u64 size;
        u64 consumed;
        bool overlaps;
    };
    // Ends are exclusive and a write is pending only while its position is above the consumed one.
    // So 0x2000 + 0x2000 fits the gap between the entries exactly, while 0x1ffc + 8 reaches back
    // into the first. The last case ends at 0x4004, inside the entry at position 20, which 15 has
    // not consumed.
    for (const Case& c : {Case{0x1800, 4, 9, true}, Case{0x1800, 4, 10, false},
                          Case{0x2000, 0x2000, 0, false}, Case{0x1ffc, 8, 0, true},
                          Case{0x0, 0x1000, 0, false}, Case{0x5000, 4, 0, false},
                          Case{0x3000, 0x1004, 15, true}}) {
        EXPECT_EQ(writes.Overlaps(c.address, c.size, c.consumed), c.overlaps)
            << std::hex << c.address << "+" << c.size << " consumed " << c.consumed;
    }
}

TEST(PendingGpuWrites, EverySixtyFourthQueryDropsConsumedEntriesAndResetsTheBounds) {
    PendingGpuWrites writes;
    writes.Note(0x1000, 0x1000, 10);
    writes.Note(0x4000, 0x1000, 20);
    // Queries outside the hull do not count.
    for (int i = 0; i < 100; ++i) {
        // The consumed position 100 is past both entries, so if these queries counted, one of them
        // would drop everything and the size check below would fail.
        writes.Overlaps(0x9000, 4, 100);
    }
    // Starting at 1 makes one query fewer than the interval, leaving the query after the loop to
    // trigger the removal.
    for (u32 i = 1; i < PendingGpuWrites::CompactInterval; ++i) {
        writes.Overlaps(0x1000, 4, 15);
    }
    EXPECT_EQ(writes.Entries().size(), 2u);
    EXPECT_TRUE(writes.Overlaps(0x4000, 4, 15)); // the 64th: drops the first entry only
    ASSERT_EQ(writes.Entries().size(), 1u);
    EXPECT_EQ(writes.Lower(), 0x4000u);
    EXPECT_EQ(writes.Upper(), 0x5000u);
    // The removal above restarted the count, so a full interval is needed again before the second
    // entry, now consumed at 20, goes away.
    for (u32 i = 1; i < PendingGpuWrites::CompactInterval; ++i) {
        writes.Overlaps(0x4000, 4, 20);
    }
    EXPECT_FALSE(writes.Overlaps(0x4000, 4, 20));
    EXPECT_TRUE(writes.Entries().empty());
    // With no entries the lower bound is the largest address and the upper bound is zero, so no
    // address lies between them.
    EXPECT_EQ(writes.Lower(), ~u64{0});
    EXPECT_EQ(writes.Upper(), 0u);
}

TEST(RetentionQueue, ReleasesEntriesOnceTheirPositionIsConsumed) {
    RetentionQueue queue;
    auto first = std::make_shared<int>(1);
    auto second = std::make_shared<int>(2);
    queue.Retain(100, first);
    queue.Retain(200, second);
    std::weak_ptr<int> first_watch = first;
    std::weak_ptr<int> second_watch = second;
    // Leaves the queue as the only owner, so the weak pointers expire exactly when it lets go.
    first.reset();
    second.reset();
    queue.Release(99);
    EXPECT_FALSE(first_watch.expired());
    queue.Release(100);
    EXPECT_TRUE(first_watch.expired());
    EXPECT_FALSE(second_watch.expired());
    EXPECT_EQ(queue.Size(), 1u);
    queue.Release(500);
    EXPECT_TRUE(second_watch.expired());
}

} // namespace vk_pipe_bookkeeping_test

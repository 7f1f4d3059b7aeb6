// The barrier tracker: merging and separation rules, node reuse after Clear,
// the unbalanced mark, the node-index limit, and a long random run against
// Boost ICL interval sets with the trees' shape checked along the way.
#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include <boost/icl/interval_set.hpp>
#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_barrier_tracker.h"

namespace {

using Vulkan::Access;
using Vulkan::AddressRange;
using Vulkan::BarrierTracker;

constexpr u64 BufferA = 0x7f12'3456'7000;

// `count` buffer identities, BufferA first, whose ranges share one read
// tree and one write tree.
std::vector<u64> CollidingBuffers(std::size_t count) {
    // Only the read trees are compared here; that the write trees coincide too rests on TreeOf
    // spreading both kinds alike.
    const u32 tree = BarrierTracker::TreeOf(BufferA, Access::Read);
    std::vector<u64> ids;
    for (u64 id = BufferA; ids.size() < count; id += 0x40) {
        if (BarrierTracker::TreeOf(id, Access::Read) == tree) {
            ids.push_back(id);
        }
    }
    return ids;
}

// The ranges of tree `root` in order, after checking that the links agree
// with each other and the order (buffer, then first byte) holds with no two
// ranges of a buffer sharing a byte.
::testing::AssertionResult Walk(const BarrierTracker& tracker, u32 root,
                                std::vector<AddressRange>& out) {
    out.clear();
    // Trees are numbered from 1, so tree 1 is bit 0. A clear bit means the tree holds nothing, and
    // its nodes are not looked at.
    if (((tracker.ActiveTrees() >> (root - 1)) & 1) == 0) {
        return ::testing::AssertionSuccess();
    }
    const auto nodes = tracker.Nodes();
    // In-order walk with its own stack instead of recursion, since a tree marked unbalanced may
    // grow into a long chain. Index 0 stands for no child.
    std::vector<u32> stack;
    u32 index = root;
    std::size_t visited = 0;
    while (index != 0 || !stack.empty()) {
        while (index != 0) {
            // Both children are checked before going down, so a wrong parent link is reported at
            // the node above it.
            for (const u32 child : {nodes[index].Left(), nodes[index].Right()}) {
                if (child != 0 && nodes[child].Parent() != index) {
                    return ::testing::AssertionFailure() << "node " << child << " lost its parent";
                }
            }
            // Catches a loop of left links, which would push for ever without reaching the visit
            // count below.
            if (stack.size() > nodes.size()) {
                return ::testing::AssertionFailure() << "cycle in tree " << root;
            }
            stack.push_back(index);
            index = nodes[index].Left();
        }
        index = stack.back();
        stack.pop_back();
        // Catches loops that pass through right links, where nodes are popped and pushed again and
        // the stack may stay short.
        if (++visited > nodes.size()) {
            return ::testing::AssertionFailure() << "cycle in tree " << root;
        }
        const AddressRange& range = nodes[index].range;
        if (range.first > range.last) {
            return ::testing::AssertionFailure() << "inverted range at node " << index;
        }
        if (!out.empty()) {
            const AddressRange& previous = out.back();
            // Ends are inclusive, so the comparison is strict: [0, 9] then [10, 19] passes, [0,
            // 10] then [10, 19] fails.
            const bool ordered =
                previous.buffer < range.buffer ||
                (previous.buffer == range.buffer && previous.last < range.first);
            if (!ordered) {
                return ::testing::AssertionFailure()
                       << "tree " << root << " out of order or overlapping at node " << index;
            }
        }
        out.push_back(range);
        index = nodes[index].Right();
    }
    return ::testing::AssertionSuccess();
}

// Black height of the subtree at `index`, or -1 when a red node has a red
// child or two paths differ in black nodes.
int BlackHeight(const BarrierTracker& tracker, u32 index) {
    // An absent child counts as one black node, so a black leaf has height 2 and a red leaf height
    // 1.
    if (index == 0) {
        return 1;
    }
    const auto& node = tracker.Nodes()[index];
    const auto& nodes = tracker.Nodes();
    // A missing child makes this read the entry at index 0, which has to be black for a red leaf
    // to pass.
    if (node.IsRed() && (nodes[node.Left()].IsRed() || nodes[node.Right()].IsRed())) {
        return -1;
    }
    const int left = BlackHeight(tracker, node.Left());
    const int right = BlackHeight(tracker, node.Right());
    // Testing `left` alone for failure is enough: if only the right side returned -1, the two
    // heights differ.
    if (left < 0 || left != right) {
        return -1;
    }
    return left + (node.IsRed() ? 0 : 1);
}

::testing::AssertionResult IsRedBlack(const BarrierTracker& tracker, u32 root) {
    // The colour of the root doubles as the unbalanced mark. A proper red-black tree has a black
    // root, so a red one can't be mistaken for a valid shape.
    if (tracker.Nodes()[root].IsRed()) {
        return ::testing::AssertionFailure() << "tree " << root << " is marked unbalanced";
    }
    if (BlackHeight(tracker, root) < 0) {
        return ::testing::AssertionFailure() << "tree " << root << " breaks the red-black rules";
    }
    return ::testing::AssertionSuccess();
}

// The ranges of one buffer as (first, last) pairs in ascending order. Other buffers may live in
// the same tree and are filtered out. The walk is checked with EXPECT because gtest's ASSERT
// macros need a function that returns void.
std::vector<std::pair<u64, u64>> Stored(const BarrierTracker& tracker, u64 buffer,
                                        Access access) {
    std::vector<AddressRange> ranges;
    EXPECT_TRUE(Walk(tracker, BarrierTracker::TreeOf(buffer, access), ranges));
    std::vector<std::pair<u64, u64>> out;
    for (const AddressRange& range : ranges) {
        if (range.buffer == buffer) {
            out.emplace_back(range.first, range.last);
        }
    }
    return out;
}

TEST(BarrierTracker, InsertsMergeOverlapsAndKeepTouchingRangesApart) {
    using Ranges = std::vector<std::pair<u64, u64>>;
    struct Case {
        const char* what;
        Ranges inserts;
        Ranges stored;
    };
    // Both ends of a pair are inclusive. In the bridge case [5, 25] shares bytes 5 to 9 with [0,
    // 9] and 20 to 25 with [20, 29], so the result takes the outermost ends, [0, 29]. In the last
    // case [10, 19] shares no byte with either neighbour, and three ranges remain.
    const Case cases[] = {
        {"touching ranges stay apart", {{0, 9}, {10, 19}}, {{0, 9}, {10, 19}}},
        {"a bridge merges both sides", {{0, 9}, {20, 29}, {5, 25}}, {{0, 29}}},
        {"a range inside changes nothing", {{0, 9}, {3, 4}}, {{0, 9}}},
        {"an overhang widens the range", {{100, 109}, {10, 19}, {5, 12}}, {{5, 19}, {100, 109}}},
        {"an overhang on the right", {{100, 109}, {10, 19}, {15, 30}}, {{10, 30}, {100, 109}}},
        {"a cover swallows all",
         {{10, 19}, {30, 39}, {50, 59}, {5, 70}},
         {{5, 70}}},
        {"a span over some",
         {{0, 9}, {20, 29}, {40, 49}, {60, 69}, {80, 89}, {25, 65}},
         {{0, 9}, {20, 69}, {80, 89}}},
        {"touching a stored range merges nothing", {{0, 9}, {20, 29}, {10, 19}},
         {{0, 9}, {10, 19}, {20, 29}}},
    };
    for (const Case& c : cases) {
        BarrierTracker tracker;
        for (const auto& [first, last] : c.inserts) {
            tracker.InsertRange({BufferA, first, last}, Access::Write);
        }
        EXPECT_EQ(Stored(tracker, BufferA, Access::Write), c.stored) << c.what;
    }
}

TEST(BarrierTracker, FindRangeMatchesSharedBytesOnly) {
    BarrierTracker tracker;
    tracker.InsertRange({BufferA, 0, 9}, Access::Write);
    tracker.InsertRange({BufferA, 10, 19}, Access::Write);
    tracker.InsertRange({BufferA, 40, 49}, Access::Write);
    // The query straddles two touching ranges and shares one byte with each.
    EXPECT_TRUE(tracker.FindRange({BufferA, 9, 10}, Access::Write));
    EXPECT_TRUE(tracker.FindRange({BufferA, 0, 100}, Access::Write));
    EXPECT_TRUE(tracker.FindRange({BufferA, 49, 49}, Access::Write));
    // Exactly the gap between two stored ranges, so being off by one at either end would turn this
    // into a match.
    EXPECT_FALSE(tracker.FindRange({BufferA, 20, 39}, Access::Write));
    // Ends at the highest address, where a comparison built on `last + 1` would wrap to 0.
    EXPECT_FALSE(tracker.FindRange({BufferA, 50, ~u64{0}}, Access::Write));
}

TEST(BarrierTracker, WideningInPlaceKeepsTheNode) {
    BarrierTracker tracker;
    const u32 root = BarrierTracker::TreeOf(BufferA, Access::Read);
    tracker.InsertRange({BufferA, 100, 109}, Access::Read);
    tracker.InsertRange({BufferA, 10, 19}, Access::Read);
    const u32 node = tracker.FindNode({BufferA, 10, 19}, root);
    // Indices 1 to NumTrees are the tree roots. The first insert sits in the root, so this one has
    // to come from the nodes behind them.
    ASSERT_GT(node, BarrierTracker::NumTrees);
    const std::size_t pool = tracker.Nodes().size();
    // Overlaps [10, 19] only. The result [5, 19] keeps its place in the order before [100, 109],
    // so the node can be changed where it is, with no removal and no new node.
    tracker.InsertRange({BufferA, 5, 12}, Access::Read);
    EXPECT_EQ(tracker.FindNode({BufferA, 5, 5}, root), node);
    EXPECT_EQ(tracker.Nodes()[node].range.first, 5u);
    EXPECT_EQ(tracker.Nodes()[node].range.last, 19u);
    EXPECT_EQ(tracker.Nodes().size(), pool);
}

TEST(BarrierTracker, KindsAndCollidingBuffersNeverMatchEachOther) {
    const std::vector<u64> buffers = CollidingBuffers(2);
    BarrierTracker tracker;
    tracker.InsertRange({buffers[0], 0, 4095}, Access::Read);
    tracker.InsertRange({buffers[1], 8192, 8200}, Access::Write);
    EXPECT_TRUE(tracker.FindRange({buffers[0], 100, 100}, Access::Read));
    EXPECT_FALSE(tracker.FindRange({buffers[0], 100, 100}, Access::Write));
    // This tree does hold a range over byte 100, but for the other buffer; only comparing the
    // buffer keeps them apart.
    EXPECT_FALSE(tracker.FindRange({buffers[1], 100, 100}, Access::Read));
    EXPECT_TRUE(tracker.FindRange({buffers[1], 8200, 9000}, Access::Write));
    EXPECT_FALSE(tracker.FindRange({buffers[0], 8200, 9000}, Access::Write));
    EXPECT_FALSE(tracker.FindRange({buffers[1], 8200, 9000}, Access::Read));
    // Any kind other than a write reads.
    EXPECT_TRUE(tracker.FindRange({buffers[0], 0, 0}, static_cast<Access>(7)));
}

TEST(BarrierTracker, ClearForgetsAllAndInsertsReuseTheNodes) {
    const std::vector<u64> buffers = CollidingBuffers(3);
    BarrierTracker tracker;
    for (u64 i = 0; i < 1000; ++i) {
        // Neighbouring ranges are 32 bytes apart and so never merge: each of these inserts needs a
        // node of its own.
        tracker.InsertRange({buffers[i % 3], i * 64, i * 64 + 31}, Access::Write);
        tracker.InsertRange({BufferA + 0x1000 * i, 0, 15}, Access::Read);
    }
    const std::size_t pool = tracker.Nodes().size();
    EXPECT_GT(pool, 1000u);
    tracker.Clear();
    EXPECT_EQ(tracker.ActiveTrees(), 0u);
    for (u64 i = 0; i < 1000; ++i) {
        EXPECT_FALSE(tracker.FindRange({buffers[i % 3], i * 64, i * 64}, Access::Write));
        EXPECT_FALSE(tracker.FindRange({BufferA + 0x1000 * i, 0, 15}, Access::Read));
    }
    for (int round = 0; round < 3; ++round) {
        for (u64 i = 0; i < 1000; ++i) {
            // Uses bytes the first fill left free, so a leftover from before Clear would show up
            // as a false match.
            tracker.InsertRange({buffers[i % 3], i * 64 + 32, i * 64 + 40}, Access::Write);
            tracker.InsertRange({BufferA + 0x1000 * i, 16, 31}, Access::Read);
        }
        // Each round puts as many ranges into each tree as the first fill did, so the pool has no
        // reason to grow.
        EXPECT_EQ(tracker.Nodes().size(), pool) << "round " << round;
        EXPECT_TRUE(tracker.FindRange({buffers[1], 64 + 35, 64 + 35}, Access::Write));
        // For i = 1 this round stored [96, 104] and the first fill [64, 95]. The query [84, 95]
        // would match only the old range.
        EXPECT_FALSE(tracker.FindRange({buffers[1], 64 + 20, 64 + 31}, Access::Write));
        for (u32 root = 1; root <= BarrierTracker::NumTrees; ++root) {
            std::vector<AddressRange> ranges;
            EXPECT_TRUE(Walk(tracker, root, ranges));
            EXPECT_TRUE(IsRedBlack(tracker, root));
        }
        tracker.Clear();
    }
}

TEST(BarrierTracker, RemovingABlackNodeMarksTheTreeUntilClear) {
    BarrierTracker tracker;
    const u32 root = BarrierTracker::TreeOf(BufferA, Access::Write);
    std::vector<std::pair<u64, u64>> expected;
    for (u64 k = 0; k < 64; ++k) {
        tracker.InsertRange({BufferA, k * 100, k * 100 + 9}, Access::Write);
    }
    ASSERT_TRUE(IsRedBlack(tracker, root));
    // Merges the eleven ranges from [0, 9] to [1000, 1009] into one.
    tracker.InsertRange({BufferA, 5, 1005}, Access::Write);
    ASSERT_TRUE(tracker.IsUnbalanced(root));
    // The inserted range starts and ends inside stored ones, so the result reaches out to their
    // ends, 0 and 1009. The ranges for k = 0 to 10 are gone and k = 11 to 63 remain.
    expected.emplace_back(0, 1009);
    for (u64 k = 11; k < 64; ++k) {
        expected.emplace_back(k * 100, k * 100 + 9);
    }
    // Ascending inserts into a marked tree hang off each other unrotated.
    u32 previous = tracker.FindNode({BufferA, 6300, 6300}, root);
    for (u64 k = 0; k < 20; ++k) {
        const u64 first = 100000 + k * 10;
        tracker.InsertRange({BufferA, first, first + 4}, Access::Write);
        expected.emplace_back(first, first + 4);
        const u32 node = tracker.FindNode({BufferA, first, first}, root);
        // A rebalancing insert would soon rotate this chain and give some node another parent. The
        // unbroken chain shows that a marked tree is left as it falls.
        EXPECT_EQ(tracker.Nodes()[node].Parent(), previous) << k;
        previous = node;
    }
    EXPECT_TRUE(tracker.IsUnbalanced(root));
    EXPECT_EQ(Stored(tracker, BufferA, Access::Write), expected);
    for (const auto& [first, last] : expected) {
        // The query shares only the last byte of the range. The one after it starts a byte later,
        // in the gap before the next range, and has to miss.
        EXPECT_TRUE(tracker.FindRange({BufferA, last, last + 1}, Access::Write)) << first;
        EXPECT_FALSE(tracker.FindRange({BufferA, last + 1, last + 1}, Access::Write)) << first;
    }
    tracker.Clear();
    EXPECT_FALSE(tracker.IsUnbalanced(root));
    // The same inserts as at the start have to give a valid tree again, so neither the mark nor
    // old links may survive Clear.
    for (u64 k = 0; k < 64; ++k) {
        tracker.InsertRange({BufferA, k * 100, k * 100 + 9}, Access::Write);
    }
    EXPECT_TRUE(IsRedBlack(tracker, root));
}

// 2^21 - 64 disjoint ranges of one buffer fill every node index the links
// can hold; the next range that needs a node has none.
TEST(BarrierTracker, FullPoolReportsConflictsUntilClear) {
    // One buffer and kind uses a single tree, so of the NumTrees root indices only one can hold a
    // range; the other places are the indices above NumTrees. That gives MaxNodeIndex - NumTrees,
    // plus 1 for the root.
    constexpr u64 Capacity = BarrierTracker::MaxNodeIndex - BarrierTracker::NumTrees + 1;
    const auto range = [](u64 k) { return AddressRange{BufferA, k * 32, k * 32 + 15}; };
    BarrierTracker tracker;
    for (u64 k = 0; k < Capacity; ++k) {
        tracker.InsertRange(range(k), Access::Write);
    }
    // One more than the highest index, because entry 0 is in the pool too.
    ASSERT_EQ(tracker.Nodes().size(), u64{BarrierTracker::MaxNodeIndex} + 1);
    const u32 root = BarrierTracker::TreeOf(BufferA, Access::Write);
    // Nodes are handed out in ascending order, so the last range sits at the last index.
    EXPECT_EQ(tracker.FindNode(range(Capacity - 1), root), BarrierTracker::MaxNodeIndex);
    for (const u64 k : {u64{0}, Capacity / 2, Capacity - 1}) {
        EXPECT_TRUE(tracker.FindRange(range(k), Access::Write));
        EXPECT_FALSE(tracker.FindRange({BufferA, k * 32 + 16, k * 32 + 31}, Access::Write));
    }
    // A range that needs no new node still merges normally.
    tracker.InsertRange({BufferA, 8, 40}, Access::Write);
    EXPECT_FALSE(tracker.FindRange({BufferA, 50, 63}, Access::Write));
    // Nothing is ever stored for this buffer, so it serves as a probe: a match here means the
    // tracker reports a conflict whatever is asked.
    EXPECT_FALSE(tracker.FindRange({BufferA + 64, 0, 0}, Access::Read));

    // The merge freed two nodes and took one: one range more fits.
    tracker.InsertRange(range(Capacity), Access::Write);
    EXPECT_TRUE(tracker.FindRange(range(Capacity), Access::Write));
    EXPECT_FALSE(tracker.FindRange({BufferA + 64, 0, 0}, Access::Read));
    // No node is left for this range. It can't be recorded, so from here on queries have to match,
    // even for a buffer and kind without ranges; a missed conflict would be worse than a needless
    // one.
    tracker.InsertRange(range(Capacity + 1), Access::Write);
    EXPECT_TRUE(tracker.FindRange({BufferA + 64, 0, 0}, Access::Read));
    EXPECT_TRUE(tracker.FindRange({BufferA, 16, 16}, Access::Write));

    tracker.Clear();
    // Clear has to end the report-everything state along with the ranges, or these two queries
    // would still match.
    EXPECT_FALSE(tracker.FindRange(range(0), Access::Write));
    EXPECT_FALSE(tracker.FindRange({BufferA + 64, 0, 0}, Access::Read));
    for (u64 k = 0; k < 1000; ++k) {
        tracker.InsertRange(range(k), Access::Write);
    }
    EXPECT_TRUE(tracker.FindRange(range(999), Access::Write));
    EXPECT_FALSE(tracker.FindRange(range(1000), Access::Write));
    // The pool keeps its full size after Clear, and the thousand inserts reuse its nodes.
    EXPECT_EQ(tracker.Nodes().size(), u64{BarrierTracker::MaxNodeIndex} + 1);
}

// A million random inserts, finds and clears over buffers that share a tree,
// against one ICL interval set per buffer and kind. The stored ranges are
// compared whole from time to time, and each tree that is not marked must
// be a red-black tree.
TEST(BarrierTracker, AgreesWithIntervalSetsOverAMillionOperations) {
    using Set = boost::icl::interval_set<u64>;
    using Interval = boost::icl::interval<u64>;
    std::vector<u64> buffers = CollidingBuffers(4);
    buffers.push_back(0x5500'0000'0000);
    buffers.push_back(0x5500'0000'0100);
    std::map<std::pair<u64, Access>, Set> reference;
    BarrierTracker tracker;
    // The fixed seed and the plain use of `%` make the sequence repeatable, so an operation number
    // printed on failure can be reached again. The library's distributions may differ between
    // implementations.
    std::mt19937_64 random{93887};

    u64 balanced_checks = 0;
    u64 unbalanced_checks = 0;
    // An ASSERT inside this lambda leaves only the lambda, which is why the main loop asks
    // HasFatalFailure afterwards.
    const auto compare_all = [&] {
        std::map<std::pair<u64, Access>, Set> stored;
        for (u32 root = 1; root <= BarrierTracker::NumTrees; ++root) {
            std::vector<AddressRange> ranges;
            ASSERT_TRUE(Walk(tracker, root, ranges));
            // The lower half of the roots are read trees, the upper half write trees.
            const Access kind = root > BarrierTracker::NumTrees / 2 ? Access::Write : Access::Read;
            for (const AddressRange& range : ranges) {
                // An ICL interval_set joins touching intervals, while the tracker keeps [0, 9] and
                // [10, 19] apart. Passing the stored ranges through the same set type removes that
                // difference, so the comparison is about covered bytes.
                stored[{range.buffer, kind}].add(Interval::closed(range.first, range.last));
            }
            if (ranges.empty()) {
                continue;
            }
            // A marked tree is held only to the link and order checks in Walk, as its shape is
            // allowed to degrade.
            if (tracker.IsUnbalanced(root)) {
                ++unbalanced_checks;
            } else {
                ASSERT_TRUE(IsRedBlack(tracker, root));
                ++balanced_checks;
            }
        }
        std::erase_if(reference, [](const auto& entry) { return entry.second.empty(); });
        ASSERT_EQ(stored, reference);
    };

    constexpr int Operations = 1'000'000;
    for (int i = 0; i < Operations; ++i) {
        const u64 buffer = buffers[random() % buffers.size()];
        const Access kind = random() % 2 == 0 ? Access::Read : Access::Write;
        const u64 first = random() % 65536;
        // One length in eight may reach 8191 and the others stay below 256. The long ones swallow
        // many ranges at once, which removes nodes and leads to marked trees.
        const u64 length = random() % 8 == 0 ? random() % 8192 : random() % 256;
        const u64 last = first + length;
        const u64 roll = random() % 1000;
        // Out of 1000 rolls, 0 to 549 insert, 550 to 998 query, and 999 compares everything and
        // clears, so a tracker lives for about a thousand operations.
        if (roll < 550) {
            tracker.InsertRange({buffer, first, last}, kind);
            reference[{buffer, kind}].add(Interval::closed(first, last));
        } else if (roll < 999) {
            // Uses find because operator[] would add an empty set for a buffer that has only been
            // queried.
            const auto it = reference.find({buffer, kind});
            const auto query = Interval::closed(first, last);
            const bool expected =
                it != reference.end() && boost::icl::intersects(it->second, query);
            ASSERT_EQ(tracker.FindRange({buffer, first, last}, kind), expected)
                << "operation " << i;
        } else {
            compare_all();
            tracker.Clear();
            reference.clear();
        }
        // Gives roughly 10,300 full comparisons over the run; 97 shares no factor with the round
        // numbers used elsewhere.
        if (i % 97 == 0) {
            compare_all();
        }
        if (HasFatalFailure()) {
            FAIL() << "operation " << i;
        }
    }
    // Makes sure the run met both kinds of tree; otherwise one branch of compare_all could pass
    // without having checked anything.
    EXPECT_GT(balanced_checks, 0u);
    EXPECT_GT(unbalanced_checks, 0u);
}

} // namespace

/*
 * Exercises a slot container that hands out small ids for objects it stores itself. Most tests
 * fill it with an element type that counts constructions, destructions and moves in static
 * counters, so that a lost, leaked or doubly destroyed object shows up as a wrong count. The
 * fixture zeroes the counters before each test and expects no live object after it, when the
 * container local to the test body is already gone.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/slot_vector.h"
#include "support/assertion.h"

namespace {

using Common::SlotId;
using Common::SlotVector;

// Counts live objects and moves, and carries a value that a broken move loses.
struct Tracked {
    static inline int live = 0;
    static inline int moves = 0;

    explicit Tracked(int value_) : value{std::make_unique<int>(value_)} {
        ++live;
    }
    // The moved-from object still runs its destructor later, so the new one must be counted here
    // to keep the balance. Its pointer is left null.
    Tracked(Tracked&& other) noexcept : value{std::move(other.value)} {
        ++live;
        ++moves;
    }
    ~Tracked() {
        --live;
    }

    std::unique_ptr<int> value;
};

class SlotVectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Tracked::live = 0;
        Tracked::moves = 0;
    }
    void TearDown() override {
        EXPECT_EQ(Tracked::live, 0);
    }
};

TEST_F(SlotVectorTest, HandsOutAscendingIdsAndKeepsObjectsWhenGrowing) {
    SlotVector<Tracked> slots;
    std::vector<SlotId> ids;
    for (int i = 0; i < 9; ++i) {
        ids.push_back(slots.insert(i * 10));
    }
    // Reading the values back through the ids shows that ids stay valid across the reallocations.
    for (u32 i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(ids[i].index, i);
        EXPECT_EQ(*slots[ids[i]].value, static_cast<int>(i) * 10);
    }
    EXPECT_EQ(slots.size(), 9u);
    EXPECT_EQ(Tracked::live, 9);
    // Capacities 1, 2, 4, 8, 16: every live object moved at each doubling.
    EXPECT_EQ(Tracked::moves, 1 + 2 + 4 + 8);
}

TEST_F(SlotVectorTest, ReusesTheMostRecentlyFreedIdFirst) {
    SlotVector<Tracked> slots;
    for (int i = 0; i < 4; ++i) {
        (void)slots.insert(i);
    }
    slots.erase(SlotId{1});
    slots.erase(SlotId{3});
    EXPECT_EQ(Tracked::live, 2);
    EXPECT_FALSE(slots.is_allocated(SlotId{1}));
    // Freed ids come back last in, first out: 1 then 3 were erased, so 3 is reused before 1.
    EXPECT_EQ(slots.insert(30).index, 3u);
    EXPECT_EQ(slots.insert(10).index, 1u);
    // With no id free, the store grows and hands out the next ids in order.
    EXPECT_EQ(slots.insert(4).index, 4u);
    EXPECT_EQ(slots.insert(5).index, 5u);
}

TEST_F(SlotVectorTest, ReservedSlotsComeAfterFreedOnes) {
    SlotVector<Tracked> slots;
    (void)slots.insert(0);
    (void)slots.insert(1);
    slots.erase(SlotId{0});
    slots.reserve(6);
    // The second insert grows the store from 1 to 2 and moves object 0. The reserve then moves
    // object 1, the only one left, giving 2 in total.
    EXPECT_EQ(Tracked::moves, 2); // the one live object, at each growth
    EXPECT_EQ(slots.insert(0).index, 0u);
    // Slot 0 was freed by an erase and goes first; the slots added by the reserve follow in
    // ascending order from 2.
    EXPECT_EQ(slots.insert(2).index, 2u);
    EXPECT_EQ(slots.insert(3).index, 3u);
}

TEST_F(SlotVectorTest, IteratesOccupiedSlotsOnly) {
    SlotVector<Tracked> slots;
    for (int i = 0; i < 6; ++i) {
        (void)slots.insert(i);
    }
    slots.erase(SlotId{0});
    slots.erase(SlotId{4});
    std::vector<u32> seen;
    for (const auto [id, object] : slots) {
        EXPECT_EQ(*object->value, static_cast<int>(id.index));
        seen.push_back(id.index);
    }
    // Erasing the first slot and an inner one checks that both the start of the iteration and its
    // steps skip holes.
    EXPECT_EQ(seen, (std::vector<u32>{1, 2, 3, 5}));
}

TEST_F(SlotVectorTest, DestroysLiveObjectsWithTheStore) {
    {
        SlotVector<Tracked> slots;
        (void)slots.insert(1);
        (void)slots.insert(2);
        // An erased object must not be destroyed again with the store, which would take the live
        // count to -1.
        slots.erase(SlotId{0});
    }
    // TearDown checks that nothing is left.
}

TEST(SlotVectorDeathTest, IndexingAFreeSlotIsABrokenInvariant) {
    SlotVector<int> slots;
    const SlotId id = slots.insert(7);
    slots.erase(id);
    EXPECT_ASSERTION_STOP((void)slots[id], "Slot 0 is not in use");
    // A default id names no slot at all, so the expected text leaves out the slot number.
    EXPECT_ASSERTION_STOP((void)slots[SlotId{}], "is not in use");
}

TEST(SlotId, DefaultIsInvalid) {
    EXPECT_FALSE(SlotId{});
    EXPECT_TRUE(SlotId{0});
    EXPECT_LT(SlotId{1}, SlotId{2});
}

} // namespace

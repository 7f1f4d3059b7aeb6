#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "common/zyrn_stats.h"
#include "core/address_space_regions.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "engine_state.h"
#include "guest_memory.h"
#include "shim/zyrn_copy.h"

namespace {

constexpr u64 Page = 4096;
constexpr u64 GuestBase = StandinEngine::GuestBase + 0x800'0000;

class MemoryManagerTest : public ::testing::Test {
protected:
    // Runs even after a failed ASSERT, so regions left by one test cannot change the query counts
    // of the next.
    void TearDown() override {
        StandinEngine::UnmapAllGuest();
    }

    // Fills an accessible region with a pattern of its own offsets.
    static void Fill(u64 address, u64 size) {
        // The multiplier 7 is odd, so the pattern repeats only every 256 bytes and a copy shifted
        // by less than that is noticed. An address ending in 0x64 gives 100 * 7 = 700, stored as
        // 188.
        auto* bytes = reinterpret_cast<u8*>(address);
        for (u64 i = 0; i < size; ++i) {
            bytes[i] = static_cast<u8>((address + i) * 7);
        }
    }

    // Must stay the same formula as in Fill.
    static u8 Expected(u64 address) {
        return static_cast<u8>(address * 7);
    }

    Core::MemoryManager memory;
};

// A copy that runs from a backed region into an unbacked one and on past
// every region copies the first part and zero-fills the rest.
TEST_F(MemoryManagerTest, CopyFollowsRegions) {
    ASSERT_TRUE(StandinEngine::MapGuest(GuestBase, 2 * Page, true));
    ASSERT_TRUE(StandinEngine::MapGuest(GuestBase + 2 * Page, 2 * Page, false));
    Fill(GuestBase, 2 * Page);
    const u64 start = GuestBase + Page + 100;
    const u64 size = 5 * Page;
    // Prefilled with 0xEE so that the zeros found later were written by the copy.
    std::vector<u8> destination(size, 0xEE);
    const u64 queries = StandinEngine::RegionQueries();
    memory.CopySparseMemory(start, destination.data(), size);
    // One query per region and one more past them.
    EXPECT_EQ(StandinEngine::RegionQueries() - queries, 3u);
    // The copy starts 100 bytes into the second page, leaving 4096 - 100 = 3996 backed bytes. Of
    // the 20480 requested, 8192 more fall in the unbacked region and 8292 past it.
    const u64 backed = GuestBase + 2 * Page - start;
    for (u64 i = 0; i < size; ++i) {
        ASSERT_EQ(destination[i], i < backed ? Expected(start + i) : 0) << i;
    }
}

TEST_F(MemoryManagerTest, LargeCopiesSpreadOverThePool) {
    const u64 size = 2_MiB;
    ASSERT_TRUE(StandinEngine::MapGuest(GuestBase, size, true));
    Fill(GuestBase, size);
    std::vector<u8> destination(size);
    // The query counts below are stated for this switch being on.
    ASSERT_TRUE(ZyrnCopy::Enabled());

    struct Case {
        u64 size;
        bool pool_off;
        u64 queries; // one per 512 KiB chunk when spread
    };
    // 2 MiB is the smallest size that is spread, as four chunks of 512 KiB; one byte less stays a
    // single copy.
    const Case cases[] = {{size, false, 4}, {size - 1, false, 1}, {size, true, 1}};
    for (const Case& c : cases) {
        if (c.pool_off) {
            // Bit 17 turns the spreading off, so the full size is then copied with one query.
            __atomic_fetch_or(&runtime_disabled_optimizations, u64{1} << 17, __ATOMIC_RELAXED);
        }
        // Cleared each time, or the bytes of the previous case could hide a copy that did nothing.
        std::fill(destination.begin(), destination.end(), 0);
        const u64 queries = StandinEngine::RegionQueries();
        memory.CopySparseMemory(GuestBase, destination.data(), c.size);
        EXPECT_EQ(StandinEngine::RegionQueries() - queries, c.queries) << c.size;
        EXPECT_EQ(std::memcmp(destination.data(), reinterpret_cast<void*>(GuestBase), c.size), 0);
        __atomic_fetch_and(&runtime_disabled_optimizations, ~(u64{1} << 17), __ATOMIC_RELAXED);
    }
}

TEST_F(MemoryManagerTest, ClampAndBackingWrites) {
    ASSERT_TRUE(StandinEngine::MapGuest(GuestBase, 2 * Page, true));
    // One mapped page is left from here, so ten pages shrink to one. A size that fits is kept, and
    // a start past the region gives 0.
    EXPECT_EQ(memory.ClampRangeSize(GuestBase + Page, 10 * Page), Page);
    EXPECT_EQ(memory.ClampRangeSize(GuestBase, 100), 100u);
    EXPECT_EQ(memory.ClampRangeSize(GuestBase + 2 * Page, 100), 0u);

    // A backing write reaches a page the library write-protected without a fault.
    Core::AddressSpace{}.Protect(GuestBase, Page, Core::MemoryPermission::Read);
    const u64 value = 0xFEEDFACE;
    EXPECT_TRUE(memory.TryWriteBacking(reinterpret_cast<void*>(GuestBase + 16), &value, 8));
    // The volatile read makes the compiler load the value from guest memory, where it arrived by
    // way of the backing.
    EXPECT_EQ(*reinterpret_cast<volatile u64*>(GuestBase + 16), value);
    // Nothing is mapped four pages up, so the call reports false.
    EXPECT_FALSE(memory.TryWriteBacking(reinterpret_cast<void*>(GuestBase + 4 * Page), &value, 8));
    Core::AddressSpace{}.Protect(GuestBase, Page, Core::MemoryPermission::ReadWrite);
}

TEST_F(MemoryManagerTest, ProtectCountsPagesAndRevokes) {
    ASSERT_TRUE(StandinEngine::MapGuest(GuestBase, 4 * Page, true));
    struct Case {
        u64 size;
        Core::MemoryPermission permission;
        u64 pages;
        bool revoke;
    };
    // Sizes are rounded up to whole pages: 1 byte counts as one page, 4097 as two. Read and None
    // take access away and count as revoking too; ReadWrite does not.
    const Case cases[] = {
        {1, Core::MemoryPermission::ReadWrite, 1, false},
        {4097, Core::MemoryPermission::ReadWrite, 2, false},
        {4096, Core::MemoryPermission::Read, 1, true},
        {3 * Page, Core::MemoryPermission::None, 3, true},
    };
    for (const Case& c : cases) {
        const u64 calls = ZyrnStats::protect_calls;
        const u64 pages = ZyrnStats::protect_pages;
        const u64 revoke_calls = ZyrnStats::protect_revoke_calls;
        const u64 revoke_pages = ZyrnStats::protect_revoke_pages;
        Core::AddressSpace{}.Protect(GuestBase, c.size, c.permission);
        EXPECT_EQ(ZyrnStats::protect_calls - calls, 1u);
        EXPECT_EQ(ZyrnStats::protect_pages - pages, c.pages);
        EXPECT_EQ(ZyrnStats::protect_revoke_calls - revoke_calls, c.revoke ? 1u : 0u);
        EXPECT_EQ(ZyrnStats::protect_revoke_pages - revoke_pages, c.revoke ? c.pages : 0u);
    }
    // The last case left three pages without access, so all four are opened again.
    Core::AddressSpace{}.Protect(GuestBase, 4 * Page, Core::MemoryPermission::ReadWrite);
}

TEST(AddressSpace, UsableRegionsAreOneInterval) {
    const auto regions = Core::GetUsableRegions();
    ASSERT_EQ(boost::icl::interval_count(regions), 1u);
    // Taking the first element is valid because the assertion above made sure there is exactly
    // one.
    const auto interval = *regions.begin();
    EXPECT_EQ(interval.lower(), 0x1000000000u);
    EXPECT_EQ(interval.upper(), 0xFC00000000u);
    // The upper bound is exclusive: 0xFBFFFFFFFF is the last usable address, and 0xFFFFFFFFF, one
    // below the lower bound, is already outside.
    EXPECT_TRUE(boost::icl::contains(regions, u64{0xFBFFFFFFFF}));
    EXPECT_FALSE(boost::icl::contains(regions, u64{0xFC00000000}));
    EXPECT_FALSE(boost::icl::contains(regions, u64{0xFFFFFFFFF}));
}

} // namespace

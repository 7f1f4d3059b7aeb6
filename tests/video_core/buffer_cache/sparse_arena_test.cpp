// Sparse arenas driven through a recording stand-in for the device's sparse
// calls (lavapipe has no sparse binding): arena sizing from the device's
// limits, arena creation and migration, residency with its binds and
// page-table entries, and the submission of bind batches, each checked
// against lists computed by hand. The page table is real and read back.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/buffer_cache/buffer_cache_fixture.h"
#include "video_core/buffer_cache/recording_sparse_binding.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using namespace ZyrnTest;
using VideoCore::BufferCache;

// Exercises arenas in units of 64 KiB pages, with page ranges given as first and last page, both
// included. GetArena finds or creates the buffer that covers a range, EnsureResident allocates
// memory for its missing pages and queues binds, and a submission hands the queue to the recorder
// as one batch. The queue, the resident ranges and the recorder's ledger carry over from step to
// step within a test, so later expectations depend on earlier calls.
constexpr u64 SparsePage = 64_KiB;

class SparseArenaTest : public BufferCacheTest {
protected:
    // The reference is taken before ownership moves into the cache. Moving the unique_ptr does not
    // relocate the object, so tests can go on reading the recorder while the cache uses it.
    RecordingSparseBinding& MakeSparseCache(RecordingSparseBinding::Settings settings = {}) {
        auto binding = std::make_unique<RecordingSparseBinding>(GetInstance(), settings);
        RecordingSparseBinding& recorder = *binding;
        MakeCache(std::move(binding));
        return recorder;
    }
    // Converts pages to the byte offsets Vulkan takes: Bind(12, 3, m, 0) covers 196608 bytes at
    // buffer offset 786432. Pages count from the start of the buffer and of the allocation, not
    // from guest address zero.
    static vk::SparseMemoryBind Bind(u64 resource_page, u64 pages, vk::DeviceMemory memory,
                                     u64 memory_page) {
        return {resource_page * SparsePage, pages * SparsePage, memory, memory_page * SparsePage,
                {}};
    }
};

TEST_F(SparseArenaTest, ArenaSizeFollowsTheBufferLimit) {
    struct Case {
        u64 limit;
        u64 arena_size;
        const char* log; // null: nothing logged
    };
    // Two 4 GiB arenas fit an 8 GiB buffer and three 2 GiB arenas fit 6 GiB, but a 1536 MiB limit
    // holds just one arena of 1 GiB.
    const std::vector<Case> cases{
        {8_GiB, 4_GiB, nullptr},
        {6_GiB, 2_GiB, "Buffer arenas of 2048 MiB (driver buffer limit 6144 MiB)"},
        {1536_MiB, 1_GiB, "Buffer arenas of 1024 MiB (driver buffer limit 1536 MiB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        const RecordingSparseBinding& recorder = MakeSparseCache({.max_buffer_size = c.limit});
        EXPECT_FALSE(cache->IsDense());
        EXPECT_EQ(cache->ArenaSize(), c.arena_size);
        // The arenas together cover a 40-bit address space: 256, 512 and 1024 of them in the three
        // cases.
        EXPECT_EQ(cache->ArenaCount(), (u64{1} << 40) / c.arena_size);
        EXPECT_EQ(recorder.requirement_sizes, std::vector<u64>{c.arena_size});
        // The default settings offer memory type bit 0 alone, so index 0 is the one possible
        // choice.
        EXPECT_EQ(cache->SparseMemoryType(), 0u);
        if (c.log != nullptr) {
            EXPECT_NE(Log().find(c.log), std::string::npos);
        }
        // The scheduler is used again in the next round. Work is finished while the hook is still
        // set, then the hook is emptied, and the cache goes last, so no later submission can run a
        // hook set for a destroyed cache.
        scheduler->Finish();
        scheduler->SetSubmitHook({});
        cache.reset();
    }
    EXPECT_EQ(Log().find("Buffer arenas of 4096 MiB"), std::string::npos);
}

// An alignment of 4 KiB still gives 16 KiB pages, while 64 KiB is taken as it is. The table holds
// 8 bytes per page of the 40-bit space: 2^26 pages of 16 KiB need 512 MiB, and 2^24 pages of 64
// KiB need 128 MiB.
TEST_F(SparseArenaTest, PageSizeFollowsTheAlignment) {
    for (const auto& [alignment, page, table] :
         {std::tuple{4_KiB, 16_KiB, 512_MiB}, std::tuple{64_KiB, 64_KiB, 128_MiB}}) {
        MakeSparseCache({.alignment = alignment});
        EXPECT_EQ(cache->SparsePageSize(), page);
        EXPECT_EQ(cache->PageTableBuffer().SizeBytes(), table);
        scheduler->Finish();
        scheduler->SetSubmitHook({});
        cache.reset();
    }
}

// With no type bit set the search for a memory type comes up empty, and reading the empty optional
// throws out of the constructor.
TEST_F(SparseArenaTest, NoDeviceLocalTypeFailsConstruction) {
    auto binding = std::make_unique<RecordingSparseBinding>(
        GetInstance(), RecordingSparseBinding::Settings{.memory_type_bits = 0});
    EXPECT_THROW(MakeCache(std::move(binding)), std::bad_optional_access);
}

TEST_F(SparseArenaTest, ArenasCoverOneOrTwoArenas) {
    const RecordingSparseBinding& recorder = MakeSparseCache();
    const u64 pages_per_arena = 4_GiB / SparsePage;
    // A request inside arena 5.
    const u64 a5 = 5 * pages_per_arena;
    VideoCore::Buffer* const one = cache->GetArena(a5 + 10, a5 + 20);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->CpuAddr(), 5 * 4_GiB);
    EXPECT_EQ(one->SizeBytes(), 4_GiB);
    EXPECT_EQ(one->Type(), VideoCore::MemoryType::Sparse);
    // The last page is inclusive, so this range fills arena 5 to its end without touching arena 6,
    // and the existing buffer is returned.
    EXPECT_EQ(cache->GetArena(a5, a5 + pages_per_arena - 1), one);
    // Across the boundary of the empty arenas 8 and 9.
    const u64 a9 = 9 * pages_per_arena;
    // Page 589823 is the last of arena 8 and page 589824 the first of arena 9, so one 8 GiB
    // buffer, exactly the device's limit, must serve both.
    VideoCore::Buffer* const two = cache->GetArena(a9 - 1, a9);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->CpuAddr(), 8 * 4_GiB);
    EXPECT_EQ(two->SizeBytes(), 8_GiB);
    EXPECT_EQ(cache->ArenaAt(8), two);
    EXPECT_EQ(cache->ArenaAt(9), two);
    EXPECT_EQ(cache->ArenaAt(7), nullptr);
    // Two buffers for three successful lookups: the repeated one created nothing.
    EXPECT_EQ(recorder.sizes.size(), 2u);
    // Creating arenas binds no memory by itself, and the merged arenas held no resident pages to
    // carry over.
    EXPECT_TRUE(cache->PendingBinds().empty());
    // Three arenas and a last page in an arena before the first are refused.
    EXPECT_EQ(cache->GetArena(a5, a5 + 2 * pages_per_arena), nullptr);
    EXPECT_EQ(cache->GetArena(a5, a5 - 1), nullptr);
}

TEST_F(SparseArenaTest, EnsureResidentBindsOnlyMissingPages) {
    RecordingSparseBinding& recorder = MakeSparseCache();
    VideoCore::Buffer* const arena = cache->GetArena(10, 19);
    ASSERT_NE(arena, nullptr);
    // Makes the middle of the later range resident first, so that the next request has a gap on
    // either side.
    ASSERT_TRUE(cache->EnsureResident(arena, 12, 14));
    ASSERT_EQ(recorder.allocations.size(), 1u);
    const vk::DeviceMemory first = recorder.allocations[0].memory;

    ASSERT_TRUE(cache->EnsureResident(arena, 10, 19));
    ASSERT_EQ(recorder.allocations.size(), 2u);
    // Pages 10 to 11 and 15 to 19 are missing, 2 + 5 = 7, and one allocation serves both gaps. The
    // second gap therefore starts at page 2 of that memory.
    EXPECT_EQ(recorder.allocations[1].size, 7 * SparsePage);
    const vk::DeviceMemory second = recorder.allocations[1].memory;
    ASSERT_EQ(cache->PendingBinds().size(), 1u);
    const auto& binds = cache->PendingBinds()[0].binds;
    // Binds keep the order in which they were queued, with the gaps of one request in ascending
    // order. The log lines below give an exclusive end, so pages 12 to 14 appear as end=15.
    EXPECT_EQ(std::vector<vk::SparseMemoryBind>(binds.begin(), binds.end()),
              (std::vector<vk::SparseMemoryBind>{Bind(12, 3, first, 0), Bind(10, 2, second, 0),
                                                 Bind(15, 5, second, 2)}));
    const std::string log = Log();
    EXPECT_NE(log.find("Making range start=12, end=15 resident"), std::string::npos);
    EXPECT_NE(log.find("Making range start=10, end=12 resident"), std::string::npos);
    EXPECT_NE(log.find("Making range start=15, end=20 resident"), std::string::npos);
    ASSERT_EQ(cache->ResidentRanges().size(), 3u);
    // Unlike the binds, the ranges are sorted by page: the one starting at 10 comes first although
    // it was added after 12.
    EXPECT_EQ(cache->ResidentRanges()[0].first_page, 10u);
    EXPECT_EQ(cache->ResidentRanges()[2].memory_offset, 2 * SparsePage);

    // Already resident: nothing more.
    ASSERT_TRUE(cache->EnsureResident(arena, 11, 16));
    EXPECT_EQ(recorder.allocations.size(), 2u);
    EXPECT_EQ(cache->PendingBinds()[0].binds.size(), 3u);

    // Entries at bytes 80 to 160 of the table: the arena's address plus the page's offset.
    const u64 base = recorder.addresses[0];
    // The zeros at both ends stand for pages 9 and 20, which were never requested and must stay
    // unmapped. Arena 0 starts at page 0, so page 10 maps to base + 0xA0000.
    std::vector<u64> expected{0};
    for (u64 page = 10; page < 20; ++page) {
        expected.push_back(base + page * SparsePage);
    }
    expected.push_back(0);
    EXPECT_EQ(PageTable(9, 12), expected);
    // That Finish submitted the binds: one batch, one buffer, three binds.
    ASSERT_EQ(recorder.batches.size(), 1u);
    EXPECT_EQ(recorder.batches[0].buffers.size(), 1u);
    EXPECT_EQ(recorder.batches[0].buffers[0].binds.size(), 3u);
    EXPECT_TRUE(cache->PendingBinds().empty());
}

TEST_F(SparseArenaTest, MigrationRebindsResidentPagesIntoTheMergedBuffer) {
    RecordingSparseBinding& recorder = MakeSparseCache({.max_buffer_size = 6_GiB});
    // 2 GiB arenas of 32768 pages; arena 3 starts at page 98304.
    constexpr u64 PagesPerArena = 2_GiB / SparsePage;
    constexpr u64 A3 = 3 * PagesPerArena;
    VideoCore::Buffer* const old = cache->GetArena(A3 + 100, A3 + 100);
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(cache->EnsureResident(old, A3 + 100, A3 + 103));
    // A second range, apart from the first and ending on the arena's last page, gives the
    // migration two allocations to carry over.
    ASSERT_TRUE(cache->EnsureResident(old, A3 + PagesPerArena - 2, A3 + PagesPerArena - 1));
    const vk::DeviceMemory m0 = recorder.allocations[0].memory;
    const vk::DeviceMemory m1 = recorder.allocations[1].memory;

    // Into the empty arena 4.
    VideoCore::Buffer* const merged = cache->GetArena(A3 + PagesPerArena - 1, A3 + PagesPerArena);
    ASSERT_NE(merged, nullptr);
    EXPECT_NE(merged, old);
    EXPECT_NE(Log().find("Migrating arena"), std::string::npos);
    EXPECT_EQ(merged->CpuAddr(), 3 * 2_GiB);
    EXPECT_EQ(merged->SizeBytes(), 4_GiB);
    EXPECT_EQ(cache->ArenaAt(3), merged);
    EXPECT_EQ(cache->ArenaAt(4), merged);
    // Entry 0 still holds the binds of the old buffer; the migration adds an entry of its own for
    // the merged one.
    ASSERT_EQ(cache->PendingBinds().size(), 2u);
    const auto& rebinds = cache->PendingBinds()[1];
    EXPECT_EQ(rebinds.buffer, merged);
    // The same memory is bound again at the same offsets, because the merged buffer also starts at
    // arena 3. Its page 100 is guest page A3 + 100, and no new page memory is involved.
    EXPECT_EQ(std::vector<vk::SparseMemoryBind>(rebinds.binds.begin(), rebinds.binds.end()),
              (std::vector<vk::SparseMemoryBind>{Bind(100, 4, m0, 0),
                                                 Bind(PagesPerArena - 2, 2, m1, 0)}));

    // A further migration from the merged buffer chains over three arenas.
    VideoCore::Buffer* const chained =
        cache->GetArena(A3 + 2 * PagesPerArena - 1, A3 + 2 * PagesPerArena);
    // The request spans arenas 4 and 5, but arena 4 already belongs to the merged buffer, so arena
    // 3 has to come along: 3 * 2 GiB is exactly the 6 GiB limit.
    ASSERT_NE(chained, nullptr);
    EXPECT_EQ(chained->SizeBytes(), 6_GiB);
    EXPECT_EQ(cache->ArenaAt(5), chained);
    // And one past the largest buffer is refused.
    EXPECT_EQ(cache->GetArena(A3 + 3 * PagesPerArena - 1, A3 + 3 * PagesPerArena), nullptr);
    EXPECT_NE(Log().find("the merged arena would pass the device's largest buffer"),
              std::string::npos);
}

TEST_F(SparseArenaTest, SubmissionWaitsOncePerBatch) {
    RecordingSparseBinding& recorder = MakeSparseCache();
    Vulkan::SubmitInfo info{};
    cache->SubmitPendingArenaBinds(info);
    EXPECT_EQ(info.num_wait_semas, 0u);
    EXPECT_TRUE(recorder.batches.empty());

    // A migration over no resident page queues an entry without binds,
    // which never reaches the device.
    const u64 pages_per_arena = 4_GiB / SparsePage;
    VideoCore::Buffer* const lone = cache->GetArena(0, 0);
    ASSERT_NE(lone, nullptr);
    // Pages 65535 and 65536 lie on either side of the first boundary, so arena 0 is replaced by a
    // buffer over arenas 0 and 1.
    ASSERT_NE(cache->GetArena(pages_per_arena - 1, pages_per_arena), nullptr);
    EXPECT_EQ(cache->PendingBinds().size(), 1u);
    cache->SubmitPendingArenaBinds(info);
    EXPECT_EQ(info.num_wait_semas, 0u);
    EXPECT_TRUE(recorder.batches.empty());
    EXPECT_TRUE(cache->PendingBinds().empty());

    VideoCore::Buffer* const far = cache->GetArena(5 * pages_per_arena, 5 * pages_per_arena);
    // Page 0 now resolves to the two-arena buffer, not to the one first returned for it.
    VideoCore::Buffer* const merged = cache->GetArena(0, 0);
    ASSERT_TRUE(cache->EnsureResident(far, 5 * pages_per_arena, 5 * pages_per_arena + 1));
    ASSERT_TRUE(cache->EnsureResident(merged, 3, 3));
    // Comes back to the first buffer after another one was used. Its bind must join the entry
    // already pending for that buffer, which is why the batch below has two buffers, the first
    // with two binds.
    ASSERT_TRUE(cache->EnsureResident(far, 5 * pages_per_arena + 7, 5 * pages_per_arena + 7));
    cache->SubmitPendingArenaBinds(info);
    ASSERT_EQ(info.num_wait_semas, 1u);
    ASSERT_EQ(recorder.batches.size(), 1u);
    const auto& batch = recorder.batches[0];
    EXPECT_EQ(info.wait_semas[0], batch.signal);
    EXPECT_EQ(info.wait_ticks[0], batch.signal_value);
    // The two submissions without binds used up no timeline value, so the first real batch signals
    // 1.
    EXPECT_EQ(batch.signal_value, 1u);
    ASSERT_EQ(batch.buffers.size(), 2u);
    EXPECT_EQ(batch.buffers[0].buffer, far->Handle());
    EXPECT_EQ(batch.buffers[0].binds.size(), 2u);
    EXPECT_EQ(batch.buffers[1].buffer, merged->Handle());
    EXPECT_TRUE(cache->PendingBinds().empty());

    // The next batch signals the next value.
    ASSERT_TRUE(cache->EnsureResident(merged, 9, 9));
    Vulkan::SubmitInfo next{};
    cache->SubmitPendingArenaBinds(next);
    ASSERT_EQ(recorder.batches.size(), 2u);
    EXPECT_EQ(recorder.batches[1].signal_value, 2u);
    EXPECT_EQ(next.wait_ticks[0], 2u);
}

// The batch reaches the device once and is refused. Its semaphore value will not be signalled, so
// a wait added for it would stall the submission. The queue is emptied all the same, so the binds
// are not tried again.
TEST_F(SparseArenaTest, FailedBindingAddsNoWait) {
    RecordingSparseBinding& recorder =
        MakeSparseCache({.bind_result = vk::Result::eErrorOutOfDeviceMemory});
    VideoCore::Buffer* const arena = cache->GetArena(0, 0);
    ASSERT_TRUE(cache->EnsureResident(arena, 0, 0));
    Vulkan::SubmitInfo info{};
    cache->SubmitPendingArenaBinds(info);
    EXPECT_EQ(recorder.batches.size(), 1u);
    EXPECT_EQ(info.num_wait_semas, 0u);
    EXPECT_TRUE(cache->PendingBinds().empty());
}

// Both requests come back without a buffer, and neither leaves a resident range or a GPU-written
// range behind that would describe pages without memory.
TEST_F(SparseArenaTest, FailedPageAllocationRefusesTheRequest) {
    MakeSparseCache({.fail_allocations = true});
    EXPECT_EQ(cache->ObtainBuffer(GuestStart, 64_KiB, false, false).first, nullptr);
    EXPECT_EQ(cache->ObtainBuffer(GuestStart, 64_KiB, true, false).first, nullptr);
    EXPECT_TRUE(cache->ResidentRanges().empty());
    EXPECT_TRUE(cache->GpuWrittenRanges().set.empty());
    const std::string log = Log();
    const auto text = log.find("page memory cannot be allocated");
    // Needed before the next comparison, which would also hold if the text were absent and both
    // searches returned npos. Equal first and last positions then prove that two failures logged
    // the message once.
    EXPECT_NE(text, std::string::npos);
    EXPECT_EQ(text, log.rfind("page memory cannot be allocated"));
}

} // namespace

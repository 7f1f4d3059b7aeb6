/*
 * Checks how watcher counts on guest pages become host protection calls. Most tests drive the page
 * manager over a recording back end and compare the calls it logged, and the counts it kept, with
 * values written out by hand. The table cases in one test share a manager, so each has to take its
 * watchers off again before the next starts. The last test maps real memory and checks random
 * updates against its own counts, the recorded calls and the protection the kernel reports.
 */
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bit_array.h"
#include "engine_state.h"
#include "guest_memory.h"
#include "support/assertion.h"
#include "support/stderr_capture.h"
#include "video_core/page_manager.h"
#include "video_core/recording_page_protection.h"

namespace {

using Core::MemoryPermission;
using StandinEngine::HostProtection;
using VideoCore::PageManager;
using ZyrnTest::ProtectCall;
using ZyrnTest::RecordingProtection;

// Page numbers are also formed below by shifting an address right by 12, so the tests hold only
// while a tracked page is 4 KiB.
constexpr u64 Page = VideoCore::TrackedPageBytes;
constexpr u64 Block = VideoCore::TrackedBlockBytes;
// Block-aligned, below 2^40; only the random test maps real memory here.
constexpr u64 Base = StandinEngine::GuestBase + 0x1000'0000;
constexpr auto None = MemoryPermission::None;
constexpr auto Read = MemoryPermission::Read;
constexpr auto ReadWrite = MemoryPermission::ReadWrite;

// When passed to a region update, bit n stands for page n of the block, so Mask({3, 5}) selects
// two pages with a gap at 4.
Common::BitArray Mask(std::initializer_list<u32> bits) {
    Common::BitArray mask;
    for (u32 bit : bits) {
        mask.SetRange(bit, bit + 1);
    }
    return mask;
}

// A page manager over a recording back end; [Base, Base + 4 blocks) is GPU-mapped.
class PageManagerTest : public ::testing::Test {
protected:
    // Has to stay the first member: the two pointers below are read out of it, and members are
    // initialised in declaration order.
    ZyrnTest::RecordingPageManager recording{Base, 4 * Block};
    RecordingProtection* recorder = recording.recorder;
    PageManager* manager = recording.manager;
};

using Update = std::function<void(const PageManager&)>;

// Returns the update instead of running it, so a table row can hold it for later. The first
// template argument chooses adding or removing, the second read or write watchers. AddWrites(2, 1)
// covers Base + 0x2000 up to Base + 0x3000.
Update AddWrites(u64 first_page, u64 pages) {
    return [=](const PageManager& m) {
        m.UpdatePageWatchers<true, false>(Base + first_page * Page, pages * Page);
    };
}
// Each page in the range must already have a write watcher, because taking one from a count of
// zero trips an assertion.
Update RemoveWrites(u64 first_page, u64 pages) {
    return [=](const PageManager& m) {
        m.UpdatePageWatchers<false, false>(Base + first_page * Page, pages * Page);
    };
}
// A read watcher outranks write watchers: the page goes to None however many of those it has.
Update AddReads(u64 first_page, u64 pages) {
    return [=](const PageManager& m) {
        m.UpdatePageWatchers<true, true>(Base + first_page * Page, pages * Page);
    };
}
// The mask is built here and captured by value. Capturing the initializer list would leave the
// update reading an array that is gone once the table row has been built.
Update AddWritesMasked(std::initializer_list<u32> bits) {
    const Common::BitArray mask = Mask(bits);
    return [=](const PageManager& m) { m.UpdatePageWatchersForRegion<true, false>(Base, mask); };
}
Update RemoveWritesMasked(std::initializer_list<u32> bits) {
    const Common::BitArray mask = Mask(bits);
    return [=](const PageManager& m) { m.UpdatePageWatchersForRegion<false, false>(Base, mask); };
}

// The search resumes one character after each hit, so overlapping matches count separately: "aa"
// occurs twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// Expected calls are written in pages, not bytes: Call(3, 3, Read) is one call over pages 3, 4 and
// 5.
ProtectCall Call(u64 first_page, u64 pages, MemoryPermission perms) {
    return {Base + first_page * Page, pages * Page, perms};
}

// Each case sets up the counts, then checks the protection calls of one update.
TEST_F(PageManagerTest, ProtectionCallsCoverMaximalRuns) {
    struct Case {
        const char* name;
        std::vector<Update> setup;
        Update update;
        std::vector<ProtectCall> calls;
    };
    // A run starts and ends at pages whose count crossed between 0 and 1. An unchanged page
    // between them is included if its permission matches: with page 1 watched, adding 0 to 2 gives
    // one call of three pages. With 3 and 4 watched, adding 0 to 4 stops after page 2. A crossing
    // page gets a call even if its permission stays None. Partial ranges round outwards: two bytes
    // from Base + Page - 1 touch pages 0 and 1.
    const Case cases[] = {
        {"four fresh pages", {}, AddWrites(0, 4), {Call(0, 4, Read)}},
        {"removing them again", {AddWrites(0, 4)}, RemoveWrites(0, 4), {Call(0, 4, ReadWrite)}},
        {"already watched neighbours", {AddWrites(0, 1), AddWrites(2, 1)}, AddWrites(0, 3),
         {Call(1, 1, Read)}},
        {"an unchanged middle page joins the run", {AddWrites(1, 1)}, AddWrites(0, 3),
         {Call(0, 3, Read)}},
        {"unchanged trailing pages stay out", {AddWrites(3, 2)}, AddWrites(0, 5),
         {Call(0, 3, Read)}},
        {"a read-watched page splits the run", {AddReads(1, 1)}, AddWrites(0, 3),
         {Call(0, 1, Read), Call(1, 1, None), Call(2, 1, Read)}},
        {"a first write watcher on a read-watched page", {AddReads(0, 1)}, AddWrites(0, 1),
         {Call(0, 1, None)}},
        {"mask 3 and 5 on fresh pages", {}, AddWritesMasked({3, 5}),
         {Call(3, 1, Read), Call(5, 1, Read)}},
        {"mask 3 and 5 over a watched page 4", {AddWrites(4, 1)}, AddWritesMasked({3, 5}),
         {Call(3, 3, Read)}},
        {"mask 3 to 5 takes the range path", {}, AddWritesMasked({3, 4, 5}), {Call(3, 3, Read)}},
        {"mask across words", {}, AddWritesMasked({63, 64, 200}),
         {Call(63, 2, Read), Call(200, 1, Read)}},
        {"removal by mask", {AddWrites(0, 8)}, RemoveWritesMasked({1, 2, 6}),
         {Call(1, 2, ReadWrite), Call(6, 1, ReadWrite)}},
        {"empty mask", {}, AddWritesMasked({}), {}},
        {"size 0 at a page start",
         {},
         [](const PageManager& m) { m.UpdatePageWatchers<true, false>(Base + Page, 0); },
         {}},
        {"size 0 inside a page",
         {},
         [](const PageManager& m) { m.UpdatePageWatchers<true, false>(Base + Page + 8, 0); },
         {Call(1, 1, Read)}},
        {"partial pages count whole",
         {},
         [](const PageManager& m) { m.UpdatePageWatchers<true, false>(Base + Page - 1, 2); },
         {Call(0, 2, Read)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Update& setup : c.setup) {
            setup(*manager);
        }
        // Drops the calls made by the setup, and by the undo of the case before, so that only the
        // tested update is compared.
        recorder->calls.clear();
        c.update(*manager);
        EXPECT_EQ(recorder->calls, c.calls);
        // Undo: remove every watcher the case left, page by page.
        for (u64 page = 0; page < VideoCore::PagesPerBlock; ++page) {
            // A reference, so the loops below see the count fall with each removal. With a copy
            // they would go on past zero and trip the watcher assertion.
            VideoCore::PageState& state = recorder->State((Base >> 12) + page);
            // A page can hold several watchers: in "already watched neighbours" page 0 ends with
            // two, one from the setup and one from the update.
            while (state.write_watchers != 0) {
                manager->UpdatePageWatchers<false, false>(Base + page * Page, Page);
            }
            while (state.read_watchers != 0) {
                manager->UpdatePageWatchers<false, true>(Base + page * Page, Page);
            }
        }
    }
}

TEST_F(PageManagerTest, BothBlocksOfARangeAreHeldDuringItsCall) {
    // Locks are numbered by address divided by block size, the same numbering held_locks reports.
    const u64 first_block = Base / Block;
    // Two pages, the last of one block and the first of the next, so a single call needs both
    // locks.
    manager->UpdatePageWatchers<true, false>(Base + Block - Page, 2 * Page);
    ASSERT_EQ(recorder->calls, (std::vector<ProtectCall>{{Base + Block - Page, 2 * Page, Read}}));
    EXPECT_EQ(recorder->held_locks[0], (std::vector<u64>{first_block, first_block + 1}));
    // The region path holds its one block.
    manager->UpdatePageWatchersForRegion<true, false>(Base + Block, Mask({3, 5}));
    // The gap at page 4 makes this update issue two calls; entry 1 belongs to the first of them,
    // on page 3.
    EXPECT_EQ(recorder->held_locks[1], (std::vector<u64>{first_block + 1}));
    // Everything is released afterwards.
    for (u64 block = first_block; block < first_block + 2; ++block) {
        // Asserted, so that the unlock below never runs on a lock that was not taken.
        ASSERT_TRUE(recorder->BlockLocks()[block].try_lock());
        recorder->BlockLocks()[block].unlock();
    }
}

TEST_F(PageManagerTest, RangesNotFullyMappedAreWarnedAbout) {
    const u64 outside = Base + 8 * Block;
    ZyrnTest::StderrCapture capture;
    // Starts 16 bytes into the last mapped page and ends 16 bytes into the second page past the
    // mapping. Rounded outwards that is three pages, which gives the bounds expected below.
    manager->UpdatePageWatchers<true, false>(Base + 4 * Block - Page + 16, 2 * Page);
    // Adjacent bits 1 and 2 are handled as a range, so this update is checked and warned about as
    // pages 1 and 2.
    manager->UpdatePageWatchersForRegion<true, false>(outside, Mask({1, 2}));
    manager->UpdatePageWatchersForRegion<true, false>(outside, Mask({4, 6})); // no check here
    manager->UpdatePageWatchers<true, false>(Base, Page);                      // mapped
    const std::string text = capture.Text();
    const auto warning = [](u64 start, u64 end) {
        return fmt::format("Tracking memory region {:#x} - {:#x} which is not fully GPU mapped.\n",
                           start, end);
    };
    // Page-aligned start and exclusive end; only the range path checks.
    EXPECT_EQ(Occurrences(text, "[Render] <Warning> page_manager.cpp:"), 2u) << text;
    EXPECT_EQ(Occurrences(text, warning(Base + 4 * Block - Page, Base + 4 * Block + 2 * Page)), 1u)
        << text;
    EXPECT_EQ(Occurrences(text, warning(outside + Page, outside + 3 * Page)), 1u) << text;
}

// Ranges come from guest descriptors: one reaching past 2^40, or whose end
// overflows, is refused and changes no count.
TEST_F(PageManagerTest, RangesBeyondTheTrackedSpaceAreRefused) {
    constexpr u64 Limit = VideoCore::GuestAddressLimit;
    struct Case {
        u64 addr;
        u64 size;
    };
    // In order: a range crossing the limit, an empty one starting at it, and two whose end wraps.
    // The third wraps to 99. The fourth wraps to Limit - Page - 1, below the limit, so comparing
    // the computed end alone would let it through.
    const Case cases[] = {{Limit - Page, 2 * Page}, {Limit, 0}, {~u64{0} - 100, 200},
                          {Limit - Page, ~u64{0}}};
    const u64 last_page = (Limit >> 12) - 1;
    for (const Case& c : cases) {
        ZyrnTest::StderrCapture capture;
        manager->UpdatePageWatchers<true, false>(c.addr, c.size);
        manager->UpdatePageWatchers<true, true>(c.addr, c.size);
        // Two refusals, one for the write update and one for the read update.
        EXPECT_EQ(Occurrences(capture.Text(),
                              fmt::format("Refusing memory region {:#x} + {:#x} beyond the "
                                          "tracked address space",
                                          c.addr, c.size)),
                  2u)
            << capture.Text();
    }
    {
        ZyrnTest::StderrCapture capture;
        // Bits 1 and 3 are not adjacent, so this goes through the mask path and not the range
        // path, and must be refused there too.
        manager->UpdatePageWatchersForRegion<true, false>(Limit, Mask({1, 3}));
        EXPECT_EQ(Occurrences(capture.Text(), "Refusing memory region"), 1u);
    }
    EXPECT_TRUE(recorder->calls.empty());
    EXPECT_EQ(recorder->State(last_page).write_watchers, 0u);
    EXPECT_EQ(recorder->State(last_page).read_watchers, 0u);
    // The last page of the space itself is fine.
    manager->UpdatePageWatchers<true, false>(Limit - Page, Page);
    // The recorder was never cleared in this test, so a single entry also confirms that the
    // refused updates made no call.
    EXPECT_EQ(recorder->calls, (std::vector<ProtectCall>{{Limit - Page, Page, Read}}));
    manager->UpdatePageWatchers<false, false>(Limit - Page, Page);
}

// Counts do not wrap at 256: the page stays protected until the last of 256
// watchers goes, and is then as it was.
TEST_F(PageManagerTest, TwoHundredFiftySixWatchersOfOneKind) {
    for (int i = 0; i < 256; ++i) {
        manager->UpdatePageWatchers<true, false>(Base, Page);
    }
    EXPECT_EQ(recorder->State(Base >> 12).write_watchers, 256u);
    // Only the first of the 256 additions crosses from 0 to 1, so only that one makes a call.
    EXPECT_EQ(recorder->calls, (std::vector<ProtectCall>{{Base, Page, Read}}));
    for (int i = 0; i < 255; ++i) {
        manager->UpdatePageWatchers<false, false>(Base, Page);
    }
    // One watcher is left after 255 removals, so the page is still read-only and no second call
    // has been made.
    EXPECT_EQ(recorder->calls.size(), 1u);
    manager->UpdatePageWatchers<false, false>(Base, Page);
    EXPECT_EQ(recorder->calls,
              (std::vector<ProtectCall>{{Base, Page, Read}, {Base, Page, ReadWrite}}));
    EXPECT_EQ(recorder->State(Base >> 12).write_watchers, 0u);
}

using PageManagerDeathTest = PageManagerTest;

TEST_F(PageManagerDeathTest, ContractViolationsStop) {
    const auto remove_write = [&] { manager->UpdatePageWatchers<false, false>(Base, Page); };
    EXPECT_ASSERTION_STOP(remove_write(),
                          "page_state.h:[0-9]+ AddDelta: Assertion Failed!\nNot enough watchers");
    // Bit 0 alone is a contiguous mask, so the removal reaches the same count check through the
    // region operation.
    const auto remove_read = [&] { manager->UpdatePageWatchersForRegion<false, true>(Base, Mask({0})); };
    EXPECT_ASSERTION_STOP(remove_read(), "Not enough watchers");
    // A non-contiguous mask needs a block start, even when empty.
    const auto unaligned = [&] {
        manager->UpdatePageWatchersForRegion<true, false>(Base + Page, Mask({}));
    };
    EXPECT_ASSERTION_STOP(unaligned(), "<Critical> page_manager.cpp:[0-9]+ "
                                       "UpdatePageWatchersForRegion: Assertion Failed!\n");
    const auto too_many = [&] {
        // Runs 65,536 times, one more than a 16-bit count can hold, so the assertion has to stop
        // it by the last pass.
        for (u32 i = 0; i <= 0xFFFF; ++i) {
            manager->UpdatePageWatchers<true, true>(Base, Page);
        }
    };
    EXPECT_ASSERTION_STOP(too_many(), "Too many watchers");
}

// Random balanced updates over 64 pages that straddle two blocks, through
// both operations, against a page-at-a-time count model. After each update
// the kernel's view of every page's protection follows the rule over the
// model's counts, and the calls re-protect exactly the pages that crossed
// between 0 and 1, in maximal runs of one permission.
TEST(PageManagerRandom, HostProtectionFollowsACountModel) {
    constexpr u64 Pages = 64;
    // Window pages 0 to 31 are the last 32 of the first block, and 32 to 63 the first 32 of the
    // second.
    const u64 window = Base + Block - 32 * Page;
    ASSERT_TRUE(StandinEngine::MapGuest(Base, 2 * Block, true));
    ZyrnTest::RecordingPageManager recording{Base, 2 * Block, true};
    RecordingProtection* recorder = recording.recorder;
    const PageManager& manager = *recording.manager;

    // The test's own counts for one page. Expected and Perms state one rule in two forms, for the
    // kernel's view and for the recorded calls, and must be changed together: write 2 with read 1
    // gives "--" and None.
    struct Counts {
        int write = 0;
        int read = 0;
        std::string Expected() const {
            return read > 0 ? "--" : write > 0 ? "r-" : "rw";
        }
        MemoryPermission Perms() const {
            return read > 0 ? None : write > 0 ? Read : ReadWrite;
        }
    };
    std::vector<Counts> model(Pages);
    std::mt19937 random{77};
    // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap at zero.
    const auto below = [&](u64 n) { return std::uniform_int_distribution<u64>{0, n - 1}(random); };

    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        // Pick the pages: a range, or a random mask over one block's part of the window.
        const bool by_mask = below(2) == 0;
        const bool is_read = below(4) == 0;
        std::vector<bool> selected(Pages, false);
        u64 first = below(Pages);
        // Keeps the range inside the window and never empty: first = 60 allows 1 to 4 pages.
        u64 count = 1 + below(Pages - first);
        const bool upper = below(2) == 0;
        Common::BitArray mask;
        if (by_mask) {
            // Density 1 selects all 32 pages, a contiguous mask; higher values leave gaps and can
            // leave the mask empty.
            const u64 density = 1 + below(4);
            for (u64 i = upper ? 32 : 0; i < (upper ? Pages : 32); ++i) {
                if (below(density) == 0) {
                    selected[i] = true;
                    // Mask bits count from the block start. A block has 1024 pages, so window page
                    // 0 is bit 992 of the lower block and window page 32 is bit 0 of the upper.
                    mask.Set(static_cast<u32>(upper ? i - 32 : i + 992));
                }
            }
        } else {
            for (u64 i = first; i < first + count; ++i) {
                selected[i] = true;
            }
        }
        bool can_remove = true;
        for (u64 i = 0; i < Pages; ++i) {
            if (selected[i]) {
                can_remove &= (is_read ? model[i].read : model[i].write) > 0;
            }
        }
        // Removal is allowed only when every selected page has a watcher of this kind, as one page
        // at zero would trip the assertion.
        const bool track = !can_remove || below(2) == 0;
        std::vector<bool> crossed(Pages, false);
        for (u64 i = 0; i < Pages; ++i) {
            if (!selected[i]) {
                continue;
            }
            int& n = is_read ? model[i].read : model[i].write;
            n += track ? 1 : -1;
            // Tested after the count changes: adding crosses on reaching 1, removing on reaching
            // 0. Going from 1 to 2 or back is no crossing.
            crossed[i] = n == (track ? 1 : 0);
        }

        recorder->calls.clear();
        const u64 base = upper ? Base + Block : Base;
        const u64 addr = window + first * Page;
        // Direction and kind are template arguments, so each combination picked at run time needs
        // its own branch.
        if (by_mask && track && is_read) {
            manager.UpdatePageWatchersForRegion<true, true>(base, mask);
        } else if (by_mask && track) {
            manager.UpdatePageWatchersForRegion<true, false>(base, mask);
        } else if (by_mask && is_read) {
            manager.UpdatePageWatchersForRegion<false, true>(base, mask);
        } else if (by_mask) {
            manager.UpdatePageWatchersForRegion<false, false>(base, mask);
        } else if (track && is_read) {
            manager.UpdatePageWatchers<true, true>(addr, count * Page);
        } else if (track) {
            manager.UpdatePageWatchers<true, false>(addr, count * Page);
        } else if (is_read) {
            manager.UpdatePageWatchers<false, true>(addr, count * Page);
        } else {
            manager.UpdatePageWatchers<false, false>(addr, count * Page);
        }

        std::vector<std::string> expected;
        for (const Counts& counts : model) {
            expected.push_back(counts.Expected());
        }
        ASSERT_EQ(HostProtection(window, Pages), expected);

        // The calls: in order, disjoint, inside the window, starting and
        // ending at crossing pages, one permission per call that every page
        // in it has, covering every crossing page, and not mergeable.
        std::vector<bool> covered(Pages, false);
        for (std::size_t c = 0; c < recorder->calls.size(); ++c) {
            const ProtectCall& call = recorder->calls[c];
            // Asserted before the subtraction, which would wrap for an address below the window
            // and index far outside the vectors.
            ASSERT_GE(call.addr, window);
            const u64 call_first = (call.addr - window) / Page;
            const u64 call_end = call_first + call.size / Page;
            ASSERT_LE(call_end, Pages);
            EXPECT_TRUE(crossed[call_first] && crossed[call_end - 1]) << c;
            for (u64 i = call_first; i < call_end; ++i) {
                EXPECT_FALSE(covered[i]);
                covered[i] = true;
                EXPECT_EQ(model[i].Perms(), call.perms) << i;
            }
            // Neighbouring calls with one permission need a page of another permission between
            // them. Read calls on pages 3 and 5 are right if page 4 is read-write; if page 4 is
            // Read as well, one call over 3 to 5 was due.
            if (c + 1 < recorder->calls.size() && recorder->calls[c + 1].perms == call.perms) {
                const u64 next_first = (recorder->calls[c + 1].addr - window) / Page;
                ASSERT_GE(next_first, call_end);
                bool separated = false;
                for (u64 i = call_end; i < next_first; ++i) {
                    separated |= model[i].Perms() != call.perms;
                }
                EXPECT_TRUE(separated) << "calls " << c << " and " << c + 1 << " could merge";
            }
        }
        for (u64 i = 0; i < Pages; ++i) {
            // One-way on purpose: a covered page need not have crossed, since a run may include
            // unchanged pages between its ends.
            EXPECT_TRUE(covered[i] || !crossed[i]) << i;
        }
    }
    // Balance the books: every page back to read-write.
    for (u64 i = 0; i < Pages; ++i) {
        // Lowers the model together with the manager, one watcher per call, so no page is taken
        // below zero.
        for (; model[i].write > 0; --model[i].write) {
            manager.UpdatePageWatchers<false, false>(window + i * Page, Page);
        }
        for (; model[i].read > 0; --model[i].read) {
            manager.UpdatePageWatchers<false, true>(window + i * Page, Page);
        }
    }
    EXPECT_EQ(HostProtection(window, Pages), std::vector<std::string>(Pages, "rw"));
    StandinEngine::UnmapAllGuest();
}

} // namespace

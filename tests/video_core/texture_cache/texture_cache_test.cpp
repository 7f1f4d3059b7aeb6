// The texture cache on lavapipe: lookup through the memo and the page table,
// registration and deferred destruction, page watches, invalidation and the
// upload of guest data, checked against guest memory and a plain model of
// the page table.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "common/zyrn_stats.h"
#include "tile/cpu_tiling.h"
#include "tile/surface.h"
#include "video_core/texture_cache/texture_cache_fixture.h"

namespace {

using namespace ZyrnTest;
using Common::SlotId;
using VideoCore::CacheThresholds;
using VideoCore::ImagePageTable;
using BindingType = TextureCache::BindingType;

// Given to DisabledOptimizations, this bit turns the lookup memo off while that object lives, so a
// lookup in its scope has to walk the page table.
constexpr u64 FindImageMemoBit = u64{1} << 7;

// Guest bytes of a tightly packed RGBA8 level.
std::vector<u8> GuestLevel(const ImageInfo& info, u32 level) {
    // Guest addresses are usable as host pointers in the test process, so the level is read
    // straight from guest memory at its offset from the start of the image.
    const auto& mip = info.mip_layout[level];
    const auto* const bytes = reinterpret_cast<const u8*>(info.guest_address + mip.offset);
    return {bytes, bytes + mip.size};
}

// Changes every byte of the range, as a CPU write would.
void Scribble(u64 address, u64 size) {
    // Writes through a plain pointer and tells the cache nothing. A caller that wants the change
    // uploaded needs an image that is still dirty, or sets a dirty flag itself.
    auto* const bytes = reinterpret_cast<u8*>(address);
    for (u64 i = 0; i < size; ++i) {
        // The amount added runs from 1 to 7 and so is never 0 modulo 256: each byte ends up
        // different even when it wraps, as 0xff does at i = 0, becoming 0x00.
        bytes[i] = static_cast<u8>(bytes[i] + 1 + i % 7);
    }
}

TEST_F(TextureCacheTest, RepeatedLookupIsAnsweredFromTheMemo) {
    const auto desc = LinearDesc(GuestStart, 16, 16);
    const SlotId id = Find(desc);
    ASSERT_TRUE(id);
    // Marks which path answers: a page-table walk no longer matches the
    // image, the memo still does.
    ImageOf(id).info.type = AmdGpu::ImageType::Color3D;
    // A hit must still stamp the image with the current tick; an answer from the memo may not skip
    // the bookkeeping of use.
    const u64 tick = scheduler->CurrentTick();
    EXPECT_EQ(Find(desc), id);
    EXPECT_EQ(ImageOf(id).last_gpu_tick, tick);

    // An unrelated registration changes the generation; the entry still
    // hits through the image's own fields.
    const u64 generation = Cache().Generation();
    // Lies 8 MiB further on, so it shares no page with the first image and cannot free or replace
    // it. The only effect on the memo entry is the newer generation.
    ASSERT_TRUE(Find(LinearDesc(GuestStart + 8_MiB, 16, 16)));
    EXPECT_GT(Cache().Generation(), generation);
    EXPECT_EQ(Find(desc), id);

    {
        // With the memo off, the same description meets the altered type. The walk rejects the
        // image and a second one is made, which shows that the hits above did not come from the
        // page table.
        const DisabledOptimizations no_memo{FindImageMemoBit};
        const SlotId walked = Find(desc);
        EXPECT_NE(walked, id);
        ASSERT_TRUE(walked);
    }
}

TEST_F(TextureCacheTest, MemoEntryOfAFreedImageIsNotReusedForAnotherImage) {
    const auto desc = LinearDesc(GuestStart, 16, 16);
    const SlotId id = Find(desc);
    // Unmapping unregisters the image, but its slot comes back only once the GPU work is retired
    // and another image is created. Without both steps the id would not be reused and the stale
    // memo entry would not be put to the test.
    Cache().UnmapMemory(GuestStart, 4_KiB);
    RetireGpuWork();
    // Takes the freed id.
    const SlotId other = Find(LinearDesc(GuestStart + 1_MiB, 16, 16));
    // A precondition rather than the result: the memo entry for the first description now names a
    // slot that holds an image at another address.
    ASSERT_EQ(other, id);
    const SlotId again = Find(desc);
    ASSERT_TRUE(again);
    EXPECT_NE(again, other);
    // The address shows that the lookup made a fresh image for the old description instead of
    // trusting the remembered id.
    EXPECT_EQ(ImageOf(again).info.guest_address, GuestStart);
}

// Three formats with 32-bit texels at one address can stand for each other when exact_fmt is
// false. With exact_fmt true only the identical format matches, so several images may share the
// same guest range.
TEST_F(TextureCacheTest, DirectMatchWithAndWithoutExactFormat) {
    const auto unorm = LinearDesc(GuestStart, 16, 16, 1, 1, vk::Format::eR8G8B8A8Unorm);
    const auto srgb = LinearDesc(GuestStart, 16, 16, 1, 1, vk::Format::eR8G8B8A8Srgb);
    const auto uint = LinearDesc(GuestStart, 16, 16, 1, 1, vk::Format::eR8G8B8A8Uint);
    const SlotId first = Find(unorm, true);
    // Compatible but not identical: with exact_fmt a second image is made.
    const SlotId second = Find(srgb, true);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    // Without exact_fmt the later image in page order is taken.
    EXPECT_EQ(Find(uint, false), second);
    // Both images survived the inexact lookup, and an exact one still tells them apart, whatever
    // their order in the page.
    EXPECT_EQ(Find(unorm, true), first);
    EXPECT_EQ(Find(srgb, true), second);
    // An incompatible format matches nothing.
    const auto half = LinearDesc(GuestStart, 16, 16, 1, 1, vk::Format::eR16G16B16A16Sfloat);
    // Its texels are 64 bits wide against 32 for the other two, so even an inexact lookup may not
    // return either of them.
    const SlotId third = Find(half, false);
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
}

// For a 1 x 1 description the image type is ignored, so a flat lookup returns the volume. From 2 x
// 1 upwards the type has to agree, which the second half shows with the types the other way round.
TEST_F(TextureCacheTest, SingleTexelDescriptionMatchesAnImageOfAnotherType) {
    auto volume = LinearDesc(GuestStart, 1, 1);
    volume.info.type = AmdGpu::ImageType::Color3D;
    const SlotId id = Find(volume);
    auto flat = LinearDesc(GuestStart, 1, 1);
    EXPECT_EQ(Find(flat), id);
    auto wide = LinearDesc(GuestStart + 1_MiB, 2, 1);
    const SlotId wide_id = Find(wide);
    wide.info.type = AmdGpu::ImageType::Color3D;
    EXPECT_NE(Find(wide), wide_id);
}

TEST_F(TextureCacheTest, ImageWithFewerLevelsIsFreedAndMadeAgain) {
    // 1 level and 6 layers against 2 levels and 1 layer: levels count first.
    auto layered = LinearDesc(GuestStart, 16, 16, 1, 6);
    auto levelled = LinearDesc(GuestStart, 16, 16, 2, 1);
    // Gives both descriptions the same guest range, so that the outcome hangs on the level and
    // layer counts and not on one image being larger than the other.
    levelled.info.guest_size = layered.info.guest_size;
    const SlotId old_id = Find(layered);
    const SlotId new_id = Find(levelled);
    ASSERT_TRUE(new_id);
    EXPECT_NE(new_id, old_id);
    // The freed image can still be read here because its destruction is deferred: it has lost its
    // registration, but its slot has not been given up.
    EXPECT_EQ(ImageOf(old_id).flags & VideoCore::Registered, 0u);
    EXPECT_NE(Log().find("Image overlap resolve failed"), std::string::npos);
    // The other way round the image is accepted.
    EXPECT_EQ(Find(layered), new_id);
    // The page table is indexed by address >> 20, one entry per MiB. The entry must hold the new
    // id alone, so the old image was taken out and the later lookup added nothing.
    const ImagePageTable::Entry* entry = Cache().PageTable().Find(GuestStart >> 20);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::vector<SlotId>(entry->begin(), entry->end()), std::vector<SlotId>{new_id});
}

TEST_F(TextureCacheTest, ImageOverThreePagesIsListedAndRemovedInOrder) {
    const u64 base = GuestStart + 4_MiB;
    const SlotId before = Find(FormatlessDesc(base + 512_KiB, 4_KiB));
    // Runs from 768 KiB to 2816 KiB past base and so touches MiB pages 0, 1 and 2. The image made
    // next lies inside this range at 2052 KiB, and both stay registered.
    const SlotId wide = Find(FormatlessDesc(base + 768_KiB, 2_MiB));
    const SlotId after = Find(FormatlessDesc(base + 2_MiB + 4_KiB, 4_KiB));
    // A page that has no entry and a page whose entry is empty both read as an empty list, so the
    // checks don't depend on which of the two a removal leaves behind.
    const auto entry = [&](u64 mib) {
        const ImagePageTable::Entry* e = Cache().PageTable().Find((base >> 20) + mib);
        return e == nullptr ? std::vector<SlotId>{} : std::vector<SlotId>(e->begin(), e->end());
    };
    EXPECT_EQ(entry(0), (std::vector<SlotId>{before, wide}));
    EXPECT_EQ(entry(1), (std::vector<SlotId>{wide}));
    EXPECT_EQ(entry(2), (std::vector<SlotId>{wide, after}));
    {
        // FreeImage is called with the cache's mutex held by the caller, as are TrackImage,
        // MarkAsMaybeDirty and ExpandImage in these tests. Lookups and UnmapMemory are called
        // without it.
        std::scoped_lock lock{Cache().GetMutex()};
        Cache().FreeImage(wide);
    }
    // Removal has to close the gap without reordering the ids that remain, as an inexact lookup
    // picks its image by page order.
    EXPECT_EQ(entry(0), (std::vector<SlotId>{before}));
    EXPECT_TRUE(entry(1).empty());
    EXPECT_EQ(entry(2), (std::vector<SlotId>{after}));
}

// Random registrations, unregistrations and lookups against a map from MiB
// page to id list.
TEST_F(TextureCacheTest, PageTableFollowsAPlainModel) {
    // Each list keeps the order of registration, so the comparison below checks the order within a
    // page as well as its members.
    std::map<u64, std::vector<SlotId>> model;
    std::map<u32, TextureCache::ImageDesc> live; // by id
    // The fixed seed makes a failure repeatable: the step number in the message leads back to the
    // same sequence.
    std::mt19937_64 random{66};
    const auto pages_of = [](const ImageInfo& info) {
        // Taking off 1 before the shift makes the last page inclusive. An image of exactly 1 MiB
        // that starts on a page boundary has first equal to last, not one page more.
        return std::pair{info.guest_address >> 20,
                         (info.guest_address + info.guest_size - 1) >> 20};
    };
    for (u32 step = 0; step < 600; ++step) {
        // Of the four values, 0 and 1 register, 2 frees and 3 looks up, so live images tend to
        // build up. With nothing live the step registers whatever was drawn, since the other
        // branches pick from the map.
        const u32 op = static_cast<u32>(random() % 4);
        if (op <= 1 || live.empty()) {
            // Leaves out the last 1024 steps of 4 KiB, which is 4 MiB. The size is at most 3 MiB,
            // so each image ends within the guest window.
            const u64 address = GuestStart + (random() % (GuestWindow / 4_KiB - 1024)) * 4_KiB;
            const u32 size = static_cast<u32>(1 + random() % 3_MiB);
            const auto desc = FormatlessDesc(address, size);
            const SlotId id = Find(desc);
            ASSERT_TRUE(id);
            if (const auto found = live.find(id.index); found != live.end()) {
                // Overlap resolution lets a larger image at the same address
                // stand for the request.
                ASSERT_EQ(found->second.info.guest_address, address) << "step " << step;
                ASSERT_GE(found->second.info.guest_size, size) << "step " << step;
                // Nothing was registered, so the model stays as it is. This also skips the
                // retirement and the page comparison for the step.
                continue;
            }
            live.emplace(id.index, desc);
            const auto [first, last] = pages_of(desc.info);
            for (u64 page = first; page <= last; ++page) {
                model[page].push_back(id);
            }
        } else if (op == 2) {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            const SlotId id{it->first};
            {
                std::scoped_lock lock{Cache().GetMutex()};
                Cache().FreeImage(id);
            }
            const auto [first, last] = pages_of(it->second.info);
            for (u64 page = first; page <= last; ++page) {
                auto& ids = model[page];
                // Erases one occurrence and keeps the rest in order. The id must be present, as
                // erasing the end iterator is undefined; the comparison after earlier steps keeps
                // model and table in line.
                ids.erase(std::find(ids.begin(), ids.end(), id));
            }
            live.erase(it);
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            // A live image has to be found by its own description even with overlapping neighbours
            // listed in the same pages.
            EXPECT_EQ(Find(it->second), SlotId{it->first}) << "step " << step;
        }
        if (step % 50 == 0) {
            // Lets the deferred destructions go through now and then, so that later steps also
            // register images under ids that were used before.
            RetireGpuWork();
        }
        for (u64 page = GuestStart >> 20; page < (GuestStart + GuestWindow) >> 20; ++page) {
            const ImagePageTable::Entry* entry = Cache().PageTable().Find(page);
            const std::vector<SlotId> listed =
                entry == nullptr ? std::vector<SlotId>{}
                                 : std::vector<SlotId>(entry->begin(), entry->end());
            // Indexing the map creates an empty list for a page the model has not seen, which
            // equals the empty list made for a missing entry.
            ASSERT_EQ(listed, model[page]) << "step " << step << " page " << page;
        }
    }
}

TEST_F(TextureCacheTest, FreedIdIsNotHandedOutBeforeThePendingOperation) {
    const SlotId id = Find(LinearDesc(GuestStart, 16, 16));
    {
        std::scoped_lock lock{Cache().GetMutex()};
        Cache().FreeImage(id);
    }
    // The GPU may still be using the freed image, so until its work is retired a new image gets
    // another slot and the old one stays allocated.
    const SlotId next = Find(LinearDesc(GuestStart + 1_MiB, 16, 16));
    EXPECT_NE(next, id);
    EXPECT_TRUE(Cache().IsImageAllocated(id));
    RetireGpuWork();
    // Destroyed by the next creation, which takes its id.
    EXPECT_EQ(Find(LinearDesc(GuestStart + 2_MiB, 16, 16)), id);
    // The id is the same but the contents are new: the slot now describes the image at 2 MiB and
    // not the one that was freed.
    EXPECT_EQ(ImageOf(id).info.guest_address, GuestStart + 2_MiB);
}

TEST_F(TextureCacheTest, RegistrationCountsMemoryAndUseOrder) {
    const SlotId a = Find(FormatlessDesc(GuestStart, 1000));
    const SlotId b = Find(FormatlessDesc(GuestStart + 8_KiB, 1025));
    // Memory is counted in whole KiB, rounded up for each image: 1000 bytes count as 1 KiB and
    // 1025 bytes as 2 KiB, giving 3 KiB together.
    EXPECT_EQ(Cache().TotalUsedMemory(), 1_KiB + 2_KiB);
    std::vector<SlotId> order;
    Cache().ImagesByUse().ForEachItemBelow([&](SlotId id, u64) {
        order.push_back(id);
        return true;
    });
    // The image registered first has gone unused the longest and comes first.
    EXPECT_EQ(order, (std::vector<SlotId>{a, b}));
    // Reaches the first image only, since the second starts at 8 KiB. Its 1 KiB must leave the
    // total and its entry the use order at once, although the image itself is destroyed later.
    Cache().UnmapMemory(GuestStart, 4_KiB);
    EXPECT_EQ(Cache().TotalUsedMemory(), 2_KiB);
    EXPECT_EQ(Cache().ImagesByUse().Size(), 1u);
}

TEST_F(TextureCacheTest, BadDescriptionsGiveNoImage) {
    auto refused = LinearDesc(GuestStart, 16, 16);
    refused.info.refused = true;
    auto zero = LinearDesc(0, 16, 16);
    // A 16 x 16 image of 4-byte texels takes 1024 bytes. Starting 512 bytes below 2^40, it would
    // end 512 bytes above that bound.
    auto high = LinearDesc((u64{1} << 40) - 512, 16, 16);
    auto empty = LinearDesc(GuestStart, 16, 16);
    empty.info.guest_size = 0;
    for (auto* desc : {&refused, &zero, &high, &empty}) {
        EXPECT_FALSE(Find(*desc));
    }
    EXPECT_NE(Log().find("Image lookup refused"), std::string::npos);
    // The generation moves with registrations, so 0 means that none of the four descriptions got
    // as far as the page table.
    EXPECT_EQ(Cache().Generation(), 0u);
}

TEST_F(TextureCacheTest, HashReadsOnlyMappedGuestMemory) {
    // Half of it lies past the end of guest memory.
    const u64 begin = GuestStart + GuestWindow - 0x800;
    const SlotId id = Find(FormatlessDesc(begin, 0x1000));
    Image& image = ImageOf(id);
    {
        std::scoped_lock lock{Cache().GetMutex()};
        Cache().MarkAsMaybeDirty(id, image);
    }
    EXPECT_EQ(image.hash, XXH3_64bits(reinterpret_cast<const void*>(begin), 0x800));
    EXPECT_NE(image.flags & VideoCore::MaybeCpuDirty, 0u);
}

using TextureCacheAllocationChild = TextureCacheTest;
// The alias shares the fixture but gives the test a suite name of its own, by which the parent
// test below can start it alone in a child process.
TEST_F(TextureCacheAllocationChild, FailedAllocationGivesNoImage) {
    ZYRN_CHILD_ONLY();
    ::setenv("ZYRN_TEST_LAYER_ALLOCATION_LIMIT", "1048576", 1);
    // Needs 1024 x 1024 x 4 bytes, which is 4 MiB, against the limit of 1048576 set just before.
    const SlotId id = Find(LinearDesc(GuestStart, 1024, 1024));
    ::unsetenv("ZYRN_TEST_LAYER_ALLOCATION_LIMIT");
    EXPECT_FALSE(id);
    EXPECT_EQ(Cache().Generation(), 0u);
    EXPECT_NE(Log().find("No memory for the image"), std::string::npos);
    // Its slot is free again at once.
    EXPECT_EQ(Find(LinearDesc(GuestStart, 16, 16)), SlotId{0});
}

TEST(TextureCacheAllocation, FailedAllocationGivesNoImage) {
    const auto child = RunTestInChild("TextureCacheAllocationChild.FailedAllocationGivesNoImage",
                                      WithTestLayer({}));
    EXPECT_EQ(child.exit_code, 0) << child.output;
    // The exit code alone is not enough: GoogleTest also ends with 0 when the filter matches
    // nothing or the test is skipped. This line in the output shows that one test really ran and
    // passed.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST_F(TextureCacheTest, ConstructionLineNamesTheReadbackMode) {
    EXPECT_NE(Log().find("GPU: deferred image readback disabled (64 copies, 64 MiB pending "
                         "limit)\n"),
              std::string::npos);
    ::setenv("ZYRN_DEFERRED_READBACK", "1", 1);
    ::setenv("ZYRN_STALE_READBACK", "1", 1);
    textures_cache.reset();
    // The cache is built anew because the variables take effect during construction. They are
    // removed right after it, so that later tests in the same process don't inherit them.
    textures_cache.emplace(GetInstance(), *scheduler, *runtime, nullptr, *cache, *pages->manager);
    ::unsetenv("ZYRN_DEFERRED_READBACK");
    ::unsetenv("ZYRN_STALE_READBACK");
    EXPECT_NE(Log().find("GPU: deferred image readback enabled (64 copies, 64 MiB pending "
                         "limit); CPU reads use the previous frame's copy\n"),
              std::string::npos);
}

// Expected values are listed as trigger, pressure and critical for memory, then the same three for
// samplers. The sampler figures are 3/4, 7/8 and 15/16 of the limit, so 4000 gives 3000, 3500 and
// 3750.
TEST(TextureCacheThresholds, FollowTheDeviceAndTheBudget) {
    struct Case {
        u32 driver;
        u32 max_samplers;
        bool budget;
        u64 memory;
        CacheThresholds expected;
    };
    constexpr u64 GiB = 1_GiB;
    // Where t is named it is the memory capped at 8 GiB, and the figures work out as memory - 0.6
    // t and memory - 0.2 t. For 16 GiB that is 11.2 and 14.4 GiB, for 4 GiB it is 1.6 and 3.2 GiB.
    // For 2 GiB it would be 0.8 and 1.6 GiB, so the floors of 1536 MiB and 3 GiB apply. In the
    // first row, 768, 896 and 960 are the same fractions of 1024, whatever max_samplers says.
    const Case cases[] = {
        // The fixed sampler limits of driver 28; no budget extension.
        {28, 4000, false, 0, {0, 1536_MiB, 3 * GiB, 768, 896, 960}},
        // 4,000,000,000 samplers: 15 m wraps 32 bits.
        {1, 4'000'000'000u, false, 0,
         {0, 1536_MiB, 3 * GiB, 3'000'000'000, 3'500'000'000, 3'750'000'000}},
        // 16 GiB: t = 8 GiB.
        {1, 4000, true, 16 * GiB, {4 * GiB, 12'025'908'429, 15'461'882'266, 3000, 3500, 3750}},
        // 4 GiB: no trigger.
        {1, 4000, true, 4 * GiB, {0, 1'717'986'919, 3'435'973'837, 3000, 3500, 3750}},
        // 2 GiB: the floors.
        {1, 4000, true, 2 * GiB, {0, 1536_MiB, 3 * GiB, 3000, 3500, 3750}},
    };
    for (const Case& c : cases) {
        const CacheThresholds got =
            VideoCore::ComputeCacheThresholds(c.driver, c.max_samplers, c.budget, c.memory);
        EXPECT_EQ(got.trigger_gc_memory, c.expected.trigger_gc_memory) << c.memory;
        EXPECT_EQ(got.pressure_gc_memory, c.expected.pressure_gc_memory) << c.memory;
        EXPECT_EQ(got.critical_gc_memory, c.expected.critical_gc_memory) << c.memory;
        EXPECT_EQ(got.sampler_trigger, c.expected.sampler_trigger) << c.max_samplers;
        EXPECT_EQ(got.sampler_pressure, c.expected.sampler_pressure) << c.max_samplers;
        EXPECT_EQ(got.sampler_critical, c.expected.sampler_critical) << c.max_samplers;
    }
}

// Page watches and CPU writes. Image at +0x1800 .. +0x3800: pages 1, 2, 3.
class TextureCacheTrackingTest : public TextureCacheTest {
protected:
    // Both ends lie in the middle of a page, so the first and last pages also hold bytes that
    // don't belong to the image. Writes to those bytes are what the head and tail tests use.
    static constexpr u64 Begin = GuestStart + 0x1800;
    static constexpr u64 End = GuestStart + 0x3800;

    void SetUp() override {
        // The base class has to come first, since it sets up the cache that the tracked image is
        // made in.
        TextureCacheTest::SetUp();
        id = TrackedImage(Begin, End - Begin);
        ASSERT_TRUE(id);
    }
    // Lock and Unlock bracket calls that need the cache's mutex. InvalidateMemory,
    // InvalidateMemoryFromGPU and UnmapMemory are called outside the pair.
    void Lock() {
        Cache().GetMutex().lock();
    }
    void Unlock() {
        Cache().GetMutex().unlock();
    }
    // Turns page indices counted from GuestStart into addresses, to be compared with
    // WatchedPages(). The indices must be given in ascending order to match.
    std::vector<u64> Pages(std::initializer_list<u64> indices) const {
        std::vector<u64> pages;
        for (const u64 index : indices) {
            pages.push_back(GuestStart + index * 4_KiB);
        }
        return pages;
    }
    Image& Tracked() {
        return ImageOf(id);
    }
    // A clean, fully watched image.
    SlotId TrackedImage(u64 address, u32 size) {
        const SlotId image = Find(FormatlessDesc(address, size));
        Lock();
        Cache().TrackImage(image);
        // A new image starts with its dirty bits set. Clearing them by hand makes it count as
        // clean without an upload, so any dirty bit seen later comes from the write under test.
        ImageOf(image).flags &= ~VideoCore::ImageDirtyBits;
        Unlock();
        return image;
    }

    SlotId id;
};

TEST_F(TextureCacheTrackingTest, WriteBeforeTheImageInItsFirstPageDropsOnlyThatWatch) {
    EXPECT_EQ(WatchedPages(), Pages({1, 2, 3}));
    // Bytes 0x1000 to 0x100f share page 1 with the image, which starts at 0x1800. The page has to
    // become writable, so its watch goes, but no byte of the image changed and it stays clean.
    Cache().InvalidateMemory(GuestStart + 0x1000, 0x10);
    EXPECT_EQ(Tracked().flags & VideoCore::ImageDirtyBits, 0u);
    // The watched part of the image is kept as the range from track_addr to track_addr_end.
    // Dropping the head moves the start up to the next page boundary and leaves the end alone.
    EXPECT_EQ(Tracked().track_addr, GuestStart + 0x2000);
    EXPECT_EQ(Tracked().track_addr_end, End);
    EXPECT_EQ(WatchedPages(), Pages({2, 3}));
    Lock();
    // Tracking again must add only the missing head, which brings the range back to the image's
    // true start.
    Cache().TrackImage(id);
    Unlock();
    EXPECT_EQ(Tracked().track_addr, Begin);
    EXPECT_EQ(WatchedPages(), Pages({1, 2, 3}));
}

TEST_F(TextureCacheTrackingTest, WriteAfterTheImageInItsLastPageDropsOnlyThatWatch) {
    // Address 0x3900 is past the end at 0x3800 but still in page 3. The watched end drops to that
    // page's start, 0x3000.
    Cache().InvalidateMemory(End + 0x100, 4);
    EXPECT_EQ(Tracked().flags & VideoCore::ImageDirtyBits, 0u);
    EXPECT_EQ(Tracked().track_addr_end, GuestStart + 0x3000);
    EXPECT_EQ(WatchedPages(), Pages({1, 2}));
    Lock();
    Cache().TrackImage(id);
    Unlock();
    EXPECT_EQ(WatchedPages(), Pages({1, 2, 3}));
}

TEST_F(TextureCacheTrackingTest, WriteOfTheImagesBytesMakesItCpuDirty) {
    // Four of the eight bytes are the image's last ones. Touching a single byte of the image makes
    // it dirty, and all three watches go, not just the one on page 3, as there is nothing left to
    // detect.
    Cache().InvalidateMemory(End - 4, 8);
    EXPECT_EQ(Tracked().flags & VideoCore::ImageDirtyBits, VideoCore::CpuDirty);
    EXPECT_EQ(Tracked().track_addr, 0u);
    EXPECT_TRUE(WatchedPages().empty());
}

TEST_F(TextureCacheTrackingTest, ImageWithinTheWrittenPagesBecomesMaybeDirty) {
    // A small image sharing its only page with the write, but no byte.
    const SlotId small = TrackedImage(GuestStart + 0x10100, 0x100);
    // The page's watch must go, and it is the only one the image has, so a later write to the
    // image would pass unseen. The image therefore becomes maybe dirty and a hash of its bytes is
    // stored, for deciding later whether they changed.
    Cache().InvalidateMemory(GuestStart + 0x10800, 4);
    const Image& image = ImageOf(small);
    EXPECT_EQ(image.flags & VideoCore::ImageDirtyBits, VideoCore::MaybeCpuDirty);
    EXPECT_EQ(image.hash, XXH3_64bits(reinterpret_cast<const void*>(GuestStart + 0x10100), 0x100));
    EXPECT_EQ(image.track_addr, 0u);
    EXPECT_EQ(WatchedPages(), Pages({1, 2, 3}));
}

TEST_F(TextureCacheTrackingTest, HeadAndTailDroppedLeaveNoWatchAndMaybeDirty) {
    // +0x1800 .. +0x2800 over pages 1 and 2.
    const SlotId two = TrackedImage(GuestStart + 0x21800, 0x1000);
    // This write lies below the image and takes the watch on page 0x21. The next lies above its
    // end at 0x22800 and takes page 0x22. Neither touches the image, but together they leave it
    // unwatched, hence maybe dirty.
    Cache().InvalidateMemory(GuestStart + 0x21000, 4);
    Cache().InvalidateMemory(GuestStart + 0x22900, 4);
    const Image& image = ImageOf(two);
    EXPECT_EQ(image.flags & VideoCore::ImageDirtyBits, VideoCore::MaybeCpuDirty);
    EXPECT_EQ(image.track_addr, 0u);
    EXPECT_EQ(WatchedPages(), Pages({1, 2, 3}));
}

TEST_F(TextureCacheTrackingTest, PageAlignedEndHasNoTailToDrop) {
    const SlotId aligned = TrackedImage(GuestStart + 0x30800, 0x800);
    Lock();
    // The image ends exactly on a page boundary, so its last page holds nothing beyond it and
    // there is no partial tail. Page 0x30 is its only page and must keep its watch.
    Cache().UntrackImageTail(aligned);
    Unlock();
    EXPECT_EQ(ImageOf(aligned).track_addr_end, GuestStart + 0x31000);
    EXPECT_EQ(WatchedPages(), Pages({1, 2, 3, 0x30}));
}

TEST_F(TextureCacheTrackingTest, GpuWriteSetsGpuDirtyOnlyFromTheImagesStart) {
    // A GPU write that begins inside the image leaves GpuDirty clear, while one that begins at its
    // first byte sets it. Unlike a CPU write, neither drops a watch.
    Cache().InvalidateMemoryFromGPU(Begin + 0x100, 0x100);
    EXPECT_EQ(Tracked().flags & VideoCore::GpuDirty, 0u);
    Cache().InvalidateMemoryFromGPU(Begin, 0x100);
    EXPECT_NE(Tracked().flags & VideoCore::GpuDirty, 0u);
    EXPECT_EQ(WatchedPages(), Pages({1, 2, 3}));
}

TEST_F(TextureCacheTrackingTest, UnmapFreesOverlappingImagesAndTheirWatches) {
    const SlotId other = TrackedImage(GuestStart + 0x5000, 0x1000);
    const u64 generation = Cache().Generation();
    // Reaches only the image's last byte.
    Cache().UnmapMemory(End - 1, 0x1000);
    EXPECT_EQ(Tracked().flags & VideoCore::Registered, 0u);
    EXPECT_NE(ImageOf(other).flags & VideoCore::Registered, 0u);
    // One image was freed, so the generation rises by exactly one.
    EXPECT_EQ(Cache().Generation(), generation + 1);
    EXPECT_EQ(WatchedPages(), Pages({5}));
    Cache().UnmapMemory(GuestStart, GuestWindow);
    EXPECT_TRUE(WatchedPages().empty());
}

// Guest data uploaded into images, read back through the GPU.
using TextureCacheUploadTest = TextureCacheTest;

TEST_F(TextureCacheUploadTest, RefreshUploadsEveryLevelOfANewImage) {
    const auto desc = LinearDesc(GuestStart + 0x10000, 16, 8, 2);
    const SlotId id = Find(desc);
    Image& image = ImageOf(id);
    const u64 uploaded = ZyrnStats::image_upload_bytes.load();
    Cache().RefreshImage(image);
    EXPECT_EQ(image.flags & VideoCore::ImageDirtyBits, 0u);
    // The statistic keeps counting across uploads, so only the difference from the value taken
    // before the refresh says what this image cost.
    EXPECT_EQ(ZyrnStats::image_upload_bytes.load() - uploaded, desc.info.guest_size);
    EXPECT_EQ(ReadLevel(image, 0, 16, 8), GuestLevel(desc.info, 0));
    EXPECT_EQ(ReadLevel(image, 1, 8, 4), GuestLevel(desc.info, 1));
}

TEST_F(TextureCacheUploadTest, GpuModifiedImageTakesOnlyTheLevelsThatChanged) {
    const auto desc = LinearDesc(GuestStart + 0x10000, 16, 8, 2);
    const SlotId id = Find(desc);
    Image& image = ImageOf(id);
    // Together the two flag changes select the per-level comparison: the image counts as modified
    // by the GPU, and GpuDirty no longer forces a full upload. CpuDirty is still set from
    // creation.
    image.flags |= VideoCore::GpuModified;
    image.flags &= ~VideoCore::GpuDirty;
    // No level hash yet: every level differs.
    Cache().RefreshImage(image);
    EXPECT_EQ(ReadLevel(image, 1, 8, 4), GuestLevel(desc.info, 1));

    const vk::ClearValue white{vk::ClearColorValue{std::array{1.0f, 1.0f, 1.0f, 1.0f}}};
    // Covers both levels and the single layer. White differs from the guest data, so a level that
    // still reads white afterwards was not uploaded again.
    runtime->ClearImage(&image, {{0, 0}, {2, 1}}, white);
    const std::vector<u8> cleared_level0(16 * 8 * 4, 0xff);
    // Only level 1 changes in guest memory. The refresh has to find this from the level hashes,
    // since CpuDirty speaks for the image as a whole.
    Scribble(desc.info.guest_address + desc.info.mip_layout[1].offset,
             desc.info.mip_layout[1].size);
    image.flags |= VideoCore::CpuDirty;
    Cache().RefreshImage(image);
    EXPECT_EQ(image.flags & VideoCore::ImageDirtyBits, 0u);
    EXPECT_EQ(ReadLevel(image, 0, 16, 8), cleared_level0);
    EXPECT_EQ(ReadLevel(image, 1, 8, 4), GuestLevel(desc.info, 1));

    // GpuDirty asks for every level, changed or not.
    image.flags |= VideoCore::CpuDirty | VideoCore::GpuDirty;
    Cache().RefreshImage(image);
    EXPECT_EQ(ReadLevel(image, 0, 16, 8), GuestLevel(desc.info, 0));
}

TEST_F(TextureCacheUploadTest, MaybeDirtyImageUploadsOnlyWhenItsSampleChanged) {
    // 512 bytes in one page; the sample is its first 8 x 8 texels.
    const auto desc = LinearDesc(GuestStart + 0x10100, 16, 8);
    const SlotId id = Find(desc);
    Image& image = ImageOf(id);
    Cache().RefreshImage(image);
    // Makes the image maybe dirty without changing it: the write at 0x10800 is in the same page
    // but past the image's end at 0x10300. The image must be tracked again each time because the
    // write drops its only watch.
    const auto track_and_write_beside = [&] {
        {
            std::scoped_lock lock{Cache().GetMutex()};
            Cache().TrackImage(id);
        }
        Cache().InvalidateMemory(GuestStart + 0x10800, 4);
        // A failed ASSERT returns from the lambda only, so the calling test would carry on after
        // the failure.
        ASSERT_EQ(image.flags & VideoCore::ImageDirtyBits, VideoCore::MaybeCpuDirty);
    };
    // The first confirmation compares a sample with a whole-range hash.
    track_and_write_beside();
    u64 uploaded = ZyrnStats::image_upload_bytes.load();
    Cache().RefreshImage(image);
    // The two hashes cover different bytes and so don't match. All 512 bytes are uploaded once
    // although nothing changed, and later rounds can compare sample with sample.
    EXPECT_EQ(ZyrnStats::image_upload_bytes.load() - uploaded, 512u);

    track_and_write_beside();
    uploaded = ZyrnStats::image_upload_bytes.load();
    Cache().RefreshImage(image);
    EXPECT_EQ(image.flags & VideoCore::ImageDirtyBits, 0u);
    EXPECT_EQ(ZyrnStats::image_upload_bytes.load(), uploaded);

    track_and_write_beside();
    // Changes the first texel, which lies within the 8 x 8 sample, so this time the hashes differ.
    Scribble(desc.info.guest_address, 4);
    Cache().RefreshImage(image);
    // The starting count is still the one taken before the second refresh. That refresh uploaded
    // nothing, so the difference belongs to the third alone.
    EXPECT_EQ(ZyrnStats::image_upload_bytes.load() - uploaded, 512u);
    EXPECT_EQ(ReadLevel(image, 0, 16, 8), GuestLevel(desc.info, 0));
}

// Guest bytes reach the upload at offsets aligned to a power of two (guest
// memory, staging space), which 12-byte texels do not divide; a copy into an
// image must still start at a whole texel. Three 60-byte images take staging
// space 64 bytes apart (a multiple of the device's 16-byte alignment), so at
// most one of them starts on a texel and the others take the detour.
TEST_F(TextureCacheUploadTest, TwelveByteTexelsArriveFromEveryAlignment) {
    ASSERT_EQ(GetInstance().GetProperties().limits.minStorageBufferOffsetAlignment % 8, 0u);
    constexpr u32 Width = 5;
    constexpr u32 Height = 1;
    constexpr u32 TexelBytes = 12;
    for (u64 step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        // Each step moves the guest address by 65792 bytes, which is 8 modulo 12, so the three
        // images start at three different remainders. Staging offsets 64 bytes apart do the same:
        // 0, 64 and 128 leave 0, 4 and 8.
        auto desc = LinearDesc(GuestStart + 2_MiB + step * (64_KiB + 0x100), Width, Height, 1, 1,
                               vk::Format::eR32G32B32Uint);
        // The size fields are replaced so that they describe 12-byte texels: 96 bits each, and 5 x
        // 1 x 12 = 60 bytes for the level and for the whole image.
        desc.info.bits_per_block = TexelBytes * 8;
        desc.info.mip_layout[0] = {Width * Height * TexelBytes, Width, Height, 0};
        desc.info.guest_size = Width * Height * TexelBytes;
        Scribble(desc.info.guest_address, desc.info.guest_size);
        Image& image = ImageOf(Find(desc));
        ASSERT_TRUE(image.HasVulkanImage());
        Cache().RefreshImage(image);
        EXPECT_EQ(image.flags & VideoCore::ImageDirtyBits, 0u);
        EXPECT_EQ(ReadLevel(image, 0, Width, Height, TexelBytes), GuestLevel(desc.info, 0));
    }
}

TEST_F(TextureCacheUploadTest, MultisampledImagesAreNotUploaded) {
    auto multisampled = LinearDesc(GuestStart, 16, 16);
    multisampled.info.samples = 4;
    Image& image = ImageOf(Find(multisampled));
    Cache().RefreshImage(image);
    // The refresh must leave the bits as creation set them. Clearing them would claim that guest
    // data had arrived when nothing was uploaded.
    EXPECT_EQ(image.flags & VideoCore::ImageDirtyBits, VideoCore::ImageDirtyBits);
}

// A tiled image arrives detiled: texel (x, y) of a 1D-tiled 32-bit surface
// lies in its 8 x 8 micro tile at index x0 y0 x1 y1 x2 y2 (bits, low first).
TEST_F(TextureCacheUploadTest, TiledImagesAreUploadedDetiled) {
    auto tiled = LinearDesc(GuestStart + 1_MiB, 16, 16);
    tiled.info.properties.tiled = 1;
    tiled.info.tile_mode = AmdGpu::TileMode::Thin1DThin;
    tiled.info.array_mode = AmdGpu::ArrayMode::Array1DTiledThin1;
    Scribble(tiled.info.guest_address, tiled.info.guest_size);
    Image& image = ImageOf(Find(tiled));
    Cache().RefreshImage(image);
    EXPECT_EQ(image.flags & VideoCore::ImageDirtyBits, 0u);

    const std::vector<u8> guest = GuestLevel(tiled.info, 0);
    std::vector<u8> expected(guest.size());
    const auto bit = [](u32 value, u32 index) { return (value >> index) & 1; };
    for (u32 y = 0; y < 16; ++y) {
        for (u32 x = 0; x < 16; ++x) {
            // Only the low three bits of x and y enter the index; the higher ones select the micro
            // tile. For x = 9 and y = 2 the set bits are x0 and y1, so the index is 1 + 8 = 9.
            const u32 index = bit(x, 0) | bit(y, 0) << 1 | bit(x, 1) << 2 | bit(y, 1) << 3 |
                              bit(x, 2) << 4 | bit(y, 2) << 5;
            // A micro tile holds 64 texels of 4 bytes, 256 bytes in all, and the surface is two
            // tiles wide. Texel (9, 2) is in tile 1 at index 9, so it is read from 256 + 36 = 292
            // and written to (2 * 16 + 9) * 4 = 164.
            const u32 address = ((y / 8) * 2 + x / 8) * 256 + index * 4;
            std::memcpy(expected.data() + (y * 16 + x) * 4, guest.data() + address, 4);
        }
    }
    EXPECT_EQ(ReadLevel(image, 0, 16, 16), expected);
}

// Tiled guest bytes, refreshed into an image and read back, hold what the
// CPU detiler makes of them, level by level: micro-tiled, macro-tiled with
// levels falling back to micro tiles, display tiling and thick tiling.
TEST_F(TextureCacheUploadTest, TiledLevelsArriveAsTheCpuDetilerLaysThemOut) {
    using AmdGpu::TileMode;
    const auto mode = [](TileMode m) { return static_cast<u32>(m); };
    const TileTool::Surface surfaces[] = {
        {mode(TileMode::Thin1DThin), 8, 64, 32, 64},
        {mode(TileMode::Thin2DThin), 32, 256, 128, 256, 1, 4},
        {mode(TileMode::Display2DThin), 32, 128, 64, 128},
        {mode(TileMode::Thin2DThin), 64, 96, 40, 96, 1, 2},
        {mode(TileMode::Thick2DThick), 128, 64, 64, 64},
    };
    u64 address = GuestStart + 4_MiB;
    for (const TileTool::Surface& surface : surfaces) {
        std::string error;
        const auto info = TileTool::DescribeSurface(surface, error);
        ASSERT_TRUE(info.has_value()) << error;
        SCOPED_TRACE(fmt::format("{} {}-bit", AmdGpu::NameOf(info->tile_mode), surface.bits));
        TextureCache::ImageDesc desc{*info, {}, BindingType::Texture};
        desc.info.guest_address = address;
        // Rounds the size up to whole 64 KiB steps, so 70000 bytes advance the address by 131072.
        // The surfaces never overlap, so a lookup can't run into the image of an earlier one.
        address += (info->guest_size + 64_KiB - 1) / 64_KiB * 64_KiB;
        Scribble(desc.info.guest_address, desc.info.guest_size);
        Image& image = ImageOf(Find(desc));
        ASSERT_TRUE(image.HasVulkanImage());
        Cache().RefreshImage(image);
        EXPECT_EQ(image.flags & VideoCore::ImageDirtyBits, 0u);

        const auto* const guest_bytes = reinterpret_cast<const u8*>(desc.info.guest_address);
        const std::vector<u8> guest(guest_bytes, guest_bytes + desc.info.guest_size);
        std::vector<u8> linear(guest.size());
        // The linear result keeps each level at its offset from mip_layout, with rows as long as
        // the pitch, which is what the loop below relies on.
        TileTool::Detile(TileTool::TilingOf(desc.info), guest, linear);
        const u32 texel_bytes = surface.bits / 8;
        for (u32 level = 0; level < desc.info.levels; ++level) {
            const ImageInfo::MipLayout& mip = desc.info.mip_layout[level];
            const u32 width = std::max(surface.width >> level, 1u);
            const u32 height = std::max(surface.height >> level, 1u);
            std::vector<u8> expected;
            for (u32 y = 0; y < height; ++y) {
                const auto row =
                    linear.begin() + mip.offset + std::size_t{y} * mip.pitch * texel_bytes;
                // Copies only the visible width of each row. The pitch may be wider than the
                // level, and ReadLevel returns rows without that padding.
                expected.insert(expected.end(), row, row + std::size_t{width} * texel_bytes);
            }
            EXPECT_EQ(ReadLevel(image, level, width, height, texel_bytes), expected)
                << "level " << level;
        }
    }
}

TEST_F(TextureCacheUploadTest, ExpandImageCarriesContentsOverAndFreesTheOldImage) {
    const auto small = LinearDesc(GuestStart, 16, 16);
    const SlotId old_id = Find(small);
    Image& old_image = ImageOf(old_id);
    Cache().RefreshImage(old_image);
    const std::vector<u8> old_contents = ReadLevel(old_image, 0, 16, 16);
    // Marks the old image as bound, so that the expansion has a binding to invalidate:
    // needs_rebind tells the binder to look the image up again.
    old_image.binding.texture_bound = 1;

    const auto large = LinearDesc(GuestStart, 32, 16);
    SlotId new_id;
    {
        std::scoped_lock lock{Cache().GetMutex()};
        new_id = Cache().ExpandImage(large.info, old_id);
    }
    ASSERT_TRUE(new_id);
    // The old image is still readable through this reference, since ExpandImage unregisters it and
    // leaves the destruction for later.
    EXPECT_EQ(old_image.binding.needs_rebind, 1u);
    EXPECT_EQ(old_image.flags & VideoCore::Registered, 0u);
    Image& new_image = ImageOf(new_id);
    // The new image comes back fully watched, over the whole larger range and not just the part
    // the old one had.
    EXPECT_EQ(new_image.track_addr, GuestStart);
    EXPECT_EQ(new_image.track_addr_end, GuestStart + large.info.guest_size);
    // Left 16 x 16 from the old image, the rest from guest memory.
    const std::vector<u8> contents = ReadLevel(new_image, 0, 32, 16);
    const std::vector<u8> guest = GuestLevel(large.info, 0);
    for (u32 y = 0; y < 16; ++y) {
        const u8* row = contents.data() + y * 32 * 4;
        // Rows are 64 bytes in the old image and 128 in the new one, so the two read the same
        // guest memory differently. Row 1 on the left must hold the old image's bytes from offset
        // 64, whereas guest data for the new layout would come from offset 128. The left half
        // therefore has to be a copy of the old image.
        ASSERT_TRUE(std::equal(row, row + 64, old_contents.data() + y * 64)) << y;
        ASSERT_TRUE(std::equal(row + 64, row + 128, guest.data() + y * 128 + 64)) << y;
    }
    EXPECT_EQ(Find(large), new_id);
}

// Uploads, partial re-uploads after a clear, expansion and read-backs in
// one stream, under synchronisation validation.
using TextureCacheSyncChild = TextureCacheTest;
TEST_F(TextureCacheSyncChild, UploadsAndExpansion) {
    ZYRN_CHILD_ONLY();
    const auto desc = LinearDesc(GuestStart + 0x10000, 16, 8, 2);
    Image& image = ImageOf(Find(desc));
    Cache().RefreshImage(image);
    // Sends the second refresh through the per-level comparison, straight after the full upload
    // and with no change in guest memory.
    image.flags |= VideoCore::GpuModified | VideoCore::CpuDirty;
    Cache().RefreshImage(image);
    const vk::ClearValue black{vk::ClearColorValue{std::array{0.0f, 0.0f, 0.0f, 1.0f}}};
    runtime->ClearImage(&image, {{0, 0}, {2, 1}}, black);
    // Changes 16 of the level's 128 bytes. The whole level must then match guest memory, because
    // the clear has overwritten the other 112 in the image as well.
    Scribble(desc.info.guest_address + desc.info.mip_layout[1].offset, 16);
    image.flags |= VideoCore::CpuDirty;
    Cache().RefreshImage(image);
    EXPECT_EQ(ReadLevel(image, 1, 8, 4), GuestLevel(desc.info, 1));

    const auto small = LinearDesc(GuestStart, 16, 16);
    const SlotId old_id = Find(small);
    Cache().RefreshImage(ImageOf(old_id));
    SlotId new_id;
    {
        std::scoped_lock lock{Cache().GetMutex()};
        new_id = Cache().ExpandImage(LinearDesc(GuestStart, 32, 16).info, old_id);
    }
    ASSERT_TRUE(new_id);
    // The bytes are not compared. The read-back is there for its GPU copy, which follows the
    // expansion in the same stream and so comes under validation too.
    ReadLevel(ImageOf(new_id), 0, 32, 16);
}

TEST(TextureCacheSyncValidation, UploadsAndExpansionHaveNoHazard) {
    // The validation setting has to be in the environment when the Vulkan instance is created, so
    // the stream runs in a fresh process.
    const auto child = RunTestInChild(
        "TextureCacheSyncChild.UploadsAndExpansion",
        {{"VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"}});
    EXPECT_EQ(child.exit_code, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

// Touches on other threads race registrations under the cache's mutex, and
// the scheduler's pending operations release deleted images on a third
// thread while lookups create images. Meant for ThreadSanitizer runs.
TEST_F(TextureCacheTest, TouchesAndDeferredDestructionRaceLookups) {
    std::vector<SlotId> stable;
    // Taken up front, as the binding code holds them: the store stays below
    // its reserved size, so they do not move.
    std::vector<Image*> touched;
    for (u32 i = 0; i < 8; ++i) {
        // These eight images lie from 32 MiB upwards, out of reach of the unmaps below, which
        // cover the first 16 MiB. They stay registered while the other thread touches them.
        stable.push_back(Find(FormatlessDesc(GuestStart + 32_MiB + i * 4_KiB, 4_KiB)));
        touched.push_back(&ImageOf(stable.back()));
    }
    std::atomic<bool> done{false};
    std::thread toucher{[&] {
        while (!done.load()) {
            for (Image* const image : touched) {
                Cache().TouchImage(*image);
            }
        }
    }};
    std::thread retirer{[&] {
        // Flushing and popping in a loop lets freed images be destroyed, and their ids come back,
        // at any point during the lookups on the main thread.
        while (!done.load()) {
            scheduler->Flush();
            scheduler->PopPendingOperations();
        }
    }};
    for (u32 round = 0; round < 200; ++round) {
        const u64 address = GuestStart + (round % 16) * 1_MiB;
        // Must stay an EXPECT: an early return would destroy threads that are still joinable,
        // which calls std::terminate. The four rounds between two unmaps use four different MiB
        // addresses, so each lookup creates a new image.
        EXPECT_TRUE(Find(FormatlessDesc(address, 64_KiB + round)));
        if (round % 4 == 3) {
            Cache().UnmapMemory(GuestStart, 16_MiB);
        }
    }
    // Has to come before the joins, as both loops run until they see it.
    done.store(true);
    toucher.join();
    retirer.join();
    RetireGpuWork();
    // Creating and destroying the other images must not have cost any of the touched ones its
    // registration.
    for (const SlotId id : stable) {
        EXPECT_NE(ImageOf(id).flags & VideoCore::Registered, 0u);
    }
    // The last unmap left nothing in the first 16 MiB.
    for (u64 page = GuestStart >> 20; page < (GuestStart + 16_MiB) >> 20; ++page) {
        const ImagePageTable::Entry* entry = Cache().PageTable().Find(page);
        EXPECT_TRUE(entry == nullptr || entry->empty()) << page;
    }
}

} // namespace

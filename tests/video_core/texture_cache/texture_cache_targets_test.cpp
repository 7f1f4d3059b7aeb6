// Alias synchronisation, image preparation and target lookups on lavapipe:
// the alias record through registration, published writes, use, outside
// writes and deletion, with the copies checked on pixels read back; the lock
// free and locked preparation paths; view memos; metadata surfaces, stencil
// images, linear readback queueing and look-ups by guest range.
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/texture_cache/texture_cache_fixture.h"

namespace {

using namespace ZyrnTest;
using Common::SlotId;
using BindingType = TextureCache::BindingType;
using VideoCore::Aliased;
using VideoCore::CpuDirty;
using VideoCore::GpuModified;
using VideoCore::ImageDirtyBits;
using VideoCore::ImageView;

// Passed to DisabledOptimizations, this bit sends FindTexture down the locked path even for an
// image that is fully prepared.
constexpr u64 LockFreePreparationBit = u64{1} << 30;
// With this bit disabled a ViewMemo no longer answers, so the view is chosen by its description
// again.
constexpr u64 ViewMemoBit = u64{1} << 33;
// 64 texels of 4 bytes give 256 bytes. RowValues splits pixels by this constant, so it gives wrong
// rows for an image of another width or texel size.
constexpr u32 RowBytes = 64 * 4;

// Shared helpers for the tests below. Record, HasRecord and Free take the cache's mutex
// themselves, while Use calls FindTexture without it because that call locks for itself when it
// has to.
class TargetsTest : public TextureCacheTest {
protected:
    SlotId Make(const TextureCache::ImageDesc& desc) {
        const SlotId id = Find(desc);
        EXPECT_TRUE(id);
        return id;
    }
    // GPU contents of one value in every byte, with nothing left to upload.
    void Fill(SlotId id, u8 value) {
        Image& image = ImageOf(id);
        // Dividing by 255 makes the clear land on the same byte in an 8-bit normalised channel:
        // 0x80 is 128 / 255, which is stored as 128 again.
        const float v = value / 255.0f;
        const vk::ClearValue colour{vk::ClearColorValue{std::array{v, v, v, v}}};
        runtime->ClearImage(&image, {{0, 0}, {1, 1}}, colour);
        // With the dirty bits left set, the next refreshing use would upload guest memory over the
        // cleared pixels.
        image.flags &= ~ImageDirtyBits;
    }
    std::vector<u8> Rows(SlotId id) {
        Image& image = ImageOf(id);
        return ReadLevel(image, 0, image.info.size.width, image.info.size.height);
    }
    // Byte value of each row of a 64-texel-wide RGBA8 image whose rows are
    // each of one value; 0x100 for a row of mixed bytes.
    std::vector<u32> RowValues(SlotId id) {
        // A 64 x 36 image reads back as 9216 bytes, which makes 36 rows of 256. The result holds
        // u32 so that 0x100 can mark a mixed row without matching an expected byte value.
        const std::vector<u8> bytes = Rows(id);
        std::vector<u32> values;
        for (std::size_t row = 0; row < bytes.size() / RowBytes; ++row) {
            const u8* const begin = bytes.data() + row * RowBytes;
            const bool uniform = std::all_of(begin, begin + RowBytes, [&](u8 b) {
                return b == begin[0];
            });
            values.push_back(uniform ? begin[0] : 0x100);
        }
        return values;
    }
    // Returns a copy made under the lock, so it is a snapshot: call it again after each further
    // cache operation. A missing record fails the test and yields a default state instead of a
    // null dereference.
    TextureCache::AliasState Record(u64 address) {
        std::scoped_lock lock{Cache().GetMutex()};
        const TextureCache::AliasState* const state = Cache().FindAliasState(address);
        EXPECT_NE(state, nullptr);
        return state == nullptr ? TextureCache::AliasState{} : *state;
    }
    bool HasRecord(u64 address) {
        std::scoped_lock lock{Cache().GetMutex()};
        return Cache().FindAliasState(address) != nullptr;
    }
    void Use(SlotId id) {
        // The last argument asks for a refresh, which brings in uploads and alias copies before
        // the view is returned. The image's own info and a default view are used, and no memo is
        // passed.
        Cache().FindTexture(id, {ImageOf(id).info, {}, BindingType::Texture}, nullptr, true);
    }
    void Free(SlotId id) {
        std::scoped_lock lock{Cache().GetMutex()};
        Cache().FreeImage(id);
    }
    // Runs `call` while this thread holds the cache's mutex; true when it
    // finished without the lock.
    bool RunsWithoutTheLock(const std::function<void()>& call) {
        // The call has to run on another thread, since this one owns the mutex. A call that needs
        // the lock is still blocked after two seconds and gives false, so each expected false
        // costs that long.
        std::unique_lock lock{Cache().GetMutex()};
        auto done = std::async(std::launch::async, call);
        const bool finished = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        // Unlock before the final wait, or a blocked call could never finish and both threads
        // would hang. Because the call is always waited for, its effects are complete on return
        // even when the answer is false, and its captured references stay valid.
        lock.unlock();
        done.wait();
        return finished;
    }
};

std::vector<u32> Repeat(u32 value, std::size_t count) {
    return std::vector<u32>(count, value);
}

std::vector<u32> Concat(std::vector<u32> head, const std::vector<u32>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Two descriptions of one surface: 36 and 32 rows of 64 texels.
class AliasTest : public TargetsTest {
protected:
    // Tests that need a second, untouched record use Address + 1 MiB, clear of the pair made in
    // SetUp.
    static constexpr u64 Address = GuestStart + 2_MiB;

    void SetUp() override {
        TargetsTest::SetUp();
        // The order matters: the image registered first becomes the record's owner, and the tests
        // below count on that being the 36-row one.
        tall = Make(LinearDesc(Address, 64, 36));
        short_ = Make(LinearDesc(Address, 64, 32));
        // Different fills show where a row came from: 0x00 was there in the tall image, 0xff was
        // copied from the short one.
        Fill(tall, 0x00);
        Fill(short_, 0xff);
    }

    SlotId tall;
    SlotId short_;
};

TEST_F(AliasTest, RegistrationMakesBothAliasesAndTheEarlierOneOwner) {
    EXPECT_NE(ImageOf(tall).flags & Aliased, 0u);
    EXPECT_NE(ImageOf(short_).flags & Aliased, 0u);
    const auto state = Record(Address);
    EXPECT_EQ(state.alias_count, 2u);
    EXPECT_EQ(state.owner_id, tall);
    // The uid is kept beside the slot id because a slot can be reused; the owner counts as present
    // only while both match.
    EXPECT_EQ(state.owner_uid, ImageOf(tall).uid);
    EXPECT_FALSE(state.writer_id);
}

TEST_F(AliasTest, PendingWriterIsMergedIntoTheOwnerOnUse) {
    // 32 rows do not cover the owner's 36, so the writer cannot replace the owner. It is noted as
    // pending, and its rows are merged when the owner is next used.
    Cache().PublishAliasWrite(short_);
    const u64 version = ImageOf(short_).alias_version;
    EXPECT_GT(version, 0u);
    auto state = Record(Address);
    EXPECT_EQ(state.writer_id, short_);
    EXPECT_EQ(state.owner_id, tall);

    Use(tall);
    // Rows 0 to 31 came from the writer; rows 32 to 35 kept their contents.
    EXPECT_EQ(RowValues(tall), Concat(Repeat(0xff, 32), Repeat(0x00, 4)));
    // Taking over the writer's version is what marks the owner as current, so the next use finds
    // nothing to copy.
    EXPECT_EQ(ImageOf(tall).alias_version, version);
    EXPECT_NE(ImageOf(tall).flags & GpuModified, 0u);
    state = Record(Address);
    EXPECT_FALSE(state.writer_id);
    EXPECT_EQ(state.owner_id, tall);

    // Current now: a second use copies nothing over new contents.
    Fill(tall, 0x40);
    Use(tall);
    EXPECT_EQ(RowValues(tall), Repeat(0x40, 36));
}

TEST_F(AliasTest, SmallerAliasTakesTheOwnersRowsAndStaysAnAlias) {
    // A write by the owner itself leaves no pending writer; it raises the version, which makes the
    // other alias out of date.
    Cache().PublishAliasWrite(tall);
    EXPECT_EQ(Record(Address).owner_id, tall);
    EXPECT_FALSE(Record(Address).writer_id);
    Fill(tall, 0x80);
    Use(short_);
    // The copy is limited to what both images have: 32 of the owner's 36 rows. The smaller image
    // becomes current but cannot take ownership.
    EXPECT_EQ(RowValues(short_), Repeat(0x80, 32));
    EXPECT_EQ(ImageOf(short_).alias_version, ImageOf(tall).alias_version);
    EXPECT_EQ(Record(Address).owner_id, tall);

    // Same version: no copy, so its dirty state stays for the upload.
    {
        std::scoped_lock lock{Cache().GetMutex()};
        ImageOf(short_).flags |= CpuDirty;
        // SynchronizeAlias is called directly, with the mutex held, to test the alias step apart
        // from the upload that a full use would also do.
        Cache().SynchronizeAlias(short_);
        EXPECT_NE(ImageOf(short_).flags & CpuDirty, 0u);
        ImageOf(short_).flags &= ~CpuDirty;
    }
}

TEST_F(AliasTest, WriterCoveringTheOwnerBecomesTheOwner) {
    // Made first, so the 24-row image owns the record. The 32 rows of the other contain all of
    // them, so its write replaces the owner at once and nothing is left pending.
    const SlotId shorter = Make(LinearDesc(Address + 1_MiB, 64, 24));
    const SlotId taller = Make(LinearDesc(Address + 1_MiB, 64, 32));
    EXPECT_EQ(Record(Address + 1_MiB).owner_id, shorter);
    Cache().PublishAliasWrite(taller);
    const auto state = Record(Address + 1_MiB);
    EXPECT_EQ(state.owner_id, taller);
    EXPECT_FALSE(state.writer_id);
}

TEST_F(AliasTest, UsingALargerAliasMakesItTheOwner) {
    // An empty record takes the next writer as its owner: 32 rows.
    {
        std::scoped_lock lock{Cache().GetMutex()};
        // Registration made the tall image the owner, so the record has to be emptied before the
        // short one can take that place.
        Cache().InvalidateAlias(ImageOf(tall));
    }
    Cache().PublishAliasWrite(short_);
    EXPECT_EQ(Record(Address).owner_id, short_);
    // The 36-row alias covers it and more.
    Use(tall);
    EXPECT_EQ(Record(Address).owner_id, tall);
    EXPECT_EQ(RowValues(tall), Concat(Repeat(0xff, 32), Repeat(0x00, 4)));
}

TEST_F(AliasTest, OutsideWriteResetsTheRecordAndTheNextUseUploads) {
    Cache().PublishAliasWrite(short_);
    // Four bytes at the shared start touch both images. Both versions drop to 0 and the record
    // loses owner and writer, but its count stays at 2 because both images are still registered.
    Cache().InvalidateMemory(Address, 4);
    EXPECT_EQ(ImageOf(short_).alias_version, 0u);
    EXPECT_EQ(ImageOf(tall).alias_version, 0u);
    auto state = Record(Address);
    EXPECT_FALSE(state.owner_id);
    EXPECT_FALSE(state.writer_id);
    EXPECT_EQ(state.alias_count, 2u);

    Use(tall);
    // Guest memory is readable at its own address in this process, so the expected pixels are
    // taken straight from there.
    const auto* const guest = reinterpret_cast<const u8*>(Address);
    EXPECT_EQ(Rows(tall), std::vector<u8>(guest, guest + 36 * RowBytes));
    // An upload from guest memory is not a published write, so the record stays without an owner.
    EXPECT_FALSE(Record(Address).owner_id);
}

TEST_F(AliasTest, DeletingOneOfTwoEndsTheRecordAndOneOfThreeCountsDown) {
    const SlotId third = Make(LinearDesc(Address, 64, 16));
    EXPECT_EQ(Record(Address).alias_count, 3u);
    // 16 rows do not cover the owner's 36, so this makes the third image the pending writer before
    // it is freed.
    Cache().PublishAliasWrite(third);
    Free(third);
    auto state = Record(Address);
    EXPECT_EQ(state.alias_count, 2u);
    // It was the pending writer: the record starts afresh.
    EXPECT_FALSE(state.owner_id);
    EXPECT_NE(ImageOf(tall).flags & Aliased, 0u);
    EXPECT_NE(ImageOf(short_).flags & Aliased, 0u);

    // One image is left, which is no longer an alias of anything: the record goes away and the
    // flag is taken off the survivor.
    Free(short_);
    EXPECT_FALSE(HasRecord(Address));
    EXPECT_EQ(ImageOf(tall).flags & Aliased, 0u);
    // Without aliases a write changes only the version.
    const u64 before = ImageOf(tall).alias_version;
    Cache().PublishAliasWrite(tall);
    EXPECT_GT(ImageOf(tall).alias_version, before);
    EXPECT_FALSE(HasRecord(Address));
}

TEST_F(AliasTest, OwnerSlotHeldByAnotherImageIsTreatedAsAbsent) {
    Cache().PublishAliasWrite(tall);
    // As a slot freed and reused by an unrelated image would carry.
    Image& owner = ImageOf(tall);
    const u64 uid = owner.uid;
    // The record still names this slot with the old uid, so the owner check fails. The short image
    // can then take ownership with 32 rows, although it would only be pending behind a valid
    // 36-row owner.
    owner.uid = uid + 1000;
    Cache().PublishAliasWrite(short_);
    EXPECT_EQ(Record(Address).owner_id, short_);
    owner.uid = uid;

    // An owner gone without a writer leaves nothing to copy from.
    Image& new_owner = ImageOf(short_);
    const u64 new_uid = new_owner.uid;
    // The same mismatch for the new owner, this time with no writer to fall back on. The use
    // empties the record and the tall image keeps its 0x00 rows.
    new_owner.uid = new_uid + 1000;
    Use(tall);
    new_owner.uid = new_uid;
    EXPECT_FALSE(Record(Address).owner_id);
    EXPECT_EQ(RowValues(tall), Repeat(0x00, 36));
}

TEST_F(AliasTest, PendingWriterIsPromotedWhenTheOwnerIsGone) {
    Cache().PublishAliasWrite(short_);
    EXPECT_EQ(Record(Address).writer_id, short_);
    Image& owner = ImageOf(tall);
    const u64 uid = owner.uid;
    owner.uid = uid + 1000;
    // The use finds the recorded owner's uid changed and moves the pending writer into its place,
    // storing the writer's uid as well.
    Use(short_);
    owner.uid = uid;
    const auto state = Record(Address);
    EXPECT_EQ(state.owner_id, short_);
    EXPECT_EQ(state.owner_uid, ImageOf(short_).uid);
    EXPECT_FALSE(state.writer_id);
    // Its contents reach the other alias on use.
    Use(tall);
    EXPECT_EQ(RowValues(tall), Concat(Repeat(0xff, 32), Repeat(0x00, 4)));
}

TEST_F(TargetsTest, PreparedImageIsUsedWithoutTheLock) {
    const SlotId id = Make(LinearDesc(GuestStart, 16, 16));
    const TextureCache::ImageDesc desc{ImageOf(id).info, {}, BindingType::Texture};
    // The first use tracks and uploads under the lock.
    Cache().FindTexture(id, desc, nullptr, true);
    Image& image = ImageOf(id);
    // These three checks describe a prepared image: nothing left to upload, and a watch over its
    // whole guest range. The call without the lock below relies on that state.
    EXPECT_EQ(image.flags & ImageDirtyBits, 0u);
    EXPECT_EQ(image.track_addr, image.guest_range_begin);
    EXPECT_EQ(image.track_addr_end, image.guest_range_end);
    EXPECT_TRUE(RunsWithoutTheLock([&] {
        Cache().FindTexture(id, desc, nullptr, true);
    }));
    {
        const DisabledOptimizations locked{LockFreePreparationBit};
        EXPECT_FALSE(RunsWithoutTheLock([&] {
            Cache().FindTexture(id, desc, nullptr, true);
        }));
    }
    // A dropped watch sends it to the locked path, which restores the watch.
    // A write beside it in its page.
    Cache().InvalidateMemory(GuestStart + 2_KiB, 4);
    EXPECT_EQ(image.track_addr, 0u);
    EXPECT_FALSE(RunsWithoutTheLock([&] {
        Cache().FindTexture(id, desc, nullptr, true);
    }));
    EXPECT_EQ(image.track_addr, image.guest_range_begin);
}

TEST_F(TargetsTest, TextureWithoutRefreshIsLeftAloneButStorageIsPublished) {
    const SlotId id = Make(LinearDesc(GuestStart, 16, 16));
    Image& image = ImageOf(id);
    // A marker value: if the lookup stamped the image as used, the tick would no longer be 12345.
    image.tick_accessed_last = 12345;
    Cache().FindTexture(id, {image.info, {}, BindingType::Texture}, nullptr, false);
    EXPECT_EQ(image.flags & ImageDirtyBits, ImageDirtyBits);
    EXPECT_EQ(image.track_addr, 0u);
    EXPECT_EQ(image.tick_accessed_last, 12345u);
    EXPECT_EQ(image.flags & GpuModified, 0u);

    const u64 version = image.alias_version;
    // A storage binding may be written by the shader, so the image is marked GPU-modified and gets
    // a new alias version even without a refresh. It is still neither tracked nor uploaded.
    Cache().FindTexture(id, {image.info, {}, BindingType::Storage}, nullptr, false);
    EXPECT_NE(image.flags & GpuModified, 0u);
    EXPECT_GT(image.alias_version, version);
    EXPECT_EQ(image.track_addr, 0u);
    EXPECT_FALSE(Cache().IsQueuedForDownload(id));
}

TEST_F(TargetsTest, ViewMemoAnswersUntilTheImageOrBackingChanges) {
    const SlotId id = Make(LinearDesc(GuestStart, 16, 16, 2));
    const SlotId other = Make(LinearDesc(GuestStart + 1_MiB, 16, 16, 2));
    const TextureCache::ImageDesc level0{ImageOf(id).info, {}, BindingType::Texture};
    TextureCache::ImageDesc level1 = level0;
    level1.view_info.base_level = 1;
    TextureCache::ImageDesc both = level0;
    both.view_info.level_count = 2;

    // The memo is keyed by image id and backing, not by the view description. A caller therefore
    // has to keep a memo for one fixed description, as the level 1 request below shows by getting
    // the level 0 view.
    TextureCache::ViewMemo memo;
    ImageView& first = Cache().FindTexture(id, level0, &memo, false);
    EXPECT_EQ(memo.image_id, id);
    EXPECT_EQ(memo.backing, ImageOf(id).backing);
    // A hit returns the recorded view without comparing descriptions.
    EXPECT_EQ(&Cache().FindTexture(id, level1, &memo, false), &first);
    {
        const DisabledOptimizations no_memo{ViewMemoBit};
        EXPECT_NE(&Cache().FindTexture(id, level1, &memo, false), &first);
    }
    // A view made on a miss is recorded although the backing's last-used
    // view is an older one.
    memo.image_id = {};
    ImageView& made = Cache().FindTexture(id, both, &memo, false);
    EXPECT_NE(&made, &first);
    EXPECT_EQ(&Cache().FindTexture(id, level0, &memo, false), &made);
    // A view found again by search is recorded too.
    memo.backing = nullptr;
    ImageView& found = Cache().FindTexture(id, level1, &memo, false);
    EXPECT_EQ(&found, &Cache().FindTexture(id, level1, nullptr, false));
    EXPECT_EQ(memo.backing, ImageOf(id).backing);
    EXPECT_EQ(&Cache().FindTexture(id, level0, &memo, false), &found);
    // Another image refills it.
    ImageView& other_view = Cache().FindTexture(other, level0, &memo, false);
    EXPECT_EQ(memo.image_id, other);
    EXPECT_NE(&other_view, &first);
}

TEST_F(TargetsTest, RenderTargetIsPreparedPublishedAndRecordsItsMetadata) {
    const SlotId id = Make(LinearDesc(GuestStart, 16, 16));
    TextureCache::ImageDesc desc{ImageOf(id).info, {}, BindingType::RenderTarget};
    // The addresses are set in the request, not in the cached image, so finding them in image.info
    // later proves that FindRenderTarget copied them over.
    desc.info.cmask_address = GuestStart + 4_MiB;
    desc.info.fmask_address = GuestStart + 5_MiB;
    const u64 version = ImageOf(id).alias_version;
    Cache().FindRenderTarget(id, desc);
    Image& image = ImageOf(id);
    EXPECT_NE(image.flags & GpuModified, 0u);
    EXPECT_EQ(image.usage.render_target, 1u);
    EXPECT_EQ(image.flags & ImageDirtyBits, 0u);
    EXPECT_GT(image.alias_version, version);
    EXPECT_EQ(image.info.cmask_address, desc.info.cmask_address);
    EXPECT_EQ(image.info.fmask_address, desc.info.fmask_address);
    const auto cmask = Cache().FindSurfaceMeta(desc.info.cmask_address);
    const auto fmask = Cache().FindSurfaceMeta(desc.info.fmask_address);
    // Stops the test here if either entry is missing, since the lines below dereference both.
    ASSERT_TRUE(cmask && fmask);
    EXPECT_EQ(cmask->type, TextureCache::MetaType::CMask);
    EXPECT_EQ(cmask->clear_value, ~u32{0});
    EXPECT_EQ(fmask->type, TextureCache::MetaType::FMask);
    EXPECT_FALSE(Cache().FindSurfaceMeta(0));

    // Deleting the image forgets its metadata surfaces.
    Free(id);
    EXPECT_FALSE(Cache().FindSurfaceMeta(desc.info.cmask_address));
    EXPECT_FALSE(Cache().FindSurfaceMeta(desc.info.fmask_address));
}

TEST_F(TargetsTest, DepthTargetRecordsHtileAndFindsItsStencilImageAgain) {
    const SlotId id = Make(LinearDesc(GuestStart, 16, 16));
    Image& depth = ImageOf(id);
    // Set before the description is copied from the image, so both carry the word that the HTILE
    // entry should hold as its clear value.
    depth.info.htile_clear_word = 0x1234;
    TextureCache::ImageDesc desc{depth.info, {}, BindingType::DepthTarget};
    desc.info.htile_address = GuestStart + 4_MiB;
    desc.info.stencil_address = GuestStart + 6_MiB;
    // One byte for each of the 16 x 16 texels, 256 in all, which is the size the stencil image is
    // looked up with.
    desc.info.stencil_size = 16 * 16;
    const u64 version = depth.alias_version;
    Cache().FindDepthTarget(id, desc);
    EXPECT_EQ(ImageOf(id).usage.depth_target, 1u);
    EXPECT_NE(ImageOf(id).flags & GpuModified, 0u);
    // Unlike a render target, a depth target is marked GPU-modified without publishing an alias
    // write.
    EXPECT_EQ(ImageOf(id).alias_version, version);
    const auto htile = Cache().FindSurfaceMeta(desc.info.htile_address);
    ASSERT_TRUE(htile);
    EXPECT_EQ(htile->type, TextureCache::MetaType::HTile);
    EXPECT_EQ(htile->clear_value, 0x1234u);
    // An address already recorded keeps its entry.
    ImageOf(id).info.htile_clear_word = 0;
    Cache().FindDepthTarget(id, desc);
    EXPECT_EQ(Cache().FindSurfaceMeta(desc.info.htile_address)->clear_value, 0x1234u);

    const SlotId stencil = Cache().FindImageFromRange(desc.info.stencil_address, 256, false);
    ASSERT_TRUE(stencil);
    const Image& placeholder = ImageOf(stencil);
    // The stencil range is represented by an entry without a Vulkan image, tied to its depth image
    // by slot id and uid.
    EXPECT_FALSE(placeholder.HasVulkanImage());
    EXPECT_EQ(placeholder.info.guest_size, 256u);
    EXPECT_EQ(placeholder.info.size.width, 16u);
    EXPECT_EQ(placeholder.depth_owner_id, id);
    EXPECT_EQ(placeholder.depth_owner_uid, ImageOf(id).uid);
    // An unchanged generation shows that repeating the lookup reused the stencil entry and
    // registered nothing new.
    const u64 generation = Cache().Generation();
    Cache().FindDepthTarget(id, desc);
    EXPECT_EQ(Cache().Generation(), generation);
    EXPECT_EQ(Cache().FindImageFromRange(desc.info.stencil_address, 256, false), stencil);

    // A stencil range outside guest memory gets no image.
    desc.info.stencil_address = VideoCore::ImagePageTable::AddressEnd - 128;
    Cache().FindDepthTarget(id, desc);
    EXPECT_EQ(Cache().Generation(), generation);
}

TEST_F(TargetsTest, ImageFromRangeTakesTheOneAtTheAddressOrTheOneOfTheSize) {
    const u64 address = GuestStart + 3_MiB;
    const SlotId only = Make(FormatlessDesc(address, 4_KiB));
    Make(FormatlessDesc(address - 4_KiB, 8_KiB)); // overlaps, starts lower
    EXPECT_EQ(Cache().FindImageFromRange(address, 4_KiB, false), only);
    // With a single image starting at the address the size is not compared, so 64 bytes still find
    // the 4 KiB image.
    EXPECT_EQ(Cache().FindImageFromRange(address, 64, false), only);

    // Two images now start at the same address, so the size decides between them: 8 KiB and 4 KiB
    // each have a match, while 2 KiB fits neither and is logged as a miss.
    const SlotId larger = Make(FormatlessDesc(address, 8_KiB));
    EXPECT_EQ(Cache().FindImageFromRange(address, 8_KiB, false), larger);
    EXPECT_EQ(Cache().FindImageFromRange(address, 4_KiB, false), only);
    // Has to come before the 2 KiB lookup, which writes this very message to the log.
    EXPECT_EQ(Log().find("Failed to find exact image match"), std::string::npos);
    EXPECT_FALSE(Cache().FindImageFromRange(address, 2_KiB, false));
    EXPECT_NE(Log().find(fmt::format("Failed to find exact image match for copy addr={:#x}, "
                                     "size=0x800",
                                     address)),
              std::string::npos);

    // GPU-written and CPU-clean only.
    ImageOf(only).flags = (ImageOf(only).flags & ~ImageDirtyBits) | GpuModified;
    ImageOf(larger).flags = (ImageOf(larger).flags & ~ImageDirtyBits) | GpuModified | CpuDirty;
    // The CPU-dirty 8 KiB image is filtered out first. That leaves one candidate, so 2 KiB is
    // accepted here although it failed without the filter.
    EXPECT_EQ(Cache().FindImageFromRange(address, 2_KiB, true), only);
    ImageOf(only).flags |= VideoCore::MaybeCpuDirty;
    EXPECT_FALSE(Cache().FindImageFromRange(address, 4_KiB, true));

    // Ranges that give no image: a zero address, a zero size, a start at 2^40, and a range that
    // begins 4 KiB below 2^40 and runs 4 KiB past it.
    EXPECT_FALSE(Cache().FindImageFromRange(0, 4_KiB, false));
    EXPECT_FALSE(Cache().FindImageFromRange(address, 0, false));
    EXPECT_FALSE(Cache().FindImageFromRange(u64{1} << 40, 4_KiB, false));
    EXPECT_FALSE(Cache().FindImageFromRange((u64{1} << 40) - 4_KiB, 8_KiB, false));
}

// Linear readback queueing, a switch read once per process.
using LinearReadbackChild = TargetsTest;
// GoogleTest names the suite after the alias, not after TargetsTest, so the parent test below can
// select this one by name in a child process.
TEST_F(LinearReadbackChild, QueuesLinearAndNarrowGpuWrittenImages) {
    ZYRN_CHILD_ONLY();
    const SlotId linear = Make(LinearDesc(GuestStart, 16, 16));
    auto tiled_desc = LinearDesc(GuestStart + 1_MiB, 16, 16);
    tiled_desc.info.properties.tiled = 1;
    const SlotId tiled = Make(tiled_desc);
    // Also tiled, but 8 texels wide where the other is 16: it is queued for its width alone, as
    // the checks below show.
    auto narrow_desc = LinearDesc(GuestStart + 2_MiB, 8, 16);
    narrow_desc.info.properties.tiled = 1;
    const SlotId narrow = Make(narrow_desc);
    const SlotId storage = Make(LinearDesc(GuestStart + 3_MiB, 16, 16));
    const SlotId sampled = Make(LinearDesc(GuestStart + 4_MiB, 16, 16));
    for (const SlotId id : {linear, tiled, narrow}) {
        ImageOf(id).flags &= ~ImageDirtyBits; // no upload of the tiled ones
        Cache().FindRenderTarget(id, {ImageOf(id).info, {}, BindingType::RenderTarget});
    }
    // A storage binding counts as a GPU write and queues the linear image without a refresh. The
    // sampled image is linear as well, but it is only read, so it stays out of the queue.
    Cache().FindTexture(storage, {ImageOf(storage).info, {}, BindingType::Storage}, nullptr, false);
    Cache().FindTexture(sampled, {ImageOf(sampled).info, {}, BindingType::Texture}, nullptr, false);
    EXPECT_TRUE(Cache().IsQueuedForDownload(linear));
    EXPECT_FALSE(Cache().IsQueuedForDownload(tiled));
    EXPECT_TRUE(Cache().IsQueuedForDownload(narrow));
    EXPECT_TRUE(Cache().IsQueuedForDownload(storage));
    EXPECT_FALSE(Cache().IsQueuedForDownload(sampled));
    // A deleted image leaves the queue.
    Free(linear);
    EXPECT_FALSE(Cache().IsQueuedForDownload(linear));
}

TEST(LinearReadback, QueuesLinearAndNarrowGpuWrittenImages) {
    const auto child = RunTestInChild("LinearReadbackChild.QueuesLinearAndNarrowGpuWrittenImages",
                                      {{"ZYRN_READBACK_LINEAR", "1"}});
    EXPECT_EQ(child.exit_code, 0) << child.output;
    // The exit code alone is not enough: a child whose filter matched nothing, or whose test was
    // skipped, can also exit with 0.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

// Every copy these rules record, in one stream with uploads and reads,
// under synchronisation validation: an alias merge and an alias update, a
// level copied into a larger image, an expansion and a depth replacement.
using OverlapCopiesSyncChild = AliasTest;
TEST_F(OverlapCopiesSyncChild, CopiesHaveNoHazard) {
    ZYRN_CHILD_ONLY();
    Cache().PublishAliasWrite(short_);
    // Merges the short image's 32 rows into the tall owner. The steps after it copy them back the
    // other way, so the short image must end with the 0xff it began with.
    Use(tall);
    Cache().PublishAliasWrite(tall);
    Use(short_);
    EXPECT_EQ(RowValues(short_), Repeat(0xff, 32));

    // A 16 x 16 level 2, then the 3-level surface below it, then the level
    // again: copied into the surface's level 2.
    const auto surface = LinearDesc(GuestStart, 64, 64, 3);
    // Level 2 of a 64 x 64 surface is 64 >> 2 = 16 texels on a side, so a 16 x 16 image at that
    // level's offset lies exactly on it.
    const u64 level_address = GuestStart + surface.info.mip_layout[2].offset;
    const SlotId level = Make(LinearDesc(level_address, 16, 16));
    Fill(level, 0x20);
    const SlotId whole = Make(surface);
    {
        std::scoped_lock lock{Cache().GetMutex()};
        // Uploads the surface before the overlap is resolved, so the level copied in next is not
        // overwritten by guest memory.
        Cache().RefreshImage(ImageOf(whole));
        const auto result =
            Cache().ResolveOverlap(surface.info, BindingType::Texture, level, whole);
        EXPECT_EQ(result.image_id, whole);
    }
    EXPECT_EQ(ReadLevel(ImageOf(whole), 2, 16, 16), std::vector<u8>(16 * 16 * 4, 0x20));

    // More levels at the same address: expanded.
    const SlotId grown = Make(LinearDesc(GuestStart + 1_MiB, 64, 64, 1));
    Use(grown);
    const SlotId expanded = Make(LinearDesc(GuestStart + 1_MiB, 64, 64, 2));
    EXPECT_NE(expanded, grown);
    Use(expanded);

    // A depth target over a colour image.
    auto colour = LinearDesc(GuestStart + 3_MiB, 64, 64, 1, 1, vk::Format::eR32Sfloat);
    const SlotId cached = Make(colour);
    Use(cached);
    auto depth = colour;
    // Both formats use 4 bytes a texel, so the address and layout carry over and only the kind of
    // image changes.
    depth.info.pixel_format = vk::Format::eD32Sfloat;
    depth.info.properties.depth = 1;
    depth.type = BindingType::DepthTarget;
    const SlotId replaced = Make(depth);
    EXPECT_NE(replaced, cached);
    // Submits what was recorded and waits for it, so the copies have run before the test ends.
    scheduler->Finish();
}

// The validation layer reads this variable when the Vulkan instance is created, so the setting
// needs a fresh process and cannot be turned on in this one.
TEST(OverlapCopiesSyncValidation, CopiesHaveNoHazard) {
    const auto child = RunTestInChild(
        "OverlapCopiesSyncChild.CopiesHaveNoHazard",
        {{"VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"}});
    EXPECT_EQ(child.exit_code, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

} // namespace

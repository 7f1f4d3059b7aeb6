// Readbacks of GPU-written images into guest memory on lavapipe, in
// immediate, deferred and stale mode. What the GPU wrote is known on the CPU
// (a copy of a pattern, or a clear), so the guest bytes after each
// synchronisation point are compared with it; watches are read from the
// recording page manager.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/emulator_settings.h"
#include "guest_memory.h"
#include "support/child_process.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/packet_builder.h"
#include "video_core/texture_cache/texture_cache_fixture.h"

namespace {

using namespace ZyrnTest;
using Common::SlotId;
using VideoCore::ReadbackSource;

// Fills level 0 of an RGBA8 image with `bytes` through a buffer copy.
void CopyInto(Vulkan::Runtime& runtime, Image& image, const Buffer* source) {
    const vk::BufferImageCopy region{
        0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, image.info.layers}, {},
        {image.info.size.width, image.info.size.height, 1}};
    runtime.UploadImage(&image, source, {&region, 1});
}

class ReadbackTest : public TextureCacheTest {
protected:
    // Remakes the cache with the readback switches as given.
    void UseMode(bool deferred, bool stale) {
        if (deferred) {
            ::setenv("ZYRN_DEFERRED_READBACK", "1", 1);
        }
        if (stale) {
            ::setenv("ZYRN_STALE_READBACK", "1", 1);
        }
        textures_cache.reset();
        textures_cache.emplace(GetInstance(), *scheduler, *runtime, liverpool, *cache,
                               *pages->manager);
        ::unsetenv("ZYRN_DEFERRED_READBACK");
        ::unsetenv("ZYRN_STALE_READBACK");
    }

    // A GPU-written linear RGBA8 image at `address`, holding a pattern
    // distinct per `seed`, queued for readback. Returns the bytes the GPU wrote.
    std::vector<u8> GpuWritten(u64 address, u32 width, u32 height, u32 seed,
                               SlotId* out_id = nullptr) {
        const SlotId id = Find(LinearDesc(address, width, height));
        EXPECT_TRUE(id);
        std::vector<u8> bytes = Pattern(u64{width} * height * 4);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<u8>(bytes[i] ^ (seed * 37 + 11));
        }
        Image& image = ImageOf(id);
        CopyInto(*runtime, image, Upload(bytes));
        image.flags |= VideoCore::GpuModified;
        Cache().QueueImageDownload(id);
        if (out_id != nullptr) {
            *out_id = id;
        }
        return bytes;
    }

    // Whether a read or write watch covers the page, from the last recorded protection.
    bool Watched(u64 page) const {
        const std::vector<u64> pages = WatchedPages();
        return std::find(pages.begin(), pages.end(), page) != pages.end();
    }

    TextureCache::ReadbackCounters Counters() {
        return Cache().GetReadbackCounters();
    }

    AmdGpu::Liverpool* liverpool = nullptr;
};

TEST_F(ReadbackTest, ImmediateModeWritesWhatTheGpuWroteAndDropsTheRest) {
    const auto pattern = GpuWritten(GuestStart + 0x10000, 16, 8, 1);
    const auto other = GpuWritten(GuestStart + 0x20000, 8, 8, 2);
    // Not written by the GPU: dropped from the set, its guest bytes untouched.
    const SlotId clean = Find(LinearDesc(GuestStart + 0x30000, 8, 8));
    const auto before = GuestBytes(GuestStart + 0x30000, 256);
    Cache().QueueImageDownload(clean);

    Cache().ProcessDownloadImages();
    EXPECT_EQ(GuestBytes(GuestStart + 0x10000, pattern.size()), pattern);
    EXPECT_EQ(GuestBytes(GuestStart + 0x20000, other.size()), other);
    EXPECT_EQ(GuestBytes(GuestStart + 0x30000, 256), before);

    // The set was emptied: nothing to finish now.
    const u64 tick = scheduler->CurrentTick();
    Cache().QueueImageDownload(clean);
    Cache().ProcessDownloadImages();
    EXPECT_EQ(scheduler->CurrentTick(), tick);
    // Deferred readback off: resolves and cancels are no-ops.
    EXPECT_FALSE(Cache().ResolveReadbacks(GuestStart, 1_MiB, true, ReadbackSource::CpuRead));
    Cache().CancelReadbacks(GuestStart, 1_MiB);
    EXPECT_EQ(Counters().canceled, 0u);
}

TEST_F(ReadbackTest, OneImageDownloadAtOnceOrOnceTheGpuIsDone) {
    SlotId id;
    const u64 address = GuestStart + 0x50000;
    const auto first = GpuWritten(address, 16, 8, 1, &id);
    Cache().DownloadImageMemory(id, true);
    EXPECT_EQ(GuestBytes(address, first.size()), first);

    const auto second = GpuWritten(address, 16, 8, 2);
    Cache().DownloadImageMemory(id, false);
    EXPECT_EQ(GuestBytes(address, second.size()), first);
    RetireGpuWork(); // runs the pending write
    EXPECT_EQ(GuestBytes(address, second.size()), second);
}

// The three modes leave the same guest bytes at each synchronisation point:
// after the submission's downloads and a CPU read of the range.
TEST_F(ReadbackTest, ModesAgreeAtEachSynchronisationPoint) {
    struct Mode {
        bool deferred;
        bool stale;
    };
    const Mode modes[] = {{false, false}, {true, false}, {true, true}};
    for (u32 m = 0; m < std::size(modes); ++m) {
        const Mode mode = modes[m];
        UseMode(mode.deferred, mode.stale);
        for (u32 frame = 0; frame < 3; ++frame) {
            const u64 address = GuestStart + 0x40000 + frame * 0x3000;
            // Each mode writes other bytes than the one before it.
            const auto bytes = GpuWritten(address, 32, 16, frame + 10 * m);
            Cache().ProcessDownloadImages();
            // A CPU read resolves what is pending over the range.
            Cache().ResolveReadbacks(address, bytes.size(), false, ReadbackSource::CpuRead);
            EXPECT_EQ(GuestBytes(address, bytes.size()), bytes)
                << mode.deferred << mode.stale << frame;
        }
        EXPECT_EQ(Counters().entries, 0u);
        EXPECT_TRUE(WatchedPages().empty());
    }
}

TEST_F(ReadbackTest, DeferredEntryIsWatchedAndWrittenOnDemandOrWhenItRetires) {
    UseMode(true, false);
    const u64 address = GuestStart + 0x10800;
    const auto bytes = GpuWritten(address, 16, 16, 3); // 1 KiB in page 0x10000
    const auto before = GuestBytes(address, bytes.size());
    Cache().ProcessDownloadImages();
    EXPECT_EQ(Counters().entries, 1u);
    EXPECT_EQ(Counters().pending_bytes, bytes.size());
    EXPECT_TRUE(Watched(GuestStart + 0x10000));
    // Queued only: guest memory has not changed yet.
    EXPECT_EQ(GuestBytes(address, bytes.size()), before);

    // A range in the same page but not the same bytes still resolves (page rule).
    EXPECT_FALSE(Cache().ResolveReadbacks(GuestStart + 0x11000, 16, true, ReadbackSource::CpuRead));
    EXPECT_FALSE(Cache().ResolveReadbacks(GuestStart + 0x10000, 0, true, ReadbackSource::CpuRead));
    EXPECT_TRUE(Cache().ResolveReadbacks(GuestStart + 0x10000, 16, true, ReadbackSource::CpuRead));
    EXPECT_EQ(GuestBytes(address, bytes.size()), bytes);
    EXPECT_FALSE(Watched(GuestStart + 0x10000));
    const auto counters = Counters();
    EXPECT_EQ(counters.entries, 0u);
    EXPECT_EQ(counters.pending_bytes, 0u);
    EXPECT_EQ(counters.queued, 1u);
    EXPECT_EQ(counters.completed, 1u);
    EXPECT_EQ(counters.demand_waits, 1u);

    // Without a resolve, the next submission's downloads retire a finished entry.
    const auto second = GpuWritten(address, 16, 16, 4);
    Cache().ProcessDownloadImages();
    RetireGpuWork();
    Cache().ProcessDownloadImages();
    EXPECT_EQ(GuestBytes(address, second.size()), second);
    EXPECT_EQ(Counters().entries, 0u);
}

TEST_F(ReadbackTest, SixtyFifthEntryWaitsForTheGpuFirst) {
    UseMode(true, false);
    std::vector<std::vector<u8>> written;
    for (u32 i = 0; i < 64; ++i) {
        written.push_back(GpuWritten(GuestStart + i * 4_KiB, 8, 8, i));
    }
    Cache().ProcessDownloadImages();
    ASSERT_EQ(Counters().entries, 64u);
    EXPECT_EQ(Counters().demand_waits, 0u);

    const auto last = GpuWritten(GuestStart + 64 * 4_KiB, 8, 8, 64);
    Cache().ProcessDownloadImages();
    const auto counters = Counters();
    EXPECT_EQ(counters.demand_waits, 1u);
    EXPECT_EQ(counters.completed, 64u);
    EXPECT_EQ(counters.entries, 1u);
    for (u32 i = 0; i < 64; ++i) {
        EXPECT_EQ(GuestBytes(GuestStart + i * 4_KiB, 256), written[i]) << i;
    }
}

TEST_F(ReadbackTest, PendingBytesAreBoundedAndAnOversizedImageIsWrittenAtOnce) {
    UseMode(true, false);
    // Guest memory past the fixture's window for an image over 64 MiB.
    constexpr u64 Extra = GuestStart + GuestWindow;
    ASSERT_TRUE(StandinEngine::MapGuest(Extra, 72_MiB, true));

    const auto small = GpuWritten(GuestStart + 0x10000, 32, 32, 1);
    Cache().ProcessDownloadImages();
    ASSERT_EQ(Counters().entries, 1u);

    // Exactly 64 MiB: queued, after the small one had to be finished.
    const auto full = GpuWritten(GuestStart, 4096, 4096, 2);
    Cache().ProcessDownloadImages();
    auto counters = Counters();
    EXPECT_EQ(counters.demand_waits, 1u);
    EXPECT_EQ(counters.entries, 1u);
    EXPECT_EQ(counters.pending_bytes, 64_MiB);
    EXPECT_EQ(GuestBytes(GuestStart + 0x10000, small.size()), small);

    // Over 64 MiB: never queued, never watched; written once the GPU is done.
    const u64 calls = pages->recorder->calls.size();
    const auto huge = GpuWritten(Extra, 4096, 4097, 3);
    Cache().ProcessDownloadImages();
    counters = Counters();
    EXPECT_EQ(counters.demand_waits, 2u);
    EXPECT_EQ(counters.entries, 0u);
    EXPECT_EQ(counters.queued, 2u);
    EXPECT_EQ(GuestBytes(Extra, huge.size()), huge);
    EXPECT_EQ(GuestBytes(GuestStart, full.size()), full);
    for (std::size_t i = calls; i < pages->recorder->calls.size(); ++i) {
        EXPECT_LT(pages->recorder->calls[i].addr, Extra);
    }
}

TEST_F(ReadbackTest, CancelledReadbackIsNeverWritten) {
    UseMode(true, false);
    const u64 address = GuestStart + 0x20000;
    const auto bytes = GpuWritten(address, 16, 16, 5);
    const auto before = GuestBytes(address, bytes.size());
    Cache().ProcessDownloadImages();
    Cache().CancelReadbacks(address + 0x10, 0); // empty range: nothing
    EXPECT_EQ(Counters().canceled, 0u);
    Cache().CancelReadbacks(address + 0x10, 4);
    auto counters = Counters();
    EXPECT_EQ(counters.canceled, 1u);
    EXPECT_EQ(counters.pending_bytes, bytes.size());
    EXPECT_FALSE(Watched(GuestStart + 0x20000));
    EXPECT_FALSE(Cache().ResolveReadbacks(address, bytes.size(), true, ReadbackSource::CpuRead));

    RetireGpuWork();
    Cache().ProcessDownloadImages();
    counters = Counters();
    EXPECT_EQ(counters.entries, 0u);
    EXPECT_EQ(counters.pending_bytes, 0u);
    EXPECT_EQ(counters.completed, 0u);
    EXPECT_EQ(GuestBytes(address, bytes.size()), before);
}

TEST_F(ReadbackTest, UnmappedImageLeavesTheDownloadSetAndItsReadbacksAreCancelled) {
    UseMode(true, false);
    const u64 address = GuestStart + 0x20000;
    SlotId id;
    const auto before = GuestBytes(address, 1_KiB);
    GpuWritten(address, 16, 16, 1, &id);
    Cache().ProcessDownloadImages();
    GpuWritten(address, 16, 16, 2); // in the set again
    Cache().UnmapMemory(address, 4_KiB);
    EXPECT_EQ(Counters().canceled, 1u);
    RetireGpuWork();

    // The freed id goes to a new GPU-written image that nobody queued.
    const SlotId reused = Find(LinearDesc(GuestStart + 0x30000, 16, 16));
    ASSERT_EQ(reused, id);
    ImageOf(reused).flags |= VideoCore::GpuModified;
    Cache().ProcessDownloadImages();
    const auto counters = Counters();
    EXPECT_EQ(counters.queued, 1u);
    EXPECT_EQ(counters.completed, 0u);
    EXPECT_EQ(counters.entries, 0u);
    EXPECT_EQ(GuestBytes(address, 1_KiB), before);
}

// Stale mode: writes watches only, and CPU writes beside a small pending
// readback in its pages go on without waiting.
TEST_F(ReadbackTest, StaleModeByteRule) {
    UseMode(true, true);
    const u64 small_at = GuestStart + 0x10800; // 4 KiB over pages 0x10000 and 0x11000
    const auto small = GpuWritten(small_at, 32, 32, 6);
    const u64 large_at = GuestStart + 0x100800; // 80 KiB
    const auto large = GpuWritten(large_at, 128, 160, 7);
    Cache().ProcessDownloadImages();
    const auto& calls = pages->recorder->calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().perms, Core::MemoryPermission::Read); // a write watch

    // Beside the small one: released, no wait.
    EXPECT_FALSE(Cache().ResolveReadbacks(GuestStart + 0x10000, 0x100, false,
                                          ReadbackSource::CpuWrite));
    EXPECT_EQ(Counters().byte_rule_releases, 1u);
    EXPECT_FALSE(Watched(GuestStart + 0x10000));
    // Reads from other sources no longer find it; it is written when it retires.
    EXPECT_FALSE(Cache().ResolveReadbacks(small_at, 16, true, ReadbackSource::ImageRefresh));

    // Any write into the large one's pages waits for it.
    EXPECT_TRUE(Cache().ResolveReadbacks(large_at + large.size() + 0x10, 4, false,
                                         ReadbackSource::CpuWrite));
    EXPECT_EQ(GuestBytes(large_at, large.size()), large);
    // That wait retired everything up to it, the released entry included.
    EXPECT_EQ(GuestBytes(small_at, small.size()), small);
    EXPECT_EQ(Counters().entries, 0u);

    // A write into a small readback's own bytes waits for it.
    const auto again = GpuWritten(small_at, 32, 32, 8);
    Cache().ProcessDownloadImages();
    EXPECT_TRUE(Cache().ResolveReadbacks(small_at + 0x100, 4, false, ReadbackSource::CpuWrite));
    EXPECT_EQ(GuestBytes(small_at, again.size()), again);
}

TEST_F(ReadbackTest, ImagesThatCannotBeReadBackAsTheyAreLeaveGuestMemoryAlone) {
    // Download size over guest size: nothing may pass the image's guest range.
    auto desc = LinearDesc(GuestStart + 0x10000, 16, 16);
    desc.info.pitch = 32;
    const SlotId wide = Find(desc);
    ImageOf(wide).flags |= VideoCore::GpuModified;
    Cache().QueueImageDownload(wide);
    const auto before = GuestBytes(GuestStart + 0x10000, 0x20000);

    Cache().ProcessDownloadImages();
    EXPECT_EQ(GuestBytes(GuestStart + 0x10000, 0x20000), before);
    EXPECT_NE(Log().find("would read back 0x800 bytes over its 0x400 guest bytes"),
              std::string::npos);

    // A multisampled image: its samples cannot be copied to a buffer.
    auto msaa_desc = LinearDesc(GuestStart + 0x40000, 16, 16);
    msaa_desc.info.samples = 4;
    msaa_desc.info.guest_size *= 4;
    msaa_desc.info.mip_layout[0].size *= 4;
    const SlotId msaa = Find(msaa_desc);
    ASSERT_EQ(ImageOf(msaa).backing->image.CreateInfo().samples, vk::SampleCountFlagBits::e4);
    ImageOf(msaa).flags |= VideoCore::GpuModified;
    Cache().QueueImageDownload(msaa);
    const auto msaa_before = GuestBytes(GuestStart + 0x40000, 0x1000);
    Cache().ProcessDownloadImages();
    Cache().DownloadImageMemory(msaa, true);
    EXPECT_EQ(GuestBytes(GuestStart + 0x40000, 0x1000), msaa_before);
    EXPECT_NE(Log().find("Multisampled image at 0x"), std::string::npos);

    // Guest memory the engine cannot write: the lost readback is logged.
    const u64 unmapped = GuestStart + GuestWindow + 256_MiB;
    GpuWritten(unmapped, 8, 8, 9);
    Cache().ProcessDownloadImages();
    EXPECT_NE(Log().find("Image readback of 0x100 bytes to " + fmt::format("{:#x}", unmapped) +
                         " was not written"),
              std::string::npos);
}

// A CPU fault that must wait for a readback hands the work to the command
// processor, which runs it even while its ring waits on guest memory.
class ReadbackHandOffTest : public ReadbackTest {
protected:
    void SetUp() override {
        ReadbackTest::SetUp();
        command_processor = std::make_unique<AmdGpu::Liverpool>();
        liverpool = command_processor.get();
        UseMode(true, false);
    }
    void TearDown() override {
        scheduler->Finish();
        textures_cache.reset();
        command_processor.reset();
        ReadbackTest::TearDown();
    }

    // Submits a ring that blocks until the word at `flag` becomes 1.
    void BlockRingOn(u64 flag) {
        *reinterpret_cast<u32*>(flag) = 0;
        ring = MakePacket(AmdGpu::PM4ItOpcode::WaitRegMem,
                          {3 | (1u << 4), static_cast<u32>(flag), static_cast<u32>(flag >> 32),
                           1, 0xFFFFFFFF, 10});
        auto* const placed = reinterpret_cast<u32*>(GuestStart + 0x3F0000);
        std::memcpy(placed, ring.data(), ring.size() * 4);
        command_processor->SubmitGfx({placed, ring.size()}, {});
    }
    void ReleaseRing(u64 flag) {
        std::atomic_ref{*reinterpret_cast<u32*>(flag)}.store(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
        while (!command_processor->IsGpuIdle() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
        EXPECT_TRUE(command_processor->IsGpuIdle());
    }

    std::unique_ptr<AmdGpu::Liverpool> command_processor;
    std::vector<u32> ring;
};

TEST_F(ReadbackHandOffTest, BlockedFaultIsServedByTheWaitingCommandProcessor) {
    const u64 flag = GuestStart + 0x3FF000;
    BlockRingOn(flag);
    const u64 address = GuestStart + 0x10000;
    const auto bytes = GpuWritten(address, 16, 16, 1);
    Cache().ProcessDownloadImages();

    std::atomic<bool> resolved{false};
    std::thread fault{[&] {
        resolved = Cache().ResolveReadbacks(address, 4, false, ReadbackSource::CpuRead);
    }};
    fault.join();
    EXPECT_TRUE(resolved.load());
    EXPECT_EQ(GuestBytes(address, bytes.size()), bytes);
    ReleaseRing(flag);
}

TEST_F(ReadbackHandOffTest, ResolveWhoseReadbackRetiredMeanwhileStillReportsIt) {
    const u64 address = GuestStart + 0x10000;
    const auto bytes = GpuWritten(address, 16, 16, 2);
    Cache().ProcessDownloadImages();

    // Holds the command processor so that the fault's work waits behind it.
    std::latch hold{1};
    command_processor->SendCommand([&hold] { hold.wait(); });
    std::atomic<bool> resolved{false};
    std::atomic<bool> started{false};
    std::thread fault{[&] {
        started = true;
        resolved = Cache().ResolveReadbacks(address, 4, false, ReadbackSource::CpuRead);
    }};
    while (!started.load()) {
        std::this_thread::yield();
    }
    // Gives the fault time to find the entry and queue its work.
    std::this_thread::sleep_for(std::chrono::milliseconds{500});
    RetireGpuWork();
    Cache().ProcessDownloadImages(); // retires the entry
    EXPECT_EQ(GuestBytes(address, bytes.size()), bytes);
    const u64 waits = Counters().demand_waits;
    hold.count_down();
    fault.join();
    EXPECT_TRUE(resolved.load());
    EXPECT_EQ(Counters().demand_waits, waits);
}

// Wait diagnostics are read once per process: run in a child with them on.
using ReadbackReportChild = ReadbackTest;
TEST_F(ReadbackReportChild, ReportLinesAndImageSlots) {
    ZYRN_CHILD_ONLY();
    static std::atomic<u64> now{0};
    now = TextureCache::ReportIntervalNs * 4;
    UseMode(true, true);
    Cache().SetClock([] { return now.load(); });

    // 17 images in one period; image i is copied (i % 5) + 1 times.
    std::vector<u32> copies(17);
    for (u32 round = 0; round < 5; ++round) {
        for (u32 i = 0; i < 17; ++i) {
            if (round <= i % 5) {
                GpuWritten(GuestStart + i * 64_KiB, 16, 8, i);
                ++copies[i];
            }
        }
        Cache().ProcessDownloadImages();
        RetireGpuWork();
    }
    // A CPU read of image 4 while its readback is pending, and a write beside it.
    GpuWritten(GuestStart + 4 * 64_KiB, 16, 8, 4);
    Cache().ProcessDownloadImages();
    EXPECT_TRUE(Cache().ResolveReadbacks(GuestStart + 4 * 64_KiB, 4, false,
                                         ReadbackSource::CpuRead));
    GpuWritten(GuestStart + 9 * 64_KiB, 16, 8, 9);
    Cache().ProcessDownloadImages();
    EXPECT_FALSE(Cache().ResolveReadbacks(GuestStart + 9 * 64_KiB + 0x800, 4, false,
                                          ReadbackSource::CpuWrite));
    EXPECT_EQ(Log().find("Readback profile"), std::string::npos);

    now += TextureCache::ReportIntervalNs;
    RetireGpuWork();
    Cache().ProcessDownloadImages();
    const std::string log = Log();
    EXPECT_NE(log.find("Readback profile: queued 50, completed 50, demand/budget waits 1, "
                       "canceled 0, pending 0.00 MiB, peak 0.01 MiB\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Readback source cpu-read: hits 1, waits 1, wait "), std::string::npos);
    EXPECT_NE(log.find("Readback byte rule: 1 CPU writes went on without waiting\n"),
              std::string::npos);
    // Images 4 and 9 have 6 copies, then 3 and 8 with 4; 16 slots only, the
    // 17th image is not tracked.
    const std::vector<std::string> expected{
        fmt::format("Readback image {:#x}: 16x8, 32 bits, R8G8B8A8Unorm, 6 copies, 1 CPU "
                    "accesses while pending\n",
                    GuestStart + 4 * 64_KiB),
        fmt::format("Readback image {:#x}: 16x8, 32 bits, R8G8B8A8Unorm, 6 copies, 0 CPU "
                    "accesses while pending\n",
                    GuestStart + 9 * 64_KiB),
        fmt::format("Readback image {:#x}: 16x8, 32 bits, R8G8B8A8Unorm, 5 copies",
                    GuestStart + 14 * 64_KiB),
        fmt::format("Readback image {:#x}: 16x8, 32 bits, R8G8B8A8Unorm, 4 copies",
                    GuestStart + 3 * 64_KiB),
    };
    std::size_t at = 0;
    for (const std::string& line : expected) {
        const std::size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << log;
        at = found;
    }
    // Equal counts keep slot order; the fifth is not printed.
    EXPECT_EQ(log.find(fmt::format("Readback image {:#x}", GuestStart + 8 * 64_KiB)),
              std::string::npos);

    // Within the next 5 s nothing more is reported.
    GpuWritten(GuestStart + 16 * 64_KiB, 16, 8, 16);
    Cache().ProcessDownloadImages();
    EXPECT_EQ(Log().size(), log.size());
    // The 17th image found no slot in the last period; it has one now.
    now += TextureCache::ReportIntervalNs;
    RetireGpuWork();
    Cache().ProcessDownloadImages();
    EXPECT_NE(Log().find(fmt::format("Readback image {:#x}: 16x8, 32 bits, R8G8B8A8Unorm, 1 "
                                     "copies, 0 CPU accesses while pending\n",
                                     GuestStart + 16 * 64_KiB),
                         log.size()),
              std::string::npos);
}

TEST(ReadbackReport, ReportLinesAndImageSlots) {
    const auto child = RunTestInChild("ReadbackReportChild.ReportLinesAndImageSlots",
                                      {{"ZYRN_PERF_DIAG", "1"}});
    EXPECT_EQ(child.exit_code, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

// Without wait diagnostics nothing is reported, however long the period.
using ReadbackQuietChild = ReadbackTest;
TEST_F(ReadbackQuietChild, NoReport) {
    ZYRN_CHILD_ONLY();
    static std::atomic<u64> now{0};
    UseMode(true, false);
    Cache().SetClock([] { return now.load(); });
    GpuWritten(GuestStart, 16, 8, 1);
    Cache().ProcessDownloadImages();
    now = TextureCache::ReportIntervalNs * 100;
    Cache().ProcessDownloadImages();
    EXPECT_EQ(Log().find("Readback"), std::string::npos);
}

TEST(ReadbackReport, NothingWithoutWaitDiagnostics) {
    for (const char* value : {"0", ""}) {
        const auto child =
            RunTestInChild("ReadbackQuietChild.NoReport", {{"ZYRN_PERF_DIAG", value}});
        EXPECT_EQ(child.exit_code, 0) << value << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    }
}

// The linear-image readback switch, read once per process.
TEST(ReadbackLinearChild, ReadsTheSwitch) {
    ZYRN_CHILD_ONLY();
    EXPECT_EQ(EmulatorSettingsImpl::IsReadbackLinearImagesEnabled(),
              std::getenv("READBACK_LINEAR_EXPECTED")[0] == '1');
}

TEST(ReadbackLinear, EachValueInItsOwnProcess) {
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "0"}, {"", "0"}, {"1", "1"}, {"yes", "1"}, {"true", "1"},
        {"0", "0"},          {"no", "0"}, {"Y", "0"},
    };
    for (const auto& [value, expected] : cases) {
        const auto child = RunTestInChild("ReadbackLinearChild.ReadsTheSwitch",
                                          {{"ZYRN_READBACK_LINEAR", value},
                                           {"READBACK_LINEAR_EXPECTED", expected}});
        EXPECT_EQ(child.exit_code, 0) << value.value_or("unset") << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    }
}

} // namespace

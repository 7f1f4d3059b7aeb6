#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_state.h"
#include "guest_memory.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_constant_ring.h"
#include "support/child_process.h"
#include "video_core/renderer_vulkan/vk_runtime_fixture.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace ZyrnTest {
namespace vk_vulkan_rasterizer_test {

using Vulkan::VulkanRasterizer;

constexpr u64 GuestStart = StandinEngine::GuestBase;
constexpr u64 GuestWindow = 16_MiB;

TEST(DrawPipeWanted, DecidesByTheSwitchElseByTheCpuCount) {
    struct Case {
        const char* value;
        u32 cpus;
        bool wanted;
    };
    for (const Case& c : {Case{"0", 64, false}, Case{"1", 2, true}, Case{"", 8, true},
                          Case{"", 7, false}, Case{nullptr, 8, true}, Case{nullptr, 1, false},
                          Case{"yes", 64, false}, Case{"10", 1, true}}) {
        EXPECT_EQ(Vulkan::DrawPipeWantedFor(c.value, c.cpus), c.wanted)
            << (c.value ? c.value : "unset") << " with " << c.cpus << " CPUs";
    }
}

// Frame k finds frames k-1 .. k-15 unfinished: lag min(k - 1, 15).
TEST(GpuLagHistogram, ReportsTheLargestUnfinishedDistanceEvery600Frames) {
    Vulkan::GpuLagHistogram lag;
    const auto never_done = [](u64) { return true; };
    for (u64 frame = 1; frame < 600; ++frame) {
        ASSERT_EQ(lag.Note(frame, 100 + frame, never_done), "");
    }
    std::string expected = "GPU lag at frame start (frames not finished: count):";
    for (int bucket = 0; bucket < 15; ++bucket) {
        expected += " " + std::to_string(bucket) + ":1";
    }
    expected += " 15:585\n";
    EXPECT_EQ(lag.Note(600, 700, never_done), expected);
    // Emptied: with the GPU caught up every frame lands in bucket 0.
    for (u64 frame = 601; frame < 1200; ++frame) {
        lag.Note(frame, 100 + frame, [](u64) { return false; });
    }
    EXPECT_EQ(lag.Note(1200, 1300, [](u64) { return false; }),
              "GPU lag at frame start (frames not finished: count): 0:600\n");
}

class ConstantRingTest : public RuntimeTest {};

TEST_F(ConstantRingTest, LapsAlignAndNeverStraddleTheEnd) {
    Vulkan::ConstantRing ring{GetInstance(), *scheduler};
    constexpr u64 Ring = Vulkan::ConstantRing::RingBytes;
    const vk::PhysicalDeviceLimits& limits = GetInstance().GetProperties().limits;
    const u64 alignment =
        std::max(limits.minUniformBufferOffsetAlignment, limits.minStorageBufferOffsetAlignment);
    EXPECT_EQ(ring.Allocate(3), 0u);
    EXPECT_EQ(ring.Allocate(16), alignment);
    // Ends exactly at the end of the first lap: stays in it, no reclaim needed.
    const u64 rest = Ring - 2 * alignment;
    EXPECT_EQ(ring.Allocate(rest), 2 * alignment);
    EXPECT_EQ(ring.WritePosition(), Ring);
    // The GPU never used the ring: nothing was freed, so the next lap fails.
    EXPECT_EQ(ring.Allocate(64), std::nullopt);
    EXPECT_EQ(ring.WritePosition(), Ring);
}

// Two packets on tick t0, two on t1; t0 finishes, t1 is never submitted.
TEST_F(ConstantRingTest, ReclaimFreesOnlyWhatFinishedTicksUsed) {
    Vulkan::ConstantRing ring{GetInstance(), *scheduler};
    constexpr u64 Chunk = 8_MiB;
    const u64 t0 = scheduler->CurrentTick();
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(ring.Allocate(Chunk), i * Chunk);
        ring.NoteUse(ring.WritePosition());
        ring.NoteUse(ring.WritePosition()); // the same position again records nothing
        if (i == 1) {
            scheduler->Flush();
        }
    }
    // Only t0's use is in the table: an entry is written once a newer tick follows.
    EXPECT_EQ(ring.Tail(), 1u);
    scheduler->GetMasterSemaphore()->Wait(t0);
    // Into the second lap: t0's half is free again.
    EXPECT_EQ(ring.Allocate(Chunk), 0u);
    EXPECT_EQ(ring.Head(), 1u);
    EXPECT_EQ(ring.FreeLimit(), 2 * Chunk);
    const u64 position = ring.WritePosition();
    EXPECT_EQ(ring.Allocate(Chunk + 1), std::nullopt);
    EXPECT_EQ(ring.WritePosition(), position);
}

// The rasterizer over a command processor, on stand-in guest memory that the
// engine's map hook hands it, with real page protection and the engine's
// fault forwarding.
class RasterizerTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        StandinEngine::InstallFaultHandler();
        ASSERT_TRUE(StandinEngine::MapGuest(GuestStart, GuestWindow, true));
        std::mt19937_64 random{GuestWindow};
        auto* const words = reinterpret_cast<u64*>(GuestStart);
        for (u64 i = 0; i < GuestWindow / 8; ++i) {
            words[i] = random();
        }
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        rasterizer = std::make_unique<VulkanRasterizer>(GetInstance(), *scheduler, *runtime,
                                                        liverpool.get());
        StandinEngine::Hooks().map(GuestStart, GuestWindow);
    }
    void TearDown() override {
        scheduler->Finish();
        rasterizer.reset();
        liverpool.reset();
        StandinEngine::UnmapAllGuest();
        RuntimeTest::TearDown();
    }

    static std::vector<u8> GuestBytes(u64 address, u64 size) {
        const auto* const bytes = reinterpret_cast<const u8*>(address);
        return {bytes, bytes + size};
    }
    static std::vector<u8> Words(u32 value, u64 count) {
        std::vector<u8> bytes(count * 4);
        for (u64 i = 0; i < count; ++i) {
            std::memcpy(bytes.data() + i * 4, &value, 4);
        }
        return bytes;
    }
    // Lets the GPU finish and brings what it wrote back to guest memory.
    void ReadBack(u64 address, u64 size) {
        scheduler->Finish();
        ASSERT_TRUE(rasterizer->ReadMemory(address, size, true));
    }
    // Marks the range GPU-written, as a shader's write would.
    void GpuWrite(u64 address, u32 size) {
        const auto [buffer, offset] =
            rasterizer->GetBufferCache().ObtainBuffer(address, size, true, false);
        ASSERT_NE(buffer, nullptr);
        ASSERT_TRUE(rasterizer->GetBufferCache().IsRegionGpuModified(address, size));
    }
    // Lets the command processor end a pass after this call. Commands that
    // arrive while it runs are taken in the same pass, so the last one is
    // sent after a pause in which the pass can end.
    void SettleCommandProcessor() {
        liverpool->SendCommand<true>([] {});
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
        liverpool->SendCommand<true>([] {});
    }
    // Keeps the command processor busy until its frame end has submitted
    // past `tick`; false if it never does.
    bool WaitForSubmissionAfter(u64 tick) {
        for (int round = 0; round < 1000 && scheduler->CurrentTick() <= tick; ++round) {
            SettleCommandProcessor();
        }
        return scheduler->CurrentTick() > tick;
    }

    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<VulkanRasterizer> rasterizer;
};

TEST_F(RasterizerTest, ConstructionAttachesItsHooksAndTeardownTakesThemBack) {
    EXPECT_TRUE(rasterizer->IsMapped(GuestStart, GuestWindow)) << "the map hook reached it";
    EXPECT_EQ(runtime->pre_access_context, rasterizer.get());
    EXPECT_NE(runtime->pre_access_hook, nullptr);
    // The command processor's frame end submits through the rasterizer.
    const u64 tick = scheduler->CurrentTick();
    liverpool->NotifySubmitDone();
    EXPECT_TRUE(WaitForSubmissionAfter(tick));

    const StandinEngine::GpuHooks hooks = StandinEngine::Hooks();
    scheduler->Finish();
    rasterizer.reset();
    EXPECT_EQ(runtime->pre_access_hook, nullptr);
    EXPECT_FALSE(hooks.invalidate(GuestStart, 64));
    hooks.map(GuestStart, 64);
    hooks.unmap(GuestStart, 64);
    // Neither the submit hook nor the command processor reach it any more.
    scheduler->Flush();
    const u64 after = scheduler->CurrentTick();
    liverpool->NotifySubmitDone();
    SettleCommandProcessor();
    EXPECT_EQ(scheduler->CurrentTick(), after);
}

TEST_F(RasterizerTest, TheCommandProcessorThreadIsGpuSide) {
    bool gpu_side = false;
    liverpool->SendCommand<true>([&] { gpu_side = rasterizer->IsGpuSideThread(); });
    EXPECT_TRUE(gpu_side);
    EXPECT_FALSE(rasterizer->IsGpuSideThread());
    EXPECT_TRUE(rasterizer->IsGpuSideThreadId(liverpool->GetWorkerTid()));
    EXPECT_FALSE(rasterizer->IsGpuSideThreadId(static_cast<u32>(gettid())));
    EXPECT_FALSE(rasterizer->IsGpuSideThreadId(0));
}

// Hooks keep arriving from a game thread while the presenter's thread tears
// the rasterizer down; none may reach it once teardown has begun.
TEST_F(RasterizerTest, HooksFromAnotherThreadDuringTeardownAreSafe) {
    const StandinEngine::GpuHooks hooks = StandinEngine::Hooks();
    std::atomic<bool> stop{false};
    std::atomic<u64> answered{0};
    std::thread game{[&] {
        while (!stop.load()) {
            hooks.invalidate(GuestStart + 0x10000, 64);
            hooks.map(GuestStart + 0x20000, 0x1000);
            answered.fetch_add(1);
        }
    }};
    while (answered.load() < 100) {
        std::this_thread::yield();
    }
    scheduler->Finish();
    rasterizer.reset();
    const u64 at_teardown = answered.load();
    while (answered.load() < at_teardown + 100) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(hooks.invalidate(GuestStart, 64));
    stop = true;
    game.join();
}

TEST_F(RasterizerTest, FaultsAndReadsOutsideMappedMemoryTouchNothing) {
    const u64 outside = GuestStart + GuestWindow + 0x1000;
    EXPECT_FALSE(rasterizer->OnWriteFault(outside, false));
    EXPECT_FALSE(rasterizer->ReadMemory(outside, 8, false));
    EXPECT_FALSE(rasterizer->InvalidateMemory(outside, 8, false));
    EXPECT_TRUE(rasterizer->OnWriteFault(GuestStart, false));
    EXPECT_TRUE(rasterizer->ReadMemory(GuestStart, 8, false));
    StandinEngine::Hooks().unmap(GuestStart, 0x1000);
    EXPECT_FALSE(rasterizer->OnWriteFault(GuestStart + 0x800, false));
    EXPECT_TRUE(rasterizer->OnWriteFault(GuestStart + 0x1000, false));
}

// The CPU and the GPU roads of a fill leave the same guest words.
TEST_F(RasterizerTest, FillWritesAtOnceUnlessTheGpuHoldsNewerData) {
    constexpr u64 Cpu = GuestStart + 0x40000;
    constexpr u64 Gpu = GuestStart + 0x80000;
    rasterizer->FillBuffer(Cpu, 16, 0xDEADBEEF, false);
    EXPECT_EQ(GuestBytes(Cpu, 16), Words(0xDEADBEEF, 4));
    EXPECT_NE(GuestBytes(Cpu + 16, 4), Words(0xDEADBEEF, 1));
    // Sizes around the line and copy steps of the CPU road, each ending in an untouched word.
    for (const u32 words : {1u, 15u, 17u, 33u, 4097u, 9217u}) {
        const u32 value = 0xC0DE0000 | words;
        rasterizer->FillBuffer(Cpu, words * 4, value, false);
        ASSERT_EQ(GuestBytes(Cpu, words * 4), Words(value, words)) << words;
        ASSERT_NE(GuestBytes(Cpu + words * 4, 4), Words(value, 1)) << words;
    }

    GpuWrite(Gpu, 0x1000);
    const std::vector<u8> before = GuestBytes(Gpu, 64);
    rasterizer->FillBuffer(Gpu, 64, 0xDEADBEEF, false);
    EXPECT_EQ(GuestBytes(Gpu, 64), before) << "recorded, not yet run";
    ReadBack(Gpu, 64);
    EXPECT_EQ(GuestBytes(Gpu, 64), Words(0xDEADBEEF, 16));
}

TEST_F(RasterizerTest, FillsOfPartWordsOrUnmappedMemoryAreRefused) {
    const std::vector<u8> before = GuestBytes(GuestStart, 32);
    rasterizer->FillBuffer(GuestStart + 2, 16, 0, false);
    rasterizer->FillBuffer(GuestStart, 6, 0, false);
    EXPECT_EQ(GuestBytes(GuestStart, 32), before);
    // Past the mapped window: no store may fault there.
    rasterizer->FillBuffer(GuestStart + GuestWindow - 8, 16, 0, false);
    const std::string log = Log();
    EXPECT_NE(log.find("is not in whole words; refused"), std::string::npos) << log;
    EXPECT_NE(log.find("reaches unmapped memory; skipped"), std::string::npos) << log;
}

TEST_F(RasterizerTest, GdsFillsCopiesAndReadsStayInsideTheGds) {
    const u64 gds_bytes = rasterizer->GetBufferCache().GdsBuffer().SizeBytes();
    rasterizer->FillBuffer(0x100, 16, 0x12345678, true);
    rasterizer->Finish();
    EXPECT_EQ(rasterizer->ReadDataFromGds(0x104), 0x12345678u);

    // GDS to guest memory is always a GPU copy.
    constexpr u64 Dst = GuestStart + 0xC0000;
    const std::vector<u8> before = GuestBytes(Dst, 16);
    rasterizer->CopyBuffer(Dst, 0x100, 16, false, true);
    EXPECT_EQ(GuestBytes(Dst, 16), before);
    ReadBack(Dst, 16);
    EXPECT_EQ(GuestBytes(Dst, 16), Words(0x12345678, 4));

    rasterizer->FillBuffer(gds_bytes - 4, 8, 0, true);
    rasterizer->CopyBuffer(Dst, gds_bytes, 4, false, true);
    rasterizer->CopyBuffer(gds_bytes - 2, Dst, 4, true, false);
    EXPECT_EQ(rasterizer->ReadDataFromGds(static_cast<u32>(gds_bytes - 2)), 0u);
    rasterizer->Finish();
    EXPECT_EQ(rasterizer->ReadDataFromGds(0x10C), 0x12345678u);
    const std::string log = Log();
    EXPECT_NE(log.find("lies outside the 0x10000-byte GDS; refused"), std::string::npos) << log;
}

TEST_F(RasterizerTest, GuestCopiesUseTheCpuUnlessTheGpuWroteEitherSide) {
    constexpr u64 Src = GuestStart + 0x100000;
    constexpr u64 Dst = GuestStart + 0x140000;
    constexpr u64 GpuSrc = GuestStart + 0x180000;
    const std::vector<u8> source = GuestBytes(Src, 256);
    rasterizer->CopyBuffer(Dst, Src, 256, false, false);
    EXPECT_EQ(GuestBytes(Dst, 256), source);

    GpuWrite(GpuSrc, 0x1000);
    rasterizer->FillBuffer(GpuSrc, 256, 0x0BADF00D, false);
    const std::vector<u8> before = GuestBytes(Dst, 256);
    rasterizer->CopyBuffer(Dst, GpuSrc, 256, false, false);
    EXPECT_EQ(GuestBytes(Dst, 256), before) << "recorded, not yet run";
    ReadBack(Dst, 256);
    EXPECT_EQ(GuestBytes(Dst, 256), Words(0x0BADF00D, 64));
}

// A fill whose address keys a metadata surface marks all its slices cleared.
TEST_F(RasterizerTest, FillOfAMetadataSurfaceMarksEverySliceCleared) {
    using VideoCore::TextureCache;
    VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
    TextureCache::ImageDesc desc{ColorInfo(16, 16), {}, TextureCache::BindingType::Texture};
    desc.info.guest_address = GuestStart + 0x200000;
    desc.info.bits_per_block = 32;
    desc.info.mip_layout[0] = {16 * 16 * 4, 16, 16, 0};
    desc.info.guest_size = 16 * 16 * 4;
    const Common::SlotId id = cache.FindImage(desc, false);
    ASSERT_TRUE(id);
    cache.GetImage(id).info.htile_clear_word = 0x1234;
    TextureCache::ImageDesc depth{cache.GetImage(id).info, {},
                                  TextureCache::BindingType::DepthTarget};
    constexpr u64 Htile = GuestStart + 0x300000;
    depth.info.htile_address = Htile;
    cache.FindDepthTarget(id, depth);
    ASSERT_EQ(cache.FindSurfaceMeta(Htile)->clear_value, 0x1234u);
    rasterizer->FillBuffer(Htile + 4, 16, 0, false);
    EXPECT_EQ(cache.FindSurfaceMeta(Htile)->clear_value, 0x1234u);
    rasterizer->FillBuffer(Htile, 16, 0, false);
    EXPECT_EQ(cache.FindSurfaceMeta(Htile)->clear_value, ~u32{0});
}

TEST_F(RasterizerTest, FlushReturnsTheTickItSubmitted) {
    const u64 tick = scheduler->CurrentTick();
    EXPECT_EQ(rasterizer->Flush(), tick);
    EXPECT_EQ(scheduler->CurrentTick(), tick + 1);
    rasterizer->Finish();
    EXPECT_TRUE(scheduler->IsFree(tick));
}

// One submission's work in order: the fault pass is recorded before the
// downloads wait for the GPU, so that wait completes it too, and the
// collector's tick moves on only after the downloads. A fault pass needs
// the flag each time.
TEST_F(RasterizerTest, OnSubmitParsesFaultsThenDownloadsThenCollects) {
    VideoCore::BufferCache& buffers = rasterizer->GetBufferCache();
    VideoCore::TextureCache& textures = rasterizer->GetTextureCache();
    const u64 first_page = GuestStart >> buffers.SparsePageBits();
    // Marks a sparse page as a shader would that found no page-table entry.
    const auto set_fault_bit = [&](u64 page) {
        const u32 word = u32{1} << (page % 32);
        const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
        const vk::Buffer fault_buffer = buffers.FaultBuffer().Handle();
        cmdbuf.updateBuffer(fault_buffer, page / 32 * 4, sizeof(word), &word);
        const vk::BufferMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eTransfer,
                                               vk::AccessFlagBits2::eTransferWrite,
                                               vk::PipelineStageFlagBits2::eAllCommands,
                                               vk::AccessFlagBits2::eShaderRead |
                                                   vk::AccessFlagBits2::eShaderWrite,
                                               VK_QUEUE_FAMILY_IGNORED,
                                               VK_QUEUE_FAMILY_IGNORED,
                                               fault_buffer,
                                               0,
                                               VK_WHOLE_SIZE};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, barrier, {}});
    };
    const auto resident = [&](u64 page) {
        return std::ranges::any_of(buffers.ResidentRanges(), [page](const auto& range) {
            return range.first_page <= page && page < range.end_page;
        });
    };
    set_fault_bit(first_page + 3);
    rasterizer->SetFaultBufferPending();

    // An image the GPU cleared to opaque red, queued for download.
    using VideoCore::TextureCache;
    constexpr u64 ImageAddress = GuestStart + 0x400000;
    constexpr u32 Side = 16;
    TextureCache::ImageDesc desc{ColorInfo(Side, Side), {}, TextureCache::BindingType::Texture};
    desc.info.guest_address = ImageAddress;
    desc.info.bits_per_block = 32;
    desc.info.mip_layout[0] = {Side * Side * 4, Side, Side, 0};
    desc.info.guest_size = Side * Side * 4;
    const Common::SlotId id = textures.FindImage(desc, false);
    ASSERT_TRUE(id);
    VideoCore::Image& image = textures.GetImage(id);
    runtime->Transit(&image, vk::ImageLayout::eTransferDstOptimal,
                     vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite);
    runtime->FlushBarriers();
    scheduler->CommandBuffer().clearColorImage(
        image.backing->image.Handle(), vk::ImageLayout::eTransferDstOptimal,
        vk::ClearColorValue{1.0f, 0.0f, 0.0f, 1.0f},
        vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1});
    image.flags |= VideoCore::GpuModified;
    textures.QueueImageDownload(id);

    // Shared: the hook stays installed until the rasterizer goes.
    const auto gc_ticks_at_submit = std::make_shared<std::vector<u64>>();
    scheduler->SetSubmitHook([this, &buffers, &textures, gc_ticks_at_submit](auto& info) {
        runtime->FlushBarriers();
        buffers.SubmitPendingArenaBinds(info);
        gc_ticks_at_submit->push_back(textures.GcTick());
    });
    const u64 gc_tick = textures.GcTick();
    rasterizer->OnSubmit();
    EXPECT_EQ(GuestBytes(ImageAddress, Side * Side * 4), Words(0xFF0000FFu, Side * Side));
    ASSERT_FALSE(gc_ticks_at_submit->empty()) << "the download waited for the GPU";
    EXPECT_TRUE(std::ranges::all_of(*gc_ticks_at_submit, [&](u64 t) { return t == gc_tick; }));
    EXPECT_EQ(textures.GcTick(), gc_tick + 1);
    // Completed by the downloads' wait: only its callback is left to run.
    scheduler->PopPendingOperations();
    EXPECT_TRUE(resident(first_page + 3));

    // The flag was consumed: a new fault bit waits for the next one.
    set_fault_bit(first_page + 9);
    rasterizer->OnSubmit();
    scheduler->Finish();
    scheduler->PopPendingOperations();
    EXPECT_FALSE(resident(first_page + 9));
    rasterizer->SetFaultBufferPending();
    rasterizer->OnSubmit();
    scheduler->Finish();
    scheduler->PopPendingOperations();
    EXPECT_TRUE(resident(first_page + 9));
}

// Switches read once per process: each child checks one setting.
class RasterizerSwitchChild : public RasterizerTest {};

TEST_F(RasterizerSwitchChild, NoDrawPipe) {
    ZYRN_CHILD_ONLY();
    EXPECT_EQ(rasterizer->GetConstantRing(), nullptr);
    EXPECT_FALSE(rasterizer->UseDrawPipe());
}

TEST_F(RasterizerSwitchChild, DrawPipeWithMarkers) {
    ZYRN_CHILD_ONLY();
    EXPECT_NE(rasterizer->GetConstantRing(), nullptr);
    EXPECT_TRUE(rasterizer->HostMarkersEnabled());
    EXPECT_FALSE(rasterizer->UseDrawPipe());
}

TEST_F(RasterizerSwitchChild, NullGpu) {
    ZYRN_CHILD_ONLY();
    EXPECT_TRUE(rasterizer->IsMapped(GuestStart, GuestWindow)) << "the memory manager reached it";
    const u64 tick = scheduler->CurrentTick();
    liverpool->NotifySubmitDone();
    SettleCommandProcessor();
    EXPECT_EQ(scheduler->CurrentTick(), tick) << "the command processor reached it";
}

// Nothing is submitted, so every earlier frame stays unfinished.
TEST_F(RasterizerSwitchChild, GpuLagLine) {
    ZYRN_CHILD_ONLY();
    constexpr const char* Line = "GPU lag at frame start (frames not finished: count):";
    for (int frame = 1; frame < 600; ++frame) {
        rasterizer->NoteFrameStart();
    }
    EXPECT_EQ(Log().find(Line), std::string::npos);
    rasterizer->NoteFrameStart();
    std::string expected = Line;
    for (int bucket = 0; bucket < 15; ++bucket) {
        expected += " " + std::to_string(bucket) + ":1";
    }
    EXPECT_NE(Log().find(expected + " 15:585\n"), std::string::npos) << Log();
}

TEST(RasterizerSwitches, EachSettingInAChild) {
    struct Case {
        const char* child;
        EnvChanges env;
    };
    const Case cases[] = {
        {"NoDrawPipe", {{"ZYRN_DRAW_PIPE", "0"}}},
        {"DrawPipeWithMarkers", {{"ZYRN_DRAW_PIPE", "1"}, {"ZYRN_VK_MARKERS", "y"}}},
        {"NullGpu", {{"ZYRN_NULL_GPU", "t"}}},
        {"GpuLagLine", {{"ZYRN_BUFFER_STATS", "1"}}},
    };
    for (const Case& c : cases) {
        const ChildResult result =
            RunTestInChild(std::string{"RasterizerSwitchChild."} + c.child, c.env);
        EXPECT_EQ(result.exit_code, 0) << c.child << ":\n" << result.output;
    }
}

} // namespace vk_vulkan_rasterizer_test
} // namespace ZyrnTest

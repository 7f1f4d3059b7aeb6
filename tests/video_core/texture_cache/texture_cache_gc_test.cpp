// Collection of idle images and samplers, and the sampler cache, on lavapipe.
// Lavapipe has no memory-budget extension, so its thresholds are the fixed
// ones (trigger 0, pressure 1.5 GiB, critical 3 GiB); large surfaces without
// a host format stand for memory use without allocating any. The budget
// arithmetic runs over a stand-in device.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "video_core/texture_cache/gc_budget.h"
#include "video_core/texture_cache/texture_cache_fixture.h"

namespace {

using namespace ZyrnTest;
using Common::SlotId;
using VideoCore::CacheThresholds;

struct FakeDevice {
    bool budget_extension;
    bool integrated;
    u64 usage;
    u64 budget_now;
    vk::PhysicalDeviceProperties properties{};
    mutable u32 usage_reads = 0;

    bool IsMemoryBudgetSupported() const {
        return budget_extension;
    }
    u64 GetDeviceMemoryUsage() const {
        ++usage_reads;
        return usage;
    }
    u64 GetDeviceMemoryBudgetNow() const {
        return budget_now;
    }
    const vk::PhysicalDeviceProperties& GetProperties() const {
        return properties;
    }
};

TEST(GcBudget, ThresholdsFollowTheSettingOrTheIntegratedBudget) {
    struct Case {
        const char* what;
        bool extension;
        bool integrated;
        u64 setting;
        u64 budget_now;
        u64 used;
        CacheThresholds expected;
    };
    const CacheThresholds initial{1, 2, 3, 4, 5, 6};
    const Case cases[] = {
        {"no extension", false, true, 1_GiB, 8_GiB, 77, initial},
        {"discrete, no setting", true, false, 0, 8_GiB, 1000, initial},
        {"discrete, 1024 MiB", true, false, 1_GiB, 8_GiB, 1000,
         {751619274, 912680530, 1020054710, 4, 5, 6}},
        {"integrated, no setting", true, true, 0, 8_GiB, 1000,
         {6012954213, 7301444325, 8160437775, 4, 5, 6}},
        {"integrated, 1024 MiB", true, true, 1_GiB, 8_GiB, 1000,
         {751619274, 912680530, 1020054710, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        FakeDevice device{c.extension, c.integrated, 1000, c.budget_now};
        device.properties.deviceType = c.integrated ? vk::PhysicalDeviceType::eIntegratedGpu
                                                    : vk::PhysicalDeviceType::eDiscreteGpu;
        std::atomic<u64> used{77};
        CacheThresholds limits = initial;
        VideoCore::UsageQuerySchedule schedule;
        VideoCore::ApplyMemoryBudget(device, c.setting, 0, schedule, used, limits);
        EXPECT_EQ(used.load(), c.used) << c.what;
        EXPECT_EQ(limits.trigger_gc_memory, c.expected.trigger_gc_memory) << c.what;
        EXPECT_EQ(limits.pressure_gc_memory, c.expected.pressure_gc_memory) << c.what;
        EXPECT_EQ(limits.critical_gc_memory, c.expected.critical_gc_memory) << c.what;
        EXPECT_EQ(limits.sampler_trigger, 4u) << c.what;
    }
}

TEST(GcBudget, UsageIsReadAgainAtTheTriggerOrAfterTheInterval) {
    constexpr u64 Interval = VideoCore::UsageQuerySchedule::Interval;
    FakeDevice device{true, false, 1_GiB, 0};
    device.properties.deviceType = vk::PhysicalDeviceType::eDiscreteGpu;
    CacheThresholds limits{2_GiB, 3_GiB, 4_GiB, 0, 0, 0};
    VideoCore::UsageQuerySchedule schedule;
    std::atomic<u64> used{0};
    const auto collect = [&](u64 tick) {
        VideoCore::ApplyMemoryBudget(device, 0, tick, schedule, used, limits);
    };

    // The first collection reads; the next ones count on from that figure
    // until the interval has passed.
    collect(0);
    EXPECT_EQ(device.usage_reads, 1u);
    EXPECT_EQ(used.load(), 1_GiB);
    used += 512_MiB; // an image registered meanwhile
    for (u64 tick = 1; tick < Interval; ++tick) {
        collect(tick);
    }
    EXPECT_EQ(device.usage_reads, 1u);
    EXPECT_EQ(used.load(), 1536_MiB);
    collect(Interval);
    EXPECT_EQ(device.usage_reads, 2u);
    EXPECT_EQ(used.load(), 1_GiB);

    // Counted up to the trigger: read at once, and at each collection while
    // the device's usage stays there; once it is below, the count is
    // trusted again.
    used += 1_GiB;
    device.usage = 2_GiB;
    collect(Interval + 1);
    EXPECT_EQ(device.usage_reads, 3u);
    collect(Interval + 2);
    collect(Interval + 3);
    EXPECT_EQ(device.usage_reads, 5u);
    device.usage = 1_GiB;
    collect(Interval + 4);
    collect(Interval + 5);
    EXPECT_EQ(device.usage_reads, 6u);
    EXPECT_EQ(used.load(), 1_GiB);

    // Without the extension the device is never asked.
    FakeDevice plain{false, false, 1_GiB, 0};
    VideoCore::UsageQuerySchedule plain_schedule;
    used = 3_GiB;
    for (u64 tick = 0; tick < 2 * Interval; ++tick) {
        VideoCore::ApplyMemoryBudget(plain, 0, tick, plain_schedule, used, limits);
    }
    EXPECT_EQ(plain.usage_reads, 0u);
    EXPECT_EQ(used.load(), 3_GiB);
}

TEST(GcBudgetSettingChild, ReadsTheExpectedBytes) {
    ZYRN_CHILD_ONLY();
    const char* expected = std::getenv("GC_BUDGET_EXPECTED_BYTES");
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(VideoCore::GcBudgetSettingBytes(), std::strtoull(expected, nullptr, 10));
}

TEST(GcBudgetSetting, EachValueInItsOwnProcess) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "0"},
        {"", "0"},
        {"1024", "1073741824"},
        {"abc", "0"},
        {"12abc", "0"},
        {"-5", "0"},
        {"17592186044415", "18446744073708503040"}, // the largest that fits in bytes
        {"17592186044416", "0"},
    };
    for (const auto& [value, bytes] : cases) {
        const auto child = RunTestInChild("GcBudgetSettingChild.ReadsTheExpectedBytes",
                                          {{"ZYRN_GC_BUDGET_MB", value},
                                           {"GC_BUDGET_EXPECTED_BYTES", bytes}});
        EXPECT_EQ(child.exit_code, 0) << value.value_or("unset") << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    }
}

class GcTest : public TextureCacheTest {
protected:
    // Surfaces far from the mapped window: only their size matters.
    static constexpr u64 FarAway = GuestStart + 1_GiB;

    SlotId Surface(u64 address, u32 size, u32 flags = 0,
                   AmdGpu::TileMode tile_mode = AmdGpu::TileMode::DisplayLinearAligned) {
        auto desc = FormatlessDesc(address, size);
        desc.info.tile_mode = tile_mode;
        const SlotId id = Find(desc);
        EXPECT_TRUE(id);
        ImageOf(id).flags = (ImageOf(id).flags & ~0xFu) | flags;
        return id;
    }
    void Collect(u32 times = 1) {
        for (u32 i = 0; i < times; ++i) {
            Cache().RunGarbageCollector();
        }
    }
    std::size_t Cached() const {
        return textures_cache->ImagesByUse().Size();
    }
    bool Registered(SlotId id) {
        return (ImageOf(id).flags & VideoCore::Registered) != 0;
    }
};

TEST_F(GcTest, IdleImagesGoTenPerCollectionAndRecentOnesStay) {
    std::vector<SlotId> ids;
    for (u32 i = 0; i < 12; ++i) {
        ids.push_back(Surface(GuestStart + i * 4_KiB, 4_KiB));
    }
    // In the first collections the limit is tick 0, so images of tick 0
    // are candidates although they were not idle for 16 collections.
    Collect();
    EXPECT_EQ(Cached(), 2u);
    EXPECT_TRUE(Registered(ids[10]));
    EXPECT_TRUE(Registered(ids[11]));
    Collect();
    EXPECT_EQ(Cached(), 0u);
    EXPECT_EQ(Cache().GcTick(), 2u);

    Collect(18);
    const SlotId recent = Surface(GuestStart, 4_KiB); // touched at tick 20
    Collect(16);                                      // limits 4 to 19
    EXPECT_TRUE(Registered(recent));
    Collect(); // limit 20
    EXPECT_EQ(Cached(), 0u);
}

TEST_F(GcTest, GpuModifiedImageIsSkippedBelowPressureAndUsesACandidate) {
    std::vector<SlotId> gpu;
    for (u32 i = 0; i < 9; ++i) {
        gpu.push_back(Surface(GuestStart + i * 4_KiB, 4_KiB, VideoCore::GpuModified));
    }
    // GPU-modified but also CPU-dirty: its guest memory is newer, it may go.
    const SlotId dirty =
        Surface(GuestStart + 9 * 4_KiB, 4_KiB, VideoCore::GpuModified | VideoCore::CpuDirty);
    const SlotId clean = Surface(GuestStart + 10 * 4_KiB, 4_KiB);
    Collect(3);
    EXPECT_FALSE(Registered(dirty));
    for (const SlotId id : gpu) {
        EXPECT_TRUE(Registered(id));
    }
    // The nine skipped images and the dirty one used up the ten candidates
    // of the first collection; later ones have nine skips and one eviction.
    EXPECT_FALSE(Registered(clean));
    EXPECT_EQ(Cached(), 9u);
}

TEST_F(GcTest, UnderPressureLinearGpuImageIsWrittenBackEvictedAndReported) {
    static std::atomic<u64> now{0};
    now = 100 * TextureCache::ReportIntervalNs;
    Cache().SetClock([] { return now.load(); });

    // A GPU-written linear image holding a pattern, and a tiled GPU-written surface.
    const u64 linear_at = GuestStart + 0x10000;
    const SlotId linear = Find(LinearDesc(linear_at, 16, 16));
    const std::vector<u8> pattern = Pattern(16 * 16 * 4);
    const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {},
                                     {16, 16, 1}};
    runtime->UploadImage(&ImageOf(linear), Upload(pattern), {&region, 1});
    ImageOf(linear).flags = (ImageOf(linear).flags & ~0xFu) | VideoCore::GpuModified;
    const SlotId tiled = Surface(GuestStart + 0x20000, 4_KiB, VideoCore::GpuModified,
                                 AmdGpu::TileMode::Thin1DThin);
    Collect(); // below pressure: both skipped, no report
    EXPECT_TRUE(Registered(linear));
    EXPECT_EQ(Log().find("Texture cache: memory pressure"), std::string::npos);

    const SlotId ballast = Surface(FarAway, 1600_MiB); // touched at tick 1
    now += TextureCache::ReportIntervalNs;
    Collect();
    EXPECT_FALSE(Registered(linear));
    EXPECT_TRUE(Registered(tiled));
    EXPECT_TRUE(Registered(ballast));
    EXPECT_EQ(GuestBytes(linear_at, pattern.size()), pattern);
    const std::string line = "Texture cache: memory pressure, 1600 of 1536 MiB (critical 3072): "
                             "1 images evicted, 1 written back since the last report\n";
    EXPECT_NE(Log().find(line), std::string::npos) << Log();

    // Reports are 5 s apart at least; counts gather in between.
    const std::size_t logged = Log().size();
    now += TextureCache::ReportIntervalNs - 1;
    Collect();
    EXPECT_EQ(Log().size(), logged);
    now += 2;
    Collect();
    EXPECT_NE(Log().find("Texture cache: memory pressure, 1600 of 1536 MiB (critical 3072): 0 "
                         "images evicted, 0 written back since the last report\n",
                         logged),
              std::string::npos);
}

TEST_F(GcTest, DropBelowPressureHalvesTheRemainingCandidates) {
    for (u32 i = 0; i < 20; ++i) {
        Surface(FarAway + i * 128_MiB, 100_MiB);
    }
    for (u32 i = 0; i < 20; ++i) {
        Surface(GuestStart + i * 4_KiB, 4_KiB);
    }
    Collect();
    // 5 evictions bring 2000 MiB below 1536 MiB; half of the 15 left go on.
    EXPECT_EQ(Cached(), 40u - 5 - 7);
}

TEST_F(GcTest, FirstDropBelowCriticalQuartersTheRemainingCandidates) {
    for (u32 i = 0; i < 20; ++i) {
        Surface(GuestStart + i * 4_KiB, 4_KiB, VideoCore::GpuModified,
                AmdGpu::TileMode::Thin1DThin);
    }
    for (u32 i = 0; i < 16; ++i) {
        Surface(FarAway + u64{i} * 256_MiB, 200_MiB);
    }
    Collect();
    // The first pass skips 20. The critical pass skips them again, and its
    // first eviction leaves 3000 MiB, below 3072: a quarter of the 19 left go on.
    EXPECT_EQ(Cached(), 36u - 1 - 4);
}

AmdGpu::Sampler PlainSampler(u32 variant) {
    AmdGpu::Sampler sampler{};
    sampler.clamp_x = 2;
    sampler.max_aniso = 0;
    sampler.min_lod = variant; // one distinct descriptor per variant
    return sampler;
}

TEST_F(GcTest, GetSamplerKeysOnDescriptorCompareBiasAndCustomColour) {
    const AmdGpu::Sampler base = PlainSampler(1);
    const AmdGpu::BorderColorBuffer table_a{(GuestStart + 0x1000) >> 8};
    const AmdGpu::BorderColorBuffer table_b{(GuestStart + 0x2000) >> 8};
    const vk::Sampler first = Cache().GetSampler(base, table_a, false, 0.0f);
    EXPECT_EQ(Cache().GetSampler(base, table_a, false, 0.0f), first);
    EXPECT_EQ(Cache().GetSampler(base, table_b, false, 0.0f), first);
    EXPECT_NE(Cache().GetSampler(base, table_a, true, 0.0f), first);
    EXPECT_NE(Cache().GetSampler(base, table_a, false, 0.5f), first);
    EXPECT_NE(Cache().GetSampler(PlainSampler(2), table_a, false, 0.0f), first);
    EXPECT_EQ(Cache().CachedSamplers(), 4u);

    // Custom border colours are read from the table: other contents, other sampler.
    auto set_color = [](AmdGpu::BorderColorBuffer table, std::array<float, 4> color) {
        std::memcpy(reinterpret_cast<void*>(table.Address()), color.data(), sizeof(color));
    };
    AmdGpu::Sampler custom = base;
    custom.border_color_type = 3;
    set_color(table_a, {1, 0, 0, 1});
    set_color(table_b, {0, 0, 1, 1});
    const vk::Sampler red = Cache().GetSampler(custom, table_a, false, 0.0f);
    const vk::Sampler blue = Cache().GetSampler(custom, table_b, false, 0.0f);
    EXPECT_NE(red, blue);
    EXPECT_EQ(Cache().GetSampler(custom, table_a, false, 0.0f), red);
    set_color(table_a, {0, 0, 1, 1});
    EXPECT_EQ(Cache().GetSampler(custom, table_a, false, 0.0f), blue);
    // A table outside guest memory reads as black, once per key.
    const AmdGpu::BorderColorBuffer nowhere{(GuestStart + GuestWindow + 16_MiB) >> 8};
    const vk::Sampler black = Cache().GetSampler(custom, nowhere, false, 0.0f);
    EXPECT_EQ(Cache().GetSampler(custom, nowhere, false, 0.0f), black);
    EXPECT_EQ(Cache().CachedSamplers(), 7u);
}

// Hits answered without the sampler lock while another thread adds
// samplers, growing the map under them, and runs collections.
TEST_F(GcTest, SamplerHitsRaceWithNewSamplersAndCollections) {
    const AmdGpu::BorderColorBuffer table{};
    const vk::Sampler expected = Cache().GetSampler(PlainSampler(0), table, false, 0.0f);
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (u32 variant = 1; variant <= 2000; ++variant) {
            Cache().GetSampler(PlainSampler(variant), table, false, 0.0f);
            if (variant % 50 == 0) {
                Cache().RunGarbageCollector();
            }
        }
        done = true;
    });
    u64 changed = 0;
    while (!done.load()) {
        changed += Cache().GetSampler(PlainSampler(0), table, false, 0.0f) != expected;
    }
    other.join();
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(Cache().GetSampler(PlainSampler(0), table, false, 0.0f), expected);
    EXPECT_EQ(Cache().CachedSamplers(), 2001u); // far below lavapipe's collection trigger
}

// The device's sampler limit is made 64 by the test layer: collection starts
// at 48, is under pressure from 56 and critical from 60; 63 may be cached.
using SamplerLimitChild = GcTest;
TEST_F(SamplerLimitChild, CollectionAndTheDeviceLimit) {
    ZYRN_CHILD_ONLY();
    ASSERT_EQ(Cache().Thresholds().sampler_trigger, 48u);
    const AmdGpu::BorderColorBuffer table{};
    u32 variant = 0;
    const auto add = [&](u32 count) {
        for (u32 i = 0; i < count; ++i) {
            Cache().GetSampler(PlainSampler(++variant), table, false, 0.0f);
        }
    };

    // 50, below pressure: 10 idle ones go.
    add(47);
    Collect();
    EXPECT_EQ(Cache().CachedSamplers(), 47u);
    add(3);
    Collect();
    EXPECT_EQ(Cache().CachedSamplers(), 40u);

    textures_cache.reset();
    textures_cache.emplace(GetInstance(), *scheduler, *runtime, nullptr, *cache,
                           *pages->manager);
    RetireGpuWork();
    // 63, measured critical: a pass of 20 and then one of 40, although the
    // first left 43.
    add(63);
    Collect();
    EXPECT_EQ(Cache().CachedSamplers(), 3u);

    // The 60 collected samplers may still be used by work not yet run: they
    // count until the GPU is past it. Collecting the other 3 at once does not
    // make room either, so a new descriptor gets the shared fallback.
    const vk::Sampler fallback = Cache().GetSampler(PlainSampler(++variant), table, false, 0.0f);
    EXPECT_EQ(Cache().CachedSamplers(), 0u);
    EXPECT_EQ(Cache().GetSampler(PlainSampler(++variant), table, false, 0.0f), fallback);
    EXPECT_NE(Log().find("Sampler limit of 64 reached"), std::string::npos);

    RetireGpuWork();
    const vk::Sampler made = Cache().GetSampler(PlainSampler(++variant), table, false, 0.0f);
    EXPECT_NE(made, fallback);
    EXPECT_EQ(Cache().CachedSamplers(), 1u);
}

// A sampler used again in a new tick is touched there, even when its use in
// the tick before would answer it without the lock.
TEST_F(SamplerLimitChild, FirstUseInATickKeepsTheSamplerInUse) {
    ZYRN_CHILD_ONLY();
    const AmdGpu::BorderColorBuffer table{};
    const vk::Sampler kept = Cache().GetSampler(PlainSampler(1), table, false, 0.0f);
    EXPECT_EQ(Cache().GetSampler(PlainSampler(1), table, false, 0.0f), kept);
    for (u32 variant = 2; variant <= 47; ++variant) {
        Cache().GetSampler(PlainSampler(variant), table, false, 0.0f);
    }
    Collect(); // 47: below the trigger
    EXPECT_EQ(Cache().GetSampler(PlainSampler(1), table, false, 0.0f), kept);
    Cache().GetSampler(PlainSampler(48), table, false, 0.0f);
    Collect(); // 48 at tick 1: the ten least recently used of tick 0 go
    EXPECT_EQ(Cache().CachedSamplers(), 38u);
    EXPECT_EQ(Cache().GetSampler(PlainSampler(1), table, false, 0.0f), kept);
    EXPECT_EQ(Cache().CachedSamplers(), 38u);
}

TEST(SamplerLimit, CollectionAndTheDeviceLimit) {
    for (const char* name : {"SamplerLimitChild.CollectionAndTheDeviceLimit",
                             "SamplerLimitChild.FirstUseInATickKeepsTheSamplerInUse"}) {
        const auto child =
            RunTestInChild(name, WithTestLayer({{"ZYRN_TEST_LAYER_SAMPLER_LIMIT", "64"}}));
        EXPECT_EQ(child.exit_code, 0) << name << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    }
}

} // namespace

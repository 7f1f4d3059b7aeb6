// The texture cache's readback, sampler and collection paths, each beside
// its floor in the same run:
// - an immediate-mode readback of a 16 MiB linear RGBA8 image (download,
//   invalidate, write into guest memory) beside memcpy of the same bytes;
// - a GetSampler hit beside XXH3-64 of the 16 descriptor bytes, and the
//   first hits of a collection tick, which take the sampler lock;
// - a collection (one submission's RunGarbageCollector) with 10,000 images
//   below the trigger.
// The device has the memory-budget extension (below); the usage query that
// collections repeat every few ticks is measured on its own as well. Run with VK_ICD_FILENAMES
// selecting the device (lavapipe: /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include "support/texture_cache_device.h"
#include "support/tree_paths.h"

namespace {

using VideoCore::TextureCache;
using ZyrnBench::GuestStart;
using ZyrnBench::ImageBytes;
using ZyrnBench::ImageSide;
using ZyrnBench::LinearImageDesc;

// Before the instance exists: lavapipe through the project's test layer,
// which offers the memory-budget extension (budget 16 GiB, usage 0), so
// that the collection trigger is above zero and nothing is in use. The
// layer runs under the validation layer; one instance serves the whole run.
bool UseBudgetLayer() {
    const std::string layers =
        ZyrnTest::BuildPath("tests/video_core/renderer_vulkan/test_layer/manifest") +
        ":/usr/share/vulkan/explicit_layer.d";
    ::setenv("VK_LAYER_PATH", layers.c_str(), 1);
    ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_ZYRN_test", 1);
    ::setenv("ZYRN_TEST_LAYER_MEMORY_BUDGET", std::to_string(16_GiB).append(",0").c_str(), 1);
    return true;
}

struct Context : ZyrnBench::TextureCacheDevice {
    Context() : TextureCacheDevice{UseBudgetLayer()} {}

    static Context& Get() {
        static Context context;
        return context;
    }
};

void BM_ImmediateReadback16MiB(benchmark::State& state) {
    Context& context = Context::Get();
    if (!context.mapped) {
        state.SkipWithError("cannot map guest memory");
        return;
    }
    const auto cache = context.MakeCache();
    auto desc = LinearImageDesc(GuestStart, ImageSide, ImageSide, vk::Format::eR8G8B8A8Unorm);
    const Common::SlotId id = cache->FindImage(desc, false);
    if (!id) {
        state.SkipWithError("no image");
        return;
    }
    VideoCore::Image& image = cache->GetImage(id);
    const vk::ClearColorValue color{64 / 255.0f, 128 / 255.0f, 192 / 255.0f, 1.0f};
    context.runtime.ClearImage(&image, {}, vk::ClearValue{color});
    image.flags |= VideoCore::GpuModified;
    const auto readback = [&] {
        cache->QueueImageDownload(id);
        cache->ProcessDownloadImages();
        context.runtime.TickFrame();
    };
    readback(); // untimed: touches the staging memory
    const u32 expected = 0xFFC08040;
    for (auto _ : state) {
        *reinterpret_cast<u32*>(GuestStart + ImageBytes - 4) = 0;
        readback();
        if (*reinterpret_cast<const u32*>(GuestStart + ImageBytes - 4) != expected) {
            state.SkipWithError("the image was not read back");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * ImageBytes));
    context.scheduler.Finish();
}
BENCHMARK(BM_ImmediateReadback16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy16MiB(benchmark::State& state) {
    std::vector<u8> src(ImageBytes, 1);
    std::vector<u8> dst(ImageBytes, 2);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), ImageBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * ImageBytes));
}
BENCHMARK(BM_Memcpy16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

AmdGpu::Sampler BenchSampler(u32 variant) {
    AmdGpu::Sampler sampler{};
    sampler.clamp_x = 2;
    sampler.min_lod = variant;
    return sampler;
}

void BM_GetSamplerHit(benchmark::State& state) {
    Context& context = Context::Get();
    const auto cache = context.MakeCache();
    // A cache of 64 samplers; the one asked for sits among them.
    for (u32 i = 0; i < 64; ++i) {
        cache->GetSampler(BenchSampler(i), {}, false, 0.0f);
    }
    const AmdGpu::Sampler sampler = BenchSampler(31);
    const vk::Sampler expected = cache->GetSampler(sampler, {}, false, 0.0f);
    for (auto _ : state) {
        const vk::Sampler handle = cache->GetSampler(sampler, {}, false, 0.0f);
        if (handle != expected) {
            state.SkipWithError("the sampler changed");
            break;
        }
        benchmark::DoNotOptimize(handle);
    }
}
BENCHMARK(BM_GetSamplerHit);

// Each iteration: one collection, then the first hit of each of 64 samplers
// in the new tick, the path that moves them in the use order.
void BM_GetSamplerFirstHitsOfATick(benchmark::State& state) {
    Context& context = Context::Get();
    const auto cache = context.MakeCache();
    constexpr u32 Samplers = 64;
    std::vector<vk::Sampler> expected;
    for (u32 i = 0; i < Samplers; ++i) {
        expected.push_back(cache->GetSampler(BenchSampler(i), {}, false, 0.0f));
    }
    for (auto _ : state) {
        cache->RunGarbageCollector();
        for (u32 i = 0; i < Samplers; ++i) {
            if (cache->GetSampler(BenchSampler(i), {}, false, 0.0f) != expected[i]) {
                state.SkipWithError("the sampler changed");
                break;
            }
        }
    }
    state.SetItemsProcessed(static_cast<s64>(state.iterations() * Samplers));
    context.scheduler.Finish();
}
BENCHMARK(BM_GetSamplerFirstHitsOfATick);

void BM_Xxh3Of16Bytes(benchmark::State& state) {
    AmdGpu::Sampler sampler = BenchSampler(31);
    for (auto _ : state) {
        benchmark::DoNotOptimize(&sampler);
        benchmark::DoNotOptimize(XXH3_64bits(&sampler, sizeof(sampler)));
    }
}
BENCHMARK(BM_Xxh3Of16Bytes);

void BM_CollectionBelowTrigger10kImages(benchmark::State& state) {
    Context& context = Context::Get();
    const auto cache = context.MakeCache();
    if (cache->Thresholds().trigger_gc_memory == 0) {
        state.SkipWithError("no memory budget: the trigger is 0");
        return;
    }
    // Images without a host format cost no Vulkan image.
    for (u64 i = 0; i < 10'000; ++i) {
        auto desc = LinearImageDesc(GuestStart + i * 4_KiB, 1, 1, vk::Format::eUndefined);
        if (!cache->FindImage(desc, false)) {
            state.SkipWithError("no image");
            return;
        }
    }
    for (auto _ : state) {
        cache->RunGarbageCollector();
    }
    if (cache->ImagesByUse().Size() != 10'000) {
        state.SkipWithError("images were collected");
    }
    context.scheduler.Finish();
}
BENCHMARK(BM_CollectionBelowTrigger10kImages);

// The device's usage query every collection begins with on such a device.
void BM_DeviceMemoryUsageQuery(benchmark::State& state) {
    const Context& context = Context::Get();
    for (auto _ : state) {
        benchmark::DoNotOptimize(context.instance.GetDeviceMemoryUsage());
    }
}
BENCHMARK(BM_DeviceMemoryUsageQuery);

} // namespace

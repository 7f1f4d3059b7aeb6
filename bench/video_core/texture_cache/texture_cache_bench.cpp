// The texture cache's hot paths. FindImage answered from its memo with 100,
// 1,000 and 10,000 images registered, beside an uncontended mutex lock and
// unlock (the floor every lookup pays). A refresh of a 16 MiB linear image
// (guest memory to staging buffer to image, until the GPU is done) beside a
// device-local buffer-to-buffer copy of the same bytes on the same device.
// Run with VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <memory>
#include <mutex>

#include <benchmark/benchmark.h>

#include "support/texture_cache_device.h"

namespace {

using VideoCore::TextureCache;
using ZyrnBench::GuestStart;
using ZyrnBench::ImageBytes;
using ZyrnBench::ImageSide;
using ZyrnBench::LinearImageDesc;

// The run's device without validation, and one texture cache over it.
struct Context : ZyrnBench::TextureCacheDevice {
    Context() : TextureCacheDevice{false}, texture_cache{MakeCache()} {}

    std::unique_ptr<TextureCache> texture_cache;

    static Context& Get() {
        static Context context;
        return context;
    }
};

void BM_FindImageMemoHit(benchmark::State& state) {
    Context& context = Context::Get();
    // A cache of its own: images without a host format cost no Vulkan image.
    TextureCache cache{context.instance, context.scheduler, context.runtime, nullptr,
                       *context.buffer_cache, context.pages};
    const auto count = static_cast<u64>(state.range(0));
    for (u64 i = 0; i < count; ++i) {
        auto desc = LinearImageDesc(GuestStart + i * 4_KiB, 1, 1, vk::Format::eUndefined);
        benchmark::DoNotOptimize(cache.FindImage(desc, false));
    }
    auto desc = LinearImageDesc(GuestStart + (count / 2) * 4_KiB, 1, 1, vk::Format::eUndefined);
    const Common::SlotId expected = cache.FindImage(desc, false);
    for (auto _ : state) {
        const Common::SlotId id = cache.FindImage(desc, false);
        if (id != expected) {
            state.SkipWithError("lookup changed its answer");
            break;
        }
        benchmark::DoNotOptimize(id);
    }
    context.scheduler.Finish();
}
BENCHMARK(BM_FindImageMemoHit)->Arg(100)->Arg(1000)->Arg(10000);

void BM_MutexLockUnlock(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}
BENCHMARK(BM_MutexLockUnlock);

void BM_RefreshLinearImage(benchmark::State& state) {
    Context& context = Context::Get();
    if (!context.mapped) {
        state.SkipWithError("cannot map guest memory");
        return;
    }
    TextureCache& cache = *context.texture_cache;
    auto desc = LinearImageDesc(GuestStart, ImageSide, ImageSide, vk::Format::eR8G8B8A8Unorm);
    const Common::SlotId id = cache.FindImage(desc, false);
    if (!id) {
        state.SkipWithError("no image");
        return;
    }
    VideoCore::Image& image = cache.GetImage(id);
    const auto refresh = [&] {
        image.flags |= VideoCore::CpuDirty;
        {
            std::scoped_lock lock{cache.GetMutex()};
            cache.RefreshImage(image);
        }
        context.runtime.FlushBarriers();
        context.scheduler.Finish();
        context.runtime.TickFrame();
        return (image.flags & VideoCore::ImageDirtyBits) == 0;
    };
    // Untimed: the first run touches the image's and the staging memory.
    refresh();
    for (auto _ : state) {
        if (!refresh()) {
            state.SkipWithError("the image was not uploaded");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * ImageBytes));
}
BENCHMARK(BM_RefreshLinearImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BufferToBufferCopy(benchmark::State& state) {
    Context& context = Context::Get();
    const VideoCore::Buffer src{context.instance, 0, ImageBytes, VideoCore::MemoryType::DeviceLocal,
                                "bench source"};
    const VideoCore::Buffer dst{context.instance, 0, ImageBytes, VideoCore::MemoryType::DeviceLocal,
                                "bench destination"};
    const auto copy = [&] {
        const vk::BufferCopy region{0, 0, ImageBytes};
        context.runtime.CopyBuffer(&src, &dst, {&region, 1});
        context.runtime.FlushBarriers();
        context.scheduler.Finish();
    };
    copy(); // untimed: touches both buffers' memory
    for (auto _ : state) {
        copy();
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * ImageBytes));
}
BENCHMARK(BM_BufferToBufferCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

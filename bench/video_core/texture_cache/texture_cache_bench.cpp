// The texture cache's hot paths. FindImage answered from its memo with 100,
// 1,000 and 10,000 images registered, beside an uncontended mutex lock and
// unlock (the floor every lookup pays). A refresh of a 16 MiB linear image
// (guest memory to staging buffer to image, until the GPU is done) and of a
// 16 MiB tiled one (detiled on the GPU in between), beside a device-local
// buffer-to-buffer copy of the same bytes on the same device, and beside the
// two copies a refresh cannot do without: guest memory into a staging
// buffer, and that buffer into the image.
// The lookups of one bound texture on a hit, and one overlap step that finds
// a requested level in a cached 12-level image.
// Run with VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "support/mutex_baseline.h"
#include "support/texture_cache_device.h"
#include "tile/surface.h"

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

BENCHMARK(ZyrnBench::BM_MutexLockUnlock);

// Refreshes the image of `desc` from guest memory, uploading it whole.
void RefreshImage(benchmark::State& state, TextureCache::ImageDesc desc) {
    Context& context = Context::Get();
    if (!context.mapped) {
        state.SkipWithError("cannot map guest memory");
        return;
    }
    TextureCache& cache = *context.texture_cache;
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
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * desc.info.guest_size));
}

void BM_RefreshLinearImage(benchmark::State& state) {
    RefreshImage(state,
                 LinearImageDesc(GuestStart, ImageSide, ImageSide, vk::Format::eR8G8B8A8Unorm));
}
BENCHMARK(BM_RefreshLinearImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 2048 x 2048 texture of 32-bit texels, macro tiled, as its descriptor
// describes it.
void BM_RefreshTiledImage(benchmark::State& state) {
    const TileTool::Surface surface{static_cast<u32>(AmdGpu::TileMode::Thin2DThin), 32,
                                    ImageSide, ImageSide, ImageSide};
    std::string error;
    const auto info = TileTool::DescribeSurface(surface, error);
    if (!info || info->guest_size != ImageBytes) {
        state.SkipWithError("no 16 MiB tiled description");
        return;
    }
    TextureCache::ImageDesc desc{*info, {}, TextureCache::BindingType::Texture};
    desc.info.guest_address = GuestStart + ImageBytes;
    RefreshImage(state, desc);
}
BENCHMARK(BM_RefreshTiledImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The least a refresh of the linear image copies: the guest bytes into host
// staging memory on this thread, then the staging buffer into the image.
void BM_GuestToStagingToImage(benchmark::State& state) {
    Context& context = Context::Get();
    if (!context.mapped) {
        state.SkipWithError("cannot map guest memory");
        return;
    }
    TextureCache& cache = *context.texture_cache;
    auto desc = LinearImageDesc(GuestStart, ImageSide, ImageSide, vk::Format::eR8G8B8A8Unorm);
    VideoCore::Image& image = cache.GetImage(cache.FindImage(desc, false));
    const vk::BufferImageCopy region{
        0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {ImageSide, ImageSide, 1}};
    const auto upload = [&] {
        const Vulkan::StagingBufferRef staging =
            context.runtime.staging.Request(ImageBytes, VideoCore::MemoryType::HostUncached);
        std::memcpy(staging.mapped, reinterpret_cast<const void*>(GuestStart), ImageBytes);
        staging.buffer->Flush(staging.offset, ImageBytes);
        vk::BufferImageCopy copy = region;
        copy.bufferOffset = staging.offset;
        context.runtime.UploadImage(&image, staging.buffer, {&copy, 1});
        context.runtime.FlushBarriers();
        context.scheduler.Finish();
        context.runtime.TickFrame();
    };
    upload(); // untimed, as in the refresh
    for (auto _ : state) {
        upload();
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * ImageBytes));
}
BENCHMARK(BM_GuestToStagingToImage)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// What binding one texture costs on a hit: FindImage from its memo, then
// FindTexture through the lock-free preparation check and the slot's view
// memo. Target: under 100 ns, beside BM_MutexLockUnlock.
void BM_BoundTextureLookup(benchmark::State& state) {
    Context& context = Context::Get();
    if (!context.mapped) {
        state.SkipWithError("cannot map guest memory");
        return;
    }
    TextureCache& cache = *context.texture_cache;
    auto desc = LinearImageDesc(GuestStart + 32_MiB, 16, 16, vk::Format::eR8G8B8A8Unorm);
    const Common::SlotId id = cache.FindImage(desc, false);
    if (!id) {
        state.SkipWithError("no image");
        return;
    }
    TextureCache::ViewMemo memo;
    // Untimed: tracks, uploads and makes the view.
    const VideoCore::ImageView* const expected = &cache.FindTexture(id, desc, &memo, true);
    for (auto _ : state) {
        const Common::SlotId found = cache.FindImage(desc, false);
        const VideoCore::ImageView& view = cache.FindTexture(found, desc, &memo, true);
        if (&view != expected) {
            state.SkipWithError("lookup changed its answer");
            break;
        }
        benchmark::DoNotOptimize(&view);
    }
    context.scheduler.Finish();
}
BENCHMARK(BM_BoundTextureLookup);

// One overlap step: a request for level 5 of a cached 12-level image.
void BM_ResolveOverlapMipOfCachedImage(benchmark::State& state) {
    Context& context = Context::Get();
    TextureCache& cache = *context.texture_cache;
    constexpr u32 Levels = 12;
    auto whole =
        LinearImageDesc(GuestStart + 40_MiB, ImageSide, ImageSide, vk::Format::eR8G8B8A8Unorm);
    auto& info = whole.info;
    info.levels = Levels;
    u32 offset = 0;
    for (u32 level = 0; level < Levels; ++level) {
        const u32 side = std::max(ImageSide >> level, 1u);
        info.mip_layout[level] = {side * side * 4, side, side, offset};
        offset += side * side * 4;
    }
    info.guest_size = offset;
    const Common::SlotId cached = cache.FindImage(whole, false);
    if (!cached) {
        state.SkipWithError("no image");
        return;
    }
    constexpr u32 Level = 5;
    constexpr u32 LevelSide = ImageSide >> Level;
    const auto request = LinearImageDesc(GuestStart + 40_MiB + info.mip_layout[Level].offset,
                                         LevelSide, LevelSide, vk::Format::eR8G8B8A8Unorm);
    std::scoped_lock lock{cache.GetMutex()};
    for (auto _ : state) {
        const auto result =
            cache.ResolveOverlap(request.info, TextureCache::BindingType::Texture, cached, {});
        if (result.image_id != cached || result.view_mip != static_cast<s32>(Level)) {
            state.SkipWithError("not resolved as a level view");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ResolveOverlapMipOfCachedImage);

} // namespace

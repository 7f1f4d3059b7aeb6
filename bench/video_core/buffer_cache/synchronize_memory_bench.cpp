// Upload bandwidth of BufferCache::SynchronizeMemory: CPU-modified guest
// pages, in one run or scattered (every other page), until their bytes are
// in staging memory, beside a memcpy of the same bytes in the same run. As
// in a running game, the cache, its regions and page states and the staging
// memory exist, and the pages were uploaded and write-protected before:
// each iteration makes them CPU-modified again, untimed, as the write
// faults of a CPU write would (one per page when scattered), then times the
// upload. The GPU copy into the arena is recorded but not part of the
// figure. Uploaded pages are write-protected as part of the upload; the bare
// protection of the same bytes is measured beside, as the floor that
// protection sets (for scattered pages: one call over pieces the kernel
// must merge back). Run with VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "guest_memory.h"
#include "memory_side_rasterizer.h"
#include "no_texture_cache.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_protection.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

constexpr u64 Page = VideoCore::TrackedPageBytes;
constexpr u64 GuestBytes = 128_MiB;
constexpr u64 GuestStart = StandinEngine::GuestBase;

// One device, scheduler, runtime and guest window for the whole run,
// without validation.
struct Context {
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, true};
    Vulkan::Runtime runtime{instance, scheduler};
    StandinEngine::NoTextureCache images;
    bool mapped = StandinEngine::MapGuest(GuestStart, GuestBytes, true);

    Context() {
        std::mt19937_64 random{1};
        auto* const words = reinterpret_cast<u64*>(GuestStart);
        for (u64 i = 0; mapped && i < GuestBytes / 8; ++i) {
            words[i] = random();
        }
        scheduler.SetSubmitHook([this](Vulkan::SubmitInfo&) { runtime.FlushBarriers(); });
    }

    static Context& Get() {
        static Context context;
        return context;
    }
};

// A new cache and page manager: every guest page CPU-modified until uploaded.
struct FreshCache {
    explicit FreshCache(Context& context)
        : rasterizer{GuestStart, GuestBytes},
          pages{[&]() -> VideoCore::PageManager& {
              auto& manager = rasterizer.StartPageManager();
              rasterizer.RegisterMemory(GuestStart, GuestBytes);
              return manager;
          }()},
          cache{context.instance, context.scheduler, context.runtime, nullptr, context.images,
                pages} {}

    StandinEngine::MemorySideRasterizer rasterizer;
    VideoCore::PageManager& pages;
    VideoCore::BufferCache cache;
};

void BM_MemcpyGuest(benchmark::State& state) {
    const auto size = static_cast<u64>(state.range(0));
    std::vector<u8> destination(size);
    if (!Context::Get().mapped) {
        state.SkipWithError("cannot map guest memory");
        return;
    }
    for (auto _ : state) {
        std::memcpy(destination.data(), reinterpret_cast<const void*>(GuestStart), size);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * size));
}

// Write protection of the same bytes. range(1): 0, one call; 1, one call
// per page of every other page; 2, one call over every other page made
// writable before, one call each, as write faults leave them: the kernel then
// merges the pieces back, the least an upload of scattered pages pays.
void BM_ProtectGuest(benchmark::State& state) {
    if (!Context::Get().mapped) {
        state.SkipWithError("cannot map guest memory");
        return;
    }
    const auto size = static_cast<u64>(state.range(0));
    const s64 mode = state.range(1);
    const auto each_other_page = [size](bool writable) {
        for (u64 page = 0; page < 2 * size / Page; page += 2) {
            StandinEngine::ProtectGuest(GuestStart + page * Page, Page, true, writable);
        }
    };
    for (auto _ : state) {
        if (mode == 2) {
            state.PauseTiming();
            StandinEngine::ProtectGuest(GuestStart, 2 * size, true, false);
            each_other_page(true);
            state.ResumeTiming();
            StandinEngine::ProtectGuest(GuestStart, 2 * size, true, false);
        } else if (mode == 1) {
            each_other_page(false);
        } else {
            StandinEngine::ProtectGuest(GuestStart, size, true, false);
        }
        state.PauseTiming();
        StandinEngine::ProtectGuest(GuestStart, 2 * size, true, true);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * size));
}

// range(0): CPU-modified bytes; range(1): 1 for every other page.
void BM_SynchronizeMemory(benchmark::State& state) {
    Context& context = Context::Get();
    if (!context.mapped) {
        state.SkipWithError("cannot map guest memory");
        return;
    }
    const auto size = static_cast<u64>(state.range(0));
    const bool scattered = state.range(1) != 0;
    const u64 span = scattered ? 2 * size : size;
    const u64 step = scattered ? 2 * Page : span;
    auto fresh = std::make_unique<FreshCache>(context);
    VideoCore::BufferCache& cache = fresh->cache;
    const u64 first = GuestStart >> cache.SparsePageBits();
    const u64 last = (GuestStart + span - 1) >> cache.SparsePageBits();
    VideoCore::Buffer* const arena = cache.GetArena(first, last);
    cache.EnsureResident(arena, first, last);
    // Every page of the span uploaded and write-protected once.
    cache.SynchronizeMemory(arena, GuestStart, static_cast<u32>(span), false, false);
    context.scheduler.Finish();
    for (auto _ : state) {
        state.PauseTiming();
        for (u64 address = GuestStart; address < GuestStart + span; address += step) {
            cache.InvalidateMemory(address, scattered ? Page : span, true);
        }
        context.scheduler.Finish();
        state.ResumeTiming();

        cache.SynchronizeMemory(arena, GuestStart, static_cast<u32>(span), false, false);
        context.scheduler.WaitHostCopies();
    }
    context.scheduler.Finish();
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * size));
}

BENCHMARK(BM_MemcpyGuest)->RangeMultiplier(4)->Range(1_MiB, 64_MiB);
BENCHMARK(BM_ProtectGuest)->ArgsProduct({{1_MiB, 4_MiB, 16_MiB, 64_MiB}, {0, 1, 2}});
BENCHMARK(BM_SynchronizeMemory)
    ->ArgsProduct({{1_MiB, 4_MiB, 16_MiB, 64_MiB}, {0, 1}})
    ->UseRealTime();

} // namespace

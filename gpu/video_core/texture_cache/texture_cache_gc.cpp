// The texture cache's collection of idle images and samplers, run once per
// submission, and its sampler cache.
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <boost/container/small_vector.hpp>
#include <xxhash.h>

#include "common/logging/log.h"
#include "common/zyrn_stats.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/gc_budget.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

using Common::SlotId;

constexpr u32 LowFlagBits = 0xF;
// Compared with a strict greater-than, so a gap of 5'000'000'000 is the first that allows a
// report.
constexpr u64 ReportAfterNs = 4'999'999'999;
// The sampler count of the driver whose own limit is not to be trusted.
constexpr u64 FixedDriverSamplerLimit = 1024;

// The candidates field caps how many items a pass lists; idle_ticks is how far an item's tick must
// lie behind the current one.
struct CollectionPass {
    u32 candidates;
    u64 idle_ticks;
};
// The sampler collection uses these same three passes, so a change to the numbers affects images
// and samplers alike.
constexpr CollectionPass ImagePass{10, 16};
constexpr CollectionPass ImagePressurePass{20, 80};
constexpr CollectionPass CriticalPass{40, 160};

// The last tick an item may carry to be collected; 0 while fewer ticks have passed.
u64 TickLimit(u64 gc_tick, u64 idle_ticks) {
    // At tick 100 with 16 idle ticks the limit is 84. At tick 10 it is 0 instead of a wrapped
    // subtraction, and items stamped 0 still meet it.
    return gc_tick > idle_ticks ? gc_tick - idle_ticks : 0;
}

bool IsIdle(u64 item_tick, u64 limit) {
    return static_cast<s64>(item_tick) <= static_cast<s64>(limit);
}

// For one h, two different values always give different results, because both the addition and the
// xor can be undone.
constexpr u64 CombineKey(u64 h, u64 value) {
    return h ^ ((h << 12) + (value + 0x9e3779b9) + (h >> 4));
}

} // namespace

// The environment is read on the first call only; later changes have no effect. A setting of 2048
// gives 2147483648 bytes, and 0 stands for no usable setting.
u64 GcBudgetSettingBytes() {
    static const u64 bytes = [] {
        const char* const value = std::getenv("ZYRN_GC_BUDGET_MB");
        // Requiring a digit first matters because strtoull would also accept leading blanks and a
        // sign, turning "-1" into a huge number.
        if (value == nullptr || value[0] < '0' || value[0] > '9') {
            return u64{0};
        }
        // strtoull sets errno on overflow but never clears it, so an older error would otherwise
        // reject a good value.
        errno = 0;
        char* end = nullptr;
        const unsigned long long mib = std::strtoull(value, &end, 10);
        // A budget past 2^64 bytes is as meaningless as one that is not a number.
        if (errno != 0 || *end != '\0' || mib > (~u64{0} >> 20)) {
            return u64{0};
        }
        return static_cast<u64>(mib) << 20;
    }();
    return bytes;
}

void TextureCache::RunGarbageCollector() {
    // The destructor advances the tick after both collections, whichever way the function is left,
    // so images and samplers are judged by the same tick.
    struct NextTick {
        std::atomic<u64>& tick;
        ~NextTick() {
            tick.fetch_add(1, std::memory_order_relaxed);
        }
    } next_tick{gc_tick};
    GarbageCollectImages();
    GarbageCollectSamplers();
}

void TextureCache::GarbageCollectImages() {
    const ZyrnStats::ScopedTimer timer{ZyrnStats::t_gc};
    ApplyMemoryBudget(instance, GcBudgetSettingBytes(), gc_tick.load(std::memory_order_relaxed),
                      usage_queries, total_used_memory, thresholds);
    // Below the trigger neither the mutex nor the report is reached; write-backs already counted
    // wait for a later call.
    if (total_used_memory.load(std::memory_order_relaxed) < thresholds.trigger_gc_memory) {
        return;
    }
    std::scoped_lock lock{mutex};
    bool pressure = total_used_memory.load(std::memory_order_relaxed) >=
                    thresholds.pressure_gc_memory;
    CollectImagePass(pressure ? ImagePressurePass.candidates : ImagePass.candidates,
                     pressure ? ImagePressurePass.idle_ticks : ImagePass.idle_ticks, false,
                     pressure);
    // The second pass runs only if the first left usage critical. Pressure is measured again
    // because the first pass may have cleared it or freed memory.
    if (total_used_memory.load(std::memory_order_relaxed) >= thresholds.critical_gc_memory) {
        pressure = total_used_memory.load(std::memory_order_relaxed) >=
                   thresholds.pressure_gc_memory;
        CollectImagePass(CriticalPass.candidates, CriticalPass.idle_ticks, true, pressure);
    }

    const u64 now = clock();
    // By now pressure may have been relieved by the passes, so write-backs count as a reason of
    // their own. Evictions alone print nothing and add up until the next report.
    if ((pressure || written_back_since_report != 0) && now - last_pressure_report > ReportAfterNs) {
        std::printf("Texture cache: memory pressure, %llu of %llu MiB (critical %llu): %llu "
                    "images evicted, %llu written back since the last report\n",
                    static_cast<unsigned long long>(
                        total_used_memory.load(std::memory_order_relaxed) >> 20),
                    static_cast<unsigned long long>(thresholds.pressure_gc_memory >> 20),
                    static_cast<unsigned long long>(thresholds.critical_gc_memory >> 20),
                    static_cast<unsigned long long>(evicted_since_report),
                    static_cast<unsigned long long>(written_back_since_report));
        std::fflush(stdout);
        last_pressure_report = now;
        evicted_since_report = 0;
        written_back_since_report = 0;
    }
}

// The caller's pressure flag is both input and result: it permits write-backs and is cleared once
// usage falls below the pressure mark.
void TextureCache::CollectImagePass(u32 candidates, u64 idle_ticks, bool critical,
                                    bool& pressure) {
    const u64 limit = TickLimit(gc_tick.load(std::memory_order_relaxed), idle_ticks);
    // Eviction takes the LRU lock itself, so the candidates are listed first;
    // the walk would visit the same ones, since it only ever shortens.
    boost::container::small_vector<SlotId, CriticalPass.candidates> ids;
    {
        std::scoped_lock lru{lru_lock};
        lru_cache.ForEachItemBelow([&](SlotId id, u64 tick) {
            // The passes ask for 40 items at most, the vector's inline capacity, so listing them
            // needs no heap memory while the LRU lock is held.
            if (ids.size() == candidates || !IsIdle(tick, limit)) {
                return false;
            }
            ids.push_back(id);
            return true;
        });
    }
    u32 remaining = candidates;
    bool below_critical_once = false;
    for (const SlotId id : ids) {
        if (remaining == 0) {
            break;
        }
        // Counted before the checks, so an image that is skipped uses up the allowance as well.
        --remaining;
        Image& image = slot_images[id];
        // Comes before the flags are read, so the test below sees whatever this call leaves in
        // them.
        ResolveReadbacks(image.info.guest_address, image.info.guest_size, true,
                         ReadbackSource::CacheCleanup);
        // An equality over the four low bits, not a test for one flag: an image with another of
        // these bits set goes on to eviction without a write-back.
        if ((image.flags & LowFlagBits) == GpuModified) {
            // Only a linear surface can be written back as it is; others stay.
            if (image.info.tile_mode != AmdGpu::TileMode::DisplayLinearAligned || !pressure) {
                continue;
            }
            // Has to finish before FreeImage, which gives up the image being read.
            DownloadImageMemory(id, true);
            ++written_back_since_report;
        }
        ++evicted_since_report;
        FreeImage(id);

        const u64 used = total_used_memory.load(std::memory_order_relaxed);
        if (used >= thresholds.critical_gc_memory) {
            continue;
        }
        // The first time usage is below critical the allowance is quartered, so 32 left become 8.
        // Falling below the pressure mark halves it, 16 to 8, and clearing pressure keeps that
        // from repeating.
        if (critical && !below_critical_once) {
            below_critical_once = true;
            remaining >>= 2;
        } else if (pressure && used < thresholds.pressure_gc_memory) {
            pressure = false;
            remaining >>= 1;
        }
    }
}

void TextureCache::GarbageCollectSamplers() {
    // retired_count mirrors the list's size, so the usual case of nothing retired takes no lock
    // here.
    if (retired_count.load(std::memory_order_acquire) != 0) {
        std::scoped_lock lock{sampler_mutex};
        DestroyRetiredSamplers();
    }
    const u64 count = sampler_count.load(std::memory_order_relaxed);
    if (count < thresholds.sampler_trigger) {
        return;
    }
    std::scoped_lock lock{sampler_mutex};
    if (count < thresholds.sampler_pressure) {
        CollectSamplerPass(ImagePass.candidates, ImagePass.idle_ticks);
    } else {
        CollectSamplerPass(ImagePressurePass.candidates, ImagePressurePass.idle_ticks);
    }
    // Measured before the first pass on purpose: that pass may have removed some.
    if (count >= thresholds.sampler_critical) {
        CollectSamplerPass(CriticalPass.candidates, CriticalPass.idle_ticks);
    }
}

// The caller must hold sampler_mutex. Keys are gathered first because freeing LRU entries during
// the walk would change the list being walked.
void TextureCache::CollectSamplerPass(u64 count, u64 idle_ticks) {
    const u64 limit = TickLimit(gc_tick.load(std::memory_order_relaxed), idle_ticks);
    boost::container::small_vector<u64, CriticalPass.candidates> keys;
    sampler_lru_cache.ForEachItemBelow([&](u64 key, u64 tick) {
        if (keys.size() == count || !IsIdle(tick, limit)) {
            return false;
        }
        keys.push_back(key);
        return true;
    });
    for (const u64 key : keys) {
        // No test for a missing key: GetSampler adds to the map and the LRU list under one lock,
        // and this loop removes from both.
        const auto it = samplers.find(key);
        Sampler& sampler = it.value();
        sampler_lru_cache.Free(sampler.lru_id);
        // Without this the lock-free lookup in GetSampler could go on handing out a sampler about
        // to be destroyed.
        sampler_hits.Forget(key);
        // Work recorded so far may hold the sampler: it goes once the GPU is past it.
        retired_samplers.emplace_back(scheduler.CurrentTick(), std::move(sampler.handle));
        // The handle was moved out above, so erasing the entry does not destroy the Vulkan
        // sampler. The lru_id also had to be read before this.
        samplers.erase(it);
    }
    retired_count.store(retired_samplers.size(), std::memory_order_release);
    sampler_count.store(samplers.size(), std::memory_order_relaxed);
}

void TextureCache::DestroyRetiredSamplers() {
    scheduler.GetMasterSemaphore()->Refresh();
    // Samplers are appended with the tick current at the time, so the oldest is in front and the
    // first one still in use ends the loop.
    while (!retired_samplers.empty() && scheduler.IsFree(retired_samplers.front().first)) {
        retired_samplers.pop_front();
    }
    retired_count.store(retired_samplers.size(), std::memory_order_release);
}

// Called with sampler_mutex held. When it returns false, fallback_sampler is sure to exist, and
// GetSampler relies on that.
bool TextureCache::HasRoomForSampler() {
    // One sampler of the device's limit stays for the shared fallback.
    const u64 device_limit =
        static_cast<u32>(instance.GetDriverId()) == FixedSamplerLimitDriver
            ? FixedDriverSamplerLimit
            : instance.GetProperties().limits.maxSamplerAllocationCount;
    // A limit of 1024 allows 1023 samplers besides the fallback; the test keeps a reported 0 from
    // wrapping.
    const u64 limit = device_limit > 0 ? device_limit - 1 : 0;
    // Retired samplers still exist on the device, so they count against its limit.
    const auto has_room = [&] { return samplers.size() + retired_samplers.size() < limit; };
    if (has_room()) {
        return true;
    }
    DestroyRetiredSamplers();
    if (!has_room()) {
        // The pass only retires samplers, so a second destroy call is needed to gain room, and it
        // frees just those the GPU has finished with.
        CollectSamplerPass(CriticalPass.candidates, CriticalPass.idle_ticks);
        DestroyRetiredSamplers();
    }
    if (has_room()) {
        // Cleared so that a later shortage is logged again; while one lasts, the error appears
        // once.
        sampler_limit_reached = false;
        return true;
    }
    if (!sampler_limit_reached) {
        sampler_limit_reached = true;
        LOG_ERROR(Render_Vulkan,
                  "Sampler limit of {} reached with no idle sampler to collect; new samplers "
                  "are replaced by a point-sampling clamped one",
                  device_limit);
    }
    if (!fallback_sampler) {
        const vk::SamplerCreateInfo create{{},
                                           vk::Filter::eNearest,
                                           vk::Filter::eNearest,
                                           vk::SamplerMipmapMode::eNearest,
                                           vk::SamplerAddressMode::eClampToEdge,
                                           vk::SamplerAddressMode::eClampToEdge,
                                           vk::SamplerAddressMode::eClampToEdge};
        auto [result, handle] = instance.GetDevice().createSamplerUnique(create);
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create sampler: {}",
                   vk::to_string(result));
        fallback_sampler = std::move(handle);
    }
    return false;
}

vk::Sampler TextureCache::GetSampler(const AmdGpu::Sampler& sampler,
                                     AmdGpu::BorderColorBuffer border_color_base, bool compare,
                                     float extra_lod_bias) {
    // The key is made from the raw bytes: 16 for the sampler, and with a custom border colour
    // another 16 for four floats, which fill the 32-byte buffer.
    static_assert(sizeof(AmdGpu::Sampler) == 16);
    u64 key;
    if (sampler.BorderColorType() == AmdGpu::BorderColor::Custom) {
        // The colour lives in guest memory: another table or other contents
        // make another sampler. An unreadable entry is made black.
        std::array<u8, 32> bytes{};
        std::memcpy(bytes.data(), &sampler, sizeof(sampler));
        std::array<float, 4> color{};
        if (ReadCustomBorderColor(sampler, border_color_base, color)) {
            std::memcpy(bytes.data() + sizeof(sampler), color.data(), sizeof(color));
        }
        key = XXH3_64bits(bytes.data(), bytes.size());
    } else {
        key = XXH3_64bits(&sampler, sizeof(sampler));
    }
    key = CombineKey(key, compare ? 1 : 0);
    // The bias enters by bit pattern, so 0.0 and -0.0 make separate entries.
    key = CombineKey(key, std::bit_cast<u32>(extra_lod_bias));

    // Every use after the first in a collection tick is answered without the lock.
    const u64 tick = gc_tick.load(std::memory_order_relaxed);
    // A hit leaves the LRU list alone. That loses nothing, as the first use in this tick has
    // already stamped the entry.
    if (const vk::Sampler handle = sampler_hits.Find(key, tick)) {
        return handle;
    }
    std::scoped_lock lock{sampler_mutex};
    auto it = samplers.find(key);
    if (it == samplers.end()) {
        if (!HasRoomForSampler()) {
            // Not stored in sampler_hits, so the next request tries again to get a real sampler.
            return *fallback_sampler;
        }
        it = samplers.try_emplace(key, instance, sampler, border_color_base, compare,
                                  extra_lod_bias)
                 .first;
        // The entry keeps its LRU id, which Touch needs on later uses and Free on collection.
        it.value().lru_id = sampler_lru_cache.Insert(key, tick);
        sampler_count.store(samplers.size(), std::memory_order_relaxed);
    } else {
        sampler_lru_cache.Touch(it->second.lru_id, tick);
    }
    const vk::Sampler handle = *it->second.handle;
    sampler_hits.Fill(key, tick, handle);
    return handle;
}

// Counts neither retired samplers nor the fallback, so the device may hold more than this.
std::size_t TextureCache::CachedSamplers() {
    std::scoped_lock lock{sampler_mutex};
    return samplers.size();
}

} // namespace VideoCore

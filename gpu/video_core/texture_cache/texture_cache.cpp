/*
 * Keeps Vulkan images for surfaces in guest memory and brings them up to date when that memory
 * changes. A lookup goes from a memo of earlier answers to the images registered over the same
 * addresses, then to merging overlapping ones, and last to creating a new image. Writes to guest
 * memory set dirty flags and drop page watches; RefreshImage later reads those flags, hashes what
 * may have changed and uploads it. Lookups and invalidations take `mutex`, because they share the
 * image store, the page table and the image flags. An image is freed by untracking, unregistering
 * and deleting it in that order, and its slot is erased later still.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <vulkan/vulkan_format_traits.hpp>
#include <xxhash.h>

#include "common/assert.h"
#include "common/emulator_settings.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "common/zyrn_stats.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_manager.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/format_compatibility.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

using Common::SlotId;

constexpr u64 WatchPageBytes = TrackedPageBytes;

constexpr u64 AlignDown(u64 value, u64 step) {
    // `step` must be a power of two, since the mask clears the bits below it: 0x12345 with a step
    // of 0x1000 gives 0x12000.
    return value & ~(step - 1);
}
namespace texture_cache {
constexpr u64 AlignUp(u64 value, u64 step) {
    // A value that is already a multiple stays as it is: 0x12000 gives 0x12000, while 0x12001
    // gives 0x13000.
    return AlignDown(value + step - 1, step);
}
} // namespace texture_cache

bool SwitchStartsWithOne(const char* name) {
    const char* const value = std::getenv(name);
    // Just the first character counts, so "1" and "10" both switch it on; an unset or empty
    // variable leaves it off.
    return value != nullptr && value[0] == '1';
}

// MurmurHash3's 64-bit finaliser.
constexpr u64 Fmix64(u64 k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

// XXH3-64 of the mapped part of [address, address + size): the rest of the
// range may not be guest memory at all.
u64 HashGuestMemory(u64 address, u64 size) {
    const u64 mapped = Common::Singleton<Core::MemoryManager>::Instance()->ClampRangeSize(address,
                                                                                         size);
    return XXH3_64bits(reinterpret_cast<const void*>(address), mapped);
}

// Compares place and extent but neither format nor type, which the callers check by their own
// rules.
bool SameSurface(const Image& image, const ImageInfo& info) {
    return image.info.guest_address == info.guest_address &&
           image.info.guest_size == info.guest_size &&
           image.info.size.width == info.size.width &&
           image.info.size.height == info.size.height &&
           image.info.size.depth == info.size.depth;
}

} // namespace

// Works out at which sampler counts and memory sizes the cache starts to collect, and at which it
// collects harder. One driver gets fixed sampler counts in place of fractions of its reported
// limit.
CacheThresholds ComputeCacheThresholds(u32 driver_id, u32 max_sampler_allocations,
                                       bool memory_budget, u64 usable_memory) {
    CacheThresholds limits{};
    if (driver_id == TextureCache::FixedSamplerLimitDriver) {
        limits.sampler_trigger = 768;
        limits.sampler_pressure = 896;
        limits.sampler_critical = 960;
    } else {
        // 64-bit: with 32 bits, m * 15 wraps for large limits and inverts them.
        const u64 m = max_sampler_allocations;
        // Three quarters, seven eighths and fifteen sixteenths of the limit: 4000 allocations give
        // 3000, 3500 and 3750.
        limits.sampler_trigger = m * 3 >> 2;
        limits.sampler_pressure = m * 7 >> 3;
        limits.sampler_critical = m * 15 >> 4;
    }
    if (!memory_budget) {
        limits.trigger_gc_memory = 0;
        limits.pressure_gc_memory = 1536_MiB;
        limits.critical_gc_memory = 3_GiB;
        return limits;
    }
    // Signed, because the subtractions below can go under zero. For a 16 GiB budget t is 8 GiB:
    // trigger is (16 - 8) / 2 = 4 GiB, pressure is min(11.2, 15) = 11.2 GiB and critical is
    // min(14.4, 15.5) = 14.4 GiB. At 8 GiB or less t equals the budget, and the trigger is 0.
    const s64 o = static_cast<s64>(usable_memory);
    const s64 t = std::min<s64>(o, static_cast<s64>(8_GiB));
    limits.critical_gc_memory = std::max<u64>(
        static_cast<u64>(std::min<s64>(o - t / 5, o - static_cast<s64>(512_MiB))), 3_GiB);
    limits.trigger_gc_memory = static_cast<u64>((o - t) / 2);
    limits.pressure_gc_memory = std::max<u64>(
        static_cast<u64>(std::min<s64>(o - 6 * t / 10, o - static_cast<s64>(1_GiB))), 1536_MiB);
    return limits;
}

TextureCache::TextureCache(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                           Vulkan::Runtime& runtime_, AmdGpu::Liverpool* liverpool_,
                           BufferCache& buffer_cache_, PageManager& page_manager_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, liverpool{liverpool_},
      buffer_cache{buffer_cache_}, page_manager{page_manager_},
      tile_manager{instance_, scheduler_, runtime_, buffer_cache_.GetStreamBuffer()},
      thresholds{ComputeCacheThresholds(
          static_cast<u32>(instance_.GetDriverId()),
          instance_.GetProperties().limits.maxSamplerAllocationCount,
          instance_.IsMemoryBudgetSupported(), instance_.GetTotalMemoryBudget())} {
    slot_images.reserve(InitialSlots);
    slot_image_views.reserve(InitialSlots);
    readback_linear = EmulatorSettingsImpl::IsReadbackLinearImagesEnabled();
    deferred_readback = SwitchStartsWithOne("ZYRN_DEFERRED_READBACK");
    // Stale mode builds on deferred copies, so its switch has no effect while deferred readback is
    // off.
    stale_readback = deferred_readback && SwitchStartsWithOne("ZYRN_STALE_READBACK");
    std::printf("GPU: deferred image readback %s (64 copies, 64 MiB pending limit)%s\n",
                deferred_readback ? "enabled" : "disabled",
                stale_readback ? "; CPU reads use the previous frame's copy" : "");
    std::fflush(stdout);
}

TextureCache::~TextureCache() {
    // Runs before the members are destroyed, so that pending readbacks can still use the queue and
    // its staging memory.
    FinishReadbacks();
}

// Picks the memo entry for a lookup. Depth, type, levels and layers are left out of the key, so
// calls that differ just in those share an entry and displace each other. That costs a slower
// lookup but gives no wrong answer, since IsMemoUsable compares the full description.
u32 TextureCache::MemoIndex(const ImageInfo& info, BindingType binding, bool exact_fmt) {
    const u64 size = info.guest_size;
    const u64 format = static_cast<u64>(static_cast<s64>(static_cast<s32>(info.pixel_format)));
    const u64 key = (u64{exact_fmt} << 63) ^ info.guest_address ^ info.size.height ^
                    static_cast<u32>(size << 17) ^ (format << 40) ^
                    (u64{info.size.width} << 24) ^ (static_cast<u64>(binding) << 58);
    return static_cast<u32>(Fmix64(key) % MemoEntries);
}

bool TextureCache::IsMemoUsable(const LookupMemoEntry& entry, const ImageDesc& desc,
                                bool exact_fmt) {
    const ImageInfo& info = desc.info;
    const bool same_call =
        entry.guest_address == info.guest_address && entry.guest_size == info.guest_size &&
        entry.width == info.size.width && entry.height == info.size.height &&
        entry.depth == info.size.depth && entry.pixel_format == info.pixel_format &&
        entry.type == info.type && entry.exact_fmt == exact_fmt && entry.binding == desc.type &&
        entry.levels == info.levels && entry.layers == info.layers;
    if (!same_call) {
        return false;
    }
    // Each registration and unregistration raises the generation, so an equal value means the set
    // of images is the one the entry was made from.
    if (entry.generation == generation.load(std::memory_order_relaxed)) {
        return true;
    }
    // Registrations since the entry was made may not concern its image: the
    // image itself tells whether it still stands for the surface.
    if (entry.view_mip >= 0 || entry.view_layer >= 0 || !slot_images.is_allocated(entry.image_id)) {
        // An answer that points into a level or layer of a larger image came from overlap
        // resolution, which other images can influence, so it is worked out again.
        return false;
    }
    const Image& image = slot_images[entry.image_id];
    // An allocated slot is not proof enough: a freed image keeps its slot until
    // DestroyReleasedImages runs, and a slot may since hold another surface. The flag rules out
    // the first case, the comparison the second.
    return (image.flags & Registered) != 0 && SameSurface(image, info) &&
           image.info.pixel_format == info.pixel_format;
}

// Gate for descriptions before they reach the page table. Besides refused ones it rejects address
// 0, a range whose end wraps past 64 bits, and a range the page table does not cover.
bool TextureCache::AcceptsDescription(const ImageInfo& info) {
    const u64 end = info.guest_address + info.guest_size;
    if (info.refused || info.guest_address == 0 || end < info.guest_address ||
        !ImagePageTable::Covers(info.guest_address, end)) {
        LOG_ERROR(Render_Vulkan,
                  "Image lookup refused: address {:#x}, size {:#x}, {}x{}x{}{}; no image is used",
                  info.guest_address, info.guest_size, info.size.width, info.size.height,
                  info.size.depth, info.refused ? ", refused description" : "");
        return false;
    }
    return true;
}

// Lists each image whose bytes overlap [begin, end) once. The page table works in pages, so it can
// name an image several times or name one that merely shares a page; the Picked flag handles the
// first and the range test the second. The flags live in the images, so the caller must hold
// `mutex`. The result is a separate list of ids, which lets callers free images while they walk
// it.
TextureCache::CandidateList TextureCache::CollectImages(u64 begin, u64 end) {
    CandidateList images;
    page_table.ForEachId(begin, end, [&](SlotId id) {
        Image& image = slot_images[id];
        if ((image.flags & Picked) == 0 && image.guest_range_begin < end &&
            begin < image.guest_range_end) {
            image.flags |= Picked;
            images.push_back(id);
        }
    });
    for (const SlotId id : images) {
        slot_images[id].flags &= ~Picked;
    }
    return images;
}

// Returns the image for a description, or a null id if the description is refused or no image can
// be made. It may also change `desc`: if the surface turns out to be a level or layer of a larger
// image, the view's base is moved there.
SlotId TextureCache::FindImage(ImageDesc& desc, bool exact_fmt) {
    const ImageInfo& info = desc.info;
    if (!AcceptsDescription(info)) {
        return {};
    }
    std::scoped_lock lock{mutex};
    LookupMemoEntry& memo = lookup_memo[MemoIndex(info, desc.type, exact_fmt)];
    if (IsMemoUsable(memo, desc, exact_fmt) &&
        !Core::IsOptimizationDisabled(Core::DisabledOptimization::FindImageMemo)) {
        Image& image = slot_images[memo.image_id];
        image.last_gpu_tick = scheduler.CurrentTick();
        TouchImage(image);
        // Zero needs no change, and a negative value means that no level was singled out.
        if (memo.view_mip > 0) {
            desc.view_info.base_level = static_cast<u32>(memo.view_mip);
        }
        if (memo.view_layer > 0) {
            desc.view_info.base_layer = static_cast<u32>(memo.view_layer);
        }
        return memo.image_id;
    }

    const u64 end = info.guest_address + info.guest_size;
    const CandidateList candidates = CollectImages(info.guest_address, end);
    // With a single texel the image type makes no difference to the layout, so a type mismatch is
    // accepted for it below.
    const bool single_texel = info.size.width == 1 && info.size.height == 1 && info.size.depth == 1;
    SlotId image_id{};
    for (const SlotId id : candidates) {
        const Image& candidate = slot_images[id];
        if (SameSurface(candidate, info) &&
            IsVulkanFormatCompatible(candidate.info.pixel_format, info.pixel_format) &&
            (candidate.info.type == info.type || single_texel) &&
            (!exact_fmt || candidate.info.pixel_format == info.pixel_format)) {
            // The loop goes on after a match, so with several suitable images the last one in the
            // list is used.
            image_id = id;
        }
    }
    OverlapResult resolved{image_id};
    if (!image_id && !candidates.empty()) {
        resolved = ResolveCandidates(desc, candidates);
        image_id = resolved.image_id;
        if (image_id && exact_fmt && slot_images[image_id].info.pixel_format != info.pixel_format) {
            // Left cached: a new image of the exact format is made beside it.
            resolved = {};
            image_id = {};
        }
    }
    if (image_id) {
        const Image& found = slot_images[image_id];
        // Pairs compare levels first and layers only on a tie. An image with 3 levels and 1 layer
        // is too small for a request of 3 levels and 6 layers; it is freed and replaced.
        if (std::pair{found.info.levels, found.info.layers} <
            std::pair{info.levels, info.layers}) {
            FreeImage(image_id);
            LOG_WARNING(Render_Vulkan, "Image overlap resolve failed");
            image_id = {};
        }
    }
    if (!image_id) {
        // Forgets any level or layer found in the rejected image, which would otherwise be applied
        // to the view of the new one.
        resolved = {};
        image_id = CreateImage(info);
        if (!image_id) {
            return {};
        }
    }
    // The reference is taken only at this point, as CreateImage may move the image store.
    Image& image = slot_images[image_id];
    image.last_gpu_tick = scheduler.CurrentTick();
    TouchImage(image);
    if (resolved.view_mip > 0) {
        desc.view_info.base_level = static_cast<u32>(resolved.view_mip);
    }
    if (resolved.view_slice > 0) {
        desc.view_info.base_layer = static_cast<u32>(resolved.view_slice);
    }

    // Stored after any creation above, because registering an image raises the generation and an
    // entry written earlier would be outdated at once.
    memo = LookupMemoEntry{
        .guest_address = info.guest_address,
        .guest_size = info.guest_size,
        .width = info.size.width,
        .height = info.size.height,
        .depth = info.size.depth,
        .pixel_format = info.pixel_format,
        .type = info.type,
        .exact_fmt = exact_fmt,
        .binding = desc.type,
        .levels = info.levels,
        .layers = info.layers,
        .generation = generation.load(std::memory_order_relaxed),
        .image_id = image_id,
        .view_mip = resolved.view_mip,
        .view_layer = resolved.view_slice,
    };
    return image_id;
}

// Offers the candidates to ResolveOverlap one after another, passing along the image merged so
// far. When a step yields a different image, later candidates are compared with that image's
// description instead of the requested one.
TextureCache::OverlapResult TextureCache::ResolveCandidates(const ImageDesc& desc,
                                                            const CandidateList& candidates) {
    // Compared against the merged image's own description once there is
    // one; a copy, since creating images may move the image store.
    ImageInfo info = desc.info;
    OverlapResult merged{};
    OverlapResult last{};
    for (const SlotId id : candidates) {
        last = ResolveOverlap(info, desc.type, id, merged.image_id);
        if (last.image_id) {
            if (last.image_id != merged.image_id) {
                info = slot_images[last.image_id].info;
            }
            merged = last;
        }
    }
    // The level and layer are kept only if the last candidate gave the result; otherwise just the
    // merged image's id is returned, without a view position.
    return last.image_id ? last : OverlapResult{merged.image_id};
}

// Makes and registers an image, or returns a null id when its Vulkan image could not be allocated.
// Registration comes last, so a failed image never enters the page table or the use order. An
// image with uid 0 is let through without a Vulkan image, which is why ExpandImage asks before it
// copies.
SlotId TextureCache::CreateImage(const ImageInfo& info) {
    // Gives back the slots and memory of released images before asking for more.
    DestroyReleasedImages();
    const SlotId id = slot_images.insert(instance, runtime, slot_image_views, info);
    const Image& image = slot_images[id];
    if (image.uid != 0 && !image.HasVulkanImage()) {
        // Never registered and never used by the GPU: it can go at once.
        slot_images.erase(id);
        LOG_ERROR(Render_Vulkan, "No memory for the image at {:#x} ({}x{}); no image is used",
                  info.guest_address, info.size.width, info.size.height);
        return {};
    }
    RegisterImage(id);
    return id;
}

void TextureCache::DestroyReleasedImages() {
    std::vector<SlotId> ids;
    {
        // The list is swapped out under its lock and worked through afterwards, so a pending
        // operation that adds an id does not wait for the destruction.
        std::scoped_lock lock{released_images->lock};
        ids.swap(released_images->ids);
    }
    for (const SlotId id : ids) {
        Image& image = slot_images[id];
        // The views are erased first: their ids are stored in the image's backings and are gone
        // once its slot is erased.
        for (const Image::BackingImage& backing : image.backing_images) {
            for (const SlotId view_id : backing.view_ids) {
                slot_image_views.erase(view_id);
            }
        }
        slot_images.erase(id);
    }
}

// Replaces an image by a new one made from another description and carries its contents over. If
// the description is refused or creation fails, the old image stays registered and untouched.
SlotId TextureCache::ExpandImage(const ImageInfo& info, SlotId image_id) {
    if (!AcceptsDescription(info)) {
        return {};
    }
    const SlotId new_id = CreateImage(info);
    if (!new_id) {
        return {};
    }
    Image& new_image = slot_images[new_id];
    // The refresh comes before the copy, so the old image's contents land on top of what guest
    // memory supplied and are not overwritten by it.
    RefreshImage(new_image);
    Image& old_image = slot_images[image_id];
    if (old_image.HasVulkanImage() && new_image.HasVulkanImage()) {
        runtime.CopyImage(&old_image, &new_image);
    }
    if (old_image.binding.texture_bound || old_image.binding.target_bound) {
        // Tells the user of the binding that the bound id is about to go away.
        old_image.binding.needs_rebind = 1;
    }
    FreeImage(image_id);
    TrackImage(new_id);
    return new_id;
}

void TextureCache::RegisterImage(SlotId image_id) {
    Image& image = slot_images[image_id];
    ZyrnStats::images_registered.fetch_add(1, std::memory_order_relaxed);
    ASSERT_MSG((image.flags & Registered) == 0, "Trying to register an already registered image");
    image.flags |= Registered;
    generation.fetch_add(1, std::memory_order_acq_rel);
    // UnregisterImage must subtract the same rounded size, or the total would drift with each
    // image that comes and goes.
    total_used_memory.fetch_add(texture_cache::AlignUp(image.info.guest_size, MemoryGranule),
                                std::memory_order_relaxed);
    {
        std::scoped_lock lock{lru_lock};
        const u64 tick = gc_tick.load(std::memory_order_relaxed);
        image.lru_id = lru_cache.Insert(image_id, tick);
        // Written through an atomic reference because TouchImage reads this field without taking
        // the lock.
        std::atomic_ref{image.tick_accessed_last}.store(tick, std::memory_order_relaxed);
    }
    RegisterAliases(image_id);
    page_table.Add(image.guest_range_begin, image.guest_range_end, image_id);
}

// Undoes RegisterImage for the memo, the use order, the memory total and the page table. Aliases
// and the slot are left to DeleteImage.
void TextureCache::UnregisterImage(SlotId image_id) {
    Image& image = slot_images[image_id];
    ASSERT_MSG((image.flags & Registered) != 0,
               "Trying to unregister an already unregistered image");
    image.flags &= ~Registered;
    generation.fetch_add(1, std::memory_order_acq_rel);
    {
        std::scoped_lock lock{lru_lock};
        lru_cache.Free(image.lru_id);
        image.lru_id = lru_cache.NoSlot;
    }
    total_used_memory.fetch_sub(texture_cache::AlignUp(image.info.guest_size, MemoryGranule),
                                std::memory_order_relaxed);
    page_table.Remove(image.guest_range_begin, image.guest_range_end, image_id);
}

// Drops what still refers to an image that is already untracked and unregistered, which the
// assertions check. The slot itself stays allocated until DestroyReleasedImages picks the id off
// the released list.
void TextureCache::DeleteImage(SlotId image_id) {
    const Image& image = slot_images[image_id];
    CancelReadbacks(image.info.guest_address, image.info.guest_size);
    ASSERT_MSG(image.track_addr == 0 || image.track_addr_end == 0, "Image was not untracked");
    ASSERT_MSG((image.flags & Registered) == 0, "Image was not unregistered");
    if ((image.flags & Aliased) != 0) {
        UnregisterAliases(image_id);
    }
    for (const u64 meta : {image.info.cmask_address, image.info.fmask_address,
                           image.info.htile_address}) {
        // Address 0 stands for a surface without that kind of metadata.
        if (meta != 0) {
            surface_metas.erase(meta);
        }
    }
    {
        std::scoped_lock lock{download_mutex};
        download_images.erase(image_id);
    }
    // The pending operation runs under the scheduler's lock, which is taken
    // inside `mutex`: it only hands the id over, never taking `mutex` itself.
    scheduler.PushPendingOperation([released = released_images, image_id] {
        std::scoped_lock lock{released->lock};
        released->ids.push_back(image_id);
    });
}

// Takes an image out of use. Readbacks are resolved first, since DeleteImage cancels whatever is
// still queued for the range. Untracking and unregistering must come before the deletion, which
// asserts both.
void TextureCache::FreeImage(SlotId image_id) {
    const Image& image = slot_images[image_id];
    ResolveReadbacks(image.info.guest_address, image.info.guest_size, true,
                     ReadbackSource::ImageFree);
    UntrackImage(image_id);
    UnregisterImage(image_id);
    DeleteImage(image_id);
}

void TextureCache::TouchImage(Image& image) {
    const u64 tick = gc_tick.load(std::memory_order_relaxed);
    std::atomic_ref last_tick{image.tick_accessed_last};
    // Lookups touch the same images over and over; an image already marked in this collection tick
    // returns without the lock.
    if (last_tick.load(std::memory_order_relaxed) == tick) {
        return;
    }
    std::scoped_lock lock{lru_lock};
    last_tick.store(tick, std::memory_order_relaxed);
    // An image unregistered meanwhile has left the use order.
    if (image.lru_id != lru_cache.NoSlot) {
        lru_cache.Touch(image.lru_id, tick);
    }
}

template <bool track>
void TextureCache::UpdateWatches(u64 address, u64 size) {
    page_manager.UpdatePageWatchers<track, false>(address, size);
}

// Brings the watched range [track_addr, track_addr_end) up to the image's full range; a 0 in
// either field means nothing is watched. A partly watched image gets watches only for the missing
// head or tail, so the part in between is not watched twice.
void TextureCache::TrackImage(SlotId image_id) {
    Image& image = slot_images[image_id];
    const u64 begin = image.guest_range_begin;
    const u64 end = image.guest_range_end;
    if ((image.flags & Registered) == 0 || (image.track_addr == begin && image.track_addr_end == end)) {
        return;
    }
    if (image.track_addr == 0 || image.track_addr_end == 0) {
        image.track_addr = begin;
        image.track_addr_end = end;
        UpdateWatches<true>(begin, end - begin);
        return;
    }
    if (image.track_addr > begin) {
        TrackImageHead(image_id);
    }
    if (image.track_addr_end < end) {
        TrackImageTail(image_id);
    }
}

void TextureCache::TrackImageHead(SlotId image_id) {
    Image& image = slot_images[image_id];
    const u64 begin = image.guest_range_begin;
    if ((image.flags & Registered) == 0 || image.track_addr == begin) {
        return;
    }
    ASSERT(image.track_addr > begin);
    // Covers just the gap: with an image starting at 0x10800 and watches from 0x11000, the range
    // 0x10800 to 0x11000 is added.
    UpdateWatches<true>(begin, image.track_addr - begin);
    image.track_addr = begin;
}

void TextureCache::TrackImageTail(SlotId image_id) {
    Image& image = slot_images[image_id];
    const u64 end = image.guest_range_end;
    if ((image.flags & Registered) == 0 || image.track_addr_end == end) {
        return;
    }
    ASSERT(image.track_addr_end != 0 && image.track_addr_end < end);
    UpdateWatches<true>(image.track_addr_end, end - image.track_addr_end);
    image.track_addr_end = end;
}

void TextureCache::UntrackImage(SlotId image_id) {
    Image& image = slot_images[image_id];
    if (image.track_addr == 0 || image.track_addr_end == 0) {
        return;
    }
    const u64 begin = std::exchange(image.track_addr, 0);
    const u64 end = std::exchange(image.track_addr_end, 0);
    // Dropping the head or tail can shrink the watched range to nothing, and then there is no
    // watch left to remove.
    if (begin < end) {
        UpdateWatches<false>(begin, end - begin);
    }
}

// Stops watching the image's first page and keeps the rest, for a write that hit this page outside
// the image. It does nothing if the head is already unwatched.
void TextureCache::UntrackImageHead(SlotId image_id) {
    Image& image = slot_images[image_id];
    const u64 begin = image.guest_range_begin;
    if (image.track_addr == 0 || image.track_addr_end == 0 || image.track_addr > begin) {
        return;
    }
    // Adding 1 makes an aligned start move on too: with 4 KiB pages both 0x10000 and 0x10800 give
    // 0x11000.
    const u64 next_page = texture_cache::AlignUp(begin + 1, WatchPageBytes);
    image.track_addr = next_page;
    if (image.track_addr >= image.track_addr_end) {
        // No watched page remains, so later writes would go unseen. The image falls back to
        // comparing hashes, and the range passed to UntrackImage is empty, which leaves the head
        // for the call below to release.
        MarkAsMaybeDirty(image_id, image);
    }
    UpdateWatches<false>(begin, next_page - begin);
}

void TextureCache::UntrackImageTail(SlotId image_id) {
    Image& image = slot_images[image_id];
    const u64 end = image.guest_range_end;
    if (image.track_addr == 0 || image.track_addr_end == 0 || image.track_addr_end < end) {
        return;
    }
    // The last page is the one holding the image's end: with 4 KiB pages an end of 0x15800 gives
    // 0x15000. If the end is aligned, the two are equal and there is no partial page to release.
    const u64 last_page = AlignDown(end, WatchPageBytes);
    image.track_addr_end = last_page;
    if (image.track_addr >= last_page) {
        MarkAsMaybeDirty(image_id, image);
    }
    if (last_page < end) {
        UpdateWatches<false>(last_page, end - last_page);
    }
}

// For images that lose their watches without being written themselves. The hash gives RefreshImage
// something to compare with. One that is already there is kept, since hashing again would take
// over changes made in the meantime as if they had been uploaded.
void TextureCache::MarkAsMaybeDirty(SlotId image_id, Image& image) {
    if (image.hash == 0) {
        image.hash = HashGuestMemory(image.info.guest_address, image.info.guest_size);
    }
    image.flags |= MaybeCpuDirty;
    UntrackImage(image_id);
}

void TextureCache::InvalidateMemory(u64 address, u64 size) {
    if (size == 0 || address >= ImagePageTable::AddressEnd) {
        return;
    }
    // Limiting the size before the addition keeps a huge size from wrapping the sum; the outer
    // limit then cuts the range at the end of the address space.
    const u64 end = std::min(address + std::min(size, ImagePageTable::AddressEnd),
                             ImagePageTable::AddressEnd);
    const u64 page_start = AlignDown(address, WatchPageBytes);
    const u64 page_end = texture_cache::AlignUp(end, WatchPageBytes);
    std::scoped_lock lock{mutex};
    // Images are gathered by whole pages, as a watch covers a page and not single bytes. Take a
    // write to 0x12100-0x12200 with 4 KiB pages: an image over those bytes becomes dirty, one at
    // 0x12800-0x18000 loses its head watch, one at 0x10000-0x12080 its tail watch, and one at
    // 0x12400-0x12600 lies inside the page and is marked as maybe dirty.
    for (const SlotId id : CollectImages(page_start, page_end)) {
        Image& image = slot_images[id];
        if (image.guest_range_begin < end && address < image.guest_range_end) {
            InvalidateAlias(image);
            image.flags |= CpuDirty;
            // The image is known to be dirty, so further writes to it need not be caught until it
            // is tracked again.
            UntrackImage(id);
        } else if (image.guest_range_end > page_end) {
            UntrackImageHead(id);
        } else if (image.guest_range_begin < page_start) {
            UntrackImageTail(id);
        } else {
            MarkAsMaybeDirty(id, image);
        }
    }
}

void TextureCache::InvalidateMemoryFromGPU(u64 address, u64 size) {
    if (size == 0 || address >= ImagePageTable::AddressEnd) {
        return;
    }
    const u64 end = std::min(address + std::min(size, ImagePageTable::AddressEnd),
                             ImagePageTable::AddressEnd);
    ResolveReadbacks(address, end - address, true, ReadbackSource::GpuPartialWrite);
    std::scoped_lock lock{mutex};
    for (const SlotId id : CollectImages(address, end)) {
        Image& image = slot_images[id];
        // Only images that start exactly at the written address are marked; one that merely
        // overlaps the range keeps its state.
        if (image.guest_range_begin == address) {
            InvalidateAlias(image);
            image.flags |= GpuDirty;
        }
    }
}

void TextureCache::UnmapMemory(u64 address, u64 size) {
    if (size == 0 || address >= ImagePageTable::AddressEnd) {
        return;
    }
    const u64 end = std::min(address + std::min(size, ImagePageTable::AddressEnd),
                             ImagePageTable::AddressEnd);
    // Cancelled and not resolved: the memory is going away, so the bytes have nowhere to be
    // written.
    CancelReadbacks(address, end - address);
    std::scoped_lock lock{mutex};
    for (const SlotId id : CollectImages(address, end)) {
        FreeImage(id);
    }
}

// Uploads guest memory into a dirty image. A maybe dirty image is first checked by hash, the
// levels to copy are chosen next, and then the data is detiled, aligned if needed and copied.
// Multisampled images are not uploaded, and their flags stay set.
void TextureCache::RefreshImage(Image& image) {
    const ImageInfo& info = image.info;
    if ((image.flags & ImageDirtyBits) == 0 || info.samples > 1) {
        return;
    }
    // Must come before the hashing and the upload, so that both see guest memory with pending
    // image data dealt with.
    ResolveReadbacks(info.guest_address, info.guest_size, true, ReadbackSource::ImageRefresh);
    const ZyrnStats::ScopedTimer timer{ZyrnStats::t_refresh};

    if ((image.flags & MaybeCpuDirty) != 0 && (image.flags & CpuDirty) == 0) {
        // Bounds the cost of the check by hashing only the first bytes of the surface. Compressed
        // formats count in 4x4 blocks, rounded up: a 64x64 sample with 128-bit blocks is 16 x 16 x
        // 16 = 4096 bytes. The guest size caps it for small images.
        u64 width = std::min(info.size.width, SampleHashTexels);
        u64 height = std::min(info.size.height, SampleHashTexels);
        if (info.properties.block_compressed) {
            width = (width + 3) / 4;
            height = (height + 3) / 4;
        }
        const u64 sample_bytes =
            std::min<u64>(width * height * (info.bits_per_block / 8), info.guest_size);
        const u64 sample_hash = HashGuestMemory(info.guest_address, sample_bytes);
        if (sample_hash == image.hash) {
            image.flags &= ~MaybeCpuDirty;
            return;
        }
        image.hash = sample_hash;
    }
    ZyrnStats::image_upload_bytes.fetch_add(info.guest_size, std::memory_order_relaxed);
    if (info.levels == 0) {
        image.flags &= ~ImageDirtyBits;
        return;
    }

    // An image the GPU has drawn to holds data that guest memory lacks, so a CPU write replaces
    // only the levels whose hash changed and the others keep the GPU's result. In the other cases
    // guest memory is the source for all levels.
    const bool full_upload = (image.flags & GpuDirty) != 0 || (image.flags & GpuModified) == 0;
    boost::container::static_vector<vk::BufferImageCopy, MaxImageLevels> regions;
    // Committed only once the upload is recorded: a level that is not
    // uploaded must still differ next time.
    boost::container::static_vector<std::pair<u32, u64>, MaxImageLevels> new_hashes;
    for (u32 level = 0; level < info.levels; ++level) {
        const ImageInfo::MipLayout& mip = info.mip_layout[level];
        if (!full_upload) {
            const u64 level_hash = HashGuestMemory(info.guest_address + mip.offset, mip.size);
            if (level_hash == image.mip_hashes[level]) {
                continue;
            }
            new_hashes.emplace_back(level, level_hash);
        }
        regions.push_back(GuestLevelCopy(image, level));
    }
    // No level differs from what was uploaded before, so the image counts as up to date.
    if (regions.empty()) {
        image.flags &= ~ImageDirtyBits;
        return;
    }

    // Vulkan does not allow these copies inside a render pass, so an open one is ended before
    // anything is recorded.
    scheduler.EndRendering();
    const auto [buffer, offset] =
        buffer_cache.ObtainBufferForImage(info.guest_address, info.guest_size);
    if (buffer == nullptr) {
        LOG_ERROR(Render_Vulkan, "No buffer for the guest memory of the image at {:#x}; "
                  "it stays dirty", info.guest_address);
        return;
    }
    auto [linear, linear_offset] = tile_manager.DetileImage(buffer, offset, info);
    if (linear == nullptr) {
        return;
    }
    // A copy into an image starts at a whole texel. Guest memory is only 256
    // byte aligned, which 12-byte texels do not divide: their bytes move to
    // a place that is aligned first.
    const u64 texel_bytes = vk::blockSize(image.backing->image.CreateInfo().format);
    if (linear_offset % texel_bytes != 0) {
        // One texel more than the data needs leaves room for the padding in front of it.
        const Vulkan::StagingBufferRef staging =
            runtime.staging.Request(info.guest_size + texel_bytes, MemoryType::DeviceLocal);
        // Rounds up by remainder, since 12 is no power of two: for offset 256 the remainder is 4,
        // the padding 8 and the result 264 = 22 x 12. The outer remainder turns a padding of 12
        // into 0 for an offset that is already aligned.
        const u64 aligned = staging.offset + (texel_bytes - staging.offset % texel_bytes) %
                                                 texel_bytes;
        const vk::BufferCopy copy{linear_offset, aligned, info.guest_size};
        runtime.CopyBuffer(linear, staging.buffer, {&copy, 1});
        linear = staging.buffer;
        linear_offset = aligned;
    }
    // The regions count from the start of the image data; where that lies is settled only after
    // detiling and the alignment copy.
    for (vk::BufferImageCopy& region : regions) {
        region.bufferOffset += linear_offset;
    }
    for (const auto& [level, level_hash] : new_hashes) {
        image.mip_hashes[level] = level_hash;
    }
    runtime.UploadImage(&image, linear, {regions.data(), regions.size()});
}

} // namespace VideoCore

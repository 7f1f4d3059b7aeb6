// Image preparation and the lookups that hand binders their views: textures
// and storage images, colour and depth targets (with their metadata surfaces
// and stencil planes), and images found by guest range for copies.
#include <mutex>

#include "common/logging/log.h"
#include "core/runtime.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

using Common::SlotId;

// The bits that decide whether PrepareImage may return without the lock. Comparing the masked
// flags with Registered demands that bit and rules out the other four. GpuModified is left out, so
// marking an image as written does not by itself force the locked path.
constexpr u32 PreparationFlags = MaybeCpuDirty | CpuDirty | GpuDirty | Registered | Aliased;
// Flags that say who last wrote an image: the three dirty bits and GpuModified.
constexpr u32 WriterFlags = ImageDirtyBits | GpuModified;
// One bit per slice, counted modulo 32; all ones means every slice still has a clear for
// TakeSurfaceMetaClear to take.
constexpr u32 MetaClearAll = ~u32{0};
// Linear readback also takes tiled images this narrow.
constexpr u32 NarrowReadbackWidth = 8;

// Atomic because PrepareImage reads the same word without the mutex. Relaxed order loses no bits
// but orders no other memory.
void SetFlags(Image& image, u32 bits) {
    std::atomic_ref{image.flags}.fetch_or(bits, std::memory_order_relaxed);
}

} // namespace

void TextureCache::PrepareImage(SlotId image_id) {
    if (!Core::IsOptimizationDisabled(Core::DisabledOptimization::LockFreePreparationCheck)) {
        // Registered, clean, not aliased, fully watched and touched this tick.
        Image& image = slot_images[image_id];
        const u32 flags = std::atomic_ref{image.flags}.load(std::memory_order_relaxed);
        // The tick test sends the first use in a new tick down the locked path, so that TouchImage
        // runs.
        if ((flags & PreparationFlags) == Registered &&
            image.track_addr == image.guest_range_begin &&
            image.track_addr_end == image.guest_range_end &&
            std::atomic_ref{image.tick_accessed_last}.load(std::memory_order_relaxed) ==
                gc_tick.load(std::memory_order_relaxed)) {
            return;
        }
    }
    std::scoped_lock lock{mutex};
    Image& image = slot_images[image_id];
    TrackImage(image_id);
    TouchImage(image);
    RefreshImage(image);
    SynchronizeAlias(image_id);
}

void TextureCache::QueueLinearReadback(SlotId image_id, const Image& image) {
    if (readback_linear &&
        (!image.info.properties.tiled || image.info.size.width <= NarrowReadbackWidth)) {
        QueueImageDownload(image_id);
    }
}

// The memo is matched by image and backing, not by view_info, so a caller must keep one memo for
// one view description. A storage binding counts as a write even when refresh is false: the flag
// is set and the alias write published either way.
ImageView& TextureCache::FindTexture(SlotId image_id, const ImageDesc& desc, ViewMemo* memo,
                                     bool refresh) {
    if (desc.type == BindingType::Storage) {
        Image& image = slot_images[image_id];
        SetFlags(image, GpuModified);
        if (image.info.guest_address != 0) {
            QueueLinearReadback(image_id, image);
        }
        if (refresh) {
            PrepareImage(image_id);
        }
        PublishAliasWrite(image_id);
    } else if (refresh) {
        PrepareImage(image_id);
    }

    Image& image = slot_images[image_id];
    if (memo == nullptr || Core::IsOptimizationDisabled(Core::DisabledOptimization::ViewMemo)) {
        return image.FindView(desc.view_info, true);
    }
    // A remembered view is good only while the image still uses the backing it was found in; the
    // view_id test turns away a memo that was never filled.
    if (memo->image_id == image_id && memo->backing == image.backing && memo->view_id) {
        return slot_image_views[memo->view_id];
    }
    ImageView& view = image.FindView(desc.view_info, true);
    const Image::BackingImage& backing = *image.backing;
    const u32 last = backing.last_view_index;
    memo->image_id = image_id;
    memo->backing = &backing;
    // FindView returns a reference, so the slot id is worked out afterwards: the entry at
    // last_view_index if it is in range and is the same object, otherwise the last entry of
    // view_ids.
    memo->view_id =
        last < backing.view_ids.size() && &slot_image_views[backing.view_ids[last]] == &view
            ? backing.view_ids[last]
            : backing.view_ids.back();
    return view;
}

// The image is marked as GPU-written and prepared before the alias write is published.
// PrepareImage takes the mutex itself, so the metadata block locks it separately afterwards.
ImageView& TextureCache::FindRenderTarget(SlotId image_id, const ImageDesc& desc) {
    {
        Image& image = slot_images[image_id];
        SetFlags(image, GpuModified);
        QueueLinearReadback(image_id, image);
        image.usage.render_target = 1;
    }
    PrepareImage(image_id);
    PublishAliasWrite(image_id);
    if (desc.info.cmask_address != 0 || desc.info.fmask_address != 0) {
        std::scoped_lock lock{mutex};
        Image& image = slot_images[image_id];
        if (desc.info.cmask_address != 0) {
            RecordSurfaceMeta(desc.info.cmask_address, MetaType::CMask, MetaClearAll);
            image.info.cmask_address = desc.info.cmask_address;
        }
        if (desc.info.fmask_address != 0) {
            RecordSurfaceMeta(desc.info.fmask_address, MetaType::FMask, MetaClearAll);
            image.info.fmask_address = desc.info.fmask_address;
        }
    }
    return slot_images[image_id].FindView(desc.view_info, false);
}

// Unlike a colour target, a depth target queues no linear readback and publishes no alias write
// here.
ImageView& TextureCache::FindDepthTarget(SlotId image_id, const ImageDesc& desc) {
    {
        Image& image = slot_images[image_id];
        SetFlags(image, GpuModified);
        image.usage.depth_target = 1;
    }
    PrepareImage(image_id);
    if (desc.info.htile_address != 0) {
        std::scoped_lock lock{mutex};
        Image& image = slot_images[image_id];
        RecordSurfaceMeta(desc.info.htile_address, MetaType::HTile, image.info.htile_clear_word);
        image.info.htile_address = desc.info.htile_address;
    }
    if (desc.info.stencil_address != 0) {
        AttachStencilImage(image_id, desc.info);
    }
    return slot_images[image_id].FindView(desc.view_info, false);
}

void TextureCache::RecordSurfaceMeta(u64 address, MetaType type, u32 clear_value) {
    // try_emplace leaves a known address untouched, so binding the same target again does not
    // bring back clears already taken.
    surface_metas.try_emplace(address, MetaDataInfo{type, clear_value});
}

void TextureCache::AttachStencilImage(SlotId depth_id, const ImageInfo& info) {
    const u64 address = info.stencil_address;
    const u64 end = address + info.stencil_size;
    if (!ImagePageTable::Covers(address, end)) {
        LOG_ERROR(Render_Vulkan,
                  "Stencil surface at {:#x} of {:#x} bytes lies outside guest "
                  "memory; it gets no image",
                  address, info.stencil_size);
        return;
    }
    std::scoped_lock lock{mutex};
    SlotId stencil_id{};
    // Only an image that starts exactly at the stencil address counts; one that merely overlaps is
    // passed over. If several start there, the last one collected wins.
    for (const SlotId id : CollectImages(address, end)) {
        if (slot_images[id].info.guest_address == address) {
            stencil_id = id;
        }
    }
    if (!stencil_id) {
        // Without a pixel format it gets no Vulkan image: it only stands for
        // the stencil plane's guest memory.
        ImageInfo stencil{};
        stencil.guest_address = address;
        stencil.guest_size = info.stencil_size;
        stencil.size = info.size;
        stencil.type = AmdGpu::ImageType::Invalid;
        stencil.tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
        stencil.array_mode = AmdGpu::ArrayMode::ArrayLinearAligned;
        stencil.htile_clear_word = ~u32{0};
        stencil_id = CreateImage(stencil);
        if (!stencil_id) {
            return;
        }
    }
    Image& stencil_image = slot_images[stencil_id];
    TouchImage(stencil_image);
    // Rewritten on each bind, so the stencil image names the depth image that was bound with it
    // last.
    stencil_image.depth_owner_id = depth_id;
    stencil_image.depth_owner_uid = slot_images[depth_id].uid;
}

SlotId TextureCache::FindImageFromRange(u64 address, u64 size, bool gpu_modified_only) {
    // Covers also refuses a range that wraps or is empty.
    if (address == 0 || !ImagePageTable::Covers(address, address + size)) {
        return {};
    }
    std::scoped_lock lock{mutex};
    boost::container::small_vector<SlotId, 4> found;
    for (const SlotId id : CollectImages(address, address + size)) {
        const Image& image = slot_images[id];
        // With gpu_modified_only, GpuModified must be the sole writer bit: an image that also has
        // a dirty bit is skipped.
        if (image.info.guest_address == address &&
            (!gpu_modified_only || (image.flags & WriterFlags) == GpuModified)) {
            found.push_back(id);
        }
    }
    // A lone candidate is returned whatever its size. Asked for 0x1000 bytes, one image of 0x2000
    // is returned, but two of 0x2000 and 0x4000 give an empty id and a warning.
    if (found.size() <= 1) {
        return found.empty() ? SlotId{} : found.front();
    }
    for (const SlotId id : found) {
        if (slot_images[id].info.guest_size == size) {
            return id;
        }
    }
    LOG_WARNING(Render_Vulkan, "Failed to find exact image match for copy addr={:#x}, size={:#x}",
                address, size);
    return {};
}

bool TextureCache::TileImage(Image& image, std::span<const vk::BufferImageCopy> regions,
                             const Buffer* output, u64 output_offset) {
    return tile_manager.TileImage(&image, regions, output, output_offset);
}

std::optional<TextureCache::MetaDataInfo> TextureCache::FindSurfaceMeta(u64 address) {
    std::scoped_lock lock{mutex};
    const auto it = surface_metas.find(address);
    return it == surface_metas.end() ? std::nullopt : std::optional{it->second};
}

void TextureCache::MarkSurfaceMetaCleared(u64 address) {
    std::scoped_lock lock{mutex};
    const auto it = surface_metas.find(address);
    if (it != surface_metas.end()) {
        it.value().clear_value = MetaClearAll;
    }
}

// Only the bit of the first slice decides the answer, yet the bits of the whole range are used up.
// With first 30 and last 33, bit 30 is tested and bits 30, 31, 0 and 1 are cleared, so a repeated
// call returns false until the surface is marked cleared again.
bool TextureCache::TakeSurfaceMetaClear(u64 address, u32 first, u32 last) {
    std::scoped_lock lock{mutex};
    const auto it = surface_metas.find(address);
    if (it == surface_metas.end() || ((it->second.clear_value >> (first % 32)) & 1) == 0) {
        return false;
    }
    u32 bits = 0;
    // Stops once all 32 bits are gathered, which bounds the loop at 32 steps however long the
    // range is.
    for (u32 slice = first; slice <= last && bits != ~u32{0}; ++slice) {
        bits |= 1u << (slice % 32);
    }
    it.value().clear_value &= ~bits;
    return true;
}

bool TextureCache::IsQueuedForDownload(SlotId image_id) {
    std::scoped_lock lock{download_mutex};
    return download_images.contains(image_id);
}

} // namespace VideoCore

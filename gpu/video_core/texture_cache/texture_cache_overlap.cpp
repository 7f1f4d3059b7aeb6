// Overlap resolution: what a cached image that overlaps a requested surface
// becomes (the request itself, a subresource of it, a larger image, a copy
// across the colour/depth boundary, or nothing), and which descriptions at
// one address can exchange contents by a plain image copy.
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/format_compatibility.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

using AmdGpu::ImageType;
using Common::SlotId;

// Pairs compare lexicographically, so levels decide first and layers only break a tie: an image of
// 2 levels and 1 layer counts as greater than one of 1 level and 6 layers. The > and <= tests on
// this pair below all follow that order.
std::pair<u32, u32> Resources(const ImageInfo& info) {
    return {info.levels, info.layers};
}

// Pitch and height in blocks: 4 x 4 texels for block-compressed formats.
std::pair<u32, u32> BlockDims(const ImageInfo& info) {
    // Counting in blocks lets a compressed surface match a plain one over the same memory: a
    // compressed 256 x 128 image gives 64 x 32, the same as an uncompressed image of pitch 64 and
    // height 32. The shift rounds down, so a compressed height of 30 gives 7.
    const u32 shift = info.properties.block_compressed ? 2 : 0;
    return {info.pitch >> shift, info.size.height >> shift};
}

// Guards each copy below. When either side has no Vulkan image the copy is skipped, but the caller
// still goes on to free the cached image.
bool HaveVulkanImages(const Image& a, const Image& b) {
    return a.HasVulkanImage() && b.HasVulkanImage();
}

// The error report of an overlap no rule resolves, one field per line.
std::string UnresolvableOverlapReport(const Image& cached, const ImageInfo& info,
                                      SlotId merged_image_id, u32 binding_type, u64 tick) {
    const ImageInfo& old = cached.info;
    const u64 age = tick - cached.last_gpu_tick;
    // Bytes of the base level of one layer, without further levels or samples: 1920 x 1080 x 1 at
    // 32 bits gives 8294400. Widening the first factor keeps the whole product in 64 bits.
    const u64 expected =
        (u64{info.size.width} * info.size.height * info.size.depth * info.bits_per_block) >> 3;
    // Held as a double so that the ratios below are floating-point divisions and keep their
    // fraction.
    const double expected_bytes = static_cast<double>(expected);
    const auto describe = [](fmt::memory_buffer& out, const ImageInfo& image) {
        fmt::format_to(std::back_inserter(out),
                       "  Address:        {:#x}\n"
                       "  Size:           {:#x} bytes\n"
                       "  Format:         {}\n"
                       "  Type:           {}\n"
                       "  Width:          {}\n"
                       "  Height:         {}\n"
                       "  Depth:          {}\n"
                       "  Pitch:          {}\n"
                       "  Mip levels:     {}\n"
                       "  Array layers:   {}\n"
                       "  Samples:        {}\n"
                       "  Tile mode:      {:#x}\n"
                       "  Block size:     {} bits\n"
                       "  Is block-comp:  {}\n"
                       "  Guest size:     {:#x}\n",
                       image.guest_address, image.guest_size, vk::to_string(image.pixel_format),
                       static_cast<u64>(image.type), image.size.width, image.size.height,
                       image.size.depth, image.pitch, image.levels, image.layers, image.samples,
                       static_cast<u32>(image.tile_mode), image.bits_per_block,
                       u32{image.properties.block_compressed}, image.guest_size);
    };
    fmt::memory_buffer out;
    const auto to = std::back_inserter(out);
    fmt::format_to(to, "Unresolvable image overlap with equal memory address:\n"
                       "=== OLD IMAGE (cached) ===\n");
    describe(out, old);
    fmt::format_to(to,
                   "  Last accessed:  tick {}\n"
                   "  Safe to delete: {}\n"
                   "  isPow2:         {}\n"
                   "  Alt tile:       {}\n"
                   "\n"
                   "=== NEW IMAGE (requested) ===\n",
                   cached.last_gpu_tick, age > TextureCache::ReleaseAge,
                   old.properties.pow2_pad != 0, old.alt_tiling);
    describe(out, info);
    fmt::format_to(to,
                   "  isPow2:         {}\n"
                   "  Alt tile:       {}\n"
                   "\n"
                   "=== COMPARISON ===\n",
                   info.properties.pow2_pad != 0, info.alt_tiling);
    fmt::format_to(to,
                   "  Same format:           {}\n"
                   "  Same type:             {}\n"
                   "  Same tile mode:        {}\n"
                   "  Same block size:       {}\n"
                   "  Same BlockDim:         {}\n"
                   "  Same pitch:            {}\n"
                   "  Same pow2:             {}\n"
                   "  Same alt tile:         {}\n",
                   old.pixel_format == info.pixel_format, old.type == info.type,
                   old.tile_mode == info.tile_mode, old.bits_per_block == info.bits_per_block,
                   BlockDims(old) == BlockDims(info), old.pitch == info.pitch,
                   old.properties.pow2_pad == info.properties.pow2_pad,
                   old.alt_tiling == info.alt_tiling);
    fmt::format_to(to,
                   "  Old resources <= new:  {} (old: {}, new: {})\n"
                   "  Old size <= new size:  {}\n"
                   "  Expected size (calc):  {} bytes\n"
                   "  Size ratio (new/expected): {:.2f}x\n"
                   "  Size ratio (new/old):  {:.2f}x\n",
                   Resources(old) <= Resources(info), old.levels, info.levels,
                   old.guest_size <= info.guest_size, expected, info.guest_size / expected_bytes,
                   static_cast<double>(info.guest_size) / old.guest_size);
    // The sizes are cast to signed before subtracting, so an image smaller than expected shows a
    // negative difference instead of a huge unsigned one.
    fmt::format_to(to,
                   "  Old vs expected diff:  {} bytes ({:+.2f}%)\n"
                   "  New vs expected diff:  {} bytes ({:+.2f}%)\n"
                   "  Merged image ID:       {}\n"
                   "  Binding type:          {}\n"
                   "  Current tick:          {}\n"
                   "  Age (ticks since last access): {}",
                   static_cast<s64>(old.guest_size) - static_cast<s64>(expected),
                   (old.guest_size / expected_bytes - 1.0) * 100.0,
                   static_cast<s64>(info.guest_size) - static_cast<s64>(expected),
                   (info.guest_size / expected_bytes - 1.0) * 100.0, merged_image_id.index,
                   binding_type, tick, age);
    return fmt::to_string(out);
}

} // namespace

// Tells how much of src can be copied into dst, or nullopt when a plain copy cannot carry the
// contents. The direction matters: swapping the two arguments can change the answer. The extent
// holds no layer count, so layers are left to the caller.
std::optional<Extent3D> GetAliasCopyExtent(const ImageInfo& src, const ImageInfo& dst) {
    const auto& sp = src.properties;
    const auto& dp = dst.properties;
    // Whatever decides where a texel lies in memory has to agree, or the same bytes would mean
    // different texels on the two sides. Depth on either side rules the pair out, and so does more
    // than one level.
    if (src.guest_address != dst.guest_address || src.bits_per_block != dst.bits_per_block ||
        src.samples != dst.samples || sp.depth || dp.depth || sp.pow2_pad != dp.pow2_pad ||
        sp.block_compressed != dp.block_compressed || src.type != dst.type ||
        src.pitch != dst.pitch || src.tile_mode != dst.tile_mode ||
        src.array_mode != dst.array_mode || src.alt_bank != dst.alt_bank ||
        src.alt_tiling != dst.alt_tiling || src.levels != 1 || dst.levels != 1) {
        return std::nullopt;
    }
    // With equal formats src must cover dst in each dimension, and the whole of dst is then
    // filled: 1920 x 1088 into 1920 x 1080 gives 1920 x 1080. The reverse fails here and falls
    // through to the row rule below, which can still move the 1080 common rows.
    if (src.pixel_format == dst.pixel_format) {
        if (src.layers >= dst.layers && src.size.width >= dst.size.width &&
            src.size.height >= dst.size.height && src.size.depth >= dst.size.depth) {
            return dst.size;
        }
    }
    // Compressed pairs can only pass through the equal-format rule above; the row rule is kept to
    // uncompressed images.
    if (sp.block_compressed) {
        return std::nullopt;
    }
    // Rows of equal width lie alike in memory: the common rows can move.
    if (src.layers == 1 && dst.layers == 1 && src.size.depth == 1 && dst.size.depth == 1 &&
        src.size.width == dst.size.width &&
        IsVulkanFormatCompatible(src.pixel_format, dst.pixel_format)) {
        // Only the rows both sides have are moved, so neither image is read or written past its
        // own height. If dst is the taller one, its remaining rows are not touched by the copy.
        return Extent3D{src.size.width, std::min(src.size.height, dst.size.height), 1};
    }
    return std::nullopt;
}

// Judges one cached image against the request. merged_image_id carries the image gathered from
// earlier overlaps, or null, and most outcomes hand it on unchanged. The three cases are equal
// address, cached image starting higher, and request starting inside the cached image. The cached
// image may be freed on the way, so its id is usable afterwards only if the result names it.
TextureCache::OverlapResult TextureCache::ResolveOverlap(const ImageInfo& info,
                                                         BindingType binding_type,
                                                         SlotId cache_image_id,
                                                         SlotId merged_image_id) {
    Image& cache_image = slot_images[cache_image_id];
    const ImageInfo& cached = cache_image.info;
    const u64 age = scheduler.CurrentTick() - cache_image.last_gpu_tick;

    // Frees the cached image only once more than ReleaseAge ticks have passed since its last GPU
    // use; a younger one stays in the cache. The returned id is the same either way.
    const auto free_if_old = [&](SlotId result) {
        if (age > ReleaseAge) {
            FreeImage(cache_image_id);
        }
        return OverlapResult{result};
    };
    // An image merged so far takes precedence over the cached one, and the format test is made on
    // whichever was picked. An incompatible format gives an empty result, and nothing is freed.
    const auto compatible_or_none = [&] {
        const SlotId candidate = merged_image_id ? merged_image_id : cache_image_id;
        if (IsVulkanFormatCompatible(slot_images[candidate].info.pixel_format, info.pixel_format)) {
            return OverlapResult{candidate};
        }
        return OverlapResult{};
    };
    const auto expand = [&] {
        return OverlapResult{ExpandImage(info, cache_image_id)};
    };

    if (info.guest_address == cached.guest_address) {
        // Bits are compared per texel over all samples, so 4 samples of 32 bits match 1 sample of
        // 128 bits. If the block grid or that product differs, the cached image cannot stand for
        // the request, and it is dropped once old.
        if (BlockDims(info) != BlockDims(cached) ||
            info.bits_per_block * info.samples != cached.bits_per_block * cached.samples) {
            return free_if_old(merged_image_id);
        }
        // A null id means that no depth rule applied. On that path nothing was created or freed,
        // so the references taken at the top can still be used below.
        if (const SlotId depth_id = ResolveDepthOverlap(info, binding_type, cache_image_id)) {
            return OverlapResult{depth_id};
        }
        // The block grids already match here, for instance a 256 x 256 compressed request over a
        // 64 x 64 plain image. The cached image is not reused directly; ExpandImage supplies the
        // result.
        if (info.properties.block_compressed && !cached.properties.block_compressed) {
            return expand();
        }
        // With equal sizes the cached image can be used as it is if the formats allow it. A 3D
        // type on either side, even on both, goes through ExpandImage instead.
        if (info.guest_size == cached.guest_size) {
            if (info.type == ImageType::Color3D || cached.type == ImageType::Color3D) {
                return expand();
            }
            return compatible_or_none();
        }
        const bool single_subresources =
            info.levels == 1 && info.layers == 1 && cached.levels == 1 && cached.layers == 1;
        // The two descriptions differ in power-of-two padding, which can change the guest size
        // while extent, pitch and tile mode agree. With a single level and layer on both sides the
        // unequal size is then no reason to reject the cached image.
        if (info.properties.pow2_pad != cached.properties.pow2_pad &&
            info.tile_mode == cached.tile_mode && info.size.width == cached.size.width &&
            info.size.height == cached.size.height && info.size.depth == cached.size.depth &&
            info.pitch == cached.pitch && single_subresources) {
            return compatible_or_none();
        }
        // Past this test the formats are equal and the request is strictly larger than the cached
        // image, which the remaining rules rely on.
        if (info.pixel_format != cached.pixel_format || cached.guest_size >= info.guest_size) {
            return compatible_or_none();
        }
        // The request adds levels, or layers at the same level count: a cached image of 1 level
        // meets a request of 10.
        if (info.type == cached.type && Resources(info) > Resources(cached)) {
            return expand();
        }
        // The same address was given another tile mode, so the cached texels are laid out
        // differently from what the request describes.
        if (info.tile_mode != cached.tile_mode) {
            return free_if_old(merged_image_id);
        }
        // Both sides stay: the caller makes a new image beside the cached one.
        LOG_ERROR(Render_Vulkan, "{}",
                  UnresolvableOverlapReport(cache_image, info, merged_image_id,
                                            static_cast<u32>(binding_type),
                                            scheduler.CurrentTick()));
        return OverlapResult{merged_image_id};
    }

    if (cached.guest_address > info.guest_address) {
        // The request starts lower: the cached image may be one of its levels.
        const s32 mip = cached.MipOf(info);
        // A negative level or slice means that the cached image is no subresource of the request.
        // It stays in the cache, and the merged image passes through unchanged.
        if (mip < 0) {
            return OverlapResult{merged_image_id};
        }
        const s32 slice = cached.SliceOf(info, mip);
        if (slice < 0) {
            return OverlapResult{merged_image_id};
        }
        if (cache_image.binding.target_bound) {
            // Bound as a target in this draw: its contents are not final yet,
            // so the binder looks the surface up again instead.
            cache_image.binding.needs_rebind = 1;
            // The merged image, if there is one, takes over the role of bound target. No contents
            // are copied on this path, and the flags are set before FreeImage gives up the cached
            // image.
            if (merged_image_id) {
                Image& merged = slot_images[merged_image_id];
                TouchImage(merged);
                merged.binding.target_bound = 1;
            }
            FreeImage(cache_image_id);
            return OverlapResult{merged_image_id};
        }
        // There is no larger image yet to copy into, so the cached image is kept and its contents
        // remain available.
        if (!merged_image_id) {
            return OverlapResult{};
        }
        Image& merged = slot_images[merged_image_id];
        // The copy has to be recorded before the cached image is freed, since it reads from it.
        if (HaveVulkanImages(cache_image, merged)) {
            runtime.CopyMip(&cache_image, &merged, static_cast<u32>(mip), static_cast<u32>(slice));
        }
        FreeImage(cache_image_id);
        return OverlapResult{merged_image_id};
    }

    // The request starts inside the cached image.
    const s32 mip = info.MipOf(cached);
    // The roles are reversed here: the request is looked for among the cached image's levels. On a
    // match the result names the cached image together with the level and slice the request stands
    // for.
    if (mip >= 0) {
        const s32 slice = info.SliceOf(cached, mip);
        if (slice >= 0) {
            return OverlapResult{cache_image_id, mip, slice};
        }
    }
    // The addresses overlap but no level and slice match, so the result is empty and the cached
    // image goes only if it is old.
    return free_if_old(SlotId{});
}

// Settles equal-address pairs in which at least one side is depth. Null means that the caller's
// other rules go on, the cached id means that the image is kept, and any other id is a replacement
// that has taken over the contents, with the cached image freed.
SlotId TextureCache::ResolveDepthOverlap(const ImageInfo& info, BindingType binding_type,
                                         SlotId cache_image_id) {
    const ImageInfo& cached = slot_images[cache_image_id].info;
    const bool info_depth = info.properties.depth;
    const bool cached_depth = cached.properties.depth;
    if (!info_depth && !cached_depth) {
        return {};
    }
    const bool grows = Resources(info) > Resources(cached);
    bool replace = false;
    switch (binding_type) {
    case BindingType::Texture:
        // Sampling a depth image through a colour description keeps the depth image. Only a depth
        // request over a colour image, or one with more subresources, needs a new image.
        replace = (info_depth && !cached_depth) || grows;
        break;
    case BindingType::Storage:
        replace = cached_depth || grows;
        // A cached depth image is never kept for storage use; a colour one is replaced only when
        // the request has more subresources.
        break;
    case BindingType::RenderTarget:
        // Colour targets never carry a depth description; should one, the
        // equal-address rules go on as for a pair without depth.
        if (info_depth) {
            return {};
        }
        // The request is colour here, and pairs without depth left at the top, so the cached image
        // must be depth and cannot serve as a colour target.
        replace = true;
        break;
    case BindingType::DepthTarget:
        // A depth target needs a depth image with the same stencil presence and the same bits per
        // block; a mismatch in either means a new image even if the subresources suffice.
        replace = !cached_depth || info.properties.stencil != cached.properties.stencil ||
                  info.bits_per_block != cached.bits_per_block || grows;
        break;
    default:
        replace = grows;
        break;
    }
    if (!replace) {
        return cache_image_id;
    }

    ImageInfo replacement = info;
    // The replacement must not drop subresources the cached image already holds: with 1 level and
    // 6 layers cached and a request of 1 and 1, it is made with 6 layers.
    if (Resources(cached) > Resources(info)) {
        replacement.levels = cached.levels;
        replacement.layers = cached.layers;
    }
    // The level and layer counts may just have changed, so the size is recomputed before the
    // description is judged and the image created.
    replacement.UpdateSize();
    if (replacement.refused || !AcceptsDescription(replacement)) {
        return cache_image_id;
    }
    const SlotId new_id = CreateImage(replacement);
    if (!new_id) {
        // Nothing is lost: the cached image keeps standing for the surface.
        return cache_image_id;
    }
    // Both references are taken after CreateImage, so neither predates the new slot. The earlier
    // reference to the cached description is not used from here on.
    Image& image = slot_images[new_id];
    Image& cache_image = slot_images[cache_image_id];
    // The contents come from the cached image through the copy below, so the new image does not
    // start out marked dirty.
    image.flags &= ~ImageDirtyBits;
    image.usage = cache_image.usage;
    image.info.htile_clear_word = 0;
    if (HaveVulkanImages(cache_image, image)) {
        runtime.CopyColorAndDepth(&cache_image, &image);
    }
    // Freed only after the copy that reads it has been recorded.
    FreeImage(cache_image_id);
    return new_id;
}

} // namespace VideoCore

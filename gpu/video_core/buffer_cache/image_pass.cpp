// The buffer cache's image pass: a texel buffer over guest memory that the
// texture cache holds as an image takes the image's contents, re-tiled into
// guest layout, and one over an HTile surface takes a fixed value.
#include <boost/container/small_vector.hpp>

#include "common/logging/log.h"
#include "core/runtime.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/texture_cache_services.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {
namespace {

// Fibonacci hashing of the size, mixed with the address in 64-byte units.
constexpr u32 MemoSizeMultiplier = 0x9E3779B1;
constexpr u32 MemoAddressShift = 6;

std::size_t ImageSyncMemoIndex(u64 address, u32 size) {
    return ((address >> MemoAddressShift) ^ static_cast<u32>(size * MemoSizeMultiplier)) &
           (BufferCache::ImageSyncMemoSlots - 1);
}

} // namespace

bool BufferCache::SynchronizeMemoryFromImage(const Buffer* buffer, u64 address, u32 size) {
    const u64 buffer_offset = address - buffer->CpuAddr();
    if (const auto meta = texture_cache.FindSurfaceMeta(address)) {
        if (meta->type == TextureCacheServices::MetaType::HTile) {
            // Whole words only: a fill of a partial word is not a transfer
            // the device can record.
            const u32 fill_bytes = size & ~u32{3};
            if (fill_bytes == 0) {
                return false;
            }
            runtime.FillBuffer(buffer, buffer_offset, fill_bytes, HTileFillValue);
            return true;
        }
        LOG_WARNING(Render_Vulkan, "Unhandled metadata type {}", Common::EnumName(meta->type));
    }
    ImageSyncMemoEntry& memo = image_sync_memo[ImageSyncMemoIndex(address, size)];
    const u64 generation = texture_cache.Generation();
    if (memo.address == address && memo.size == size && memo.key == generation &&
        !Core::IsOptimizationDisabled(Core::DisabledOptimization::TexelBufferImageMemo)) {
        return false;
    }
    const Common::SlotId image_id = texture_cache.FindImageFromRange(address, size, true);
    if (!image_id) {
        memo = {address, size, generation};
        return false;
    }
    if (runtime.pre_access_hook != nullptr) {
        runtime.pre_access_hook(runtime.pre_access_context);
    }
    Image& image = texture_cache.GetImage(image_id);
    texture_cache.TouchImage(image);
    const u64 image_address = image.info.guest_address;
    if (image_address != address) {
        // Only an image's start can be re-tiled into a buffer: the buffer
        // keeps the guest bytes it was given.
        if (logged_aliases.emplace(address, image_address).second) {
            LOG_ERROR(Render_Vulkan, "Texel buffer aliases image subresources {:x} : {:x}",
                      address, image_address);
        }
        return false;
    }
    boost::container::small_vector<vk::BufferImageCopy, 8> regions;
    for (u32 level = 0; level < image.info.levels; ++level) {
        const ImageInfo::MipLayout& mip = image.info.mip_layout[level];
        if (buffer_offset + mip.offset + mip.size > buffer->SizeBytes()) {
            break;
        }
        regions.push_back(GuestLevelCopy(image, level));
    }
    if (regions.empty()) {
        return false;
    }
    return texture_cache.TileImage(image, {regions.data(), regions.size()}, buffer,
                                   buffer_offset);
}

} // namespace VideoCore

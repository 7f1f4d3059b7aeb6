#include "common/logging/log.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/tile_manager.h"

namespace VideoCore {

TileManager::Linear TileManager::DetileImage(const Buffer* input, u64 offset,
                                             const ImageInfo& info) {
    if (!info.properties.tiled) {
        return {input, offset};
    }
    if (!tiled_refusal_logged.exchange(true, std::memory_order_relaxed)) {
        LOG_ERROR(Render_Vulkan, "Tiled image upload ({}, {} bits) is not available; "
                  "tiled images stay dirty", AmdGpu::NameOf(info.tile_mode), info.bits_per_block);
    }
    return {nullptr, 0};
}

bool TileManager::TileImage(Image& image, std::span<vk::BufferImageCopy>, const Buffer*, u64) {
    if (!tiling_refusal_logged.exchange(true, std::memory_order_relaxed)) {
        LOG_ERROR(Render_Vulkan, "Tiled image readback ({}, {} bits) is not available; "
                  "tiled images are not written back", AmdGpu::NameOf(image.info.tile_mode),
                  image.info.bits_per_block);
    }
    return false;
}

} // namespace VideoCore

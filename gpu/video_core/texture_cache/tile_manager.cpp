#include "common/logging/log.h"
#include "video_core/amdgpu/tiling.h"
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

} // namespace VideoCore

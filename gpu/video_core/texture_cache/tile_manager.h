// VideoCore::TileManager: turns a buffer that holds a surface in its guest
// layout into one that holds the same texels in linear order, from which the
// texture cache uploads images. Linear surfaces pass through untouched.
// Tiled surfaces have no conversion yet: they are refused, and the cache
// keeps such images dirty instead of uploading texels in the wrong order.
//
// Threads: the thread that records the upload.
#pragma once

#include <atomic>
#include <span>
#include <utility>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {

class Buffer;
class Image;
struct ImageInfo;

class TileManager {
public:
    // {buffer, offset of the first texel}; a null buffer when refused.
    using Linear = std::pair<const Buffer*, u64>;

    // The linear texels of the surface whose guest bytes start at `offset`
    // of `input`. A refusal is logged once per process.
    Linear DetileImage(const Buffer* input, u64 offset, const ImageInfo& info);

    // Records the copy of a tiled image into `output` at `output_offset` in
    // its guest layout; `regions` hold offsets from the start of the data.
    // False when refused, logged once per process.
    bool TileImage(Image& image, std::span<vk::BufferImageCopy> regions, const Buffer* output,
                   u64 output_offset);

private:
    std::atomic<bool> tiled_refusal_logged{false};
    std::atomic<bool> tiling_refusal_logged{false};
};

} // namespace VideoCore

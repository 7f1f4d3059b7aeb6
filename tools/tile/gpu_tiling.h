// The GPU tile manager driven over bytes in host memory: a stream buffer for
// its parameter blocks and the tile manager itself, on a runtime the caller
// owns. Each call records, submits and waits. Used by zyrn-tile --gpu and by
// the tests that hold the GPU conversions against the CPU ones.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/texture_cache/image_view.h"
#include "video_core/texture_cache/tile_manager.h"

namespace Vulkan {
class Instance;
class Runtime;
class Scheduler;
} // namespace Vulkan

namespace TileTool {

class GpuTiling {
public:
    static constexpr u64 StreamBytes = 1_MiB;

    GpuTiling(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
              Vulkan::Runtime& runtime);
    ~GpuTiling();

    VideoCore::TileManager& Manager() {
        return tile_manager;
    }

    // `guest` (the description's guest size in bytes) in linear order, through
    // DetileImage; nullopt when the tile manager refuses the surface.
    std::optional<std::vector<u8>> Detile(const VideoCore::ImageInfo& info,
                                          std::span<const u8> guest);

    // `guest` (at least the guest size) with level 0 of `linear` laid out
    // over it, through an image of the whole padded level and TileImage;
    // nullopt when the tile manager refuses the surface. Single-sampled
    // surfaces only.
    std::optional<std::vector<u8>> Tile(const VideoCore::ImageInfo& info,
                                        std::span<const u8> linear, std::span<const u8> guest);

private:
    // A host buffer holding `bytes`.
    std::unique_ptr<VideoCore::Buffer> Upload(std::span<const u8> bytes);
    // The first `size` bytes of `buffer` once the GPU has run all recorded work.
    std::vector<u8> Download(const VideoCore::Buffer& buffer, u64 offset, u64 size);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    VideoCore::StreamBuffer stream_buffer;
    VideoCore::TileManager tile_manager;
    Common::SlotVector<VideoCore::ImageView> image_views;
};

} // namespace TileTool

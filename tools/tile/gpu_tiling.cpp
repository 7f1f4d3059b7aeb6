/*
 * Turns host bytes into GPU buffers, runs the tile manager over them and copies the result back
 * into a vector. Both directions start with Upload and end in Download, which is where the
 * recorded work is submitted and waited for. Buffers and images local to a call must therefore
 * live until Download returns.
 */
#include "tile/gpu_tiling.h"

#include <algorithm>
#include <cstring>

#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_info.h"

namespace TileTool {

using VideoCore::Buffer;
using VideoCore::MemoryType;

GpuTiling::GpuTiling(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                     Vulkan::Runtime& runtime_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_},
      stream_buffer{instance_, scheduler_, MemoryType::Stream, StreamBytes},
      tile_manager{instance_, scheduler_, runtime_, stream_buffer} {}

// Recorded work may still use the stream buffer and tile manager, so it has to finish before the
// members are destroyed.
GpuTiling::~GpuTiling() {
    scheduler.Finish();
}

std::unique_ptr<Buffer> GpuTiling::Upload(std::span<const u8> bytes) {
    // Vulkan allows no zero-sized buffer, so an empty span still gets four bytes.
    auto buffer = std::make_unique<Buffer>(instance, 0, std::max<u64>(bytes.size(), 4),
                                           MemoryType::HostUncached, "");
    std::memcpy(buffer->MappedData().data(), bytes.data(), bytes.size());
    buffer->Flush(0, bytes.size());
    return buffer;
}

std::vector<u8> GpuTiling::Download(const Buffer& buffer, u64 offset, u64 size) {
    const Buffer readback{instance, 0, std::max<u64>(size, 4), MemoryType::HostCached, ""};
    const vk::BufferCopy region{offset, 0, size};
    runtime.CopyBuffer(&buffer, &readback, {&region, 1});
    runtime.FlushBarriers();
    // Waiting for the GPU does not by itself make its writes visible to host reads; this barrier
    // does, so it is recorded after the copy and before Finish.
    scheduler.Record([](vk::CommandBuffer cmdbuf) {
        const vk::MemoryBarrier2 to_host{
            vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
            vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &to_host});
    });
    scheduler.Finish();
    // Cached host memory may hold stale lines, so it is invalidated after the wait and before the
    // read.
    readback.Invalidate(0, size);
    const auto bytes = readback.MappedData().first(size);
    return {bytes.begin(), bytes.end()};
}

std::optional<std::vector<u8>> GpuTiling::Detile(const VideoCore::ImageInfo& info,
                                                 std::span<const u8> guest) {
    const auto input = Upload(guest);
    const auto [linear, offset] = tile_manager.DetileImage(input.get(), 0, info);
    if (linear == nullptr) {
        return std::nullopt;
    }
    return Download(*linear, offset, info.guest_size);
}

std::optional<std::vector<u8>> GpuTiling::Tile(const VideoCore::ImageInfo& info,
                                               std::span<const u8> linear,
                                               std::span<const u8> guest) {
    const VideoCore::ImageInfo::MipLayout& level = info.mip_layout[0];
    // Pitch and height count texels even for block-compressed surfaces, whose 4x4 blocks make the
    // divisor 16 * 8 = 128: 64 x 64 texels at 64 bits per block give 2048 bytes.
    const u32 slice_bytes = level.pitch * level.height * info.bits_per_block /
                            (info.properties.block_compressed ? 128 : 8);
    // Dividing the level's size counts padding slices too: 65536 bytes at 16384 per slice give 4.
    const u32 slices = slice_bytes == 0 ? 0 : level.size / slice_bytes;
    // The image covers the padded level, so every linear texel reaches the
    // guest layout, padding included.
    VideoCore::ImageInfo padded = info;
    padded.levels = 1;
    padded.size.width = level.pitch;
    padded.size.height = level.height;
    if (info.properties.volume) {
        padded.size.depth = slices;
    } else {
        padded.layers = slices;
    }
    VideoCore::Image image{instance, runtime, image_views, padded};
    const vk::ImageAspectFlags aspect = image.aspect_mask;
    const vk::BufferImageCopy region{
        0,
        level.pitch,
        level.height,
        {aspect, 0, 0, padded.layers},
        {},
        {level.pitch, level.height, padded.size.depth}};
    const auto source = Upload(linear);
    runtime.UploadImage(&image, source.get(), {&region, 1});
    // The output starts as a copy of `guest`, so bytes the tiling leaves unwritten keep their
    // values.
    const auto output = Upload(guest);
    if (!tile_manager.TileImage(&image, {&region, 1}, output.get(), 0)) {
        // The upload is already recorded, so it must finish before the image and source buffer go
        // out of scope.
        scheduler.Finish();
        return std::nullopt;
    }
    return Download(*output, 0, guest.size());
}

} // namespace TileTool

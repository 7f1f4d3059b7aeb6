// VideoCore::TileManager: converts, on the GPU, between a buffer that holds a
// surface in its guest tiled layout and a buffer that holds the same texels
// in linear order (levels one after another, each as its slices, each slice
// as rows of `pitch` texels). One compute dispatch per image either way; each
// tiling gets its own pipeline, built on first use. Linear surfaces pass
// through untouched.
//
// Threads: no lock; used from the thread that records the upload or the
// guest-memory synchronisation. The recorded work runs later.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
class Runtime;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

class Buffer;
class Image;
class StreamBuffer;
struct ImageInfo;

class TileManager {
public:
    struct TilingKey {
        u32 tile_mode;
        u32 bits_per_block;
        u32 samples;
        bool is_tiler;

        bool operator==(const TilingKey&) const = default;

        struct Hash {
            std::size_t operator()(const TilingKey& key) const;
        };
    };

    // {buffer, offset of the first texel}; a null buffer when refused.
    using Linear = std::pair<const Buffer*, u64>;

    // Parameter blocks go through `stream_buffer`.
    TileManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                Vulkan::Runtime& runtime, StreamBuffer& stream_buffer);
    ~TileManager();
    TileManager(const TileManager&) = delete;
    TileManager& operator=(const TileManager&) = delete;

    // The pipeline for the tiling of `info` in one direction, built on first
    // use; null for a texel width without a shader.
    vk::Pipeline GetTilingPipeline(const ImageInfo& info, bool is_tiler);

    // The linear texels of the surface whose guest bytes start at
    // `input_offset` of `input`, in a new device-local staging buffer, or the
    // input itself for a surface that is not tiled. The copy is recorded; the
    // texels are there once the recorded work has run. A tiled surface that
    // cannot be converted (texel width, empty or out of its buffer) is
    // refused with a log line and nothing is recorded.
    Linear DetileImage(const Buffer* input, u64 input_offset, const ImageInfo& info);

    // Records the copy of `image` into `output` at `output_offset` in the
    // image's guest layout. `regions` hold one copy per level from level 0,
    // with buffer offsets relative to the start of the linear data. False,
    // with a log line and nothing recorded, for a surface that cannot be
    // converted.
    bool TileImage(Image* image, std::span<const vk::BufferImageCopy> regions,
                   const Buffer* output, u64 output_offset);

    // Records one dispatch of `pipeline` over `groups` workgroups with the
    // guest-layout buffer at binding 0, the linear buffer at 1 and the
    // parameter block at 2.
    void RecordTilingDispatch(vk::Pipeline pipeline, const vk::DescriptorBufferInfo& guest,
                              const vk::DescriptorBufferInfo& linear,
                              const vk::DescriptorBufferInfo& parameters, u32 groups);

    // Pipelines built so far.
    std::size_t NumPipelines() const {
        return pipelines.size();
    }

private:
    // Why a tiled surface cannot be converted, logged once per process each.
    enum class Refusal : u32 {
        TexelWidth,
        EmptySurface,
        OutsideBuffer,
        UnalignedOffset,
        TooManyLevels,
        Count,
    };

    // The refusal for converting `info` at `offset` of `buffer`, if any.
    std::optional<Refusal> CheckConvertible(const ImageInfo& info, const Buffer* buffer,
                                            u64 offset) const;
    void LogRefusal(Refusal refusal, const ImageInfo& info);
    // Copies the parameter block of `info` with `num_mips` levels into the
    // stream buffer; its descriptor.
    vk::DescriptorBufferInfo PushParameters(const ImageInfo& info, u32 num_mips);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    StreamBuffer& stream_buffer;
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout pipeline_layout;
    std::unordered_map<TilingKey, vk::UniquePipeline, TilingKey::Hash> pipelines;
    std::array<bool, static_cast<std::size_t>(Refusal::Count)> refusal_logged{};
};

} // namespace VideoCore

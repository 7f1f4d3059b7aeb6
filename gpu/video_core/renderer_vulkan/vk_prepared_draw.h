// A draw that a draw-preparation worker resolved ahead of the command
// processor: its pipeline key and, per stage, what the key was computed from,
// the stages' resolved descriptors and the draw's vertex input. Written by one
// worker, then read by the command-processor thread, the pipeline cache and
// the rasterizer; the arrays point into storage owned by the draw's
// submission and live as long as it does.
#pragma once

#include <array>
#include <atomic>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace AmdGpu {
struct Buffer;
struct Image;
struct Sampler;
} // namespace AmdGpu

namespace Shader {
struct Info;
}

namespace Vulkan {

struct PreparedStage {
    Shader::Info* info;  // the stage program's description
    u64 shader_hash;     // as the selection recorded it
    u32 stage;           // Shader::HwStage
    u64 pgm_base;        // guest address of the program
    const u32* flat_ud;  // flattened user data at preparation time
    u32 flat_ud_size;    // words at flat_ud
    const AmdGpu::Image* images;
    const u64* image_hashes; // ImageDescriptorHash of each image
    const AmdGpu::Sampler* samplers;
    const AmdGpu::Buffer* buffers;
    u32 num_images;
    u32 num_samplers;
    u32 num_buffers;
};

// The draw's vertex input as dynamic vertex-input state takes it.
struct PreparedVertexInput {
    const vk::VertexInputAttributeDescription2EXT* attributes; // one per fetch attribute
    const vk::VertexInputBindingDescription2EXT* bindings;     // one per fetch attribute
    const AmdGpu::Buffer* sharps;                              // one per fetch attribute
    // Per attribute with a non-empty buffer, in order: its merged range.
    const u8* range_index;
    const std::array<u64, 2>* ranges; // merged [start, end) guest ranges, ascending
    u32 num_attributes;
    u32 num_ranges;
    u64 hash; // XXH3-64 of the sharps' bytes; 0 without attributes
    bool valid;
};

struct PreparedDraw {
    enum Status : u32 {
        NotPrepared = 0,
        Ready = 1,
        Refused = 2,
    };

    // The worker publishes every other member by storing the status last.
    u32 LoadStatus() const {
        return std::atomic_ref{const_cast<u32&>(status)}.load(std::memory_order_acquire);
    }
    void StoreStatus(u32 value) {
        std::atomic_ref{status}.store(value, std::memory_order_release);
    }

    u32 status; // through LoadStatus and StoreStatus while a worker may write
    u64 hash;   // register-packet hash right after the draw packet
    GraphicsPipelineKey key;
    u32 num_stages;
    std::array<PreparedStage, NumStages> stages;
    PreparedVertexInput vertex_input;
};
static_assert(std::atomic_ref<u32>::required_alignment <= alignof(u32));

} // namespace Vulkan

// A draw that a draw-preparation worker resolved ahead of the command
// processor: its pipeline key and, per stage, what the key was computed from.
// Written by one worker, then read by the command-processor thread, the
// pipeline cache and the rasterizer; the arrays point into storage owned by
// the draw's submission.
#pragma once

#include <array>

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
    const u64* image_hashes;
    const AmdGpu::Sampler* samplers;
    const AmdGpu::Buffer* buffers;
    u32 num_images;
    u32 num_samplers;
    u32 num_buffers;
};

struct PreparedDraw {
    enum Status : u32 {
        NotPrepared = 0,
        Ready = 1,
        Refused = 2,
    };

    u32 status;
    u64 hash; // register-packet hash right after the draw packet
    GraphicsPipelineKey key;
    u32 num_stages;
    std::array<PreparedStage, NumStages> stages;
};

} // namespace Vulkan

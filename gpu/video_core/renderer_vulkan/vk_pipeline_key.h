// The identities of pipelines and the working record they are computed in.
// A graphics key is hashed and compared as raw bytes and stored with cached
// pipelines, so its layout is fixed (checked below); every byte not set by
// the key refresh is zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <type_traits>

#include "common/types.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace AmdGpu {
struct Buffer;
struct Regs;
} // namespace AmdGpu

namespace Shader {
struct Info;
}

namespace Vulkan {

struct PreparationContext;

inline constexpr std::size_t NumStages = 6; // indexed by Shader::SwStage
inline constexpr std::size_t MaxVertexFormats = 32;
inline constexpr std::size_t NumColorAttachments = 8;

struct GraphicsPipelineKey {
    std::array<u64, NumStages> stage_hashes;
    std::array<u32, MaxVertexFormats> vertex_formats; // vk::Format values
    u32 patch_control_points;
    u32 num_color_attachments;
    std::array<std::array<u8, 8>, NumColorAttachments> color_buffers;
    std::array<u32, NumColorAttachments> blend_controls;
    std::array<u32, NumColorAttachments> write_masks;
    u32 cb_shader_mask;
    u32 rop3;
    u8 num_samples;
    u8 depth_samples;
    std::array<u8, NumColorAttachments> color_samples;
    u8 pad0[2];
    u32 mrt_mask;
    u32 motion_target;
    u8 depth_stencil;
    u8 pad1[3];
    u16 raster;
    u8 pad2[6];

    bool operator==(const GraphicsPipelineKey& other) const {
        return std::memcmp(this, &other, sizeof(*this)) == 0;
    }
    u64 Hash() const;
};
static_assert(sizeof(GraphicsPipelineKey) == 352);
static_assert(std::is_trivially_copyable_v<GraphicsPipelineKey>);
static_assert(offsetof(GraphicsPipelineKey, vertex_formats) == 48);
static_assert(offsetof(GraphicsPipelineKey, patch_control_points) == 176);
static_assert(offsetof(GraphicsPipelineKey, num_color_attachments) == 180);
static_assert(offsetof(GraphicsPipelineKey, color_buffers) == 184);
static_assert(offsetof(GraphicsPipelineKey, blend_controls) == 248);
static_assert(offsetof(GraphicsPipelineKey, write_masks) == 280);
static_assert(offsetof(GraphicsPipelineKey, cb_shader_mask) == 312);
static_assert(offsetof(GraphicsPipelineKey, rop3) == 316);
static_assert(offsetof(GraphicsPipelineKey, num_samples) == 320);
static_assert(offsetof(GraphicsPipelineKey, depth_samples) == 321);
static_assert(offsetof(GraphicsPipelineKey, color_samples) == 322);
static_assert(offsetof(GraphicsPipelineKey, mrt_mask) == 332);
static_assert(offsetof(GraphicsPipelineKey, motion_target) == 336);
static_assert(offsetof(GraphicsPipelineKey, depth_stencil) == 340);
static_assert(offsetof(GraphicsPipelineKey, raster) == 344);

// The device facts a graphics key depends on.
struct KeyDeviceFeatures {
    bool tessellation;
    bool geometry;
    bool vertex_input_dynamic;
    bool nv_mixed_samples;  // VK_NV_framebuffer_mixed_samples
    bool amd_mixed_samples; // VK_AMD_mixed_attachment_samples
};

// What the register part of a key refresh leaves for its later steps.
struct KeyRegisterState {
    bool color_output;     // CB_COLOR_CONTROL mode is not 0
    bool depth_used;       // the depth-stencil attachment is really used
    bool motion_candidate; // the draw could get the object-motion target
    u8 enabled_targets;    // bit n: colour target n is bound and written
};

// Zeroes `key` and fills what the registers alone decide: depth-stencil use,
// raster state, patch control points, ROP3, shader mask, depth samples and,
// when colour output is on, the description of every enabled colour target.
KeyRegisterState BeginGraphicsKey(const AmdGpu::Regs& regs, GraphicsPipelineKey& key);

// Sets `mrt_mask` and `num_color_attachments` from the fragment stage's
// colour-output mask.
void SetColorOutputs(GraphicsPipelineKey& key, u8 output_mask);

// Blend controls, write masks and sample counts of the written attachments,
// the motion target when `object_motion` is set, and the sample counts
// reconciled for what the device can mix. Colour output on only.
void FinishColorAttachments(const AmdGpu::Regs& regs, const KeyRegisterState& state,
                            bool object_motion, const KeyDeviceFeatures& features,
                            GraphicsPipelineKey& key);

// Whether the device runs the stage configuration of VGT_SHADER_STAGES_EN;
// unsupported configurations log their warning.
bool StageConfigurationSupported(const AmdGpu::Regs& regs, const KeyDeviceFeatures& features);

// A vertex buffer that can hold the positions object motion captures:
// a valid descriptor of 16-byte stride and a plausible record count.
bool IsMotionPositionBuffer(const AmdGpu::Buffer& sharp);

// The host format of a fetch-shader attribute read through `sharp`.
vk::Format VertexAttributeFormat(const AmdGpu::Buffer& sharp);

// The permutation hash of the compute stage's module.
struct ComputePipelineKey {
    u64 value;

    bool operator==(const ComputePipelineKey&) const = default;
};

// Where an indirect draw's base vertex and start instance go in the user
// data (low 16 bits of each word used); zero for direct draws.
struct DrawIndirectParams {
    u32 base_vertex_location;
    u32 start_instance_location;
};

// What one thread computes a key, the runtime infos and the stage modules in:
// the pipeline cache's own for the command-processor thread, one per
// draw-preparation worker. Written only by the thread that owns it.
struct PipelineSelection {
    const AmdGpu::Regs* regs{};
    std::array<Shader::RuntimeInfo, NumStages> runtime_infos{};
    // Null: no stage or not ready. The compute stage uses slot 0.
    std::array<const Shader::Info*, NumStages> infos{};
    std::array<vk::ShaderModule, NumStages> modules{};
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader;
    GraphicsPipelineKey key{};
    bool object_motion{};
    bool pending{};
    DrawIndirectParams draw_params{};
    PreparationContext* prep_context{};
};

} // namespace Vulkan

template <>
struct std::hash<Vulkan::GraphicsPipelineKey> {
    std::size_t operator()(const Vulkan::GraphicsPipelineKey& key) const noexcept {
        return key.Hash();
    }
};

template <>
struct std::hash<Vulkan::ComputePipelineKey> {
    std::size_t operator()(const Vulkan::ComputePipelineKey& key) const noexcept {
        return key.value;
    }
};

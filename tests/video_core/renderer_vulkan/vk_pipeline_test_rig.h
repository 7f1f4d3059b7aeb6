// What the pipeline-object tests share: a device with validation, a
// scheduler and descriptor heap, stage descriptions built by hand, and hooks
// in the Vulkan dispatcher that record what the pipelines hand the driver.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "vk_test_instance.h"

namespace ZyrnTest {

// One vkCreateGraphicsPipelines create info as the driver received it.
struct GraphicsCreation {
    std::vector<vk::ShaderStageFlagBits> stages;
    std::vector<bool> stage_subgroup_size; // a required-subgroup-size structure chained
    u32 patch_control_points = 0;
    bool has_vertex_input = false;
    std::vector<vk::VertexInputBindingDescription> vertex_bindings;
    std::vector<vk::VertexInputAttributeDescription> vertex_attributes;
    std::vector<vk::VertexInputBindingDivisorDescriptionEXT> vertex_divisors;
    bool has_depth_stencil = false;
    bool has_depth_clip_control = false;
    std::vector<vk::DynamicState> dynamic_states;
    vk::PipelineMultisampleStateCreateInfo multisample{};
    std::vector<vk::PipelineColorBlendAttachmentState> blend_attachments;
    bool logic_op = false;
    std::vector<vk::Format> color_formats;
};

// One vkCmdPushDescriptorSetKHR as replayed: the array it was given and a
// copy of the writes.
struct PushedSet {
    vk::PipelineBindPoint bind_point;
    const vk::WriteDescriptorSet* array;
    std::vector<vk::WriteDescriptorSet> writes;
    std::vector<vk::DescriptorBufferInfo> first_buffer_infos; // of writes[0], when counted
};

// Records graphics and compute pipeline creations, shader modules and debug
// names while it lives; with `forward` false, pipeline creation reports
// success without reaching the driver (for descriptions the driver must not
// see, such as a colour format it cannot render to).
class DispatchRecorder {
public:
    explicit DispatchRecorder(bool forward = true);
    ~DispatchRecorder();
    DispatchRecorder(const DispatchRecorder&) = delete;
    DispatchRecorder& operator=(const DispatchRecorder&) = delete;

    std::vector<GraphicsCreation> graphics;
    std::vector<std::vector<bool>> compute_subgroup_size; // per creation, its stage
    std::vector<std::vector<u32>> modules;                // SPIR-V of each module created
    std::vector<std::string> names;                       // debug names set
    std::vector<vk::ShaderStageFlags> push_constants;     // stage flags of each push
    std::vector<std::array<u32, 2>> push_constant_words;  // first two words of each push
    std::vector<PushedSet> pushed_sets;
    std::vector<std::pair<vk::PipelineBindPoint, vk::DescriptorSet>> bound_sets;
    bool forward;
    // Pushed sets reach the driver; off for writes the driver must not see.
    bool forward_pushes = true;

private:
    vk::DispatchLoaderDynamic saved;
};

// A stage description with `buffers` storage buffers, `images` sampled
// images (given per-mip-level descriptors where `mip_levels` names the
// level range) and `samplers` samplers.
Shader::Info MakeInfo(Shader::SwStage sw_stage, Shader::HwStage hw_stage, u64 hash,
                      u32 buffers = 0, u32 images = 0, u32 samplers = 0);
// Appends an image bound per mip level whose descriptor names levels
// base_level..last_level.
void AddPerMipImage(Shader::Info& info, u32 base_level, u32 last_level);

// spirv-val accepts `code` for Vulkan 1.3.
bool PassesSpirvVal(std::span<const u32> code);

class PipelineTest : public VulkanInstanceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new scheduler; `recorder` starts its recorder thread.
    void MakeScheduler(bool recorder);
    vk::UniqueShaderModule Module(std::span<const u32> code);

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::DescriptorHeap> desc_heap;
    Shader::Profile profile{};
};

} // namespace ZyrnTest

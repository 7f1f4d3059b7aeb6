/*
 * Builds a compute pipeline completely inside its constructor. The shader info is stored first,
 * then the base class's layout steps run, and the pipeline is created from that layout and the
 * given module. The subgroup size is requested only on devices that can honour it.
 */
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"

#include "common/assert.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"

namespace Vulkan {

namespace {

constexpr std::size_t ComputeSlot = static_cast<std::size_t>(Shader::SwStage::Compute);

} // namespace

bool UseSubgroupSize64(const Instance& instance) {
    return UseSubgroupSize64(instance.GetVulkan13Features().subgroupSizeControl,
                             instance.GetVulkan13Properties().maxSubgroupSize);
}

ComputePipeline::ComputePipeline(const Instance& instance_, Scheduler& scheduler_,
                                 DescriptorHeap& desc_heap_, const Shader::Profile& profile_,
                                 vk::PipelineCache pipeline_cache, ComputePipelineKey key_,
                                 const Shader::Info& info, vk::ShaderModule module,
                                 SerializationSupport&, bool)
    : Pipeline{instance_, scheduler_, desc_heap_, profile_, pipeline_cache, true}, key{key_} {
    // Stored before the helper calls below, which take no shader description as arguments.
    infos[ComputeSlot] = &info;
    const std::string debug_string = GetDebugString();
    const vk::Device device = instance.GetDevice();

    CreateDescSetLayout();
    CreatePipelineLayout(debug_string);

    vk::PipelineShaderStageRequiredSubgroupSizeCreateInfo subgroup_size;
    subgroup_size.requiredSubgroupSize = GuestWaveSize;
    vk::ComputePipelineCreateInfo create_info;
    // A null pNext leaves the subgroup size to the driver: a maximum of 32 takes that path, while
    // 128 still requests 64. The chained structure is a local and must live until the create call
    // returns.
    create_info.stage.pNext = UseSubgroupSize64(instance) ? &subgroup_size : nullptr;
    create_info.stage.stage = vk::ShaderStageFlagBits::eCompute;
    create_info.stage.module = module;
    create_info.stage.pName = "main";
    create_info.layout = *pipeline_layout;
    auto [result, created] = device.createComputePipelineUnique(pipeline_cache, create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create compute pipeline: {}",
               vk::to_string(result));
    // The member takes ownership before the handle is named, so the name goes to the object that
    // is kept.
    pipeline = std::move(created);
    SetObjectName(device, *pipeline, "Compute Pipeline {}", debug_string);
}

ComputePipeline::~ComputePipeline() = default;

} // namespace Vulkan

// The Vulkan compute pipeline of one compute key and its compiled shader:
// descriptor set layout, pipeline layout and pipeline, built at once.
#pragma once

#include "video_core/renderer_vulkan/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace Vulkan {

class ComputePipeline final : public Pipeline {
public:
    // What the on-disk store keeps besides the key: nothing.
    struct SerializationSupport {};

    // `info` must outlive the pipeline. The record and the rebuild flag are
    // not needed: a rebuild is a first build. Failures end the process.
    ComputePipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
                    const Shader::Profile& profile, vk::PipelineCache pipeline_cache,
                    ComputePipelineKey key, const Shader::Info& info, vk::ShaderModule module,
                    SerializationSupport& serialization, bool rebuild);
    ~ComputePipeline() override;

    const ComputePipelineKey& GetKey() const {
        return key;
    }

private:
    ComputePipelineKey key;
};

// The guest's wave size.
inline constexpr u32 GuestWaveSize = 64;

// Stages ask for the guest's wave size as their subgroup size only where the
// device can give it: subgroup-size control with a largest subgroup size of
// at least 64.
constexpr bool UseSubgroupSize64(bool subgroup_size_control, u32 max_subgroup_size) {
    return subgroup_size_control && max_subgroup_size >= GuestWaveSize;
}
bool UseSubgroupSize64(const Instance& instance);

} // namespace Vulkan

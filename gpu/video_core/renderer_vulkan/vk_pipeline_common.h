// The common base of graphics and compute pipelines: the Vulkan pipeline with
// its layout and single descriptor set layout, the stages it was built from,
// and the recording of each draw's or dispatch's push constants and
// descriptor set into the scheduler's command stream.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Shader {
struct Info;
struct Profile;
struct PushData;
} // namespace Shader

namespace Vulkan {

class DescriptorHeap;
class Instance;
class Scheduler;

// Bytes a deferred push of `writes` reserves in the recording chunk, before
// the 1024-byte margin for its command.
u64 PushCopyEstimate(std::span<const vk::WriteDescriptorSet> writes);

class Pipeline {
public:
    // Called by the derived constructors, which fill the handles, `infos` and
    // `uses_push_descriptors`; the pipeline cache handle is theirs to use.
    Pipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
             const Shader::Profile& profile, vk::PipelineCache pipeline_cache, bool is_compute);
    virtual ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Records the push constants and the descriptor set of the next draw or
    // dispatch on the recording thread. `writes` use the layout's binding
    // numbers; on the heap road their destination set is filled in here. The
    // caller may reuse `writes`, the infos they point at and `push_data` as
    // soon as this returns.
    void BindResources(std::vector<vk::WriteDescriptorSet>& writes,
                       const Shader::PushData& push_data) const;

    // The present stages' shader names joined by commas; empty without stages.
    std::string GetDebugString() const;

    vk::PipelineBindPoint BindPoint() const {
        return is_compute ? vk::PipelineBindPoint::eCompute : vk::PipelineBindPoint::eGraphics;
    }
    vk::ShaderStageFlags PushStages() const;

    const Instance& instance;
    Scheduler& scheduler;
    DescriptorHeap& desc_heap;
    const Shader::Profile& profile;
    // Destroyed in reverse order: set layout, pipeline layout, pipeline.
    vk::UniquePipeline pipeline;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniqueDescriptorSetLayout desc_set_layout;
    std::array<const Shader::Info*, 6> infos{}; // by Shader::SwStage, not owned
    bool uses_push_descriptors = false;
    const bool is_compute;

protected:
    // Builds the descriptor set layout of `infos` and sets the push flag.
    void CreateDescSetLayout();
    // Creates the pipeline layout over the set layout and the push-constant
    // block, named "<Graphics|Compute> PipelineLayout <debug_string>".
    void CreatePipelineLayout(const std::string& debug_string);

private:
    void PushDescriptorsDeferred(const std::vector<vk::WriteDescriptorSet>& writes) const;
};

} // namespace Vulkan

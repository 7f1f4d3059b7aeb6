// The Vulkan graphics pipeline of one key and its compiled stages: the key's
// guest state as Vulkan fixed-function state, generated stages where the
// guest state has no Vulkan equivalent (rect and quad lists through
// tessellation, a discard stage for emulated clip distances without a pixel
// shader), and the squaring pass of scaled MIN/MAX blends.
#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <span>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace Vulkan {

// Lists of the pipeline's vertex input; appending to a full one throws.
template <typename T>
using VertexInputList = boost::container::static_vector<T, MaxVertexFormats>;

class GraphicsPipeline final : public Pipeline {
public:
    // What a first build computes and the on-disk store keeps, so that a
    // rebuild computes none of it.
    struct SerializationSupport {
        VertexInputList<vk::VertexInputAttributeDescription> vertex_attributes;
        VertexInputList<vk::VertexInputBindingDescription> vertex_bindings;
        VertexInputList<vk::VertexInputBindingDivisorDescriptionEXT> vertex_divisors;
        vk::PipelineMultisampleStateCreateInfo multisample_state{};
        std::vector<u32> aux_tcs_spirv;
        std::vector<u32> aux_tes_spirv;
        std::vector<u32> discard_fs_spirv;
    };

    // `infos`, `runtime_infos` and `modules` are indexed by Shader::SwStage;
    // a null info is an absent stage. With `rebuild` the vertex input,
    // multisample state and generated SPIR-V come from `serialization`,
    // otherwise they are computed into it. Creation failures end the process;
    // more than 32 vertex inputs throw.
    GraphicsPipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
                     const Shader::Profile& profile, const GraphicsPipelineKey& key,
                     vk::PipelineCache pipeline_cache,
                     const std::array<const Shader::Info*, NumStages>& infos,
                     const std::array<Shader::RuntimeInfo, NumStages>& runtime_infos,
                     const std::optional<Shader::Gcn::FetchShaderData>& fetch_shader,
                     std::span<const vk::ShaderModule> modules,
                     SerializationSupport& serialization, bool rebuild);
    ~GraphicsPipeline() override;

    // One attribute and one binding (numbered like its location) per
    // fetch-shader attribute, and each attribute's guest vertex buffer. The
    // static form (vk::VertexInputAttributeDescription) adds instance-rate
    // divisors to `divisors`; the dynamic form (...2EXT) sets them in place.
    template <typename Attribute, typename Binding>
    void GetVertexInputs(VertexInputList<Attribute>& attributes,
                         VertexInputList<Binding>& bindings,
                         VertexInputList<vk::VertexInputBindingDivisorDescriptionEXT>& divisors,
                         VertexInputList<AmdGpu::Buffer>& guest_buffers, u32 step_rate_0,
                         u32 step_rate_1) const;

    const GraphicsPipelineKey& GetKey() const {
        return key;
    }
    const std::optional<Shader::Gcn::FetchShaderData>& GetFetchShader() const {
        return fetch_shader;
    }
    // Null when no attachment needs squaring.
    vk::Pipeline GetSquaringPipeline() const {
        return *squaring_pipeline;
    }

private:
    void BuildDescSetLayout(bool rebuild);

    GraphicsPipelineKey key;
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader;
    vk::UniquePipeline squaring_pipeline;
};

} // namespace Vulkan

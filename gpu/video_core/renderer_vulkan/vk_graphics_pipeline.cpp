/*
 * Turns a pipeline key and compiled guest shaders into a Vulkan pipeline. The constructor creates
 * the descriptor and pipeline layouts, fills Vulkan state structures from the key's bits, gathers
 * guest and generated shader stages, and hands everything to the cached creation call, a second
 * time when the blend setup asks for a squaring pass. The structures are locals that point at each
 * other, so they must live until the last creation call. Results that a rebuild must not recompute
 * pass through the serialization object, which a first build fills and a rebuild only reads.
 * GetVertexInputs relies on the stage infos and fetch shader kept by the pipeline.
 */
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"

#include <chrono>

#include <boost/container/static_vector.hpp>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv_aux_tess.h"
#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_color_blend.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_pipeline_store.h"
#include "video_core/renderer_vulkan/vk_program_registers.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan {

namespace {

using Shader::SwStage;
using AuxShaderType = Shader::Backend::SPIRV::AuxShaderType;

// The stage's numeric value is the index into infos, runtime_infos and modules alike, so the three
// arrays have to keep the same order.
constexpr std::size_t Slot(SwStage stage) {
    return static_cast<std::size_t>(stage);
}

// Patch sizes for the two list types drawn through generated tessellation: three vertices per
// rectangle, four per quad. They replace the key's own patch size.
constexpr u32 RectListControlPoints = 3;
constexpr u32 QuadListControlPoints = 4;
// Fragment inputs interpolated at sample positions (perspective, linear).
constexpr u32 SampleInterpolationBits = (1u << 0) | (1u << 4);

// Vulkan ignores the pipeline's values for these states, so each must be set on the command buffer
// before a draw. The list is the fixed part; the constructor appends those that depend on device
// support.
constexpr std::array<vk::DynamicState, 18> BaseDynamicStates{
    vk::DynamicState::eViewportWithCount,     vk::DynamicState::eScissorWithCount,
    vk::DynamicState::eBlendConstants,        vk::DynamicState::eDepthTestEnable,
    vk::DynamicState::eDepthWriteEnable,      vk::DynamicState::eDepthCompareOp,
    vk::DynamicState::eDepthBiasEnable,       vk::DynamicState::eDepthBias,
    vk::DynamicState::eStencilTestEnable,     vk::DynamicState::eStencilReference,
    vk::DynamicState::eStencilCompareMask,    vk::DynamicState::eStencilWriteMask,
    vk::DynamicState::eStencilOp,             vk::DynamicState::eCullMode,
    vk::DynamicState::eFrontFace,             vk::DynamicState::eRasterizerDiscardEnable,
    vk::DynamicState::eLineWidth,             vk::DynamicState::ePrimitiveRestartEnable,
};

// The low five bits of raster hold the primitive; the constructor reads the polygon mode from bits
// 5 and 6 and flags from bits 7 to 9. For example, 0x311 gives primitive 17, polygon mode 0, bit 7
// clear, and bits 8 and 9 set.
constexpr u32 PrimitiveTypeOf(const GraphicsPipelineKey& key) {
    return key.raster & 0x1F;
}

// Decides in both tessellation steps of the constructor whether a generated stage fills in for a
// missing guest stage.
constexpr bool IsRectOrQuadList(u32 primitive) {
    return primitive == PrimRectList || primitive == PrimQuadList;
}

// Both tests are needed, because a device can offer the extension without this one feature.
bool HasDynamicColorWriteMask(const Instance& instance) {
    return instance.IsExtendedDynamicState3Supported() &&
           instance.GetExtendedDynamicState3Features().extendedDynamicState3ColorWriteMask;
}

// Generated SPIR-V of a first build, or the stored copy on a rebuild.
template <typename Emit>
const std::vector<u32>& GeneratedCode(std::vector<u32>& stored, bool rebuild, Emit&& emit) {
    // On a rebuild emit is not called at all, so the stored code must already have been loaded.
    // The result refers to the caller's vector and stays valid only as long as that vector is left
    // alone.
    if (!rebuild) {
        stored = emit();
    }
    return stored;
}

} // namespace

// Walks the fetch shader's attributes and appends to the lists without clearing them, so callers
// pass empty ones. Entry i of attributes, bindings and guest_buffers then describes the same
// attribute. The divisors list does not line up with them, since it receives only instance-rate
// entries and only in the static form.
template <typename Attribute, typename Binding>
void GraphicsPipeline::GetVertexInputs(
    VertexInputList<Attribute>& attributes, VertexInputList<Binding>& bindings,
    VertexInputList<vk::VertexInputBindingDivisorDescriptionEXT>& divisors,
    VertexInputList<AmdGpu::Buffer>& guest_buffers, u32 step_rate_0, u32 step_rate_1) const {
    // Without a fetch shader there is no vertex input to describe, and the lists stay as they were
    // passed.
    if (!fetch_shader) {
        return;
    }
    const Shader::Info& vs_info = *infos[Slot(SwStage::Vertex)];
    for (const Shader::Gcn::VertexAttribute& attribute : fetch_shader->attributes) {
        // The buffer descriptor is looked up through the vertex stage's info on every call, so
        // that info must be present whenever there is a fetch shader.
        const AmdGpu::Buffer buffer = attribute.GetSharp(vs_info);
        const AmdGpu::DataFormat data_format = AmdGpu::RemapDataFormat(buffer.GetDataFormat());
        const AmdGpu::NumberFormat number_format =
            AmdGpu::RemapNumberFormat(buffer.GetNumberFormat(), buffer.GetDataFormat());
        const u32 location = attribute.attribute_index;
        // The attribute's index register: v0 steps per vertex, v1 and v2 per
        // instance by the two step rates, any other per instance.
        const u32 step = attribute.index_vgpr;
        // With step_rate_0 = 2, an attribute indexed by v1 gets divisor 2 and advances every
        // second instance. One indexed by v3 gets 1 and advances with each instance. Index 0 also
        // yields 1, the only divisor Vulkan accepts for a per-vertex binding.
        const u32 divisor = step == 1 ? step_rate_0 : step == 2 ? step_rate_1 : 1;
        const vk::VertexInputRate rate =
            step != 0 ? vk::VertexInputRate::eInstance : vk::VertexInputRate::eVertex;
        Attribute description{};
        description.location = location;
        // Each attribute has a binding of its own, which is why the binding number can equal the
        // location and the offset can be zero.
        description.binding = location;
        description.format = LiverpoolToVK::SurfaceFormat(data_format, number_format);
        description.offset = 0;
        attributes.push_back(description);
        Binding binding{};
        binding.binding = location;
        binding.stride = static_cast<u32>(buffer.stride);
        binding.inputRate = rate;
        // The choice has to be made at compile time, because the static binding type has no
        // divisor member and the assignment would not compile for it.
        if constexpr (std::is_same_v<Binding, vk::VertexInputBindingDescription2EXT>) {
            binding.divisor = divisor;
        } else if (step != 0) {
            // Per-vertex bindings are left out, since a divisor may only be attached to an
            // instance-rate binding.
            divisors.push_back({location, divisor});
        }
        bindings.push_back(binding);
        guest_buffers.push_back(buffer);
    }
}

// The template's body is visible only in this source file, so other sources can link against just
// these two forms. Another pair of types needs its own instantiation here.
template void GraphicsPipeline::GetVertexInputs<vk::VertexInputAttributeDescription,
                                                vk::VertexInputBindingDescription>(
    VertexInputList<vk::VertexInputAttributeDescription>&,
    VertexInputList<vk::VertexInputBindingDescription>&,
    VertexInputList<vk::VertexInputBindingDivisorDescriptionEXT>&,
    VertexInputList<AmdGpu::Buffer>&, u32, u32) const;
template void GraphicsPipeline::GetVertexInputs<vk::VertexInputAttributeDescription2EXT,
                                                vk::VertexInputBindingDescription2EXT>(
    VertexInputList<vk::VertexInputAttributeDescription2EXT>&,
    VertexInputList<vk::VertexInputBindingDescription2EXT>&,
    VertexInputList<vk::VertexInputBindingDivisorDescriptionEXT>&,
    VertexInputList<AmdGpu::Buffer>&, u32, u32) const;

// The flag is ignored: a first build and a rebuild create the descriptor set layout in the same
// way.
void GraphicsPipeline::BuildDescSetLayout(bool) {
    CreateDescSetLayout();
}

// The guest shader modules stay the caller's property and are only referenced during construction,
// while generated modules are owned locally and released on return. The runtime info of the
// fragment slot is read even when no fragment shader is present, so it must be filled in either
// way.
GraphicsPipeline::GraphicsPipeline(
    const Instance& instance_, Scheduler& scheduler_, DescriptorHeap& desc_heap_,
    const Shader::Profile& profile_, const GraphicsPipelineKey& key_,
    vk::PipelineCache pipeline_cache, const std::array<const Shader::Info*, NumStages>& infos_,
    const std::array<Shader::RuntimeInfo, NumStages>& runtime_infos,
    const std::optional<Shader::Gcn::FetchShaderData>& fetch_shader_,
    std::span<const vk::ShaderModule> modules, SerializationSupport& serialization, bool rebuild)
    : Pipeline{instance_, scheduler_, desc_heap_, profile_, pipeline_cache, false}, key{key_},
      fetch_shader{fetch_shader_} {
    const auto start = std::chrono::steady_clock::now();
    // Has to come before GetVertexInputs, which reads the vertex stage's info from this member.
    infos = infos_;
    const vk::Device device = instance.GetDevice();

    // The set layout comes first because a Vulkan pipeline layout is built from set layouts.
    BuildDescSetLayout(rebuild);
    const std::string debug_string = GetDebugString();

    CreatePipelineLayout(debug_string);

    const bool dynamic_vertex_input = instance.IsVertexInputDynamicStateSupported();
    // With dynamic vertex input the layout is supplied at record time, so nothing is computed and
    // the serialized lists stay as they are. On a rebuild they already hold the stored layout.
    if (!rebuild && !dynamic_vertex_input) {
        // Needed only to satisfy the call; the guest buffers are dropped here because the pipeline
        // depends on their formats and strides, not on their addresses.
        VertexInputList<AmdGpu::Buffer> guest_buffers;
        const Shader::SwVertexRuntimeInfo& vs = runtime_infos[Slot(SwStage::Vertex)].vs_sw_info;
        GetVertexInputs(serialization.vertex_attributes, serialization.vertex_bindings,
                        serialization.vertex_divisors, guest_buffers, vs.step_rate_0,
                        vs.step_rate_1);
    }

    // Vertex input.
    vk::PipelineVertexInputDivisorStateCreateInfoEXT divisor_state;
    divisor_state.vertexBindingDivisorCount =
        static_cast<u32>(serialization.vertex_divisors.size());
    divisor_state.pVertexBindingDivisors = serialization.vertex_divisors.data();
    vk::PipelineVertexInputStateCreateInfo vertex_input;
    // The divisor structure must not be chained when empty, as Vulkan requires a divisor count
    // above zero.
    vertex_input.pNext = serialization.vertex_divisors.empty() ? nullptr : &divisor_state;
    vertex_input.vertexBindingDescriptionCount =
        static_cast<u32>(serialization.vertex_bindings.size());
    vertex_input.pVertexBindingDescriptions = serialization.vertex_bindings.data();
    vertex_input.vertexAttributeDescriptionCount =
        static_cast<u32>(serialization.vertex_attributes.size());
    vertex_input.pVertexAttributeDescriptions = serialization.vertex_attributes.data();

    // Input assembly and tessellation.
    const u32 primitive = PrimitiveTypeOf(key);
    vk::PipelineInputAssemblyStateCreateInfo input_assembly;
    input_assembly.topology =
        LiverpoolToVK::PrimitiveType(static_cast<AmdGpu::PrimitiveType>(primitive));
    input_assembly.primitiveRestartEnable = false;
    vk::PipelineTessellationStateCreateInfo tessellation;
    // A quad list therefore always gets 4 and a rectangle list 3, whatever the key says. Vulkan
    // reads this value only when tessellation stages are present.
    tessellation.patchControlPoints = primitive == PrimRectList   ? RectListControlPoints
                                      : primitive == PrimQuadList ? QuadListControlPoints
                                                                  : key.patch_control_points;

    // Viewport: counts and values are dynamic.
    vk::PipelineViewportDepthClipControlCreateInfoEXT clip_control;
    // A clear bit 7 selects a clip-space depth range of -1 to 1, a set bit the Vulkan default of 0
    // to 1. The choice takes effect only where the structure is chained below.
    clip_control.negativeOneToOne = (key.raster & (1u << 7)) == 0;
    vk::PipelineViewportStateCreateInfo viewport;
    viewport.pNext = instance.IsDepthClipControlSupported() ? &clip_control : nullptr;

    // Rasterization.
    const bool depth_clip = (key.raster & (1u << 9)) != 0;
    const bool depth_clamp_asked = (key.depth_stencil & (1u << 3)) != 0;
    vk::PipelineRasterizationDepthClipStateCreateInfoEXT depth_clip_state;
    depth_clip_state.depthClipEnable = depth_clip;
    vk::PipelineRasterizationProvokingVertexStateCreateInfoEXT provoking_vertex;
    provoking_vertex.provokingVertexMode = (key.raster & (1u << 8)) != 0
                                               ? vk::ProvokingVertexModeEXT::eLastVertex
                                               : vk::ProvokingVertexModeEXT::eFirstVertex;
    const void* raster_chain = nullptr;
    // Each supported structure is put in front of the chain built so far. With both supported, the
    // rasterization state points to the provoking vertex structure, which points to the depth clip
    // structure; with neither, the chain stays null.
    if (instance.IsDepthClipEnableSupported()) {
        depth_clip_state.pNext = raster_chain;
        raster_chain = &depth_clip_state;
    }
    if (instance.IsProvokingVertexSupported()) {
        provoking_vertex.pNext = raster_chain;
        raster_chain = &provoking_vertex;
    }
    vk::PipelineRasterizationStateCreateInfo rasterization;
    rasterization.pNext = raster_chain;
    // Without the depth clip structure, turning on clamping also turns off clipping in Vulkan.
    // Clamping is therefore granted only if the key does not want clipping or the device can
    // control the two separately. A key with both bits set on a device without that support keeps
    // clipping and loses clamping.
    rasterization.depthClampEnable =
        depth_clamp_asked && (!depth_clip || instance.IsDepthClipEnableSupported());
    // This and the cull mode, front face, depth bias enable and line width below are placeholders,
    // since all five are dynamic states.
    rasterization.rasterizerDiscardEnable = false;
    rasterization.polygonMode =
        LiverpoolToVK::PolygonMode(static_cast<AmdGpu::PolygonMode>((key.raster >> 5) & 0x3));
    rasterization.cullMode = vk::CullModeFlagBits::eNone;
    rasterization.frontFace = vk::FrontFace::eCounterClockwise;
    rasterization.depthBiasEnable = false;
    rasterization.lineWidth = 1.0f;

    // Multisampling.
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    // A rebuild takes this state from the store, because the fragment input address it depends on
    // is not to be consulted again.
    if (!rebuild) {
        const Shader::Info* fs = infos[Slot(SwStage::Fragment)];
        const u32 input_address =
            fs != nullptr ? runtime_infos[Slot(SwStage::Fragment)].fs_info.input_address : 0;
        vk::PipelineMultisampleStateCreateInfo& multisample = serialization.multisample_state;
        // Starting from a default structure leaves its pointer members null, so the serialized
        // copy refers to no other memory.
        multisample = vk::PipelineMultisampleStateCreateInfo{};
        // The mask keeps only the sample counts that colour, depth and stencil attachments all
        // support, because this one count applies to the whole pipeline.
        multisample.rasterizationSamples = LiverpoolToVK::NumSamples(
            key.num_samples, limits.framebufferColorSampleCounts &
                                 limits.framebufferDepthSampleCounts &
                                 limits.framebufferStencilSampleCounts);
        // The mask is 0x11, so an input address of 0x10 turns sample shading on and 0x02 leaves it
        // off. Without a fragment shader the address is 0 and it stays off.
        multisample.sampleShadingEnable = (input_address & SampleInterpolationBits) != 0;
        multisample.minSampleShading = 0.0f;
    }

    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{};

    // Dynamic state.
    boost::container::static_vector<vk::DynamicState, 32> dynamic_states(
        BaseDynamicStates.begin(), BaseDynamicStates.end());
    // The list can reach 22 entries: 18 base states, two for depth bounds, one for the write mask
    // and one for vertex input. That fits the capacity of 32.
    if (instance.GetFeatures().depthBounds) {
        dynamic_states.push_back(vk::DynamicState::eDepthBoundsTestEnable);
        dynamic_states.push_back(vk::DynamicState::eDepthBounds);
    }
    const bool dynamic_write_mask = HasDynamicColorWriteMask(instance);
    // The same flag goes to TranslateColorBlend further down, so the blend translation and the
    // dynamic state list agree on who supplies the write mask.
    if (dynamic_write_mask) {
        dynamic_states.push_back(vk::DynamicState::eColorWriteMaskEXT);
    }
    if (dynamic_vertex_input) {
        dynamic_states.push_back(vk::DynamicState::eVertexInputEXT);
    } else if (!serialization.vertex_bindings.empty()) {
        // Formats and rates stay fixed in this case, but the stride is given when vertex buffers
        // are bound, and the strides in the binding descriptions are ignored.
        dynamic_states.push_back(vk::DynamicState::eVertexInputBindingStride);
    }
    vk::PipelineDynamicStateCreateInfo dynamic;
    dynamic.dynamicStateCount = static_cast<u32>(dynamic_states.size());
    dynamic.pDynamicStates = dynamic_states.data();

    // Shader stages, guest and generated.
    vk::PipelineShaderStageRequiredSubgroupSizeCreateInfo subgroup_size;
    subgroup_size.requiredSubgroupSize = GuestWaveSize;
    // The one structure is shared by every stage, guest and generated, through the chain pointer
    // set in add_stage. A null pointer leaves the subgroup size to the driver.
    const void* stage_chain = UseSubgroupSize64(instance) ? &subgroup_size : nullptr;
    boost::container::static_vector<vk::PipelineShaderStageCreateInfo, NumStages> stages;
    // Holds at most one control, one evaluation and one fragment module. It keeps them alive for
    // both creation calls, as the stage entries store plain handles.
    boost::container::static_vector<vk::UniqueShaderModule, 3> generated;
    const auto add_stage = [&](vk::ShaderStageFlagBits stage, vk::ShaderModule module) {
        vk::PipelineShaderStageCreateInfo& info = stages.emplace_back();
        info.pNext = stage_chain;
        info.stage = stage;
        info.module = module;
        info.pName = "main";
    };
    const auto add_generated = [&](vk::ShaderStageFlagBits stage, const std::vector<u32>& code) {
        generated.emplace_back(CompileSPV(code, device), device);
        add_stage(stage, *generated.back());
    };
    const auto present = [&](SwStage stage) { return infos[Slot(stage)] != nullptr; };
    const Shader::HwFragmentRuntimeInfo& fs_runtime =
        runtime_infos[Slot(SwStage::Fragment)].fs_info;

    if (present(SwStage::Vertex)) {
        add_stage(vk::ShaderStageFlagBits::eVertex, modules[Slot(SwStage::Vertex)]);
    }
    if (present(SwStage::Geometry)) {
        add_stage(vk::ShaderStageFlagBits::eGeometry, modules[Slot(SwStage::Geometry)]);
    }
    bool has_control_stage = false;
    // A guest control shader takes precedence; the generated one is used only for rectangle and
    // quad lists that lack it.
    if (present(SwStage::TessellationControl)) {
        add_stage(vk::ShaderStageFlagBits::eTessellationControl, modules[Slot(SwStage::TessellationControl)]);
        has_control_stage = true;
    } else if (IsRectOrQuadList(primitive)) {
        const AuxShaderType type = primitive == PrimQuadList ? AuxShaderType::QuadListTcs
                                                             : AuxShaderType::RectListTcs;
        add_generated(vk::ShaderStageFlagBits::eTessellationControl,
                      GeneratedCode(serialization.aux_tcs_spirv, rebuild, [&] {
                          return Shader::Backend::SPIRV::EmitAuxilaryTessShader(type, fs_runtime);
                      }));
        has_control_stage = true;
    }
    if (present(SwStage::TessellationEval)) {
        add_stage(vk::ShaderStageFlagBits::eTessellationEvaluation,
                  modules[Slot(SwStage::TessellationEval)]);
    } else if (has_control_stage && IsRectOrQuadList(primitive)) {
        // Vulkan requires control and evaluation stages to appear together, so a list primitive
        // without a guest evaluation shader gets this pass-through one.
        add_generated(vk::ShaderStageFlagBits::eTessellationEvaluation,
                      GeneratedCode(serialization.aux_tes_spirv, rebuild, [&] {
                          return Shader::Backend::SPIRV::EmitAuxilaryTessShader(
                              AuxShaderType::PassthroughTes, fs_runtime);
                      }));
    }
    if (present(SwStage::Fragment)) {
        add_stage(vk::ShaderStageFlagBits::eFragment, modules[Slot(SwStage::Fragment)]);
    } else if (fs_runtime.clip_distance_emulation) {
        // The generated shader is built from the vertex stage's outputs. When there is neither a
        // guest fragment shader nor clip distance emulation, the pipeline has no fragment stage.
        add_generated(vk::ShaderStageFlagBits::eFragment,
                      GeneratedCode(serialization.discard_fs_spirv, rebuild, [&] {
                          return Shader::Backend::SPIRV::EmitDiscardFragmentShader(
                              runtime_infos[Slot(SwStage::Vertex)].vs_info.outputs);
                      }));
    }

    // Attachments.
    std::array<vk::Format, NumColorAttachments> color_formats{};
    const u32 num_colors = key.num_color_attachments;
    // Guards the fixed-size arrays indexed by the loops and counts below.
    ASSERT(num_colors <= NumColorAttachments);
    for (u32 i = 0; i < num_colors; ++i) {
        const auto& entry = key.color_buffers[i];
        const vk::Format wanted = LiverpoolToVK::SurfaceFormat(
            static_cast<AmdGpu::DataFormat>(ColorBufferDataFormat(entry)),
            static_cast<AmdGpu::NumberFormat>(ColorBufferNumberFormat(entry)));
        color_formats[i] = instance.GetSupportedFormat(
            wanted, vk::FormatFeatureFlagBits2::eColorAttachment);
        // The format is checked again after the substitution. If it still cannot be a colour
        // attachment, a warning is logged and the build goes on with it.
        if (!instance.IsFormatSupported(color_formats[i],
                                        vk::FormatFeatureFlagBits2::eColorAttachment)) {
            LOG_WARNING(Render_Vulkan, "color buffer format {} does not support COLOR_ATTACHMENT_BIT",
                        vk::to_string(color_formats[i]));
        }
    }
    // Bits 0 and 1 hold the depth format, bit 2 the stencil format and bit 3 the clamp request
    // read earlier. A value of 0xD thus means depth format 1, stencil format 1 and clamping asked
    // for.
    const auto z_format = static_cast<AmdGpu::DepthBuffer::ZFormat>(key.depth_stencil & 0x3);
    const auto stencil_format =
        static_cast<AmdGpu::DepthBuffer::StencilFormat>((key.depth_stencil >> 2) & 0x1);
    const vk::Format depth_format =
        instance.GetSupportedFormat(LiverpoolToVK::DepthFormat(z_format, stencil_format),
                                    vk::FormatFeatureFlagBits2::eDepthStencilAttachment);
    vk::PipelineRenderingCreateInfo rendering;
    rendering.viewMask = 0;
    rendering.colorAttachmentCount = num_colors;
    rendering.pColorAttachmentFormats = color_formats.data();
    // Depth and stencil share one combined format, as Vulkan demands equal formats when both are
    // used. The aspect the key marks invalid is set to undefined instead, which declares it
    // absent.
    rendering.depthAttachmentFormat =
        z_format != AmdGpu::DepthBuffer::ZFormat::Invalid ? depth_format : vk::Format::eUndefined;
    rendering.stencilAttachmentFormat =
        stencil_format != AmdGpu::DepthBuffer::StencilFormat::Invalid ? depth_format
                                                                       : vk::Format::eUndefined;
    std::array<vk::SampleCountFlagBits, NumColorAttachments> color_samples{};
    for (u32 i = 0; i < NumColorAttachments; ++i) {
        // A sample count of zero in the key is treated as one sample, so every array entry holds a
        // valid count.
        color_samples[i] = key.color_samples[i] != 0
                               ? LiverpoolToVK::NumSamples(key.color_samples[i],
                                                           limits.framebufferColorSampleCounts)
                               : vk::SampleCountFlagBits::e1;
    }
    vk::AttachmentSampleCountInfoAMD mixed_samples;
    mixed_samples.colorAttachmentCount = num_colors;
    mixed_samples.pColorAttachmentSamples = color_samples.data();
    mixed_samples.depthStencilAttachmentSamples = LiverpoolToVK::NumSamples(
        key.depth_samples,
        limits.framebufferDepthSampleCounts & limits.framebufferStencilSampleCounts);
    // The NV and AMD extensions use the same structure. Where neither is available it stays
    // unchained, and the single count of the multisample state applies to all attachments.
    if (instance.IsNvFramebufferMixedSamplesSupported() ||
        instance.IsAmdMixedAttachmentSamplesSupported()) {
        rendering.pNext = &mixed_samples;
    }

    // Colour blend and the squaring pass.
    const ColorBlendSetup blend =
        TranslateColorBlend(key, instance.GetFeatures().logicOp, dynamic_write_mask);
    vk::PipelineColorBlendStateCreateInfo color_blend;
    color_blend.logicOpEnable = blend.logic_op_enable;
    color_blend.logicOp = blend.logic_op;
    color_blend.attachmentCount = blend.num_attachments;
    color_blend.pAttachments = blend.attachments.data();
    color_blend.blendConstants = std::array{1.0f, 1.0f, 1.0f, 1.0f};

    vk::GraphicsPipelineCreateInfo create_info;
    create_info.pNext = &rendering;
    create_info.stageCount = static_cast<u32>(stages.size());
    create_info.pStages = stages.data();
    // Vulkan allows a null pointer here only because the vertex input state was added to the
    // dynamic list under the same condition.
    create_info.pVertexInputState = dynamic_vertex_input ? nullptr : &vertex_input;
    create_info.pInputAssemblyState = &input_assembly;
    create_info.pTessellationState = &tessellation;
    create_info.pViewportState = &viewport;
    create_info.pRasterizationState = &rasterization;
    create_info.pMultisampleState = &serialization.multisample_state;
    // Depth and stencil states are dynamic, but a pipeline that renders to a
    // depth or stencil attachment still needs the structure unless the
    // depth-bounds states are dynamic too; without it drivers read a null
    // pointer. Only attachment-free pipelines leave it out.
    const bool has_depth_stencil = rendering.depthAttachmentFormat != vk::Format::eUndefined ||
                                   rendering.stencilAttachmentFormat != vk::Format::eUndefined;
    create_info.pDepthStencilState =
        instance.IsExtendedDynamicState3Supported() && !has_depth_stencil ? nullptr
                                                                          : &depth_stencil;
    create_info.pColorBlendState = &color_blend;
    create_info.pDynamicState = &dynamic;
    create_info.layout = *pipeline_layout;
    const std::filesystem::path binary_dir = PipelineBinaryDirectory();
    auto [result, created] =
        CreateCachedGraphicsPipeline(device, pipeline_cache, create_info, key,
                                     instance.GetPipelineBinaryKey(), binary_dir);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create graphics pipeline: {}",
               vk::to_string(result));
    pipeline = std::move(created);
    SetObjectName(device, *pipeline, "Graphics Pipeline {}", debug_string);

    // The second pipeline starts as a copy of the first one's description, so stages, layout,
    // formats and dynamic states match and only the blend state differs. The attachment count is
    // copied too, which means blend.squaring needs as many entries as blend.attachments.
    if (blend.needs_squaring) {
        vk::PipelineColorBlendStateCreateInfo squaring_blend = color_blend;
        // Vulkan disables blending on all attachments while a logic operation is enabled, so the
        // squaring blend would have no effect with it on.
        squaring_blend.logicOpEnable = false;
        squaring_blend.pAttachments = blend.squaring.data();
        vk::GraphicsPipelineCreateInfo squaring_info = create_info;
        squaring_info.pColorBlendState = &squaring_blend;
        auto [squaring_result, squaring] =
            CreateCachedGraphicsPipeline(device, pipeline_cache, squaring_info, key,
                                         instance.GetPipelineBinaryKey(), binary_dir);
        ASSERT_MSG(squaring_result == vk::Result::eSuccess,
                   "Failed to create the squaring pipeline: {}", vk::to_string(squaring_result));
        squaring_pipeline = std::move(squaring);
        SetObjectName(device, *squaring_pipeline, "Graphics Pipeline {} squaring pass",
                      debug_string);
    }

    // The time covers the whole constructor, including shader generation and the squaring
    // pipeline, yet the build counts as one pipeline.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    g_zyrn_pipeline_total_ns.fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count(),
        std::memory_order_relaxed);
    // The counters are updated atomically but with relaxed ordering, so a reader may briefly see
    // the new time with the old count.
    g_zyrn_pipelines_built.fetch_add(1, std::memory_order_relaxed);
}

GraphicsPipeline::~GraphicsPipeline() = default;

} // namespace Vulkan

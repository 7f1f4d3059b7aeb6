/*
 * Decides which device extensions and features the renderer asks for, and builds the pNext chains
 * that carry the feature records. LinkQueryChain comes first, so that a feature query can fill the
 * records of the extensions the device lists. ProbeDeviceExtensions then walks a fixed table,
 * checks its rows against the device's list and the queried features, and returns the names to
 * enable together with flags. DeviceCreateChain takes the same queried features and flags, copies
 * the wanted features into its own records and links those whose extension was enabled. A missing
 * required extension or robustness feature fails an assertion.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/vk_device_extensions.h"

namespace Vulkan {

namespace {

// How an extension row is probed.
enum class ProbeRule : u8 {
    // The extension must be in the device's list, otherwise the probe ends in a failed assertion.
    // Such rows have no flag, because later code can take the extension for granted.
    Required,
    // Enabled whenever the device lists it. Its absence only leaves the flag false and logs a
    // warning.
    Optional,
    // Only after maintenance5 was enabled and the device reports both the
    // maintenance5 and the pipelineBinaries feature.
    PipelineBinary,
    // Enabled only together with VK_EXT_attachment_feedback_loop_dynamic_state.
    FeedbackLoopPair,
    // Only when VK_AMD_shader_explicit_vertex_parameter is missing.
    WithoutExplicitVertexParameter,
    // Only when the device reports shaderMixedFloatDotProductFloat16AccFloat32.
    MixedFloatDotProduct,
};

// One line of the probe table. The flag is a pointer to member, so the probe loop can store the
// result of a row in the matching field of DeviceExtensionFlags without a case for each extension.
// A new optional extension needs a row here, and also a record in both chains if it has features
// to query and enable.
struct ExtensionRow {
    const char* name;
    ProbeRule rule;
    bool DeviceExtensionFlags::*flag; // null for required rows
};

using Flags = DeviceExtensionFlags;

// Probe order; also the order of the names handed to device creation.
constexpr std::array ExtensionRows{
    ExtensionRow{VK_KHR_SWAPCHAIN_EXTENSION_NAME, ProbeRule::Required, nullptr},
    ExtensionRow{VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME, ProbeRule::Required, nullptr},
    ExtensionRow{VK_EXT_VERTEX_ATTRIBUTE_DIVISOR_EXTENSION_NAME, ProbeRule::Required, nullptr},
    ExtensionRow{VK_EXT_ROBUSTNESS_2_EXTENSION_NAME, ProbeRule::Required, nullptr},
    ExtensionRow{VK_KHR_MAINTENANCE_5_EXTENSION_NAME, ProbeRule::Optional, &Flags::maintenance5},
    ExtensionRow{VK_KHR_PIPELINE_BINARY_EXTENSION_NAME, ProbeRule::PipelineBinary,
                 &Flags::pipeline_binary},
    ExtensionRow{VK_KHR_MAINTENANCE_8_EXTENSION_NAME, ProbeRule::Optional, &Flags::maintenance8},
    ExtensionRow{VK_EXT_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_EXTENSION_NAME, ProbeRule::FeedbackLoopPair,
                 &Flags::attachment_feedback_loop},
    ExtensionRow{VK_EXT_DEPTH_RANGE_UNRESTRICTED_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::depth_range_unrestricted},
    ExtensionRow{VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::extended_dynamic_state3},
    ExtensionRow{VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::custom_border_color},
    ExtensionRow{VK_EXT_DEPTH_CLIP_CONTROL_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::depth_clip_control},
    ExtensionRow{VK_EXT_DEPTH_CLIP_ENABLE_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::depth_clip_enable},
    ExtensionRow{VK_EXT_VERTEX_INPUT_DYNAMIC_STATE_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::vertex_input_dynamic_state},
    ExtensionRow{VK_EXT_PRIMITIVE_TOPOLOGY_LIST_RESTART_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::primitive_topology_list_restart},
    ExtensionRow{VK_AMD_SHADER_EXPLICIT_VERTEX_PARAMETER_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::amd_shader_explicit_vertex_parameter},
    ExtensionRow{VK_KHR_FRAGMENT_SHADER_BARYCENTRIC_EXTENSION_NAME,
                 ProbeRule::WithoutExplicitVertexParameter, &Flags::fragment_shader_barycentric},
    ExtensionRow{VK_EXT_PROVOKING_VERTEX_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::provoking_vertex},
    ExtensionRow{VK_EXT_SHADER_STENCIL_EXPORT_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::shader_stencil_export},
    ExtensionRow{VK_AMD_SHADER_IMAGE_LOAD_STORE_LOD_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::amd_shader_image_load_store_lod},
    ExtensionRow{VK_AMD_GCN_SHADER_EXTENSION_NAME, ProbeRule::Optional, &Flags::amd_gcn_shader},
    ExtensionRow{VK_AMD_SHADER_TRINARY_MINMAX_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::amd_trinary_minmax},
    ExtensionRow{VK_NV_FRAMEBUFFER_MIXED_SAMPLES_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::nv_framebuffer_mixed_samples},
    ExtensionRow{VK_AMD_MIXED_ATTACHMENT_SAMPLES_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::amd_mixed_attachment_samples},
    ExtensionRow{VK_EXT_SHADER_ATOMIC_FLOAT_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::shader_atomic_float},
    ExtensionRow{VK_EXT_SHADER_ATOMIC_FLOAT_2_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::shader_atomic_float2},
    ExtensionRow{VK_KHR_WORKGROUP_MEMORY_EXPLICIT_LAYOUT_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::workgroup_memory_explicit_layout},
    ExtensionRow{VK_EXT_IMAGE_2D_VIEW_OF_3D_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::image_2d_view_of_3d},
    ExtensionRow{VK_EXT_IMAGE_VIEW_MIN_LOD_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::image_view_min_lod},
    ExtensionRow{VK_EXT_MEMORY_BUDGET_EXTENSION_NAME, ProbeRule::Optional, &Flags::memory_budget},
    ExtensionRow{VK_KHR_COMPUTE_SHADER_DERIVATIVES_EXTENSION_NAME, ProbeRule::Optional,
                 &Flags::compute_shader_derivatives},
    ExtensionRow{VK_VALVE_SHADER_MIXED_FLOAT_DOT_PRODUCT_EXTENSION_NAME,
                 ProbeRule::MixedFloatDotProduct, &Flags::shader_mixed_float_dot_product},
    ExtensionRow{VK_KHR_SHADER_CLOCK_EXTENSION_NAME, ProbeRule::Optional, &Flags::shader_clock},
};

// Compares whole names by content with a linear search, so the result does not depend on which
// string object holds the name. An empty list gives false.
bool IsAvailable(std::span<const std::string> available, std::string_view name) {
    return std::ranges::find(available, name) != available.end();
}

// Links `records` one after the other, ending the chain at the last one.
void LinkRecords(std::span<void* const> records) {
    // Vulkan structures that can be chained begin with sType and pNext, which is why each record
    // can be written through VkBaseOutStructure. Only pNext is changed, so sType must already be
    // set. Records A, B and C become A to B, B to C and C to null. Each pNext is overwritten, so
    // linking the same records again leaves no trace of an earlier chain.
    for (std::size_t i = 0; i < records.size(); ++i) {
        static_cast<VkBaseOutStructure*>(records[i])->pNext =
            i + 1 < records.size() ? static_cast<VkBaseOutStructure*>(records[i + 1]) : nullptr;
    }
}

// The feature lines logged when an extension with such features is enabled.
void LogEnabledFeatures(bool Flags::*flag, const DeviceFeatures& queried) {
    // Extensions are told apart by comparing the pointer to member with the known flags, and one
    // that matches no branch logs nothing more. The values come from the device query and show
    // what the device supports. An extension can be enabled while one of its features reads 0
    // here.
    if (flag == &Flags::extended_dynamic_state3) {
        LOG_INFO(Render_Vulkan, "- extendedDynamicState3ColorWriteMask: {}",
                 queried.extended_dynamic_state3.extendedDynamicState3ColorWriteMask);
    } else if (flag == &Flags::primitive_topology_list_restart) {
        LOG_INFO(Render_Vulkan, "- primitiveTopologyListRestart: {}",
                 queried.primitive_topology_list_restart.primitiveTopologyListRestart);
        LOG_INFO(Render_Vulkan, "- primitiveTopologyPatchListRestart: {}",
                 queried.primitive_topology_list_restart.primitiveTopologyPatchListRestart);
    } else if (flag == &Flags::shader_atomic_float2) {
        LOG_INFO(Render_Vulkan, "- shaderBufferFloat32AtomicMinMax: {}",
                 queried.shader_atomic_float2.shaderBufferFloat32AtomicMinMax);
        LOG_INFO(Render_Vulkan, "- shaderImageFloat32AtomicMinMax: {}",
                 queried.shader_atomic_float2.shaderImageFloat32AtomicMinMax);
    } else if (flag == &Flags::workgroup_memory_explicit_layout) {
        const auto& layout = queried.workgroup_memory_explicit_layout;
        LOG_INFO(Render_Vulkan, "- workgroupMemoryExplicitLayout: {}",
                 layout.workgroupMemoryExplicitLayout);
        LOG_INFO(Render_Vulkan, "- workgroupMemoryExplicitLayoutScalarBlockLayout: {}",
                 layout.workgroupMemoryExplicitLayoutScalarBlockLayout);
        LOG_INFO(Render_Vulkan, "- workgroupMemoryExplicitLayout16BitAccess: {}",
                 layout.workgroupMemoryExplicitLayout16BitAccess);
    } else if (flag == &Flags::image_2d_view_of_3d) {
        LOG_INFO(Render_Vulkan, "- image2DViewOf3D: {}", queried.image_2d_view_of_3d.image2DViewOf3D);
        LOG_INFO(Render_Vulkan, "- sampler2DViewOf3D: {}",
                 queried.image_2d_view_of_3d.sampler2DViewOf3D);
    } else if (flag == &Flags::shader_clock) {
        LOG_INFO(Render_Vulkan, "- shaderSubgroupClock: {}", queried.shader_clock.shaderSubgroupClock);
    }
}

} // namespace

// Prepares this object to receive a feature query, with the features record as the head of the
// chain. It has to run before the query, because Vulkan fills just the records it can reach
// through pNext. The chain stores addresses of this object's own members, so the object must stay
// in place while the chain is used; a copy would still point into the original. A record left out
// is not written by the query and keeps the value it had before.
void DeviceFeatures::LinkQueryChain(std::span<const std::string> available) {
    struct Record {
        void* record;
        const char* extension; // null for core records
    };
    // Each extension record is paired with the extension that defines it. The order has no meaning
    // to Vulkan, but a record must appear once at most, since a structure type may not be repeated
    // in a chain.
    const std::array all{
        Record{&vulkan11, nullptr},
        Record{&vulkan12, nullptr},
        Record{&vulkan13, nullptr},
        Record{&robustness2, VK_EXT_ROBUSTNESS_2_EXTENSION_NAME},
        Record{&extended_dynamic_state3, VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME},
        Record{&primitive_topology_list_restart,
               VK_EXT_PRIMITIVE_TOPOLOGY_LIST_RESTART_EXTENSION_NAME},
        Record{&shader_atomic_float2, VK_EXT_SHADER_ATOMIC_FLOAT_2_EXTENSION_NAME},
        Record{&workgroup_memory_explicit_layout,
               VK_KHR_WORKGROUP_MEMORY_EXPLICIT_LAYOUT_EXTENSION_NAME},
        Record{&image_2d_view_of_3d, VK_EXT_IMAGE_2D_VIEW_OF_3D_EXTENSION_NAME},
        Record{&shader_clock, VK_KHR_SHADER_CLOCK_EXTENSION_NAME},
        Record{&compute_shader_derivatives, VK_KHR_COMPUTE_SHADER_DERIVATIVES_EXTENSION_NAME},
        Record{&shader_mixed_float_dot_product,
               VK_VALVE_SHADER_MIXED_FLOAT_DOT_PRODUCT_EXTENSION_NAME},
        Record{&pipeline_binary, VK_KHR_PIPELINE_BINARY_EXTENSION_NAME},
        Record{&maintenance5, VK_KHR_MAINTENANCE_5_EXTENSION_NAME},
        Record{&custom_border_color, VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME},
        Record{&depth_clip_control, VK_EXT_DEPTH_CLIP_CONTROL_EXTENSION_NAME},
        Record{&depth_clip_enable, VK_EXT_DEPTH_CLIP_ENABLE_EXTENSION_NAME},
        Record{&vertex_input_dynamic_state, VK_EXT_VERTEX_INPUT_DYNAMIC_STATE_EXTENSION_NAME},
        Record{&fragment_shader_barycentric, VK_KHR_FRAGMENT_SHADER_BARYCENTRIC_EXTENSION_NAME},
        Record{&provoking_vertex, VK_EXT_PROVOKING_VERTEX_EXTENSION_NAME},
        Record{&vertex_attribute_divisor, VK_EXT_VERTEX_ATTRIBUTE_DIVISOR_EXTENSION_NAME},
        Record{&maintenance8, VK_KHR_MAINTENANCE_8_EXTENSION_NAME},
        Record{&attachment_feedback_loop_layout,
               VK_EXT_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_EXTENSION_NAME},
        Record{&attachment_feedback_loop_dynamic_state,
               VK_EXT_ATTACHMENT_FEEDBACK_LOOP_DYNAMIC_STATE_EXTENSION_NAME},
        Record{&image_view_min_lod, VK_EXT_IMAGE_VIEW_MIN_LOD_EXTENSION_NAME},
    };
    // The core features record is the head, so its address is the one to pass to the query, and
    // the other records hang from it.
    std::vector<void*> linked{&features};
    for (const Record& record : all) {
        // Core records are linked without a check of the list. An extension record is linked only
        // if the device lists its extension, because a driver need not know the structure of an
        // extension it does not support.
        if (!record.extension || IsAvailable(available, record.extension)) {
            linked.push_back(record.record);
        }
    }
    LinkRecords(linked);
}

// Walks the table once, in order, and collects names and flags. The order matters: a rule may read
// a flag set by an earlier row, so the maintenance5 row must stay before the pipeline binary row,
// and the explicit vertex parameter row before the barycentric row. The queried features must
// already be filled in, since some rules and the robustness checks read them. The returned names
// are the pointers from the table, which refer to string literals and so need no copies.
DeviceExtensionChoice ProbeDeviceExtensions(std::span<const std::string> available,
                                            const DeviceFeatures& queried) {
    DeviceExtensionChoice choice;
    // Does more than test: on success it also appends the name to the list for device creation.
    // Call it once for each extension, and only after the other conditions of a rule have passed,
    // or the name is enabled without its flag.
    const auto probe = [&](const char* name) {
        if (IsAvailable(available, name)) {
            LOG_INFO(Render_Vulkan, "Enabling extension: {}", name);
            choice.names.push_back(name);
            return true;
        }
        LOG_WARNING(Render_Vulkan, "Extension {} unavailable.", name);
        return false;
    };

    auto& flags = choice.flags;
    for (const ExtensionRow& row : ExtensionRows) {
        bool enabled = false;
        switch (row.rule) {
        case ProbeRule::Required:
            // The probe also records the name, so this call is what adds a required extension to
            // the list, as well as what checks it.
            ASSERT_MSG(probe(row.name), "Required Vulkan extension unavailable: {}", row.name);
            break;
        case ProbeRule::Optional:
            enabled = probe(row.name);
            break;
        case ProbeRule::PipelineBinary:
            // VK_KHR_pipeline_binary depends on maintenance5, so the flag set by the earlier row
            // is tested first, then the two features. The probe stands last because && stops at
            // the first false condition: a device that lists the extension but reports
            // pipelineBinaries as 0 never gets the name added.
            enabled = flags.maintenance5 && queried.maintenance5.maintenance5 &&
                      queried.pipeline_binary.pipelineBinaries && probe(row.name);
            break;
        case ProbeRule::FeedbackLoopPair:
            if (probe(row.name)) {
                // The second extension has no row of its own and is probed from here, so a single
                // flag stands for both. With both present, the list gets the layout extension
                // followed by the dynamic state one.
                enabled = probe(VK_EXT_ATTACHMENT_FEEDBACK_LOOP_DYNAMIC_STATE_EXTENSION_NAME);
                if (!enabled) {
                    // The first probe has already added its name, so it is taken out again when
                    // the second extension is missing. Otherwise the device would be created with
                    // half of the pair while the flag says false. The names are compared as text,
                    // not as pointers.
                    std::erase_if(choice.names, [&row](const char* name) {
                        return std::string_view{name} == row.name;
                    });
                }
            }
            break;
        case ProbeRule::WithoutExplicitVertexParameter:
            // Barycentrics are a fallback here. The AMD row comes earlier in the table, so its
            // flag is final by now; when it is true, the probe is skipped, and the KHR extension
            // is neither enabled nor logged.
            enabled = !flags.amd_shader_explicit_vertex_parameter && probe(row.name);
            break;
        case ProbeRule::MixedFloatDotProduct:
            // The feature is tested before the probe, so a device without it gets neither the name
            // in the list nor a warning. If the device does not list the extension, LinkQueryChain
            // left the record out of the query and it still holds its earlier value.
            enabled = queried.shader_mixed_float_dot_product
                          .shaderMixedFloatDotProductFloat16AccFloat32 &&
                      probe(row.name);
            break;
        }
        // Required rows carry a null pointer to member, and using it would be undefined behaviour,
        // so they skip both the flag and the feature lines.
        if (row.flag) {
            flags.*row.flag = enabled;
            if (enabled) {
                LogEnabledFeatures(row.flag, queried);
            }
        }
        // Having the extension is not enough, as its three features can each be missing. This runs
        // after the switch, so the extension itself has already been required, and its record was
        // part of the query chain. DeviceCreateChain later copies the same three values, which are
        // therefore true by then.
        if (std::string_view{row.name} == VK_EXT_ROBUSTNESS_2_EXTENSION_NAME) {
            const auto& robustness2 = queried.robustness2;
            ASSERT_MSG(robustness2.robustBufferAccess2,
                       "Required Vulkan feature unavailable: robustBufferAccess2");
            ASSERT_MSG(robustness2.robustImageAccess2,
                       "Required Vulkan feature unavailable: robustImageAccess2");
            ASSERT_MSG(robustness2.nullDescriptor,
                       "Required Vulkan feature unavailable: nullDescriptor");
        }
    }
    return choice;
}

// Builds the chain for device creation in two steps: it copies the wanted features from the query
// into its own records, then links the records that apply. The queried object is only read, and
// its pNext pointers are not carried over, because single fields are copied instead of whole
// structures. The linked addresses are those of this object's records, so it must stay alive and
// in place until the device has been created. The flags must come from the probe that produced the
// extension names, or records and names would disagree.
DeviceCreateChain::DeviceCreateChain(const DeviceFeatures& queried,
                                     const DeviceExtensionFlags& flags) {
    const auto& device = queried.features.features;
    auto& core = records.features.features;
    // Only the features named below are copied. One that the device supports but that is absent
    // from this list is not requested, so code that starts to use another core feature has to add
    // it here. Copying the value instead of writing true matters because device creation fails
    // when an unsupported feature is requested.
    core.robustBufferAccess = device.robustBufferAccess;
    core.imageCubeArray = device.imageCubeArray;
    core.independentBlend = device.independentBlend;
    core.geometryShader = device.geometryShader;
    core.tessellationShader = device.tessellationShader;
    core.sampleRateShading = device.sampleRateShading;
    core.dualSrcBlend = device.dualSrcBlend;
    core.logicOp = device.logicOp;
    core.multiDrawIndirect = device.multiDrawIndirect;
    core.depthClamp = device.depthClamp;
    core.depthBiasClamp = device.depthBiasClamp;
    core.fillModeNonSolid = device.fillModeNonSolid;
    core.depthBounds = device.depthBounds;
    core.wideLines = device.wideLines;
    core.multiViewport = device.multiViewport;
    core.samplerAnisotropy = device.samplerAnisotropy;
    core.vertexPipelineStoresAndAtomics = device.vertexPipelineStoresAndAtomics;
    core.fragmentStoresAndAtomics = device.fragmentStoresAndAtomics;
    core.shaderImageGatherExtended = device.shaderImageGatherExtended;
    core.shaderStorageImageExtendedFormats = device.shaderStorageImageExtendedFormats;
    core.shaderStorageImageMultisample = device.shaderStorageImageMultisample;
    core.shaderStorageImageWriteWithoutFormat = device.shaderStorageImageWriteWithoutFormat;
    core.shaderClipDistance = device.shaderClipDistance;
    core.shaderFloat64 = device.shaderFloat64;
    core.shaderInt64 = device.shaderInt64;
    core.shaderInt16 = device.shaderInt16;
    core.sparseBinding = device.sparseBinding;
    core.sparseResidencyBuffer = device.sparseResidencyBuffer;

    // The Vulkan 1.1, 1.2 and 1.3 records follow the same rule as the core features: a supported
    // feature that is not copied is not taken over from the query.
    records.vulkan11.storageBuffer16BitAccess = queried.vulkan11.storageBuffer16BitAccess;
    records.vulkan11.shaderDrawParameters = queried.vulkan11.shaderDrawParameters;

    const auto& v12 = queried.vulkan12;
    auto& out12 = records.vulkan12;
    out12.samplerMirrorClampToEdge = v12.samplerMirrorClampToEdge;
    out12.drawIndirectCount = v12.drawIndirectCount;
    out12.storageBuffer8BitAccess = v12.storageBuffer8BitAccess;
    out12.shaderBufferInt64Atomics = v12.shaderBufferInt64Atomics;
    out12.shaderSharedInt64Atomics = v12.shaderSharedInt64Atomics;
    out12.shaderFloat16 = v12.shaderFloat16;
    out12.shaderInt8 = v12.shaderInt8;
    out12.scalarBlockLayout = v12.scalarBlockLayout;
    out12.uniformBufferStandardLayout = v12.uniformBufferStandardLayout;
    out12.separateDepthStencilLayouts = v12.separateDepthStencilLayouts;
    out12.hostQueryReset = v12.hostQueryReset;
    out12.timelineSemaphore = v12.timelineSemaphore;
    out12.bufferDeviceAddress = v12.bufferDeviceAddress;
    out12.shaderOutputLayer = v12.shaderOutputLayer;

    const auto& v13 = queried.vulkan13;
    auto& out13 = records.vulkan13;
    out13.robustImageAccess = v13.robustImageAccess;
    out13.shaderDemoteToHelperInvocation = v13.shaderDemoteToHelperInvocation;
    out13.subgroupSizeControl = v13.subgroupSizeControl;
    out13.synchronization2 = v13.synchronization2;
    out13.dynamicRendering = v13.dynamicRendering;
    out13.shaderIntegerDotProduct = v13.shaderIntegerDotProduct;
    out13.maintenance4 = v13.maintenance4;

    // Features that the renderer wants on are taken from the device, so that
    // an extension whose feature the device lacks never asks for it.
    records.custom_border_color.customBorderColors = queried.custom_border_color.customBorderColors;
    records.custom_border_color.customBorderColorWithoutFormat =
        queried.custom_border_color.customBorderColorWithoutFormat;
    records.extended_dynamic_state3.extendedDynamicState3ColorWriteMask =
        queried.extended_dynamic_state3.extendedDynamicState3ColorWriteMask;
    records.depth_clip_control.depthClipControl = queried.depth_clip_control.depthClipControl;
    records.depth_clip_enable.depthClipEnable = queried.depth_clip_enable.depthClipEnable;
    records.robustness2.robustBufferAccess2 = queried.robustness2.robustBufferAccess2;
    records.robustness2.robustImageAccess2 = queried.robustness2.robustImageAccess2;
    records.robustness2.nullDescriptor = queried.robustness2.nullDescriptor;
    records.vertex_input_dynamic_state.vertexInputDynamicState =
        queried.vertex_input_dynamic_state.vertexInputDynamicState;
    records.primitive_topology_list_restart.primitiveTopologyListRestart =
        queried.primitive_topology_list_restart.primitiveTopologyListRestart;
    records.primitive_topology_list_restart.primitiveTopologyPatchListRestart =
        queried.primitive_topology_list_restart.primitiveTopologyPatchListRestart;
    records.fragment_shader_barycentric.fragmentShaderBarycentric =
        queried.fragment_shader_barycentric.fragmentShaderBarycentric;
    records.provoking_vertex.provokingVertexLast = queried.provoking_vertex.provokingVertexLast;
    records.vertex_attribute_divisor.vertexAttributeInstanceRateDivisor =
        queried.vertex_attribute_divisor.vertexAttributeInstanceRateDivisor;
    // Values are copied for these records whether or not their extension was enabled. That has no
    // effect by itself, since a record reaches Vulkan only if it is linked below. For example,
    // pipelineBinaries may be copied as 1 while the record stays out because its flag is false.
    records.maintenance5.maintenance5 = queried.maintenance5.maintenance5;
    records.pipeline_binary.pipelineBinaries = queried.pipeline_binary.pipelineBinaries;
    records.maintenance8.maintenance8 = queried.maintenance8.maintenance8;
    records.attachment_feedback_loop_layout.attachmentFeedbackLoopLayout =
        queried.attachment_feedback_loop_layout.attachmentFeedbackLoopLayout;
    records.attachment_feedback_loop_dynamic_state.attachmentFeedbackLoopDynamicState =
        queried.attachment_feedback_loop_dynamic_state.attachmentFeedbackLoopDynamicState;
    records.shader_atomic_float2.shaderBufferFloat32AtomicMinMax =
        queried.shader_atomic_float2.shaderBufferFloat32AtomicMinMax;
    records.shader_atomic_float2.shaderImageFloat32AtomicMinMax =
        queried.shader_atomic_float2.shaderImageFloat32AtomicMinMax;
    const auto& layout = queried.workgroup_memory_explicit_layout;
    auto& out_layout = records.workgroup_memory_explicit_layout;
    out_layout.workgroupMemoryExplicitLayout = layout.workgroupMemoryExplicitLayout;
    out_layout.workgroupMemoryExplicitLayoutScalarBlockLayout =
        layout.workgroupMemoryExplicitLayoutScalarBlockLayout;
    out_layout.workgroupMemoryExplicitLayout16BitAccess =
        layout.workgroupMemoryExplicitLayout16BitAccess;
    records.image_2d_view_of_3d.image2DViewOf3D = queried.image_2d_view_of_3d.image2DViewOf3D;
    records.image_2d_view_of_3d.sampler2DViewOf3D = queried.image_2d_view_of_3d.sampler2DViewOf3D;
    records.image_view_min_lod.minLod = queried.image_view_min_lod.minLod;
    records.shader_clock.shaderSubgroupClock = queried.shader_clock.shaderSubgroupClock;
    records.compute_shader_derivatives.computeDerivativeGroupQuads =
        queried.compute_shader_derivatives.computeDerivativeGroupQuads;
    records.compute_shader_derivatives.computeDerivativeGroupLinear =
        queried.compute_shader_derivatives.computeDerivativeGroupLinear;
    records.shader_mixed_float_dot_product.shaderMixedFloatDotProductFloat16AccFloat32 =
        queried.shader_mixed_float_dot_product.shaderMixedFloatDotProductFloat16AccFloat32;

    // The second field tells whether the record joins the chain. It is settled by the probe's
    // flags, not by the feature values copied above.
    struct Record {
        void* record;
        bool linked;
    };
    // Records marked true are either core ones or belong to extensions that the probe requires, so
    // they need no flag. The two attachment feedback loop records share one flag, as their
    // extensions are enabled together or not at all. Feature structures of an extension that is
    // not enabled must stay out of the chain.
    const std::array chain{
        Record{&records.vulkan11, true},
        Record{&records.vulkan12, true},
        Record{&records.vulkan13, true},
        Record{&records.custom_border_color, flags.custom_border_color},
        Record{&records.extended_dynamic_state3, flags.extended_dynamic_state3},
        Record{&records.depth_clip_control, flags.depth_clip_control},
        Record{&records.depth_clip_enable, flags.depth_clip_enable},
        Record{&records.robustness2, true},
        Record{&records.vertex_input_dynamic_state, flags.vertex_input_dynamic_state},
        Record{&records.primitive_topology_list_restart, flags.primitive_topology_list_restart},
        Record{&records.fragment_shader_barycentric, flags.fragment_shader_barycentric},
        Record{&records.provoking_vertex, flags.provoking_vertex},
        Record{&records.vertex_attribute_divisor, true},
        Record{&records.maintenance5, flags.maintenance5},
        Record{&records.pipeline_binary, flags.pipeline_binary},
        Record{&records.maintenance8, flags.maintenance8},
        Record{&records.attachment_feedback_loop_layout, flags.attachment_feedback_loop},
        Record{&records.attachment_feedback_loop_dynamic_state, flags.attachment_feedback_loop},
        Record{&records.shader_atomic_float2, flags.shader_atomic_float2},
        Record{&records.workgroup_memory_explicit_layout, flags.workgroup_memory_explicit_layout},
        Record{&records.image_2d_view_of_3d, flags.image_2d_view_of_3d},
        Record{&records.image_view_min_lod, flags.image_view_min_lod},
        Record{&records.shader_clock, flags.shader_clock},
        Record{&records.compute_shader_derivatives, flags.compute_shader_derivatives},
        Record{&records.shader_mixed_float_dot_product, flags.shader_mixed_float_dot_product},
    };
    // The core features travel in the head record and not through pEnabledFeatures, which Vulkan
    // requires to be null when this structure is in the chain.
    std::vector<void*> linked{&records.features};
    for (const Record& record : chain) {
        if (record.linked) {
            linked.push_back(record.record);
        }
    }
    // Linking comes last, when the set of records is known. The final record gets a null pNext, so
    // the chain ends there whichever optional records were left out.
    LinkRecords(linked);
}

} // namespace Vulkan

// The device extensions and features the renderer uses: which extensions to
// enable on a physical device (four required, the rest when offered), the
// feature records queried from the device, and the feature chain handed to
// device creation, which switches on exactly the features the renderer uses
// and the device reports.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// One flag per optional extension: true when it was enabled.
struct DeviceExtensionFlags {
    bool maintenance5 = false;
    bool pipeline_binary = false;
    bool maintenance8 = false;
    bool attachment_feedback_loop = false;
    bool depth_range_unrestricted = false;
    bool extended_dynamic_state3 = false;
    bool custom_border_color = false;
    bool depth_clip_control = false;
    bool depth_clip_enable = false;
    bool vertex_input_dynamic_state = false;
    bool primitive_topology_list_restart = false;
    bool amd_shader_explicit_vertex_parameter = false;
    bool fragment_shader_barycentric = false;
    bool provoking_vertex = false;
    bool shader_stencil_export = false;
    bool amd_shader_image_load_store_lod = false;
    bool amd_gcn_shader = false;
    bool amd_trinary_minmax = false;
    bool nv_framebuffer_mixed_samples = false;
    bool amd_mixed_attachment_samples = false;
    bool shader_atomic_float = false;
    bool shader_atomic_float2 = false;
    bool workgroup_memory_explicit_layout = false;
    bool image_2d_view_of_3d = false;
    bool image_view_min_lod = false;
    bool memory_budget = false;
    bool compute_shader_derivatives = false;
    bool shader_mixed_float_dot_product = false;
    bool shader_clock = false;
};

// The feature records of one physical device, as it reports them.
struct DeviceFeatures {
    vk::PhysicalDeviceFeatures2 features;
    vk::PhysicalDeviceVulkan11Features vulkan11;
    vk::PhysicalDeviceVulkan12Features vulkan12;
    vk::PhysicalDeviceVulkan13Features vulkan13;
    vk::PhysicalDeviceRobustness2FeaturesEXT robustness2;
    vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT extended_dynamic_state3;
    vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT primitive_topology_list_restart;
    vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT shader_atomic_float2;
    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR workgroup_memory_explicit_layout;
    vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT image_2d_view_of_3d;
    vk::PhysicalDeviceShaderClockFeaturesKHR shader_clock;
    vk::PhysicalDeviceComputeShaderDerivativesFeaturesNV compute_shader_derivatives;
    VkPhysicalDeviceShaderMixedFloatDotProductFeaturesVALVE shader_mixed_float_dot_product{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_MIXED_FLOAT_DOT_PRODUCT_FEATURES_VALVE};
    VkPhysicalDevicePipelineBinaryFeaturesKHR pipeline_binary{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_BINARY_FEATURES_KHR};
    VkPhysicalDeviceMaintenance5FeaturesKHR maintenance5{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_5_FEATURES_KHR};
    // Read so that a feature is switched on only when the device reports it.
    vk::PhysicalDeviceCustomBorderColorFeaturesEXT custom_border_color;
    vk::PhysicalDeviceDepthClipControlFeaturesEXT depth_clip_control;
    vk::PhysicalDeviceDepthClipEnableFeaturesEXT depth_clip_enable;
    vk::PhysicalDeviceVertexInputDynamicStateFeaturesEXT vertex_input_dynamic_state;
    vk::PhysicalDeviceFragmentShaderBarycentricFeaturesKHR fragment_shader_barycentric;
    vk::PhysicalDeviceProvokingVertexFeaturesEXT provoking_vertex;
    vk::PhysicalDeviceVertexAttributeDivisorFeaturesEXT vertex_attribute_divisor;
    VkPhysicalDeviceMaintenance8FeaturesKHR maintenance8{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_8_FEATURES_KHR};
    vk::PhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT attachment_feedback_loop_layout;
    VkPhysicalDeviceAttachmentFeedbackLoopDynamicStateFeaturesEXT
        attachment_feedback_loop_dynamic_state{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_DYNAMIC_STATE_FEATURES_EXT};
    vk::PhysicalDeviceImageViewMinLodFeaturesEXT image_view_min_lod;

    DeviceFeatures() = default;
    DeviceFeatures(const DeviceFeatures&) = delete;
    DeviceFeatures& operator=(const DeviceFeatures&) = delete;

    // Links the core records and the record of every extension in `available`
    // into the chain headed by `features`, ready for a features2 query.
    // Records of extensions the device does not offer stay out of the query.
    void LinkQueryChain(std::span<const std::string> available);
};

// The extensions chosen for device creation.
struct DeviceExtensionChoice {
    std::vector<const char*> names; // in probe order
    DeviceExtensionFlags flags;
};

// Probes every extension in order against `available` and logs each probe.
// Stops the process when a required extension or robustness2 feature is
// missing.
DeviceExtensionChoice ProbeDeviceExtensions(std::span<const std::string> available,
                                            const DeviceFeatures& queried);

// The feature records handed to device creation. Holds the chain it builds;
// keep it alive until the device is created.
class DeviceCreateChain {
public:
    DeviceCreateChain(const DeviceFeatures& queried, const DeviceExtensionFlags& flags);
    DeviceCreateChain(const DeviceCreateChain&) = delete;
    DeviceCreateChain& operator=(const DeviceCreateChain&) = delete;

    // The head of the chain, to be set as the device create info's pNext.
    const void* Head() const {
        return &records.features;
    }

private:
    DeviceFeatures records;
};

} // namespace Vulkan

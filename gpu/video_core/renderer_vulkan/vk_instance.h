// The library's one Vulkan context: the instance, the chosen physical device,
// the logical device with its single graphics queue, the memory allocator,
// the memory budget and the format-support record. Built once at renderer
// start-up; afterwards only read, so any thread may use it without locking,
// except the memo of image format answers, which has a lock of its own.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_device_extensions.h"
#include "video_core/renderer_vulkan/vk_format_support.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "shim/window.h"

namespace Vulkan {

// Owns the instance, device, debug messenger and allocator; the getters hand out plain handles or
// references into this object, valid only while it lives. An object made by the constructor that
// only lists devices has null device handles and default records, so most getters are of use only
// after full bring-up.
class Instance {
public:
    // Creates everything for the game window's surface.
    Instance(Frontend::WindowSDL& window, int physical_device_index, bool enable_validation,
             bool enable_crash_diagnostic);
    // Creates everything. `physical_device_index` -1 chooses automatically.
    // Stops the process when any step of device bring-up fails.
    Instance(const Frontend::WindowSystemInfo& info, int physical_device_index,
             bool enable_validation, bool enable_crash_diagnostic);
    // As above without a window.
    Instance(int physical_device_index, bool enable_validation);
    // Only the Vulkan instance and the physical-device list.
    Instance(bool enable_validation, bool enable_crash_diagnostic);
    ~Instance();

    // The object is neither copied nor moved, so references and the allocator pointer taken from
    // it keep their target for its whole life.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    vk::Instance GetInstance() const {
        return *instance;
    }
    vk::PhysicalDevice GetPhysicalDevice() const {
        return physical_device;
    }
    vk::Device GetDevice() const {
        return *device;
    }
    vk::Queue GetGraphicsQueue() const {
        return graphics_queue;
    }
    // The same queue as GetGraphicsQueue, not a second one; locking for one must cover the other.
    vk::Queue GetPresentQueue() const {
        return present_queue;
    }
    u32 GetGraphicsQueueFamilyIndex() const {
        return queue_family_index;
    }
    // Ownership stays here. Null when only the physical devices were listed.
    MemoryAllocator* GetAllocator() const {
        return allocator.get();
    }
    const vk::PhysicalDeviceProperties& GetProperties() const {
        return properties;
    }
    const vk::PhysicalDeviceMemoryProperties& GetMemoryProperties() const {
        return memory_properties;
    }
    const vk::PhysicalDeviceVulkan11Properties& GetVulkan11Properties() const {
        return vk11_props;
    }
    const vk::PhysicalDeviceVulkan12Properties& GetVulkan12Properties() const {
        return vk12_props;
    }
    const vk::PhysicalDeviceVulkan13Properties& GetVulkan13Properties() const {
        return vk13_props;
    }
    // Filled if the device lists the push descriptor extension; otherwise the record keeps its
    // defaults, with a push descriptor limit of 0.
    const vk::PhysicalDevicePushDescriptorPropertiesKHR& GetPushDescriptorProperties() const {
        return push_descriptor_props;
    }
    // What the device reported in the query, not a record of what was turned on when the device
    // was created.
    const vk::PhysicalDeviceFeatures& GetFeatures() const {
        return features;
    }
    // Copied from the feature query, with pNext cleared. A feature set here is supported by the
    // device, which by itself does not prove that it was enabled.
    const vk::PhysicalDeviceVulkan12Features& GetVulkan12Features() const {
        return vk12_features;
    }
    const vk::PhysicalDeviceVulkan13Features& GetVulkan13Features() const {
        return vk13_features;
    }
    // This and the other extension feature records stay all false unless their extension was
    // selected, so the matching Is...Supported call and the record can be checked together.
    const vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT& GetExtendedDynamicState3Features()
        const {
        return dynamic_state_3_features;
    }
    const vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT& GetShaderAtomicFloat2Features() const {
        return shader_atomic_float2_features;
    }
    const vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR&
    GetWorkgroupMemoryExplicitLayoutFeatures() const {
        return workgroup_memory_explicit_layout_features;
    }
    const vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT& GetImage2DViewOf3DFeatures() const {
        return image_2d_view_of_3d_features;
    }
    const vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT&
    GetPrimitiveTopologyListRestartFeatures() const {
        return primitive_topology_list_restart_features;
    }
    const vk::PhysicalDeviceShaderClockFeaturesKHR& GetShaderClockFeatures() const {
        return shader_clock_features;
    }
    const vk::PhysicalDeviceComputeShaderDerivativesFeaturesNV&
    GetComputeShaderDerivativesFeatures() const {
        return compute_shader_derivatives_features;
    }
    vk::DriverId GetDriverId() const {
        return driver_id;
    }
    const std::string& GetVendorName() const {
        return vendor_name;
    }
    // In driver order; a position in this list is the value the constructors accept as
    // physical_device_index.
    const std::vector<vk::PhysicalDevice>& GetPhysicalDevices() const {
        return physical_devices;
    }
    // All names the device offers, whether used or not; GetEnabledExtensions gives the selected
    // ones.
    const std::vector<std::string>& GetAvailableExtensions() const {
        return available_extensions;
    }
    // Holds a key only when the pipeline binary extension was selected. Otherwise just the
    // structure type is set, so check IsPipelineBinarySupported first.
    const VkPipelineBinaryKeyKHR& GetPipelineBinaryKey() const {
        return pipeline_binary_key;
    }
    // Computed once at start-up over the counted heaps and not refreshed; GetDeviceMemoryBudgetNow
    // gives the live figure.
    u64 GetTotalMemoryBudget() const {
        return total_memory_budget;
    }

    // These queries return flags set by the extension probe in CreateDevice. They tell what was
    // selected for this device, which can be less than it offers, and they hold no answer before
    // CreateDevice has run.
    bool IsMaintenance5Supported() const { return extensions.maintenance5; }
    bool IsPipelineBinarySupported() const { return extensions.pipeline_binary; }
    bool IsMaintenance8Supported() const { return extensions.maintenance8; }
    bool IsAttachmentFeedbackLoopSupported() const { return extensions.attachment_feedback_loop; }
    bool IsDepthRangeUnrestrictedSupported() const { return extensions.depth_range_unrestricted; }
    bool IsExtendedDynamicState3Supported() const { return extensions.extended_dynamic_state3; }
    bool IsCustomBorderColorSupported() const { return extensions.custom_border_color; }
    bool IsDepthClipControlSupported() const { return extensions.depth_clip_control; }
    bool IsDepthClipEnableSupported() const { return extensions.depth_clip_enable; }
    bool IsVertexInputDynamicStateSupported() const { return extensions.vertex_input_dynamic_state; }
    bool IsPrimitiveTopologyListRestartSupported() const {
        return extensions.primitive_topology_list_restart;
    }
    bool IsAmdShaderExplicitVertexParameterSupported() const {
        return extensions.amd_shader_explicit_vertex_parameter;
    }
    bool IsFragmentShaderBarycentricSupported() const {
        return extensions.fragment_shader_barycentric;
    }
    bool IsProvokingVertexSupported() const { return extensions.provoking_vertex; }
    bool IsShaderStencilExportSupported() const { return extensions.shader_stencil_export; }
    bool IsAmdShaderImageLoadStoreLodSupported() const {
        return extensions.amd_shader_image_load_store_lod;
    }
    bool IsAmdGcnShaderSupported() const { return extensions.amd_gcn_shader; }
    bool IsAmdTrinaryMinMaxSupported() const { return extensions.amd_trinary_minmax; }
    bool IsNvFramebufferMixedSamplesSupported() const {
        return extensions.nv_framebuffer_mixed_samples;
    }
    bool IsAmdMixedAttachmentSamplesSupported() const {
        return extensions.amd_mixed_attachment_samples;
    }
    bool IsShaderAtomicFloatSupported() const { return extensions.shader_atomic_float; }
    bool IsShaderAtomicFloat2Supported() const { return extensions.shader_atomic_float2; }
    bool IsWorkgroupMemoryExplicitLayoutSupported() const {
        return extensions.workgroup_memory_explicit_layout;
    }
    bool IsImage2DViewOf3DSupported() const { return extensions.image_2d_view_of_3d; }
    bool IsImageViewMinLodSupported() const { return extensions.image_view_min_lod; }
    // Decides whether the budget record may be chained to a memory query; without it the live
    // usage and budget calls return 0.
    bool IsMemoryBudgetSupported() const { return extensions.memory_budget; }
    bool IsComputeShaderDerivativesSupported() const {
        return extensions.compute_shader_derivatives;
    }
    bool IsShaderMixedFloatDotProductSupported() const {
        return extensions.shader_mixed_float_dot_product;
    }
    bool IsShaderClockSupported() const { return extensions.shader_clock; }

    // The names of the device extensions that were enabled, in probe order.
    const std::vector<const char*>& GetEnabledExtensions() const {
        return enabled_extensions;
    }

    // The driver version as its vendor writes it.
    std::string GetDriverVersionName() const;

    // The driver's current usage and budget over the counted heaps, in bytes.
    // Meaningful only with IsMemoryBudgetSupported.
    u64 GetDeviceMemoryUsage() const;
    // Can change from call to call, and each call goes to the driver, so take one reading where
    // several decisions must agree.
    u64 GetDeviceMemoryBudgetNow() const;

    // Answers from the table filled at start-up with the guest formats and a few extra ones,
    // without a driver call.
    vk::FormatFeatureFlags2 GetFormatFeatureFlags(vk::Format format) const {
        return format_feature_table.GetFormatFeatureFlags(format);
    }
    bool IsFormatSupported(vk::Format format, vk::FormatFeatureFlags2 wanted) const {
        return format_feature_table.IsFormatSupported(format, wanted);
    }
    vk::Format GetSupportedFormat(vk::Format format, vk::FormatFeatureFlags2 wanted) const {
        return format_feature_table.GetSupportedFormat(format, wanted);
    }
    // Rests on a single BC1 probe made at start-up, not on a check of the format at hand.
    bool IsBlockTexelViewSupported() const {
        return block_texel_view_supported;
    }

    // The device's answer for optimal-tiling images of these parameters. The
    // answer never changes, so it is asked once per set of parameters.
    vk::ResultValue<vk::ImageFormatProperties> GetImageFormatProperties(
        vk::Format format, vk::ImageType type, vk::ImageUsageFlags usage,
        vk::ImageCreateFlags flags) const;

private:
    // The helpers from here to CollectToolingInfo run during construction and fill the members
    // below without locking, so they must not be called once other threads use the object.
    void EnumeratePhysicalDevices();
    void ChoosePhysicalDevice(int physical_device_index);
    void GetSupportedExtensions();
    void FillFormatTable();
    void CollectDeviceParameters();
    // Also calls CreatePipelineBinaryKey, when that extension is selected, and CreateAllocator, as
    // both need the new logical device.
    bool CreateDevice();
    void CreatePipelineBinaryKey();
    void CreateAllocator();
    void CollectPhysicalMemoryInfo();
    void CollectImageFormatInfo();
    // Const because it only logs; it leaves no result in the object.
    void CollectToolingInfo() const;
    // Sums heapUsage (`usage`) or heapBudget over the counted heaps.
    u64 SumCountedHeaps(bool usage) const;

    // Members are destroyed in reverse order of declaration. Standing first, the instance outlives
    // the device, the debug messenger and the allocator, which all depend on it; keep it ahead of
    // them.
    vk::UniqueInstance instance;
    vk::PhysicalDevice physical_device;
    // Declared before the allocator, so the device is still alive when the allocator is destroyed,
    // even without the explicit reset in the destructor.
    vk::UniqueDevice device;
    vk::PhysicalDeviceProperties properties;
    vk::PhysicalDeviceMemoryProperties memory_properties;
    // The property records are chained together for one query in CreateDevice and unlinked
    // straight after, so pNext is null in the stored copies.
    vk::PhysicalDeviceVulkan11Properties vk11_props;
    vk::PhysicalDeviceVulkan12Properties vk12_props;
    vk::PhysicalDeviceVulkan13Properties vk13_props;
    vk::PhysicalDevicePushDescriptorPropertiesKHR push_descriptor_props;
    vk::PhysicalDeviceFeatures features;
    vk::PhysicalDeviceVulkan12Features vk12_features;
    vk::PhysicalDeviceVulkan13Features vk13_features;
    vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT dynamic_state_3_features;
    vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT shader_atomic_float2_features;
    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR
        workgroup_memory_explicit_layout_features;
    vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT image_2d_view_of_3d_features;
    vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT
        primitive_topology_list_restart_features;
    vk::PhysicalDeviceShaderClockFeaturesKHR shader_clock_features;
    vk::PhysicalDeviceComputeShaderDerivativesFeaturesNV compute_shader_derivatives_features;
    // Zero, which is no valid driver id, until CollectDeviceParameters sets it.
    vk::DriverId driver_id{};
    // Empty unless validation was asked for. It must be destroyed before the instance it was
    // created from, which the declaration order ensures.
    vk::UniqueDebugUtilsMessengerEXT debug_callback;
    std::string vendor_name;
    std::unique_ptr<MemoryAllocator> allocator;
    vk::Queue present_queue;
    vk::Queue graphics_queue;
    std::vector<vk::PhysicalDevice> physical_devices;
    std::vector<std::string> available_extensions;
    FormatSupportTable format_feature_table;
    // Index of the last family with graphics support; the one queue comes from it. The default 0
    // means nothing until CreateDevice succeeds.
    u32 queue_family_index = 0;
    DeviceExtensionFlags extensions;
    // Holds pointers, not copies, so the strings behind them must live as long as this list is
    // read.
    std::vector<const char*> enabled_extensions;
    // The structure type is set here so that the record is well formed even if no key is ever
    // queried.
    VkPipelineBinaryKeyKHR pipeline_binary_key{VK_STRUCTURE_TYPE_PIPELINE_BINARY_KEY_KHR};
    bool block_texel_view_supported = false;
    u64 total_memory_budget = 0;
    // Vulkan heap indices, not sizes. They index the driver's heapUsage and heapBudget arrays
    // directly, so they must stay below the heap count.
    std::vector<u64> counted_heaps;

    // The key of the memo. Tiling is left out because the query always uses optimal tiling; if
    // that becomes a parameter, it must join the key, or different questions would share one
    // answer.
    struct ImageFormatQuery {
        vk::Format format;
        vk::ImageType type;
        vk::ImageUsageFlags usage;
        vk::ImageCreateFlags flags;

        // Compares all fields, so a field added to the struct takes part at once. The hash lists
        // its fields by hand and would go on working, with more collisions.
        bool operator==(const ImageFormatQuery&) const = default;
    };
    struct ImageFormatQueryHash {
        std::size_t operator()(const ImageFormatQuery& query) const;
    };
    // Keeps the result code beside the properties, since errors are remembered as well; the
    // properties mean something only if the result is success.
    struct ImageFormatAnswer {
        vk::Result result;
        vk::ImageFormatProperties properties;
    };
    // Mutable because GetImageFormatProperties is const yet has to lock and may add an entry.
    mutable std::mutex image_format_mutex;
    // Entries are not removed while the object lives, so the map grows with the number of distinct
    // parameter sets asked for.
    mutable std::unordered_map<ImageFormatQuery, ImageFormatAnswer, ImageFormatQueryHash>
        image_format_answers; // guarded by image_format_mutex
};

} // namespace Vulkan

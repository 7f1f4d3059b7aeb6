// What the device offers of what the upscaler and frame generation need.
#include <array>

#include "common/types.h"
#include "video_core/renderer_vulkan/ffx_portable/ffx_vk_portable.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_loader.h"

namespace Vulkan::FfxPortable {
namespace {

constexpr VkFormatFeatureFlags Sampled = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
constexpr VkFormatFeatureFlags Storage = VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
constexpr VkFormatFeatureFlags Attachment = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
constexpr VkFormatFeatureFlags Atomic = VK_FORMAT_FEATURE_STORAGE_IMAGE_ATOMIC_BIT;
constexpr VkFormatFeatureFlags TransferDst = VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
constexpr VkFormatFeatureFlags Transfers = VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | TransferDst;

// One row is met only when every listed bit is present. Linear tiling is not considered.
struct RequiredFormat {
    VkFormat format;
    VkFormatFeatureFlags optimal_features;
};

// A single missing bit in a single row clears `required_formats`, and with it upscaling and frame
// generation, so each added row or bit narrows the set of supported devices. R16_SNORM and
// R32G32_SFLOAT need only be sampled and filled by copies, while R32_UINT alone needs image
// atomics.
constexpr RequiredFormat RequiredFormats[] = {
    {VK_FORMAT_R8_UNORM, Sampled | Storage | Attachment | Transfers},
    {VK_FORMAT_R8G8_UNORM, Sampled | Storage | Transfers},
    {VK_FORMAT_R8G8B8A8_UNORM, Sampled | Storage | Transfers},
    {VK_FORMAT_R16_SNORM, Sampled | TransferDst},
    {VK_FORMAT_R16_SFLOAT, Sampled | Storage | Attachment | Transfers},
    {VK_FORMAT_R16G16_SFLOAT, Sampled | Storage | Attachment | Transfers},
    {VK_FORMAT_R16G16B16A16_SFLOAT, Sampled | Storage | Attachment | Transfers},
    {VK_FORMAT_R16G16_SINT, Sampled | Storage | Transfers},
    {VK_FORMAT_R32_SFLOAT, Sampled | Storage | Attachment | Transfers},
    {VK_FORMAT_R32G32_SFLOAT, Sampled | TransferDst},
    {VK_FORMAT_R32G32B32A32_SFLOAT, Sampled | Storage | Transfers},
    {VK_FORMAT_R32_UINT, Sampled | Storage | Atomic | Transfers},
};

// All six groups are needed together; a device with five of them counts as having none.
constexpr VkSubgroupFeatureFlags NeededSubgroupOperations =
    VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_VOTE_BIT |
    VK_SUBGROUP_FEATURE_ARITHMETIC_BIT | VK_SUBGROUP_FEATURE_BALLOT_BIT |
    VK_SUBGROUP_FEATURE_SHUFFLE_BIT | VK_SUBGROUP_FEATURE_QUAD_BIT;

// Families past this many are not looked at; devices report a handful.
constexpr u32 MaxQueueFamilies = 64;

bool HasComputeQueue(const PhysicalDeviceFunctions& vk, VkPhysicalDevice physical_device) {
    std::array<VkQueueFamilyProperties, MaxQueueFamilies> families;
    // The count goes in as the array's capacity and comes back as the number of families written,
    // so the driver cannot write past the array.
    u32 count = MaxQueueFamilies;
    vk.vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &count, families.data());
    for (u32 i = 0; i < count && i < MaxQueueFamilies; ++i) {
        // Any family with compute is enough. This says nothing about the family the caller names
        // in its device description.
        if (families[i].queueCount > 0 && (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT)) {
            return true;
        }
    }
    return false;
}

bool HasRequiredFormats(const PhysicalDeviceFunctions& vk, VkPhysicalDevice physical_device) {
    for (const RequiredFormat& required : RequiredFormats) {
        VkFormatProperties properties{};
        vk.vkGetPhysicalDeviceFormatProperties(physical_device, required.format, &properties);
        // Comparing with the whole mask matters: a plain non-zero test would pass a format that
        // can be sampled but not stored to.
        if ((properties.optimalTilingFeatures & required.optimal_features) !=
            required.optimal_features) {
            return false;
        }
    }
    return true;
}

constexpr u32 Flag(bool value) {
    return value ? 1u : 0u;
}

} // namespace
} // namespace Vulkan::FfxPortable

using namespace Vulkan::FfxPortable;

FfxVkPortableResult ffxVkPortableQueryDeviceCapabilities(
    VkPhysicalDevice physical_device, FfxVkPortableDeviceCapabilities* capabilities) noexcept {
    if (physical_device == VK_NULL_HANDLE || capabilities == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    // A larger record is accepted, but only the first 96 bytes are written, and its size field
    // comes back as 96.
    if (capabilities->size < sizeof(FfxVkPortableDeviceCapabilities)) {
        return FFX_VK_PORTABLE_ERROR_RECORD_SIZE;
    }
    const PhysicalDeviceFunctions* const vk = LoaderFunctions();
    if (vk == nullptr) {
        return FFX_VK_PORTABLE_ERROR_VULKAN;
    }
    VkPhysicalDeviceProperties properties{};
    vk->vkGetPhysicalDeviceProperties(physical_device, &properties);
    // The answer is gathered in a zeroed local, so the caller's record stays untouched on the
    // error returns above, and a flag not set below reads as 0.
    FfxVkPortableDeviceCapabilities found{};
    found.size = sizeof(FfxVkPortableDeviceCapabilities);
    found.api_version = properties.apiVersion;
    found.driver_version = properties.driverVersion;
    found.vendor_id = properties.vendorID;
    found.device_id = properties.deviceID;
    found.compute_queue = Flag(HasComputeQueue(*vk, physical_device));
    found.required_formats = Flag(HasRequiredFormats(*vk, physical_device));
    // The Vulkan 1.2 feature structure used below cannot be asked of an older device. The call
    // still succeeds, with the identity, queue and format fields filled and all support flags 0;
    // RequireUpscaling turns that into UNSUPPORTED.
    if (properties.apiVersion < VK_API_VERSION_1_2) {
        *capabilities = found;
        return FFX_VK_PORTABLE_SUCCESS;
    }

    // The chain is built from its tail: each structure points to the one declared before it, so
    // properties2 leads to subgroup, then size control, then dot product, and one call fills them
    // all. A structure the driver does not know is skipped and keeps its zeros, which later read
    // as "not available".
    VkPhysicalDeviceShaderIntegerDotProductProperties dot_properties{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_PROPERTIES};
    VkPhysicalDeviceSubgroupSizeControlProperties size_control_properties{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES, &dot_properties};
    VkPhysicalDeviceSubgroupProperties subgroup{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES,
                                                &size_control_properties};
    VkPhysicalDeviceProperties2 properties2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2,
                                            &subgroup};
    vk->vkGetPhysicalDeviceProperties2(physical_device, &properties2);

    // Same tail-first chain for the features. These bits tell what the physical device can do, not
    // what the caller enabled on its logical device.
    VkPhysicalDeviceVulkan12Features vulkan12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceSynchronization2Features synchronization2{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES, &vulkan12};
    VkPhysicalDeviceShaderIntegerDotProductFeatures dot_features{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_FEATURES, &synchronization2};
    VkPhysicalDeviceSubgroupSizeControlFeatures size_control{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES, &dot_features};
    VkPhysicalDeviceFeatures2 features2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2,
                                        &size_control};
    vk->vkGetPhysicalDeviceFeatures2(physical_device, &features2);

    found.subgroup_size = subgroup.subgroupSize;
    found.min_subgroup_size = size_control_properties.minSubgroupSize;
    found.max_subgroup_size = size_control_properties.maxSubgroupSize;
    // Both halves are needed: the operations may be supported, yet not in compute shaders.
    found.subgroup_operations =
        Flag((subgroup.supportedStages & VK_SHADER_STAGE_COMPUTE_BIT) &&
             (subgroup.supportedOperations & NeededSubgroupOperations) == NeededSubgroupOperations);
    found.subgroup_size_control = Flag(size_control.subgroupSizeControl);
    found.compute_full_subgroups = Flag(size_control.computeFullSubgroups);
    found.shader_float16 = Flag(vulkan12.shaderFloat16);
    found.shader_int8 = Flag(vulkan12.shaderInt8);
    found.storage_buffer_8bit_access = Flag(vulkan12.storageBuffer8BitAccess);
    found.uniform_and_storage_buffer_8bit_access = Flag(vulkan12.uniformAndStorageBuffer8BitAccess);
    found.integer_dot_product = Flag(dot_features.shaderIntegerDotProduct);
    found.accelerated_signed_8bit_dot_product =
        Flag(dot_properties.integerDotProduct8BitSignedAccelerated);
    found.timeline_semaphores = Flag(vulkan12.timelineSemaphore);
    found.synchronization2 = Flag(synchronization2.synchronization2);
    // Without a compute queue the three verdicts stay 0, whatever the other fields say.
    if (found.compute_queue) {
        // Writing storage images without a declared format has no field of its own, so a caller
        // can see both other conditions at 1 and still get 0 here. Float16, subgroup size control
        // and synchronization2 are reported but do not decide the verdict.
        found.upscaling_supported =
            Flag(found.subgroup_operations && found.required_formats &&
                 features2.features.shaderStorageImageWriteWithoutFormat);
        // Builds on the upscaling verdict, so it must be computed after it; timeline semaphores
        // are the only extra demand.
        found.frame_generation_supported =
            Flag(found.upscaling_supported && found.timeline_semaphores);
        // Independent of the upscaling verdict: a device lacking a required format can still
        // report 1 here.
        found.int8_path_supported =
            Flag(found.storage_buffer_8bit_access && found.shader_int8 &&
                 found.uniform_and_storage_buffer_8bit_access && found.integer_dot_product &&
                 found.accelerated_signed_8bit_dot_product && found.subgroup_operations);
    }
    *capabilities = found;
    return FFX_VK_PORTABLE_SUCCESS;
}

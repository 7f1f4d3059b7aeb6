// The host capabilities the recompiler translates for, taken once from the
// Vulkan device when the pipeline cache is built.
#pragma once

#include "common/types.h"
#include "shader_recompiler/profile.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_device_extensions.h"

namespace Vulkan {

class Instance;

// What the profile is made from: the device's properties, features and
// enabled extensions. Tests fill it as a device that does not exist would.
struct ShaderProfileSource {
    vk::PhysicalDeviceLimits limits;
    vk::PhysicalDeviceVulkan11Properties vk11_props;
    vk::PhysicalDeviceVulkan12Properties vk12_props; // float controls
    vk::PhysicalDeviceFeatures features;
    vk::PhysicalDeviceVulkan12Features vk12_features;
    vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT atomic_float2;
    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR workgroup_layout;
    vk::PhysicalDeviceShaderClockFeaturesKHR shader_clock;
    vk::DriverId driver_id{};
    DeviceExtensionFlags extensions; // enabled ones
};

ShaderProfileSource ShaderProfileSourceOf(const Instance& instance);

// The profile for `source`. ZYRN_INTERP_INT_FIX, read once per process,
// overrides the driver rule of the interpolated-integer fix.
Shader::Profile BuildShaderProfile(const ShaderProfileSource& source, u32 sparse_page_bits);

} // namespace Vulkan

// How the renderer picks a physical device when none is named, and how a
// driver's version number reads for each driver.
#pragma once

#include <span>
#include <string>

#include "common/types.h"

namespace Vulkan {

// What automatic choice compares of one physical device.
struct PhysicalDeviceRank {
    u32 api_version = 0;
    bool discrete = false;
    bool cpu = false;
    u64 largest_device_local_heap = 0; // bytes; 0 without a device-local heap
};

// The index of the preferred device: Vulkan 1.3 first, then discrete, then
// not a CPU device, then the larger device-local heap; ties keep the
// enumeration order. `devices` must not be empty.
std::size_t ChoosePhysicalDevice(std::span<const PhysicalDeviceRank> devices);

// The driver version as the driver's vendor writes it.
std::string DriverVersionName(u32 driver_id, u32 driver_version);

} // namespace Vulkan

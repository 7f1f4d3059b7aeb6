/*
 * Ranks physical devices by a tuple of their properties and formats packed driver version numbers
 * by the layout each driver uses.
 */
#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_device_choice.h"

namespace Vulkan {

namespace {

constexpr u32 PreferredApiVersion = (1u << 22) | (3u << 12); // 1.3.0
constexpr u32 DriverIdNvidiaProprietary = 4;
constexpr u32 DriverIdIntelProprietaryWindows = 5;

// Larger is better in every field, compared in order.
auto Preference(const PhysicalDeviceRank& device) {
    // Tuples compare from left to right, so an integrated device with Vulkan 1.3 beats an older
    // discrete one, however large the heap of the latter.
    return std::make_tuple(device.api_version >= PreferredApiVersion, device.discrete, !device.cpu,
                           device.largest_device_local_heap);
}

} // namespace

std::size_t ChoosePhysicalDevice(std::span<const PhysicalDeviceRank> devices) {
    ASSERT(!devices.empty());
    std::size_t best = 0;
    for (std::size_t i = 1; i < devices.size(); ++i) {
        if (Preference(devices[i]) > Preference(devices[best])) {
            best = i;
        }
    }
    return best;
}

std::string DriverVersionName(u32 driver_id, u32 v) {
    switch (driver_id) {
    case DriverIdNvidiaProprietary:
        return fmt::format("{}.{}.{}.{}", v >> 22, (v >> 14) & 0xff, (v >> 6) & 0xff, v & 0x3f);
    case DriverIdIntelProprietaryWindows:
        // The low 14 bits hold the second part: 16385 is 16384 + 1 and reads as 1.1.
        return fmt::format("{}.{}", v >> 14, v & 0x3fff);
    default:
        return fmt::format("{}.{}.{}", v >> 22, (v >> 12) & 0x3ff, v & 0xfff);
    }
}

} // namespace Vulkan

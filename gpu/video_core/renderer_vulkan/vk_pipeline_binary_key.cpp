/*
 * Asks the driver for its global pipeline-binary key and reports the outcome through the key's
 * size: 1 or more when the disk cache can be used, 0 when an entry point is absent, the cache is
 * not wanted or the driver's answer is unusable.
 */
#include <algorithm>
#include <array>

#include "common/logging/log.h"
#include "video_core/renderer_vulkan/vk_host.h"
#include "video_core/renderer_vulkan/vk_pipeline_binary_key.h"

namespace Vulkan {

namespace {

namespace vk_pipeline_binary_key {
constexpr u32 DriverIdNvidiaProprietary = 4;
} // namespace vk_pipeline_binary_key

constexpr std::array EntryPoints{
    "vkCreatePipelineBinariesKHR", "vkDestroyPipelineBinaryKHR", "vkGetPipelineKeyKHR",
    "vkGetPipelineBinaryDataKHR",  "vkReleaseCapturedPipelineDataKHR",
};

} // namespace

VkPipelineBinaryKeyKHR QueryPipelineBinaryKey(const DeviceProcLookup& lookup, VkDevice device,
                                              u32 driver_id, const char* switch_value) {
    VkPipelineBinaryKeyKHR key{};
    key.sType = VK_STRUCTURE_TYPE_PIPELINE_BINARY_KEY_KHR;
    const bool all_present = std::ranges::all_of(
        EntryPoints, [&lookup](const char* name) { return lookup(name) != nullptr; });
    const bool wanted = switch_value
                            ? Host::IsSwitchOn(switch_value)
                            : driver_id != vk_pipeline_binary_key::DriverIdNvidiaProprietary;
    if (all_present && wanted) {
        const auto get_pipeline_key =
            reinterpret_cast<PFN_vkGetPipelineKeyKHR>(lookup("vkGetPipelineKeyKHR"));
        // No create info asks for the global key.
        const VkResult result = get_pipeline_key(device, nullptr, &key);
        key.pNext = nullptr;
        // Success alone is not enough: a size of 0 would read as "off", and one above the maximum
        // would send readers past the end of the key array.
        if (result == VK_SUCCESS && key.keySize >= 1 &&
            key.keySize <= VK_MAX_PIPELINE_BINARY_KEY_SIZE_KHR) {
            LOG_INFO(Render_Vulkan, "Pipeline binary disk cache enabled");
            return key;
        }
    }
    // Every refusal ends here, a failed query included, which may have left a size behind;
    // clearing it keeps 0 as the one sign of "off".
    key.keySize = 0;
    LOG_WARNING(Render_Vulkan, "Pipeline binary cache unavailable; using normal compilation");
    return key;
}

} // namespace Vulkan

// Records the debug names the library gives Vulkan objects while it lives,
// by standing in for the dispatcher's name call and passing each on.
#pragma once

#include <map>
#include <string>

#include "video_core/renderer_vulkan/vk_common.h"

namespace ZyrnTest {

class ObjectNames {
public:
    ObjectNames() {
        previous = VULKAN_HPP_DEFAULT_DISPATCHER.vkSetDebugUtilsObjectNameEXT;
        names.clear();
        VULKAN_HPP_DEFAULT_DISPATCHER.vkSetDebugUtilsObjectNameEXT = &Record;
    }
    ~ObjectNames() {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkSetDebugUtilsObjectNameEXT = previous;
    }
    ObjectNames(const ObjectNames&) = delete;
    ObjectNames& operator=(const ObjectNames&) = delete;

    // The last name given to the object, or empty.
    template <typename Handle>
    std::string Of(Handle handle) const {
        const auto it = names.find(
            reinterpret_cast<u64>(static_cast<typename Handle::CType>(handle)));
        return it == names.end() ? std::string{} : it->second;
    }

private:
    static VKAPI_ATTR VkResult VKAPI_CALL Record(VkDevice device,
                                                const VkDebugUtilsObjectNameInfoEXT* info) {
        names[info->objectHandle] = info->pObjectName;
        return previous ? previous(device, info) : VK_SUCCESS;
    }

    static inline PFN_vkSetDebugUtilsObjectNameEXT previous = nullptr;
    static inline std::map<u64, std::string> names;
};

} // namespace ZyrnTest

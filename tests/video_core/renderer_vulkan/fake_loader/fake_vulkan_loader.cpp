// A stand-in for the Vulkan loader, found first through LD_LIBRARY_PATH, for
// the loader-version checks. ZYRN_FAKE_LOADER_VERSION picks its answer:
// "absent" (no vkEnumerateInstanceVersion), "fail" (the query fails), or a
// minor version of 1.x.
#include <cstdlib>
#include <string_view>

#include <vulkan/vulkan.h>

namespace {

VKAPI_ATTR VkResult VKAPI_CALL EnumerateInstanceVersion(uint32_t* version) {
    const std::string_view answer{std::getenv("ZYRN_FAKE_LOADER_VERSION")};
    if (answer == "fail") {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    *version = VK_MAKE_API_VERSION(0, 1, std::atoi(answer.data()), 0);
    return VK_SUCCESS;
}

} // namespace

extern "C" VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance,
                                                                          const char* name) {
    const char* answer = std::getenv("ZYRN_FAKE_LOADER_VERSION");
    if (answer && std::string_view{answer} != "absent" &&
        std::string_view{name} == "vkEnumerateInstanceVersion") {
        return reinterpret_cast<PFN_vkVoidFunction>(&EnumerateInstanceVersion);
    }
    return nullptr;
}

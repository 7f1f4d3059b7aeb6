// A Vulkan layer for tests that makes a real device look like a failing one.
// Enabled through VK_INSTANCE_LAYERS=VK_LAYER_ZYRN_test, configured through
// the environment:
//   ZYRN_TEST_LAYER_INSTANCE_RESULT  vkCreateInstance fails with this VkResult
//   ZYRN_TEST_LAYER_MESSENGER_RESULT vkCreateDebugUtilsMessengerEXT fails with this VkResult
//   ZYRN_TEST_LAYER_HIDE_EXTENSIONS  comma-separated device extensions to hide,
//                                    or "*" for all of them
//   ZYRN_TEST_LAYER_EXTENSIONS_RESULT the device-extension query fails with this VkResult
//   ZYRN_TEST_LAYER_HIDE_FEATURES    comma-separated device features to report as
//                                    unsupported: member names of the core or the
//                                    Vulkan 1.1, 1.2 and 1.3 feature structures
//                                    ("vertexPipelineStoresAndAtomics,shaderFloat16")
//   ZYRN_TEST_LAYER_MEMORY_BUDGET    "budget,usage" in bytes of heap 0: offer
//                                    VK_EXT_memory_budget and answer with these
//   ZYRN_TEST_LAYER_TOOLS            comma-separated tool names to report
//   ZYRN_TEST_LAYER_TOOLS_RESULT     the tool query fails with this VkResult
//   ZYRN_TEST_LAYER_NO_QUEUES        report no queue families
//   ZYRN_TEST_LAYER_NO_GRAPHICS      report no family with graphics
//   ZYRN_TEST_LAYER_DEVICE_RESULT    vkCreateDevice fails with this VkResult
//   ZYRN_TEST_LAYER_API_MINOR        report Vulkan 1.<minor> as the device's version
//   ZYRN_TEST_LAYER_SAMPLER_LIMIT    report this maxSamplerAllocationCount
//   ZYRN_TEST_LAYER_SUBMIT_RESULT    the first vkQueueSubmit fails with this VkResult
//   ZYRN_TEST_LAYER_WAIT_RESULT      vkWaitSemaphores fails with this VkResult
//   ZYRN_TEST_LAYER_WAIT_TIMEOUTS    the first <n> vkWaitSemaphores report VK_TIMEOUT
//   ZYRN_TEST_LAYER_FENCE_WAIT_RESULT vkWaitForFences fails with this VkResult
//   ZYRN_TEST_LAYER_FENCE_WAIT_TIMEOUTS the first <n> vkWaitForFences report VK_TIMEOUT
//   ZYRN_TEST_LAYER_COUNTER_ZERO     vkGetSemaphoreCounterValue reports 0, as for a
//                                    device that has not got there yet
//   ZYRN_TEST_LAYER_IMAGE_FORMATS    comma-separated VkFormat values whose image-format
//                                    query fails: "<format>[s][=<VkResult>]", with "s" only
//                                    for a usage with STORAGE, by default with
//                                    VK_ERROR_FORMAT_NOT_SUPPORTED
//   ZYRN_TEST_LAYER_NO_BLEND         comma-separated VkFormat values that
//                                    vkGetPhysicalDeviceFormatProperties reports
//                                    without colour-attachment blending
//   ZYRN_TEST_LAYER_ALLOCATION_LIMIT vkAllocateMemory of more bytes than this fails with
//                                    VK_ERROR_OUT_OF_DEVICE_MEMORY
//   ZYRN_TEST_LAYER_POOL_LIMITS      descriptor pools refuse sets past their maxSets
//                                    with VK_ERROR_OUT_OF_POOL_MEMORY, as a driver
//                                    may, and report "test layer: descriptor pool
//                                    created|reset|destroyed" on standard error
//   ZYRN_TEST_LAYER_SURFACE_FORMATS  "format:colour space,..." replaces the surface's formats
//   ZYRN_TEST_LAYER_SURFACE_FORMATS_RESULT the surface-format query fails with this VkResult
//   ZYRN_TEST_LAYER_PRESENT_MODES    comma-separated present modes replace the surface's
//   ZYRN_TEST_LAYER_PRESENT_MODES_RESULT the present-mode query fails with this VkResult
//   ZYRN_TEST_LAYER_MIN_IMAGES       the surface reports this minImageCount and no maximum
//   ZYRN_TEST_LAYER_SURFACE_CAPS_RESULT the capability query fails with this VkResult
//   ZYRN_TEST_LAYER_SWAPCHAIN_RESULT vkCreateSwapchainKHR fails with this VkResult
//   ZYRN_TEST_LAYER_SWAPCHAIN_IMAGES_RESULT vkGetSwapchainImagesKHR fails with this VkResult
//   ZYRN_TEST_LAYER_IMAGE_VIEW_RESULT vkCreateImageView fails with this VkResult
//   ZYRN_TEST_LAYER_SEMAPHORE_RESULT "result@n": the semaphore creation number n (from 0,
//                                    counted per device) fails with this VkResult
//   ZYRN_TEST_LAYER_ACQUIRE_RESULT   vkAcquireNextImageKHR reports this VkResult; for
//                                    VK_SUBOPTIMAL_KHR after a real acquire, for other
//                                    results without acquiring
//   ZYRN_TEST_LAYER_PRESENT_RESULT   vkQueuePresentKHR presents, then reports this VkResult
//   ZYRN_TEST_LAYER_TRACE            report "test layer: device wait idle" and
//                                    "test layer: swapchain of <n> images" on standard error
//   ZYRN_TEST_LAYER_NAMES            report "test layer: name <object name>" and
//                                    "test layer: label <label>" for each debug name set
//                                    and each command-buffer label begun, on standard error
// The variables of the surface and swapchain calls are read at each call, so
// a test may change them between calls. One instance at a time.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

namespace {

// The instance-level lookup of the next layer or driver. It is null until CreateInstance succeeds;
// Next calls through it, and GetInstanceProcAddr passes on the names it does not answer itself.
PFN_vkGetInstanceProcAddr next_instance_proc = nullptr;
// Taken from the loader's record in CreateDevice and used there to find the device functions
// below. GetDeviceProcAddr falls back to it for names this layer leaves alone.
PFN_vkGetDeviceProcAddr next_device_proc = nullptr;
// This and the other next_ pointers for device functions are filled by a successful CreateDevice.
// There is one set for the process, belonging to the device created last.
PFN_vkQueueSubmit next_queue_submit = nullptr;
PFN_vkWaitSemaphores next_wait_semaphores = nullptr;
PFN_vkGetSemaphoreCounterValue next_counter_value = nullptr;
// Set once QueueSubmit has given its forced failure. CreateDevice clears it, so a new device fails
// one submission again.
bool submit_failed_once = false;
// How many times WaitSemaphores has answered VK_TIMEOUT by itself, counted over the whole process.
int wait_timeouts_reported = 0;
PFN_vkCreateDescriptorPool next_create_pool = nullptr;
PFN_vkDestroyDescriptorPool next_destroy_pool = nullptr;
PFN_vkResetDescriptorPool next_reset_pool = nullptr;
PFN_vkAllocateDescriptorSets next_allocate_sets = nullptr;
PFN_vkAllocateMemory next_allocate_memory = nullptr;
PFN_vkCreateSwapchainKHR next_create_swapchain = nullptr;
PFN_vkGetSwapchainImagesKHR next_swapchain_images = nullptr;
PFN_vkCreateImageView next_create_image_view = nullptr;
PFN_vkCreateSemaphore next_create_semaphore = nullptr;
PFN_vkAcquireNextImageKHR next_acquire = nullptr;
PFN_vkQueuePresentKHR next_present = nullptr;
PFN_vkDeviceWaitIdle next_device_wait_idle = nullptr;
PFN_vkWaitForFences next_wait_fences = nullptr;
// This pointer and the next one are null when the layers below do not offer the debug-utils
// functions. DeviceCall tests them before it hands out the matching hooks, so the hooks may call
// them without a test.
PFN_vkSetDebugUtilsObjectNameEXT next_set_name = nullptr;
PFN_vkCmdBeginDebugUtilsLabelEXT next_begin_label = nullptr;
// The number that the next semaphore creation gets. It goes back to 0 with a new device.
int semaphores_created = 0;
int fence_timeouts_reported = 0;

// Sets allocated and maxSets of each live descriptor pool.
struct PoolUse {
    // Grows with each accepted allocation and returns to 0 when the pool is reset.
    uint32_t used = 0;
    uint32_t max_sets = 0;
};
// Guards `pools`, since different threads may work on different descriptor pools at the same time.
// It is not held during calls into the layers below.
std::mutex pool_mutex;
// Has an entry only for a pool created while ZYRN_TEST_LAYER_POOL_LIMITS was set. The reset,
// destroy and allocate hooks therefore go by the entry and not by the variable, and let unknown
// pools through.
std::map<VkDescriptorPool, PoolUse> pools;
// The handle given to the next layer's lookup, both by Next and by CreateDevice.
VkInstance current_instance = VK_NULL_HANDLE;

// Finds a function of the layers below afresh at each call. It may be used only after
// CreateInstance has succeeded, because the lookup and the instance are stored there. The cast is
// unchecked, so F must be the function type that belongs to `name`.
template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(next_instance_proc(current_instance, name));
}

// Only the variable's presence counts: setting it to 0 still turns the switch on.
bool Switch(const char* name) {
    return std::getenv(name) != nullptr;
}

// Cuts `list` at its commas; null gives no items. The returned views point into `list`, so they
// are good only as long as that text is, which for an environment value means until the variable
// is changed. An item between two adjacent commas is empty, while a comma at the very end adds no
// item.
std::vector<std::string_view> SplitList(const char* list) {
    std::vector<std::string_view> items;
    // A string_view must not be built from a null pointer, which is what getenv gives for an unset
    // variable.
    const std::string_view names{list ? list : ""};
    std::size_t start = 0;
    while (start < names.size()) {
        // When no comma is left, find gives npos and min turns that into the text's end. For
        // "ab,cd" the first pass takes 0 to 2, the second starts at 3 and takes up to 5, and a
        // start of 6 then ends the loop.
        const std::size_t end = std::min(names.find(',', start), names.size());
        items.push_back(names.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// Compares whole names, so a part of an extension's name hides nothing. The list is read and split
// again for each extension asked about.
bool Hidden(std::string_view extension) {
    for (const std::string_view name : SplitList(std::getenv("ZYRN_TEST_LAYER_HIDE_EXTENSIONS"))) {
        if (name == "*" || name == extension) {
            return true;
        }
    }
    return false;
}

// The VkBool32 members of the feature structures, in declaration order.
constexpr const char* CoreFeatures[] = {
    "robustBufferAccess", "fullDrawIndexUint32", "imageCubeArray", "independentBlend",
    "geometryShader", "tessellationShader", "sampleRateShading", "dualSrcBlend", "logicOp",
    "multiDrawIndirect", "drawIndirectFirstInstance", "depthClamp", "depthBiasClamp",
    "fillModeNonSolid", "depthBounds", "wideLines", "largePoints", "alphaToOne", "multiViewport",
    "samplerAnisotropy", "textureCompressionETC2", "textureCompressionASTC_LDR",
    "textureCompressionBC", "occlusionQueryPrecise", "pipelineStatisticsQuery",
    "vertexPipelineStoresAndAtomics", "fragmentStoresAndAtomics",
    "shaderTessellationAndGeometryPointSize", "shaderImageGatherExtended",
    "shaderStorageImageExtendedFormats", "shaderStorageImageMultisample",
    "shaderStorageImageReadWithoutFormat", "shaderStorageImageWriteWithoutFormat",
    "shaderUniformBufferArrayDynamicIndexing", "shaderSampledImageArrayDynamicIndexing",
    "shaderStorageBufferArrayDynamicIndexing", "shaderStorageImageArrayDynamicIndexing",
    "shaderClipDistance", "shaderCullDistance", "shaderFloat64", "shaderInt64", "shaderInt16",
    "shaderResourceResidency", "shaderResourceMinLod", "sparseBinding", "sparseResidencyBuffer",
    "sparseResidencyImage2D", "sparseResidencyImage3D", "sparseResidency2Samples",
    "sparseResidency4Samples", "sparseResidency8Samples", "sparseResidency16Samples",
    "sparseResidencyAliased", "variableMultisampleRate", "inheritedQueries"};
// A name's position is its flag's position in the structure. Here variablePointers is entry 8, so
// its flag lies 8 * 4 = 32 bytes after storageBuffer16BitAccess. HideFeatures relies on this, so
// the order must not be changed.
constexpr const char* Vulkan11Features[] = {
    "storageBuffer16BitAccess", "uniformAndStorageBuffer16BitAccess", "storagePushConstant16",
    "storageInputOutput16", "multiview", "multiviewGeometryShader", "multiviewTessellationShader",
    "variablePointersStorageBuffer", "variablePointers", "protectedMemory",
    "samplerYcbcrConversion", "shaderDrawParameters"};
constexpr const char* Vulkan12Features[] = {
    "samplerMirrorClampToEdge", "drawIndirectCount", "storageBuffer8BitAccess",
    "uniformAndStorageBuffer8BitAccess", "storagePushConstant8", "shaderBufferInt64Atomics",
    "shaderSharedInt64Atomics", "shaderFloat16", "shaderInt8", "descriptorIndexing",
    "shaderInputAttachmentArrayDynamicIndexing", "shaderUniformTexelBufferArrayDynamicIndexing",
    "shaderStorageTexelBufferArrayDynamicIndexing", "shaderUniformBufferArrayNonUniformIndexing",
    "shaderSampledImageArrayNonUniformIndexing", "shaderStorageBufferArrayNonUniformIndexing",
    "shaderStorageImageArrayNonUniformIndexing", "shaderInputAttachmentArrayNonUniformIndexing",
    "shaderUniformTexelBufferArrayNonUniformIndexing",
    "shaderStorageTexelBufferArrayNonUniformIndexing",
    "descriptorBindingUniformBufferUpdateAfterBind", "descriptorBindingSampledImageUpdateAfterBind",
    "descriptorBindingStorageImageUpdateAfterBind", "descriptorBindingStorageBufferUpdateAfterBind",
    "descriptorBindingUniformTexelBufferUpdateAfterBind",
    "descriptorBindingStorageTexelBufferUpdateAfterBind",
    "descriptorBindingUpdateUnusedWhilePending", "descriptorBindingPartiallyBound",
    "descriptorBindingVariableDescriptorCount", "runtimeDescriptorArray", "samplerFilterMinmax",
    "scalarBlockLayout", "imagelessFramebuffer", "uniformBufferStandardLayout",
    "shaderSubgroupExtendedTypes", "separateDepthStencilLayouts", "hostQueryReset",
    "timelineSemaphore", "bufferDeviceAddress", "bufferDeviceAddressCaptureReplay",
    "bufferDeviceAddressMultiDevice", "vulkanMemoryModel", "vulkanMemoryModelDeviceScope",
    "vulkanMemoryModelAvailabilityVisibilityChains", "shaderOutputViewportIndex",
    "shaderOutputLayer", "subgroupBroadcastDynamicId"};
constexpr const char* Vulkan13Features[] = {
    "robustImageAccess", "inlineUniformBlock", "descriptorBindingInlineUniformBlockUpdateAfterBind",
    "pipelineCreationCacheControl", "privateData", "shaderDemoteToHelperInvocation",
    "shaderTerminateInvocation", "subgroupSizeControl", "computeFullSubgroups", "synchronization2",
    "textureCompressionASTC_HDR", "shaderZeroInitializeWorkgroupMemory", "dynamicRendering",
    "shaderIntegerDotProduct", "maintenance4"};
// These checks stop the build when a table and its structure differ in length, as a missing name
// would shift the offsets of all names after it. They compare sizes only; a wrong order or a
// misspelt entry would get past them.
static_assert(sizeof(VkPhysicalDeviceFeatures) == std::size(CoreFeatures) * sizeof(VkBool32));
// The offset of the first feature stands for sType and pNext. On a 64-bit build that is 16 bytes,
// and 12 names of 4 bytes bring it to 64, a multiple of 8 that needs no padding.
static_assert(sizeof(VkPhysicalDeviceVulkan11Features) ==
              offsetof(VkPhysicalDeviceVulkan11Features, storageBuffer16BitAccess) +
                  std::size(Vulkan11Features) * sizeof(VkBool32));
static_assert(sizeof(VkPhysicalDeviceVulkan12Features) ==
              offsetof(VkPhysicalDeviceVulkan12Features, samplerMirrorClampToEdge) +
                  std::size(Vulkan12Features) * sizeof(VkBool32) + 4 /* tail padding */);
// On a 64-bit build 16 bytes of header and 15 flags make 76, which the pointer's 8-byte alignment
// rounds up to 80; hence the extra 4. An even number of flags would need none.
static_assert(sizeof(VkPhysicalDeviceVulkan13Features) ==
              offsetof(VkPhysicalDeviceVulkan13Features, robustImageAccess) +
                  std::size(Vulkan13Features) * sizeof(VkBool32) + 4 /* tail padding */);

// A feature structure: its type (the core one has none of its own) and where
// its first feature lies.
struct FeatureRecord {
    // Compared with the type that HideFeatures is given, which is an sType from a pNext chain or
    // CoreRecord.
    VkStructureType type;
    // In bytes from the start of the structure. It is 0 for the core structure, which begins with
    // its first flag.
    std::size_t first;
    std::span<const char* const> names;
};
// Stands in the table for VkPhysicalDeviceFeatures. No real structure carries this value as its
// sType, so a link in a pNext chain is not taken for the core structure.
constexpr VkStructureType CoreRecord = VK_STRUCTURE_TYPE_MAX_ENUM;
constexpr FeatureRecord FeatureRecords[] = {
    {CoreRecord, 0, CoreFeatures},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES,
     offsetof(VkPhysicalDeviceVulkan11Features, storageBuffer16BitAccess), Vulkan11Features},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
     offsetof(VkPhysicalDeviceVulkan12Features, samplerMirrorClampToEdge), Vulkan12Features},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
     offsetof(VkPhysicalDeviceVulkan13Features, robustImageAccess), Vulkan13Features},
};

// Clears the features ZYRN_TEST_LAYER_HIDE_FEATURES names in `record`, a
// feature structure of `type`. A name no structure has stops the process, so
// that a misspelt test cannot pass by hiding nothing.
void HideFeatures(VkStructureType type, void* record) {
    for (const std::string_view name : SplitList(std::getenv("ZYRN_TEST_LAYER_HIDE_FEATURES"))) {
        bool known = false;
        // All structures are searched, not just the one of `type`. That tells a name which belongs
        // to another structure, and is passed over here, from a name that exists nowhere and has
        // to stop the process.
        for (const FeatureRecord& structure : FeatureRecords) {
            const auto found = std::find(structure.names.begin(), structure.names.end(), name);
            if (found == structure.names.end()) {
                continue;
            }
            known = true;
            // A chained structure of a type outside the table matches no record here and is left
            // as it was.
            if (structure.type == type) {
                // For example, shaderFloat16 is entry 7 of the Vulkan 1.2 table, so its flag lies
                // 28 bytes after samplerMirrorClampToEdge.
                const std::size_t offset =
                    structure.first + (found - structure.names.begin()) * sizeof(VkBool32);
                const VkBool32 off = VK_FALSE;
                std::memcpy(static_cast<char*>(record) + offset, &off, sizeof(off));
            }
        }
        if (!known) {
            // A view into the list does not end in a null byte, so its length is passed along. The
            // * precision takes an int, hence the cast.
            std::fprintf(stderr, "test layer: no device feature is named %.*s\n",
                         static_cast<int>(name.size()), name.data());
            std::abort();
        }
    }
}

// The VkResult an environment variable forces, or success.
VkResult Forced(const char* variable) {
    const char* value = std::getenv(variable);
    // Error results are negative and atoi keeps the sign: "-3" gives
    // VK_ERROR_INITIALIZATION_FAILED. Text that is not a number gives 0, which is VK_SUCCESS, so
    // callers then go on as if nothing was forced.
    return value ? static_cast<VkResult>(std::atoi(value)) : VK_SUCCESS;
}

// Copies `items` out with the two-call convention.
template <typename T>
VkResult Report(const std::vector<T>& items, uint32_t* count, T* out) {
    // The first of the two calls passes no array and wants only the number of items.
    if (!out) {
        *count = static_cast<uint32_t>(items.size());
        return VK_SUCCESS;
    }
    // On entry *count is the room in the caller's array. With three items and room for two, two
    // are copied, *count becomes 2 and VK_INCOMPLETE is returned; with room for five, all three
    // are copied and *count becomes 3.
    const uint32_t copied = std::min<uint32_t>(*count, static_cast<uint32_t>(items.size()));
    // Copies raw bytes, so T has to be a plain structure or enum.
    std::memcpy(out, items.data(), copied * sizeof(T));
    *count = copied;
    return copied < items.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// Finds the loader's link record, takes the next layer's lookup from it, moves the record on and
// calls down. The globals are stored only on success, so a failed attempt does not replace the
// lookup and the instance that Next uses.
VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* info,
                                              const VkAllocationCallbacks* allocator,
                                              VkInstance* instance) {
    if (const VkResult forced = Forced("ZYRN_TEST_LAYER_INSTANCE_RESULT"); forced != VK_SUCCESS) {
        return forced;
    }
    // Other structures may come first in the chain. Each starts with sType and pNext, so reading
    // those two through this type works for all of them, and the && keeps `function` from being
    // read in a structure of another type.
    auto* link = static_cast<const VkLayerInstanceCreateInfo*>(info->pNext);
    while (link && !(link->sType == VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO &&
                     link->function == VK_LAYER_LINK_INFO)) {
        link = static_cast<const VkLayerInstanceCreateInfo*>(link->pNext);
    }
    // Without the loader's record there is no way to reach the next layer.
    if (!link) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    const PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    // The next layer reads this same record and takes the first entry as its own. If the record
    // were not moved on, that layer would find its own lookup as the next one and call itself
    // without end.
    const_cast<VkLayerInstanceCreateInfo*>(link)->u.pLayerInfo = link->u.pLayerInfo->pNext;
    // No instance exists yet, so the lookup gets null, which Vulkan allows for vkCreateInstance.
    const auto create = reinterpret_cast<PFN_vkCreateInstance>(next(nullptr, "vkCreateInstance"));
    const VkResult result = create(info, allocator, instance);
    if (result == VK_SUCCESS) {
        next_instance_proc = next;
        current_instance = *instance;
    }
    return result;
}

// Works like CreateInstance with the loader's device record. It also takes a made-up extension out
// of the request and, once the device exists, resolves the functions that the device hooks call.
VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice physical_device,
                                            const VkDeviceCreateInfo* info,
                                            const VkAllocationCallbacks* allocator,
                                            VkDevice* device) {
    if (const char* forced = std::getenv("ZYRN_TEST_LAYER_DEVICE_RESULT")) {
        return static_cast<VkResult>(std::atoi(forced));
    }
    auto* link = static_cast<const VkLayerDeviceCreateInfo*>(info->pNext);
    while (link && !(link->sType == VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO &&
                     link->function == VK_LAYER_LINK_INFO)) {
        link = static_cast<const VkLayerDeviceCreateInfo*>(link->pNext);
    }
    if (!link) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // Both lookups have to be read before the record is moved on, as pLayerInfo points to the next
    // layer's entry after that.
    const PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    next_device_proc = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    const_cast<VkLayerDeviceCreateInfo*>(link)->u.pLayerInfo = link->u.pLayerInfo->pNext;
    // vkCreateDevice is an instance-level function, so it is looked up with the instance and not
    // with the device lookup.
    const auto create =
        reinterpret_cast<PFN_vkCreateDevice>(next(current_instance, "vkCreateDevice"));
    // The driver below does not know the extensions this layer makes up.
    std::vector<const char*> names(info->ppEnabledExtensionNames,
                                   info->ppEnabledExtensionNames + info->enabledExtensionCount);
    // With the budget variable set, EnumerateDeviceExtensionProperties offers this extension even
    // on a device that lacks it. Passing the name on could then fail the creation with
    // VK_ERROR_EXTENSION_NOT_PRESENT. With the variable unset the name stays in the list.
    std::erase_if(names, [](const char* name) {
        return Switch("ZYRN_TEST_LAYER_MEMORY_BUDGET") &&
               std::string_view{name} == VK_EXT_MEMORY_BUDGET_EXTENSION_NAME;
    });
    // The caller's structure is const, so the shortened list goes into a shallow copy. The copy
    // points into `names`, which must therefore live until the call below returns, and it still
    // shares the pNext chain with the record moved on above.
    VkDeviceCreateInfo passed = *info;
    passed.enabledExtensionCount = static_cast<uint32_t>(names.size());
    passed.ppEnabledExtensionNames = names.data();
    const VkResult result = create(physical_device, &passed, allocator, device);
    if (result == VK_SUCCESS) {
        // The lookups need a real device handle, so they wait for success. Resolving them once
        // here lets the hooks call straight down.
        next_queue_submit =
            reinterpret_cast<PFN_vkQueueSubmit>(next_device_proc(*device, "vkQueueSubmit"));
        next_wait_semaphores =
            reinterpret_cast<PFN_vkWaitSemaphores>(next_device_proc(*device, "vkWaitSemaphores"));
        next_counter_value = reinterpret_cast<PFN_vkGetSemaphoreCounterValue>(
            next_device_proc(*device, "vkGetSemaphoreCounterValue"));
        next_create_pool = reinterpret_cast<PFN_vkCreateDescriptorPool>(
            next_device_proc(*device, "vkCreateDescriptorPool"));
        next_destroy_pool = reinterpret_cast<PFN_vkDestroyDescriptorPool>(
            next_device_proc(*device, "vkDestroyDescriptorPool"));
        next_reset_pool = reinterpret_cast<PFN_vkResetDescriptorPool>(
            next_device_proc(*device, "vkResetDescriptorPool"));
        next_allocate_sets = reinterpret_cast<PFN_vkAllocateDescriptorSets>(
            next_device_proc(*device, "vkAllocateDescriptorSets"));
        next_allocate_memory = reinterpret_cast<PFN_vkAllocateMemory>(
            next_device_proc(*device, "vkAllocateMemory"));
        const auto device_proc = [device](const char* name) {
            return next_device_proc(*device, name);
        };
        next_create_swapchain =
            reinterpret_cast<PFN_vkCreateSwapchainKHR>(device_proc("vkCreateSwapchainKHR"));
        next_swapchain_images =
            reinterpret_cast<PFN_vkGetSwapchainImagesKHR>(device_proc("vkGetSwapchainImagesKHR"));
        next_create_image_view =
            reinterpret_cast<PFN_vkCreateImageView>(device_proc("vkCreateImageView"));
        next_create_semaphore =
            reinterpret_cast<PFN_vkCreateSemaphore>(device_proc("vkCreateSemaphore"));
        next_acquire = reinterpret_cast<PFN_vkAcquireNextImageKHR>(device_proc("vkAcquireNextImageKHR"));
        next_present = reinterpret_cast<PFN_vkQueuePresentKHR>(device_proc("vkQueuePresentKHR"));
        next_device_wait_idle =
            reinterpret_cast<PFN_vkDeviceWaitIdle>(device_proc("vkDeviceWaitIdle"));
        next_wait_fences = reinterpret_cast<PFN_vkWaitForFences>(device_proc("vkWaitForFences"));
        next_set_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
            device_proc("vkSetDebugUtilsObjectNameEXT"));
        next_begin_label = reinterpret_cast<PFN_vkCmdBeginDebugUtilsLabelEXT>(
            device_proc("vkCmdBeginDebugUtilsLabelEXT"));
        // The counts start afresh, so that the number in ZYRN_TEST_LAYER_SEMAPHORE_RESULT refers
        // to this device's own creations and the fence timeouts are handed out again.
        submit_failed_once = false;
        semaphores_created = 0;
        fence_timeouts_reported = 0;
    }
    return result;
}

VKAPI_ATTR VkResult VKAPI_CALL GetSurfaceFormats(VkPhysicalDevice physical_device,
                                                 VkSurfaceKHR surface, uint32_t* count,
                                                 VkSurfaceFormatKHR* out) {
    // A forced failure comes before a replaced list, and only when neither is set does the query
    // go down to the real surface. The failure also sets the count to 0, so that a caller who
    // reads it regardless finds no formats.
    if (const VkResult forced = Forced("ZYRN_TEST_LAYER_SURFACE_FORMATS_RESULT");
        forced != VK_SUCCESS) {
        *count = 0;
        return forced;
    }
    const char* list = std::getenv("ZYRN_TEST_LAYER_SURFACE_FORMATS");
    if (!list) {
        return Next<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>(
            "vkGetPhysicalDeviceSurfaceFormatsKHR")(physical_device, surface, count, out);
    }
    std::vector<VkSurfaceFormatKHR> formats;
    for (const std::string_view item : SplitList(list)) {
        // atoi needs text that ends in a null byte, which a view into the list does not promise,
        // so the entry is copied.
        const std::string entry{item};
        const std::size_t colon = entry.find(':');
        // atoi stops at the first character that is not a digit: for "44:0" the first call reads
        // 44, VK_FORMAT_B8G8R8A8_UNORM, and the second reads the 0 after the colon,
        // VK_COLOR_SPACE_SRGB_NONLINEAR_KHR. An entry needs its colon.
        formats.push_back({static_cast<VkFormat>(std::atoi(entry.c_str())),
                           static_cast<VkColorSpaceKHR>(std::atoi(entry.c_str() + colon + 1))});
    }
    return Report(formats, count, out);
}

VKAPI_ATTR VkResult VKAPI_CALL GetSurfacePresentModes(VkPhysicalDevice physical_device,
                                                      VkSurfaceKHR surface, uint32_t* count,
                                                      VkPresentModeKHR* out) {
    // Takes the same steps as GetSurfaceFormats: the failure first, then the real query when no
    // list is set, then the list.
    if (const VkResult forced = Forced("ZYRN_TEST_LAYER_PRESENT_MODES_RESULT");
        forced != VK_SUCCESS) {
        *count = 0;
        return forced;
    }
    const char* list = std::getenv("ZYRN_TEST_LAYER_PRESENT_MODES");
    if (!list) {
        return Next<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(
            "vkGetPhysicalDeviceSurfacePresentModesKHR")(physical_device, surface, count, out);
    }
    std::vector<VkPresentModeKHR> modes;
    for (const std::string_view item : SplitList(list)) {
        // Modes are given by number: "0,2" reports VK_PRESENT_MODE_IMMEDIATE_KHR and
        // VK_PRESENT_MODE_FIFO_KHR, in that order.
        modes.push_back(static_cast<VkPresentModeKHR>(std::atoi(std::string{item}.c_str())));
    }
    return Report(modes, count, out);
}

VKAPI_ATTR VkResult VKAPI_CALL GetSurfaceCapabilities(VkPhysicalDevice physical_device,
                                                      VkSurfaceKHR surface,
                                                      VkSurfaceCapabilitiesKHR* caps) {
    // On a forced failure `caps` is left unwritten, as the real query is not made.
    if (const VkResult forced = Forced("ZYRN_TEST_LAYER_SURFACE_CAPS_RESULT");
        forced != VK_SUCCESS) {
        return forced;
    }
    const VkResult result = Next<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
        "vkGetPhysicalDeviceSurfaceCapabilitiesKHR")(physical_device, surface, caps);
    // Only the image counts of a successful real answer are changed; extents and other fields stay
    // the surface's own. A maxImageCount of 0 means no upper limit in Vulkan, so a minimum above
    // the real maximum still gives a consistent answer.
    if (const char* min = std::getenv("ZYRN_TEST_LAYER_MIN_IMAGES"); min && result == VK_SUCCESS) {
        caps->minImageCount = static_cast<uint32_t>(std::atoi(min));
        caps->maxImageCount = 0;
    }
    return result;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateSwapchain(VkDevice device,
                                               const VkSwapchainCreateInfoKHR* info,
                                               const VkAllocationCallbacks* allocator,
                                               VkSwapchainKHR* swapchain) {
    if (const VkResult forced = Forced("ZYRN_TEST_LAYER_SWAPCHAIN_RESULT"); forced != VK_SUCCESS) {
        return forced;
    }
    // Comes after the forced failure, so only creations that are passed down are reported. The
    // number is the minimum that the caller asked for; the driver may create more images.
    if (Switch("ZYRN_TEST_LAYER_TRACE")) {
        std::fprintf(stderr, "test layer: swapchain of %u images\n", info->minImageCount);
    }
    return next_create_swapchain(device, info, allocator, swapchain);
}

VKAPI_ATTR VkResult VKAPI_CALL GetSwapchainImages(VkDevice device, VkSwapchainKHR swapchain,
                                                  uint32_t* count, VkImage* images) {
    // Read at each call, so it can fail the query for the number of images, the one that fetches
    // them, or both. The swapchain itself has been created by then and is still the caller's to
    // destroy.
    if (const VkResult forced = Forced("ZYRN_TEST_LAYER_SWAPCHAIN_IMAGES_RESULT");
        forced != VK_SUCCESS) {
        *count = 0;
        return forced;
    }
    return next_swapchain_images(device, swapchain, count, images);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateImageView(VkDevice device, const VkImageViewCreateInfo* info,
                                               const VkAllocationCallbacks* allocator,
                                               VkImageView* view) {
    // Nothing is created on this path and `view` is not written.
    if (const VkResult forced = Forced("ZYRN_TEST_LAYER_IMAGE_VIEW_RESULT"); forced != VK_SUCCESS) {
        return forced;
    }
    return next_create_image_view(device, info, allocator, view);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateSemaphore(VkDevice device, const VkSemaphoreCreateInfo* info,
                                               const VkAllocationCallbacks* allocator,
                                               VkSemaphore* semaphore) {
    // Each call takes a number, also one that is about to fail, so the numbers follow the order of
    // the calls. With "-2@3" the calls numbered 0 to 2 pass, the fourth fails with
    // VK_ERROR_OUT_OF_DEVICE_MEMORY, and later ones pass again.
    const int number = semaphores_created++;
    if (const char* forced = std::getenv("ZYRN_TEST_LAYER_SEMAPHORE_RESULT")) {
        const char* at = std::strchr(forced, '@');
        // The text after the @ is the number and the text before it is the result, as atoi stops
        // at the @. Without an @ no creation fails.
        if (at && std::atoi(at + 1) == number) {
            return static_cast<VkResult>(std::atoi(forced));
        }
    }
    return next_create_semaphore(device, info, allocator, semaphore);
}

VKAPI_ATTR VkResult VKAPI_CALL AcquireNextImage(VkDevice device, VkSwapchainKHR swapchain,
                                                uint64_t timeout, VkSemaphore semaphore,
                                                VkFence fence, uint32_t* index) {
    const VkResult forced = Forced("ZYRN_TEST_LAYER_ACQUIRE_RESULT");
    // VK_SUBOPTIMAL_KHR is a success code, after which the caller uses the image and waits on the
    // semaphore, so it needs a real acquire below. Any other forced result returns early and
    // leaves the semaphore, the fence and the index untouched.
    if (forced != VK_SUCCESS && forced != VK_SUBOPTIMAL_KHR) {
        return forced;
    }
    const VkResult result = next_acquire(device, swapchain, timeout, semaphore, fence, index);
    // At this point `forced` is VK_SUCCESS or VK_SUBOPTIMAL_KHR. It replaces only a plain success,
    // so a real timeout or error still reaches the caller.
    return result == VK_SUCCESS ? forced : result;
}

VKAPI_ATTR VkResult VKAPI_CALL QueuePresent(VkQueue queue, const VkPresentInfoKHR* info) {
    // The real present comes first, so its semaphore waits are carried out and the image goes back
    // to the swapchain even when the caller is told of a failure. A forced result that skipped
    // this would leave both pending.
    const VkResult result = next_present(queue, info);
    const VkResult forced = Forced("ZYRN_TEST_LAYER_PRESENT_RESULT");
    // A real result other than success wins over the forced one.
    return result == VK_SUCCESS ? forced : result;
}

VKAPI_ATTR VkResult VKAPI_CALL DeviceWaitIdle(VkDevice device) {
    // Written before the wait begins, so the line appears even if the wait itself fails.
    if (Switch("ZYRN_TEST_LAYER_TRACE")) {
        std::fprintf(stderr, "test layer: device wait idle\n");
    }
    return next_device_wait_idle(device);
}

VKAPI_ATTR VkResult VKAPI_CALL WaitForFences(VkDevice device, uint32_t count,
                                             const VkFence* fences, VkBool32 wait_all,
                                             uint64_t timeout) {
    // A forced result takes precedence over the timeouts, which are then not counted.
    if (const VkResult forced = Forced("ZYRN_TEST_LAYER_FENCE_WAIT_RESULT"); forced != VK_SUCCESS) {
        return forced;
    }
    // With the value 2 the first two calls return VK_TIMEOUT at once, whatever timeout they asked
    // for, and the third really waits. The fences are not touched by the made-up timeouts, so a
    // caller that tries again finds them in their true state.
    if (const char* timeouts = std::getenv("ZYRN_TEST_LAYER_FENCE_WAIT_TIMEOUTS");
        timeouts && fence_timeouts_reported < std::atoi(timeouts)) {
        ++fence_timeouts_reported;
        return VK_TIMEOUT;
    }
    return next_wait_fences(device, count, fences, wait_all, timeout);
}

VKAPI_ATTR VkResult VKAPI_CALL SetObjectName(VkDevice device,
                                             const VkDebugUtilsObjectNameInfoEXT* info) {
    // Vulkan allows a null name, which removes the object's name, and printing null with %s is
    // undefined. Such a call is passed on without a report.
    if (Switch("ZYRN_TEST_LAYER_NAMES") && info->pObjectName != nullptr) {
        std::fprintf(stderr, "test layer: name %s\n", info->pObjectName);
    }
    return next_set_name(device, info);
}

VKAPI_ATTR void VKAPI_CALL BeginLabel(VkCommandBuffer cmdbuf, const VkDebugUtilsLabelEXT* label) {
    if (Switch("ZYRN_TEST_LAYER_NAMES")) {
        std::fprintf(stderr, "test layer: label %s\n", label->pLabelName);
    }
    // Cannot be null here, because DeviceCall gives out this hook only when the function was found
    // below.
    next_begin_label(cmdbuf, label);
}

VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit(VkQueue queue, uint32_t count,
                                           const VkSubmitInfo* submits, VkFence fence) {
    // The failed call passes nothing down, so its work does not run and its fence and semaphores
    // are not signaled. Since the flag is set, the next submission goes through even though the
    // variable still holds the result.
    if (const VkResult forced = Forced("ZYRN_TEST_LAYER_SUBMIT_RESULT");
        forced != VK_SUCCESS && !submit_failed_once) {
        submit_failed_once = true;
        return forced;
    }
    return next_queue_submit(queue, count, submits, fence);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateDescriptorPool(VkDevice device,
                                                    const VkDescriptorPoolCreateInfo* info,
                                                    const VkAllocationCallbacks* allocator,
                                                    VkDescriptorPool* pool) {
    // The pool has to exist first, since its handle is the key of the record.
    const VkResult result = next_create_pool(device, info, allocator, pool);
    if (result == VK_SUCCESS && Switch("ZYRN_TEST_LAYER_POOL_LIMITS")) {
        std::scoped_lock lock{pool_mutex};
        // Assigns instead of inserting, so a handle value that comes back after its pool was
        // destroyed starts again with no sets used.
        pools[*pool] = PoolUse{0, info->maxSets};
        std::fprintf(stderr, "test layer: descriptor pool created\n");
    }
    return result;
}

VKAPI_ATTR void VKAPI_CALL DestroyDescriptorPool(VkDevice device, VkDescriptorPool pool,
                                                 const VkAllocationCallbacks* allocator) {
    {
        // The record goes before the pool does. Once the pool is destroyed, the driver may give
        // the same handle value to a pool created on another thread, and erasing afterwards would
        // remove that new pool's record.
        std::scoped_lock lock{pool_mutex};
        // Nothing is erased or printed for a pool that was not recorded, which includes
        // VK_NULL_HANDLE.
        if (pools.erase(pool) > 0) {
            std::fprintf(stderr, "test layer: descriptor pool destroyed\n");
        }
    }
    next_destroy_pool(device, pool, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL ResetDescriptorPool(VkDevice device, VkDescriptorPool pool,
                                                   VkDescriptorPoolResetFlags flags) {
    {
        std::scoped_lock lock{pool_mutex};
        if (const auto it = pools.find(pool); it != pools.end()) {
            // A reset returns all of the pool's sets at once, so the count starts over while the
            // limit stays.
            it->second.used = 0;
            std::fprintf(stderr, "test layer: descriptor pool reset\n");
        }
    }
    return next_reset_pool(device, pool, flags);
}

VKAPI_ATTR VkResult VKAPI_CALL AllocateDescriptorSets(VkDevice device,
                                                      const VkDescriptorSetAllocateInfo* info,
                                                      VkDescriptorSet* sets) {
    {
        std::scoped_lock lock{pool_mutex};
        if (const auto it = pools.find(info->descriptorPool); it != pools.end()) {
            // With room for 10 sets and 8 used, a request for 2 makes 10 and passes, while a
            // request for 3 would make 11 and is refused. A refused request leaves the count at 8,
            // so a smaller one may still succeed.
            if (it->second.used + info->descriptorSetCount > it->second.max_sets) {
                return VK_ERROR_OUT_OF_POOL_MEMORY;
            }
            // Counted under the same lock as the check, so that two threads cannot both pass the
            // check for the last free set.
            it->second.used += info->descriptorSetCount;
        }
    }
    return next_allocate_sets(device, info, sets);
}

VKAPI_ATTR VkResult VKAPI_CALL AllocateMemory(VkDevice device, const VkMemoryAllocateInfo* info,
                                              const VkAllocationCallbacks* allocator,
                                              VkDeviceMemory* memory) {
    // The size is in bytes and the limit itself is still allowed: with 1048576 an allocation of
    // exactly that size passes and one of 1048577 fails. Each allocation is judged alone; earlier
    // ones are not added up.
    if (const char* limit = std::getenv("ZYRN_TEST_LAYER_ALLOCATION_LIMIT");
        limit && info->allocationSize > std::strtoull(limit, nullptr, 10)) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    return next_allocate_memory(device, info, allocator, memory);
}

VKAPI_ATTR VkResult VKAPI_CALL GetSemaphoreCounterValue(VkDevice device, VkSemaphore semaphore,
                                                        uint64_t* value) {
    const VkResult result = next_counter_value(device, semaphore, value);
    // Only a successful answer is changed, so a real error such as a lost device is still
    // reported. The semaphore keeps its true value, and a wait on it ends normally.
    if (result == VK_SUCCESS && Switch("ZYRN_TEST_LAYER_COUNTER_ZERO")) {
        *value = 0;
    }
    return result;
}

VKAPI_ATTR VkResult VKAPI_CALL WaitSemaphores(VkDevice device, const VkSemaphoreWaitInfo* info,
                                              uint64_t timeout) {
    // As in WaitForFences, the forced result goes first and uses up none of the timeouts.
    if (const VkResult forced = Forced("ZYRN_TEST_LAYER_WAIT_RESULT"); forced != VK_SUCCESS) {
        return forced;
    }
    // Counts up to the number in the variable and then waits for real: with 1, the first call
    // reports VK_TIMEOUT without waiting and the next one goes down. The semaphores themselves are
    // unaffected.
    if (const char* timeouts = std::getenv("ZYRN_TEST_LAYER_WAIT_TIMEOUTS");
        timeouts && wait_timeouts_reported < std::atoi(timeouts)) {
        ++wait_timeouts_reported;
        return VK_TIMEOUT;
    }
    return next_wait_semaphores(device, info, timeout);
}

VKAPI_ATTR VkResult VKAPI_CALL EnumerateDeviceExtensionProperties(
    VkPhysicalDevice physical_device, const char* layer_name, uint32_t* count,
    VkExtensionProperties* out) {
    // A query with this layer's name asks which extensions the layer itself provides, and the
    // answer is none. The made-up budget extension is reported below, in the device's own list.
    if (layer_name && std::string_view{layer_name} == "VK_LAYER_ZYRN_test") {
        *count = 0;
        return VK_SUCCESS;
    }
    if (const VkResult forced = Forced("ZYRN_TEST_LAYER_EXTENSIONS_RESULT"); forced != VK_SUCCESS) {
        // Some layers above read the count even after a failure.
        *count = 0;
        return forced;
    }
    const auto next =
        Next<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties");
    // A query about some other layer is passed on as it is, without hiding or adding anything.
    if (layer_name) {
        return next(physical_device, layer_name, count, out);
    }
    // The whole list is fetched, whichever of the two calls the caller is making, because the
    // count has to be that of the filtered list. With 100 extensions of which two are hidden, the
    // caller's first call must already say 98.
    uint32_t total = 0;
    next(physical_device, nullptr, &total, nullptr);
    std::vector<VkExtensionProperties> all(total);
    next(physical_device, nullptr, &total, all.data());
    std::vector<VkExtensionProperties> shown;
    for (const auto& extension : all) {
        if (!Hidden(extension.extensionName)) {
            shown.push_back(extension);
        }
    }
    // Added after the filter, so hiding "*" together with a budget leaves just this one extension.
    if (Switch("ZYRN_TEST_LAYER_MEMORY_BUDGET")) {
        VkExtensionProperties budget{};
        std::strcpy(budget.extensionName, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
        budget.specVersion = VK_EXT_MEMORY_BUDGET_SPEC_VERSION;
        shown.push_back(budget);
    }
    return Report(shown, count, out);
}

// The result ZYRN_TEST_LAYER_IMAGE_FORMATS forces for a query, or success.
VkResult ImageFormatRefusal(VkFormat format, VkImageUsageFlags usage) {
    for (const std::string_view entry : SplitList(std::getenv("ZYRN_TEST_LAYER_IMAGE_FORMATS"))) {
        // An entry without an equals sign is all name. "37s=-2" splits into "37s" and "-2":
        // storage usage of format 37 fails with VK_ERROR_OUT_OF_DEVICE_MEMORY, and its other
        // usages pass.
        const std::size_t equals = std::min(entry.find('='), entry.size());
        std::string_view name = entry.substr(0, equals);
        // back() is undefined on an empty view, so an empty entry is ruled out first.
        const bool storage_only = !name.empty() && name.back() == 's';
        if (storage_only) {
            name.remove_suffix(1);
        }
        // The number is compared as text, so it must be written plainly: "037" does not match
        // format 37. An entry that does not apply is skipped and the search goes on, so a format
        // may have a storage entry followed by a general one. The first entry that applies
        // decides.
        if (std::string{name} != std::to_string(format) ||
            (storage_only && (usage & VK_IMAGE_USAGE_STORAGE_BIT) == 0)) {
            continue;
        }
        return equals < entry.size()
                   ? static_cast<VkResult>(std::atoi(std::string{entry.substr(equals + 1)}.c_str()))
                   : VK_ERROR_FORMAT_NOT_SUPPORTED;
    }
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceImageFormatProperties(
    VkPhysicalDevice physical_device, VkFormat format, VkImageType type, VkImageTiling tiling,
    VkImageUsageFlags usage, VkImageCreateFlags flags, VkImageFormatProperties* properties) {
    // A refused query leaves `properties` unwritten and does not reach the driver.
    if (const VkResult forced = ImageFormatRefusal(format, usage); forced != VK_SUCCESS) {
        return forced;
    }
    return Next<PFN_vkGetPhysicalDeviceImageFormatProperties>(
        "vkGetPhysicalDeviceImageFormatProperties")(physical_device, format, type, tiling, usage,
                                                    flags, properties);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFormatProperties(VkPhysicalDevice physical_device,
                                                             VkFormat format,
                                                             VkFormatProperties* properties) {
    Next<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
        physical_device, format, properties);
    // Runs after the real query has filled the structure, since that call would otherwise
    // overwrite the change.
    for (const std::string_view entry : SplitList(std::getenv("ZYRN_TEST_LAYER_NO_BLEND"))) {
        if (std::string{entry} == std::to_string(format)) {
            // Only the bit for optimal tiling is cleared. The format stays usable as a colour
            // attachment, and its linear-tiling and buffer features are the device's own.
            properties->optimalTilingFeatures &= ~VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
        }
    }
}

// Changes the complete family list before Report counts it.
void AdjustFamilies(std::vector<VkQueueFamilyProperties>& families) {
    if (Switch("ZYRN_TEST_LAYER_NO_QUEUES")) {
        families.clear();
    }
    if (Switch("ZYRN_TEST_LAYER_NO_GRAPHICS")) {
        for (auto& family : families) {
            // The family stays in the list with its other abilities, so the indices of all
            // families still match the real device.
            family.queueFlags &= ~VK_QUEUE_GRAPHICS_BIT;
        }
    }
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceQueueFamilyProperties(
    VkPhysicalDevice physical_device, uint32_t* count, VkQueueFamilyProperties* out) {
    const auto next = Next<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
        "vkGetPhysicalDeviceQueueFamilyProperties");
    // Fetches all families with its own count, as the caller's may be too small or not yet set,
    // and NO_QUEUES has to change the number as well as the contents.
    uint32_t total = 0;
    next(physical_device, &total, nullptr);
    std::vector<VkQueueFamilyProperties> families(total);
    next(physical_device, &total, families.data());
    AdjustFamilies(families);
    // The Vulkan function returns no result, so VK_INCOMPLETE is dropped and the caller learns of
    // a short array only through the count.
    Report(families, count, out);
}

// Overrides values in properties that a real query has filled. Both property hooks share it, so
// the old and the new query give the same version and the same sampler limit.
void AdjustVersion(VkPhysicalDeviceProperties& properties) {
    if (const char* minor = std::getenv("ZYRN_TEST_LAYER_API_MINOR")) {
        // Variant and patch are set to 0, so "1" makes the device report 1.1.0. Only the reported
        // number changes; the device functions stay available.
        properties.apiVersion = VK_MAKE_API_VERSION(0, 1, std::atoi(minor), 0);
    }
    if (const char* samplers = std::getenv("ZYRN_TEST_LAYER_SAMPLER_LIMIT")) {
        properties.limits.maxSamplerAllocationCount =
            static_cast<uint32_t>(std::strtoul(samplers, nullptr, 10));
    }
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties(VkPhysicalDevice physical_device,
                                                       VkPhysicalDeviceProperties* properties) {
    Next<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(physical_device,
                                                                             properties);
    // The overrides come after the real query, which would overwrite them otherwise.
    AdjustVersion(*properties);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties2(VkPhysicalDevice physical_device,
                                                        VkPhysicalDeviceProperties2* properties) {
    Next<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(physical_device,
                                                                               properties);
    // Only the core properties inside the record change. Structures chained to it keep what the
    // layers below wrote.
    AdjustVersion(properties->properties);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFeatures(VkPhysicalDevice physical_device,
                                                     VkPhysicalDeviceFeatures* features) {
    Next<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures")(physical_device,
                                                                         features);
    // This structure has no sType of its own, so the marker selects the core table.
    HideFeatures(CoreRecord, features);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFeatures2(VkPhysicalDevice physical_device,
                                                      VkPhysicalDeviceFeatures2* features) {
    Next<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(physical_device,
                                                                           features);
    // Passes the inner structure and not the whole record, because the core offsets count from the
    // first flag and not from sType.
    HideFeatures(CoreRecord, &features->features);
    // Each chained structure is offered with its own sType. Those of Vulkan 1.1, 1.2 and 1.3 lose
    // the named features; the rest are passed over by HideFeatures. Structures that the caller did
    // not chain are not answered at all.
    for (auto* link = static_cast<VkBaseOutStructure*>(features->pNext); link;
         link = link->pNext) {
        HideFeatures(link->sType, link);
    }
}

VKAPI_ATTR VkResult VKAPI_CALL CreateDebugUtilsMessenger(
    VkInstance instance, const VkDebugUtilsMessengerCreateInfoEXT* info,
    const VkAllocationCallbacks* allocator, VkDebugUtilsMessengerEXT* messenger) {
    // Lets the instance itself be created while only its debug messenger fails.
    if (const VkResult forced = Forced("ZYRN_TEST_LAYER_MESSENGER_RESULT"); forced != VK_SUCCESS) {
        return forced;
    }
    return Next<PFN_vkCreateDebugUtilsMessengerEXT>("vkCreateDebugUtilsMessengerEXT")(
        instance, info, allocator, messenger);
}

VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceToolProperties(
    VkPhysicalDevice, uint32_t* count, VkPhysicalDeviceToolProperties* out) {
    if (const VkResult forced = Forced("ZYRN_TEST_LAYER_TOOLS_RESULT"); forced != VK_SUCCESS) {
        *count = 0;
        return forced;
    }
    // The tools reported come from the variable alone. The layers below are not asked, so an unset
    // variable gives an empty list even when a real tool is attached.
    std::vector<VkPhysicalDeviceToolProperties> tools;
    for (const std::string_view name : SplitList(std::getenv("ZYRN_TEST_LAYER_TOOLS"))) {
        VkPhysicalDeviceToolProperties tool{};
        tool.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TOOL_PROPERTIES;
        // copy adds no null byte. The structure starts zeroed and at most 255 of its 256
        // characters are written, so the name always ends properly; a longer one is cut.
        name.copy(tool.name, VK_MAX_EXTENSION_NAME_SIZE - 1);
        tools.push_back(tool);
    }
    return Report(tools, count, out);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceMemoryProperties2(
    VkPhysicalDevice physical_device, VkPhysicalDeviceMemoryProperties2* properties) {
    const auto next = Next<PFN_vkGetPhysicalDeviceMemoryProperties2>(
        "vkGetPhysicalDeviceMemoryProperties2");
    // Null when the variable is unset. The loop below then ends at once, `budget` stays null and
    // the query goes down with its chain unchanged.
    const char* figures = std::getenv("ZYRN_TEST_LAYER_MEMORY_BUDGET");
    // Take the budget record out of the chain, answer it here.
    VkPhysicalDeviceMemoryBudgetPropertiesEXT* budget = nullptr;
    VkBaseOutStructure* before = nullptr;
    // Looks one link ahead so that the record's predecessor is at hand for taking it out and
    // putting it back. The search can start at `properties` itself, which is the head and not a
    // budget record.
    for (auto* link = reinterpret_cast<VkBaseOutStructure*>(properties); figures && link->pNext;
         link = link->pNext) {
        if (link->pNext->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT) {
            before = link;
            budget = reinterpret_cast<VkPhysicalDeviceMemoryBudgetPropertiesEXT*>(link->pNext);
            // The driver may not know the extension, so the record is bypassed during the call
            // below. Its own pNext stays as it is, so it still knows what follows it.
            link->pNext = reinterpret_cast<VkBaseOutStructure*>(budget->pNext);
            break;
        }
    }
    next(physical_device, properties);
    if (budget) {
        const auto values = SplitList(figures);
        // All heaps are set to zero first, as the figures describe heap 0 only and the caller's
        // record may hold anything.
        std::fill(std::begin(budget->heapBudget), std::end(budget->heapBudget), 0);
        std::fill(std::begin(budget->heapUsage), std::end(budget->heapUsage), 0);
        // With "1000,400" heap 0 has a budget of 1000 bytes and a usage of 400. Both figures have
        // to be given: at() throws for a missing one.
        budget->heapBudget[0] = std::strtoull(std::string{values.at(0)}.c_str(), nullptr, 10);
        budget->heapUsage[0] = std::strtoull(std::string{values.at(1)}.c_str(), nullptr, 10);
        // Restores the link, so the caller gets its chain back in the old order, with the budget
        // record in it.
        before->pNext = reinterpret_cast<VkBaseOutStructure*>(budget);
    }
}

// Declared ahead, because GetInstanceProcAddr hands out its address before the definition comes.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name);

// Device functions this layer answers itself, also when asked through the
// instance: the swapchain road, fence waits and debug names.
PFN_vkVoidFunction DeviceCall(std::string_view function) {
    // Lookups return one generic function type. The caller casts the pointer back to the
    // function's real type before calling it, so each hook must have exactly the signature of the
    // function it replaces.
    const auto own = [](auto* f) { return reinterpret_cast<PFN_vkVoidFunction>(f); };
    if (function == "vkCreateSwapchainKHR") return own(&CreateSwapchain);
    if (function == "vkGetSwapchainImagesKHR") return own(&GetSwapchainImages);
    if (function == "vkCreateImageView") return own(&CreateImageView);
    if (function == "vkCreateSemaphore") return own(&CreateSemaphore);
    if (function == "vkAcquireNextImageKHR") return own(&AcquireNextImage);
    if (function == "vkQueuePresentKHR") return own(&QueuePresent);
    if (function == "vkDeviceWaitIdle") return own(&DeviceWaitIdle);
    if (function == "vkWaitForFences") return own(&WaitForFences);
    // Only where the layers below answer them.
    if (function == "vkSetDebugUtilsObjectNameEXT" && next_set_name) return own(&SetObjectName);
    if (function == "vkCmdBeginDebugUtilsLabelEXT" && next_begin_label) return own(&BeginLabel);
    // Tells both lookups that the name is not one of these, so that they ask the next layer.
    return nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance,
                                                             const char* name) {
    // Names are matched against this layer's hooks first, and only what is left goes down. A
    // function missing from this list is not intercepted for callers who look it up through the
    // instance.
    const std::string_view function{name};
    const auto own = [](auto* f) { return reinterpret_cast<PFN_vkVoidFunction>(f); };
    // Both lookups answer for themselves, so that a caller who fetches a lookup and asks it for
    // more functions still gets this layer's hooks.
    if (function == "vkGetInstanceProcAddr") return own(&GetInstanceProcAddr);
    if (function == "vkGetDeviceProcAddr") return own(&GetDeviceProcAddr);
    if (function == "vkCreateInstance") return own(&CreateInstance);
    if (function == "vkCreateDevice") return own(&CreateDevice);
    // Device functions may be fetched through the instance too. Without these entries such a
    // caller would bypass the hooks that GetDeviceProcAddr gives out.
    if (function == "vkQueueSubmit") return own(&QueueSubmit);
    if (function == "vkCreateDescriptorPool") return own(&CreateDescriptorPool);
    // The KHR name is the extension's alias of the core function, with the same signature, so one
    // hook serves both. Callers may use either name, and answering just one would let the other
    // bypass the layer.
    if (function == "vkGetSemaphoreCounterValue" || function == "vkGetSemaphoreCounterValueKHR") {
        return own(&GetSemaphoreCounterValue);
    }
    if (function == "vkDestroyDescriptorPool") return own(&DestroyDescriptorPool);
    if (function == "vkResetDescriptorPool") return own(&ResetDescriptorPool);
    if (function == "vkAllocateDescriptorSets") return own(&AllocateDescriptorSets);
    if (function == "vkAllocateMemory") return own(&AllocateMemory);
    if (function == "vkWaitSemaphores" || function == "vkWaitSemaphoresKHR") {
        return own(&WaitSemaphores);
    }
    if (function == "vkEnumerateDeviceExtensionProperties") {
        return own(&EnumerateDeviceExtensionProperties);
    }
    if (function == "vkGetPhysicalDeviceQueueFamilyProperties") {
        return own(&GetPhysicalDeviceQueueFamilyProperties);
    }
    if (function == "vkGetPhysicalDeviceProperties") return own(&GetPhysicalDeviceProperties);
    if (function == "vkGetPhysicalDeviceProperties2") return own(&GetPhysicalDeviceProperties2);
    if (function == "vkGetPhysicalDeviceFeatures") return own(&GetPhysicalDeviceFeatures);
    if (function == "vkGetPhysicalDeviceFeatures2" ||
        function == "vkGetPhysicalDeviceFeatures2KHR") {
        return own(&GetPhysicalDeviceFeatures2);
    }
    if (function == "vkCreateDebugUtilsMessengerEXT") return own(&CreateDebugUtilsMessenger);
    if (function == "vkGetPhysicalDeviceMemoryProperties2") {
        return own(&GetPhysicalDeviceMemoryProperties2);
    }
    if (function == "vkGetPhysicalDeviceToolProperties") {
        return own(&GetPhysicalDeviceToolProperties);
    }
    if (function == "vkGetPhysicalDeviceImageFormatProperties") {
        return own(&GetPhysicalDeviceImageFormatProperties);
    }
    if (function == "vkGetPhysicalDeviceFormatProperties") {
        return own(&GetPhysicalDeviceFormatProperties);
    }
    if (function == "vkGetPhysicalDeviceSurfaceFormatsKHR") {
        return own(&GetSurfaceFormats);
    }
    if (function == "vkGetPhysicalDeviceSurfacePresentModesKHR") {
        return own(&GetSurfacePresentModes);
    }
    if (function == "vkGetPhysicalDeviceSurfaceCapabilitiesKHR") {
        return own(&GetSurfaceCapabilities);
    }
    // Covers the device functions that both lookups share, so they are listed in one place.
    if (const PFN_vkVoidFunction device_call = DeviceCall(function)) {
        return device_call;
    }
    // Before CreateInstance has succeeded there is no next layer to ask, so an unknown name gets
    // null.
    return next_instance_proc ? next_instance_proc(instance, name) : nullptr;
}

// Repeats the device functions of GetInstanceProcAddr that are not in DeviceCall. A new device
// hook must be added to both lists, or to DeviceCall alone, to be found either way. Instance and
// physical-device functions are not listed here, as this lookup is for device functions.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name) {
    const std::string_view function{name};
    const auto own = [](auto* f) { return reinterpret_cast<PFN_vkVoidFunction>(f); };
    if (function == "vkGetDeviceProcAddr") return own(&GetDeviceProcAddr);
    if (function == "vkQueueSubmit") return own(&QueueSubmit);
    if (function == "vkCreateDescriptorPool") return own(&CreateDescriptorPool);
    if (function == "vkGetSemaphoreCounterValue" || function == "vkGetSemaphoreCounterValueKHR") {
        return own(&GetSemaphoreCounterValue);
    }
    if (function == "vkDestroyDescriptorPool") return own(&DestroyDescriptorPool);
    if (function == "vkResetDescriptorPool") return own(&ResetDescriptorPool);
    if (function == "vkAllocateDescriptorSets") return own(&AllocateDescriptorSets);
    if (function == "vkAllocateMemory") return own(&AllocateMemory);
    if (function == "vkWaitSemaphores" || function == "vkWaitSemaphoresKHR") {
        return own(&WaitSemaphores);
    }
    if (const PFN_vkVoidFunction device_call = DeviceCall(function)) {
        return device_call;
    }
    // Names without a hook go straight to the next layer, so calls to them no longer pass through
    // this one.
    return next_device_proc ? next_device_proc(device, name) : nullptr;
}

} // namespace

// The layer's exported entry point, which the loader calls to agree on an interface version and to
// get the lookups. All the rest lies in the unnamed namespace and is reached through the pointers
// given out here.
extern "C" VK_LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* interface) {
    // On entry this is the newest version the loader supports, on return the one to be used. A
    // loader that offers 5 is brought down to 2, while a lower offer is kept.
    if (interface->loaderLayerInterfaceVersion > 2) {
        interface->loaderLayerInterfaceVersion = 2;
    }
    interface->pfnGetInstanceProcAddr = &GetInstanceProcAddr;
    interface->pfnGetDeviceProcAddr = &GetDeviceProcAddr;
    // Null says that there is no separate lookup for physical-device functions; the hooks for
    // those are found through GetInstanceProcAddr.
    interface->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}

/*
 * Brings up Vulkan on the host: it opens the loader library, creates an instance with the layers
 * and extensions that are really offered, and then provides the debug messenger and the window
 * surface. The loader handle is process-wide and opened on first use. The global function
 * dispatcher is filled in two steps during instance creation, so the messenger and surface
 * functions need a created instance first. Missing layers and extensions are logged and dropped,
 * whereas a missing loader, a too old Vulkan version or a failed creation trips an assertion.
 */
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include <dlfcn.h>
#include <fmt/ranges.h>
#if defined(__SANITIZE_ADDRESS__)
#include <link.h>
#endif

#include "common/assert.h"
#include "common/emulator_settings.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "video_core/renderer_vulkan/vk_enumerate.h"
#include "video_core/renderer_vulkan/vk_platform.h"

// The native window types of the platform surface structures, declared as the
// window-system headers declare them so those headers stay out of this unit.
typedef struct _XDisplay Display;
typedef unsigned long Window;
typedef unsigned long VisualID;
#include <vulkan/vulkan_wayland.h>
#include <vulkan/vulkan_xlib.h>

// Defines the storage behind VULKAN_HPP_DEFAULT_DISPATCHER; exactly one source file of the program
// may do so.
VULKAN_HPP_DEFAULT_DISPATCH_LOADER_DYNAMIC_STORAGE

namespace Vulkan {

namespace {

namespace vk_platform {
constexpr u32 RequiredApiVersion = VK_API_VERSION_1_3;
} // namespace vk_platform
constexpr const char* ValidationLayerName = "VK_LAYER_KHRONOS_validation";
constexpr const char* CrashDiagnosticLayerName = "VK_LAYER_LUNARG_crash_diagnostic";
// The crash-diagnostic layer takes its settings under its short name.
constexpr const char* CrashDiagnosticSettingsName = "lunarg_crash_diagnostic";

// Written inside the call_once of OpenLoader and reset at process exit; reading it is meaningful
// only after OpenLoader has returned.
void* loader_handle = nullptr;

// Runs as an atexit handler. Function pointers taken from the loader must not be called after it.
void CloseLoader() {
    if (loader_handle) {
        dlclose(loader_handle);
        loader_handle = nullptr;
    }
}

// Opens the loader once per process; null when it cannot be opened.
void* OpenLoader() {
    // The flag also covers failure: if both names fail, later calls return null without trying
    // again.
    static std::once_flag opened;
    std::call_once(opened, [] {
        loader_handle = dlopen("libvulkan.so", RTLD_NOW | RTLD_LOCAL);
        if (!loader_handle) {
            // The unversioned name often exists only where development packages are installed, so
            // the versioned runtime name is the fallback.
            loader_handle = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        }
        if (loader_handle) {
            std::atexit(CloseLoader);
        }
    });
    return loader_handle;
}

// Opens the loader and returns its vkGetInstanceProcAddr.
PFN_vkGetInstanceProcAddr LoadLoader() {
    // OpenLoader has to run before the dlsym below, which reads `loader_handle` directly.
    ASSERT_MSG(OpenLoader(), "Failed to open the Vulkan loader: {}", dlerror());
    const auto get_instance_proc_addr =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader_handle, "vkGetInstanceProcAddr"));
    ASSERT_MSG(get_instance_proc_addr, "The Vulkan loader has no vkGetInstanceProcAddr");
    return get_instance_proc_addr;
}

// Compares whole names, so a name that is merely a prefix of an offered one does not match.
bool Contains(const std::vector<vk::ExtensionProperties>& offered, std::string_view name) {
    for (const auto& extension : offered) {
        if (name == extension.extensionName.data()) {
            return true;
        }
    }
    return false;
}

// Adds VK_EXT_layer_settings once when any enabled layer provides it, and
// says whether it did.
bool AppendLayerSettingsExtension(const std::vector<const char*>& layers,
                                  std::vector<const char*>& extensions) {
    bool found = false;
    // Extensions implemented by a layer are reported only when that layer is named in the query,
    // so each enabled layer is asked separately.
    for (const char* layer : layers) {
        std::vector<vk::ExtensionProperties> provided;
        const vk::Result result = Enumerate(provided, [layer](u32* count, auto* properties) {
            return vk::enumerateInstanceExtensionProperties(layer, count, properties);
        });
        // A failed query does not end the loop; the layer simply counts as not providing the
        // extension.
        if (result != vk::Result::eSuccess) {
            LOG_ERROR(Render_Vulkan, "Failed to query extension properties of {}: {}", layer,
                      vk::to_string(result));
        }
        if (Contains(provided, VK_EXT_LAYER_SETTINGS_EXTENSION_NAME)) {
            found = true;
        } else {
            LOG_ERROR(Render_Vulkan, "Settings for layer {} not available.", layer);
        }
    }
    // Added after the loop, so two layers that both provide it still give one entry in the list.
    if (found) {
        extensions.push_back(VK_EXT_LAYER_SETTINGS_EXTENSION_NAME);
    }
    return found;
}

// Layers are talkative at info level, so verbose and info messages both map to debug. Warnings
// have no case of their own and take the default, info.
spdlog::level SeverityLevel(VkDebugUtilsMessageSeverityFlagBitsEXT severity) {
    switch (severity) {
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT:
        return spdlog::level::err;
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT:
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT:
        return spdlog::level::debug;
    default:
        return spdlog::level::info;
    }
}

} // namespace

// Unlike LoadLoader this does not assert: a missing loader and a missing symbol both give null,
// which the caller must check.
void* LoaderSymbol(const char* name) {
    void* const loader = OpenLoader();
    return loader != nullptr ? dlsym(loader, name) : nullptr;
}

// Pins every module now loaded, so that a leak report made at exit can still name code in drivers
// and layers that were unloaded meanwhile. Without the address sanitizer it does nothing.
void KeepModulesLoadedForLeakCheck() {
#if defined(__SANITIZE_ADDRESS__)
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            // The main program is listed with an empty name and needs no pinning. RTLD_NOLOAD
            // loads nothing new, and RTLD_NODELETE keeps the module mapped after its last dlclose.
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
                ::dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
            // Zero continues the iteration; any other value would stop it at this module.
            return 0;
        },
        nullptr);
#endif
}

// The order matters: the loader's entry point, the version check, layers and extensions, the
// instance, and last the dispatcher's instance functions. The returned handle owns the instance,
// so it must outlive the surface and messenger made from it.
vk::UniqueInstance CreateInstance(Frontend::WindowSystemType window_type, bool enable_validation,
                                  bool enable_crash_diagnostic) {
    LOG_INFO(Render_Vulkan, "Creating vulkan instance");

    // This first init can resolve only the functions that need no instance, which is enough for
    // the queries and the creation below.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(LoadLoader());

    // A Vulkan 1.0 loader lacks vkEnumerateInstanceVersion, so the function pointer is null and
    // the version stays 1.0, which the check below rejects.
    u32 available_version = VK_API_VERSION_1_0;
    if (VULKAN_HPP_DEFAULT_DISPATCHER.vkEnumerateInstanceVersion) {
        const vk::Result result = vk::enumerateInstanceVersion(&available_version);
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to query Vulkan API version: {}",
                   vk::to_string(result));
    }
    // The major version sits from bit 22 and the minor in the ten bits from bit 12. For 1.3.250
    // the value is 4206842: shifted by 22 it gives 1, and shifted by 12 it gives 1027, which
    // masked with 0x3ff is 3.
    ASSERT_MSG(available_version >= vk_platform::RequiredApiVersion,
               "Vulkan {}.{} is required, but only {}.{} is supported by instance!", 1, 3,
               available_version >> 22, (available_version >> 12) & 0x3ff);

    const std::vector<const char*> layers =
        GetInstanceLayers(enable_validation, enable_crash_diagnostic);
    std::vector<const char*> extensions = GetInstanceExtensions(window_type, true);
    // Has to follow GetInstanceExtensions, whose filter asks without a layer name and could throw
    // out an extension that only a layer provides.
    const bool has_layer_settings = AppendLayerSettingsExtension(layers, extensions);

    LOG_INFO(Render_Vulkan, "Enabled instance extensions: {}", fmt::join(extensions, ", "));
    LOG_INFO(Render_Vulkan, "Enabled instance layers: {}", fmt::join(layers, ", "));

    // Kept in a local because the create info refers to this array by pointer; it must live until
    // createInstanceUnique returns.
    const std::array layer_settings = GetLayerSettings();
    const VkLayerSettingsCreateInfoEXT layer_settings_info{
        .sType = VK_STRUCTURE_TYPE_LAYER_SETTINGS_CREATE_INFO_EXT,
        .pNext = nullptr,
        .settingCount = static_cast<u32>(layer_settings.size()),
        .pSettings = layer_settings.data(),
    };

    // Requests the version the loader reported, which may be higher than the required 1.3.
    const vk::ApplicationInfo application_info{
        "quarn", VK_MAKE_API_VERSION(0, 1, 0, 0), "quarn Vulkan", VK_MAKE_API_VERSION(0, 1, 0, 0),
        available_version};
    vk::InstanceCreateInfo create_info{{}, &application_info, layers, extensions};
    // The settings structure belongs to VK_EXT_layer_settings; chained without
    // it, layers that predate the extension reject the instance create info.
    if (has_layer_settings) {
        create_info.pNext = &layer_settings_info;
    }

    auto [result, instance] = vk::createInstanceUnique(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create instance: {}",
               vk::to_string(result));
    // Only now are the drivers and layers that instance creation pulls in loaded, so an earlier
    // call would miss them.
    KeepModulesLoadedForLeakCheck();

    // The second init resolves the instance-level functions, among them the ones the debug
    // messenger needs.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(*instance);
    // A structured binding is not moved implicitly on return, and the unique handle cannot be
    // copied, so the move must be written out.
    return std::move(instance);
}

// Each setting stores only a pointer to its value, so every value here has static storage and
// stays valid after the return. The array length is fixed by LayerSettingCount: an entry too many
// does not compile, and one too few leaves a zeroed setting at the end.
std::array<VkLayerSettingEXT, LayerSettingCount> GetLayerSettings() {
    static constexpr VkBool32 On = VK_TRUE;
    static constexpr VkBool32 Off = VK_FALSE;
    // Evaluated on the first call only; changing the option later has no effect on the settings in
    // this process.
    static const VkBool32 validate_sync = EmulatorSettingsImpl::IsVkValidationSyncEnabled() ? VK_TRUE : VK_FALSE;
    static const std::string log_directory_text =
        Common::FS::GetUserPathString(Common::FS::PathType::Log);
    // A string setting is passed as an array of `const char*`, so its value must be the address of
    // a pointer variable and not the text itself.
    static const char* const log_directory = log_directory_text.c_str();
    // `value` is taken by reference so that `&value` is the address of the static; by value it
    // would point at a parameter that is gone on return.
    const auto setting = [](const char* layer, const char* name, const VkBool32& value) {
        return VkLayerSettingEXT{layer, name, VK_LAYER_SETTING_TYPE_BOOL32_EXT, 1, &value};
    };
    return {
        setting(ValidationLayerName, "validate_core", On),
        setting(ValidationLayerName, "validate_sync", validate_sync),
        setting(ValidationLayerName, "syncval_submit_time_validation", validate_sync),
        setting(ValidationLayerName, "gpuav_enable", Off),
        setting(ValidationLayerName, "gpuav_descriptor_checks", Off),
        setting(ValidationLayerName, "gpuav_buffers_validation", Off),
        setting(ValidationLayerName, "gpuav_indirect_draws_buffers", Off),
        setting(ValidationLayerName, "gpuav_indirect_dispatches_buffers", Off),
        setting(ValidationLayerName, "gpuav_indirect_trace_rays_buffers", Off),
        setting(ValidationLayerName, "gpuav_buffer_copies", Off),
        VkLayerSettingEXT{CrashDiagnosticSettingsName, "output_path",
                          VK_LAYER_SETTING_TYPE_STRING_EXT, 1, &log_directory},
        setting(CrashDiagnosticSettingsName, "sync_after_commands", On),
    };
}

// Gathers the wanted layers and drops those not offered, so a missing layer costs a log line and
// not the instance. The returned pointers refer to string constants and do not depend on the local
// `offered` list.
std::vector<const char*> GetInstanceLayers(bool enable_validation, bool enable_crash_diagnostic) {
    std::vector<vk::LayerProperties> offered;
    const vk::Result result = Enumerate(offered, [](u32* count, auto* properties) {
        return vk::enumerateInstanceLayerProperties(count, properties);
    });
    // No layers at all are returned here, even requested ones, and the instance is then created
    // without any.
    if (result != vk::Result::eSuccess || offered.empty()) {
        LOG_ERROR(Render_Vulkan, "Failed to query layer properties: {}", vk::to_string(result));
        return {};
    }

    std::vector<const char*> layers;
    if (enable_validation) {
        layers.push_back(ValidationLayerName);
    }
    if (enable_crash_diagnostic) {
        layers.push_back(CrashDiagnosticLayerName);
    }
    std::erase_if(layers, [&offered](const char* name) {
        for (const auto& layer : offered) {
            if (std::string_view{name} == layer.layerName.data()) {
                return false;
            }
        }
        LOG_ERROR(Render_Vulkan, "Requested layer {} is not available", name);
        return true;
    });
    return layers;
}

// Collects candidates by window type and options, then filters them against what the instance
// offers. Asking for an unsupported extension would make instance creation fail, so the filter
// must come last.
std::vector<const char*> GetInstanceExtensions(Frontend::WindowSystemType window_type,
                                               bool enable_debug_utils) {
    std::vector<vk::ExtensionProperties> offered;
    const vk::Result result = Enumerate(offered, [](u32* count, auto* properties) {
        return vk::enumerateInstanceExtensionProperties(nullptr, count, properties);
    });
    if (result != vk::Result::eSuccess || offered.empty()) {
        LOG_ERROR(Render_Vulkan, "Failed to query extension properties: {}",
                  vk::to_string(result));
        return {};
    }

    std::vector<const char*> extensions;
    switch (window_type) {
    // No platform surface extension is needed without a window, but the common ones below are
    // still added.
    case Frontend::WindowSystemType::Headless:
        break;
    case Frontend::WindowSystemType::X11:
        extensions.push_back(VK_KHR_XLIB_SURFACE_EXTENSION_NAME);
        break;
    case Frontend::WindowSystemType::Wayland:
        extensions.push_back(VK_KHR_WAYLAND_SURFACE_EXTENSION_NAME);
        break;
    default:
        LOG_ERROR(Render_Vulkan, "Presentation not supported on this platform");
        break;
    }
    // Also without a window: the device always enables VK_KHR_swapchain,
    // which depends on VK_KHR_surface.
    extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    if (EmulatorSettingsImpl::IsHdrAllowed()) {
        extensions.push_back(VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME);
    }
    if (enable_debug_utils) {
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }
    // A dropped extension is only logged here. For the window system's one the consequence shows
    // later, when CreateSurface gets a null creation function.
    std::erase_if(extensions, [&offered](const char* name) {
        if (Contains(offered, name)) {
            return false;
        }
        LOG_INFO(Render_Vulkan, "Candidate instance extension {} is not available", name);
        return true;
    });
    return extensions;
}

// Subscribes to all severities and leaves the filtering to DebugUtilsCallback, which follows the
// log level. The messenger must be destroyed before the instance.
vk::UniqueDebugUtilsMessengerEXT CreateDebugCallback(vk::Instance instance) {
    const vk::DebugUtilsMessengerCreateInfoEXT create_info{
        {},
        vk::DebugUtilsMessageSeverityFlagBitsEXT::eVerbose |
            vk::DebugUtilsMessageSeverityFlagBitsEXT::eInfo |
            vk::DebugUtilsMessageSeverityFlagBitsEXT::eWarning |
            vk::DebugUtilsMessageSeverityFlagBitsEXT::eError,
        vk::DebugUtilsMessageTypeFlagBitsEXT::eGeneral |
            vk::DebugUtilsMessageTypeFlagBitsEXT::eValidation |
            vk::DebugUtilsMessageTypeFlagBitsEXT::ePerformance,
        DebugUtilsCallback,
    };
    auto [result, messenger] = instance.createDebugUtilsMessengerEXTUnique(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create debug callback: {}",
               vk::to_string(result));
    return std::move(messenger);
}

// Called by the driver or a layer, possibly from whichever thread made the Vulkan call that
// triggered the message.
VKAPI_ATTR VkBool32 VKAPI_CALL DebugUtilsCallback(
    VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT,
    const VkDebugUtilsMessengerCallbackDataEXT* callback_data, void*) {
    const spdlog::level level = SeverityLevel(severity);
    // Tested before formatting, so messages below the log level cost no string building.
    if (Common::Log::ShouldLog(level)) {
        // The message id name may be null even with valid callback data, and a null C string must
        // not reach the formatter.
        const char* id_name = callback_data ? callback_data->pMessageIdName : nullptr;
        const char* message = callback_data ? callback_data->pMessage : nullptr;
        Common::Log::Write(Common::Log::Class::Render_Vulkan, level, __FILE__, __LINE__, __func__,
                           fmt::format("{}: {}", id_name ? id_name : "<null>",
                                       message ? message : "<null>"));
    }
    // False lets the Vulkan call that triggered the message go on; true would ask the layer to
    // abort it.
    return VK_FALSE;
}

// Returns a raw handle that the caller owns and must destroy before the instance. Every failure
// ends in UNREACHABLE, so callers get no null surface to handle.
VkSurfaceKHR CreateSurface(vk::Instance instance, const Frontend::WindowSystemInfo& window_info) {
    // The platform functions are fetched by name from the instance, so they need not be exported
    // by the loader library.
    const auto get_proc = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetInstanceProcAddr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    switch (window_info.type) {
    case Frontend::WindowSystemType::X11: {
        // Null when the instance came up without VK_KHR_xlib_surface.
        const auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
            get_proc(instance, "vkCreateXlibSurfaceKHR"));
        const VkXlibSurfaceCreateInfoKHR create_info{
            .sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR,
            .pNext = nullptr,
            .flags = 0,
            .dpy = static_cast<Display*>(window_info.native_display),
            .window = reinterpret_cast<Window>(window_info.native_window),
        };
        // The null test comes first and short-circuits, so a missing function is reported the same
        // way as a failed call.
        if (!create || create(instance, &create_info, nullptr, &surface) != VK_SUCCESS) {
            LOG_ERROR(Render_Vulkan, "Failed to initialize Xlib surface");
            UNREACHABLE();
        }
        break;
    }
    case Frontend::WindowSystemType::Wayland: {
        // As with Xlib, null when the instance lacks the Wayland surface extension.
        const auto create = reinterpret_cast<PFN_vkCreateWaylandSurfaceKHR>(
            get_proc(instance, "vkCreateWaylandSurfaceKHR"));
        const VkWaylandSurfaceCreateInfoKHR create_info{
            .sType = VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR,
            .pNext = nullptr,
            .flags = 0,
            .display = static_cast<wl_display*>(window_info.native_display),
            .surface = static_cast<wl_surface*>(window_info.native_window),
        };
        if (!create || create(instance, &create_info, nullptr, &surface) != VK_SUCCESS) {
            LOG_ERROR(Render_Vulkan, "Failed to initialize Wayland surface");
            UNREACHABLE();
        }
        break;
    }
    // Other types, Headless among them, leave the surface null and are caught by the check below,
    // so this must not be called without a window.
    default:
        break;
    }
    if (surface == VK_NULL_HANDLE) {
        LOG_CRITICAL(Render_Vulkan, "Presentation not supported on this platform");
        UNREACHABLE();
    }
    return surface;
}

} // namespace Vulkan

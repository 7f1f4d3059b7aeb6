// Brings the Vulkan API up for the renderer: opens the loader, chooses the
// instance layers and extensions, configures the validation and
// crash-diagnostic layers, creates the instance, turns driver and layer
// messages into log lines, and creates the game window's surface.
#pragma once

#include <array>
#include <vector>

#include "video_core/renderer_vulkan/vk_common.h"
#include "shim/window.h"

namespace Vulkan {

// Creates the instance and loads its entry points into the process-wide
// dispatcher. Stops the process when the loader is older than 1.3 or the
// creation fails.
vk::UniqueInstance CreateInstance(Frontend::WindowSystemType window_type, bool enable_validation,
                                  bool enable_crash_diagnostic);

// A function the loader exports (its own entry points, which dispatch on the
// handle they are given), from the loader this library opens once; null when
// the loader cannot be opened or lacks it. Never stops the process.
void* LoaderSymbol(const char* name);

// The loader unloads the driver and the layers when the instance goes,
// before the leak check at exit: what they keep in their own globals would
// then be reported as leaked, under no module. Address-sanitizer builds keep
// every library loaded at the call, the driver among them, to the end; other
// builds do nothing. CreateInstance calls it.
void KeepModulesLoadedForLeakCheck();

// The requested layers that the loader offers, in request order.
std::vector<const char*> GetInstanceLayers(bool enable_validation, bool enable_crash_diagnostic);

// The wanted instance extensions that the loader offers, in a fixed order.
std::vector<const char*> GetInstanceExtensions(Frontend::WindowSystemType window_type,
                                               bool enable_debug_utils);

inline constexpr std::size_t LayerSettingCount = 12;

// The settings of the validation and crash-diagnostic layers chained to the
// instance creation. The values live for the whole process.
std::array<VkLayerSettingEXT, LayerSettingCount> GetLayerSettings();

// Installs DebugUtilsCallback for every severity. Stops the process on failure.
vk::UniqueDebugUtilsMessengerEXT CreateDebugCallback(vk::Instance instance);

// Logs a driver or layer message under Render.Vulkan; never stops the call.
VKAPI_ATTR VkBool32 VKAPI_CALL DebugUtilsCallback(
    VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT type,
    const VkDebugUtilsMessengerCallbackDataEXT* callback_data, void* user_data);

// Creates the presentation surface of a native window; the caller owns it.
// Stops the process when it cannot be created.
VkSurfaceKHR CreateSurface(vk::Instance instance, const Frontend::WindowSystemInfo& window_info);

} // namespace Vulkan

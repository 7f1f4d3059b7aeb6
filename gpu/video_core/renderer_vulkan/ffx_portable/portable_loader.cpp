/*
 * Fetches the physical-device entry points by name from the loader, once on first use, and hands
 * out one shared table, or null when an entry is missing.
 */
#include "video_core/renderer_vulkan/ffx_portable/portable_loader.h"

#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan::FfxPortable {

const PhysicalDeviceFunctions* LoaderFunctions() {
    static const PhysicalDeviceFunctions functions = [] {
        PhysicalDeviceFunctions loaded;
#define ZYRN_FFX_PORTABLE_LOAD(name) loaded.name = reinterpret_cast<PFN_##name>(LoaderSymbol(#name));
        ZYRN_FFX_PORTABLE_LOADER_FUNCTIONS(ZYRN_FFX_PORTABLE_LOAD)
#undef ZYRN_FFX_PORTABLE_LOAD
        return loaded;
    }();
    // Declared after the table because it reads it. Neither static is computed again, so an entry
    // missing on the first call means null on later calls too.
    static const bool complete = [] {
        bool all = true;
#define ZYRN_FFX_PORTABLE_PRESENT(name) all = all && functions.name != nullptr;
        ZYRN_FFX_PORTABLE_LOADER_FUNCTIONS(ZYRN_FFX_PORTABLE_PRESENT)
#undef ZYRN_FFX_PORTABLE_PRESENT
        return all;
    }();
    return complete ? &functions : nullptr;
}

} // namespace Vulkan::FfxPortable

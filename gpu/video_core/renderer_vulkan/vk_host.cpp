#include <cstdlib>
#include <filesystem>

#include "video_core/renderer_vulkan/vk_host.h"

namespace Vulkan::Host {

namespace {

// The user directory: ZYRN_GPU_USER_DIR, else a "user" folder under the
// working directory when one exists, else "quarn" under the XDG data home.
std::filesystem::path UserDirectory() {
    if (const char* dir = std::getenv("ZYRN_GPU_USER_DIR")) {
        return dir;
    }
    std::error_code error;
    const auto local = std::filesystem::current_path(error) / "user";
    if (!error && std::filesystem::is_directory(local, error)) {
        return local;
    }
    if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && *data_home) {
        return std::filesystem::path{data_home} / "quarn";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path{home ? home : ""} / ".local" / "share" / "quarn";
}

} // namespace

bool IsSwitchOn(const char* value) {
    return value && (value[0] == '1' || value[0] == 'y' || value[0] == 't');
}

bool IsVkValidationSyncEnabled() {
    static const bool enabled = IsSwitchOn(std::getenv("ZYRN_VK_VALIDATION_SYNC"));
    return enabled;
}

bool IsHdrAllowed() {
    static const bool allowed = IsSwitchOn(std::getenv("ZYRN_HDR"));
    return allowed;
}

const std::string& GetLogDirectory() {
    static const std::string directory = (UserDirectory() / "log").string();
    return directory;
}

} // namespace Vulkan::Host

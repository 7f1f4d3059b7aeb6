/*
 * Turns environment variables into typed settings. Each accessor keeps its result in a
 * function-local static, so the first call fixes the value, concurrent first calls are safe by the
 * language's rules, and later changes to the environment have no effect. Unset variables take a
 * default chosen in the accessor, and the frame limit also looks at the vblank variable.
 */
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "common/emulator_settings.h"
#include "core/libraries/kernel/time.h"

namespace {

// On when the variable's first character is 1, y or t (lower case only).
bool ReadSwitch(const char* name) {
    const char* value = std::getenv(name);
    // An empty value stops at its terminating null and reads as off. So "true" and "yes" are on,
    // while "on" and "Y" are off.
    return value != nullptr && (value[0] == '1' || value[0] == 'y' || value[0] == 't');
}

// The variable as a decimal number; nullopt when unset. Text that is no
// number reads as 0.
std::optional<s64> ReadNumber(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    // Parsing stops at the first character that is no digit: "60fps" gives 60, and "0x10" gives 0.
    return std::strtoll(text, nullptr, 10);
}

} // namespace

bool EmulatorSettingsImpl::IsCopyGpuBuffers() {
    static const bool value = ReadSwitch("ZYRN_COPY_GPU_BUFFERS");
    return value;
}

bool EmulatorSettingsImpl::IsVkMarkersEnabled() {
    static const bool value = ReadSwitch("ZYRN_VK_MARKERS");
    return value;
}

bool EmulatorSettingsImpl::IsDumpShaders() {
    static const bool value = ReadSwitch("ZYRN_DUMP_SHADERS");
    return value;
}

bool EmulatorSettingsImpl::IsVkValidationSyncEnabled() {
    static const bool value = ReadSwitch("ZYRN_VK_VALIDATION_SYNC");
    return value;
}

bool EmulatorSettingsImpl::IsHdrAllowed() {
    static const bool value = ReadSwitch("ZYRN_HDR");
    return value;
}

bool EmulatorSettingsImpl::IsNullGPU() {
    static const bool value = ReadSwitch("ZYRN_NULL_GPU");
    return value;
}

int EmulatorSettingsImpl::GetReadbacksMode() {
    static const int value = [] {
        const char* text = std::getenv("ZYRN_READBACKS");
        return text == nullptr ? 1 : static_cast<int>(std::strtol(text, nullptr, 10));
    }();
    return value;
}

bool EmulatorSettingsImpl::IsDirectMemoryAccessEnabled() {
    static const bool value = ReadSwitch("ZYRN_DIRECT_MEMORY_ACCESS");
    return value;
}

bool EmulatorSettingsImpl::IsReadbackLinearImagesEnabled() {
    static const bool value = ReadSwitch("ZYRN_READBACK_LINEAR");
    return value;
}

int EmulatorSettingsImpl::GetGpuId() {
    static const int value = [] {
        const char* text = std::getenv("ZYRN_GPU_ID");
        return text == nullptr ? -1 : static_cast<int>(std::strtol(text, nullptr, 10));
    }();
    return value;
}

bool EmulatorSettingsImpl::IsVkValidationEnabled() {
    static const bool value = ReadSwitch("ZYRN_VK_VALIDATION");
    return value;
}

bool EmulatorSettingsImpl::IsPipelineCacheEnabled() {
    // ReadSwitch alone would read an unset variable as off, hence the separate test. Once set,
    // even to an empty value, the usual switch rule decides.
    static const bool value = std::getenv("ZYRN_PIPELINE_CACHE") == nullptr ||
                              ReadSwitch("ZYRN_PIPELINE_CACHE");
    return value;
}

u32 EmulatorSettingsImpl::GetInternalScreenWidth() {
    static const u32 value = static_cast<u32>(ReadNumber("ZYRN_INTERNAL_WIDTH").value_or(1920));
    return value;
}

u32 EmulatorSettingsImpl::GetInternalScreenHeight() {
    static const u32 value = static_cast<u32>(ReadNumber("ZYRN_INTERNAL_HEIGHT").value_or(1080));
    return value;
}

u32 EmulatorSettingsImpl::GetVblankFrequency() {
    static const u32 value = [] {
        const std::optional<s64> hz = ReadNumber("ZYRN_VBLANK_HZ");
        if (!hz) {
            return 60u;
        }
        // Clamped before the cast, which would otherwise wrap: 4294967296 becomes 4294967295, not
        // 0.
        return *hz <= 0 ? 480u : static_cast<u32>(std::min<s64>(*hz, UINT32_MAX));
    }();
    return value;
}

u32 EmulatorSettingsImpl::GetFrameLimit() {
    static const u32 value = [] {
        const std::optional<s64> limit = ReadNumber("ZYRN_FPS_LIMIT");
        // An explicit 0 returns here and means no limit, whatever the vblank variable holds. A
        // negative number falls through as if unset.
        if (limit && *limit >= 0) {
            return static_cast<u32>(std::min<s64>(*limit, UINT32_MAX));
        }
        const std::optional<s64> hz = ReadNumber("ZYRN_VBLANK_HZ");
        // Tests the raw variable, so a literal 480 does not count, only 0 or less. With 0, a 144
        // Hz display gives a limit of 120 and a 60 Hz display gives 60.
        if (hz && *hz <= 0) {
            return std::min(ZyrnDisplayRefreshHz(), 120u);
        }
        return 0u;
    }();
    return value;
}

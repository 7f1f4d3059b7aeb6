// The display's settings: the internal screen size, the vblank rate and the
// frame limit, apart from the other switches: the frame limit asks the
// display, which only a process with the engine's runtime has.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "common/emulator_settings.h"
#include "core/libraries/kernel/time.h"

namespace {

// The variable as a decimal number; nullopt when unset. Text that is no
// number reads as 0.
std::optional<s64> ReadNumber(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::strtoll(text, nullptr, 10);
}

} // namespace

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
        return *hz <= 0 ? 480u : static_cast<u32>(std::min<s64>(*hz, UINT32_MAX));
    }();
    return value;
}

u32 EmulatorSettingsImpl::GetFrameLimit() {
    static const u32 value = [] {
        const std::optional<s64> limit = ReadNumber("ZYRN_FPS_LIMIT");
        if (limit && *limit >= 0) {
            return static_cast<u32>(std::min<s64>(*limit, UINT32_MAX));
        }
        const std::optional<s64> hz = ReadNumber("ZYRN_VBLANK_HZ");
        if (hz && *hz <= 0) {
            return std::min(ZyrnDisplayRefreshHz(), 120u);
        }
        return 0u;
    }();
    return value;
}

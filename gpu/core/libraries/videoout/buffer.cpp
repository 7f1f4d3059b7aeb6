/*
 * Decides which pixel formats can be shown and names them for log lines, coping with values
 * outside the enum.
 */
#include "core/libraries/videoout/buffer.h"

namespace Libraries::VideoOut {

bool IsDisplayableFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::A8R8G8B8Srgb:
    case PixelFormat::A8B8G8R8Srgb:
    case PixelFormat::A2R10G10B10Srgb:
    case PixelFormat::A2R10G10B10:
    case PixelFormat::A2R10G10B10Bt2020Pq:
        return true;
    default:
        return false;
    }
}

std::string GetPixelFormatString(PixelFormat format) {
    const std::string_view name = Common::EnumName(format);
    // An empty name is taken as no table entry, so the raw value is printed.
    if (name.empty()) {
        return fmt::format("Unknown ({:#x})", static_cast<u32>(format));
    }
    return std::string{name};
}

} // namespace Libraries::VideoOut

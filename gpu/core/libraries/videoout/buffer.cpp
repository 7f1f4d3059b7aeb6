#include "core/libraries/videoout/buffer.h"

namespace Libraries::VideoOut {

std::string GetPixelFormatString(PixelFormat format) {
    const std::string_view name = Common::EnumName(format);
    if (name.empty()) {
        return fmt::format("Unknown ({:#x})", static_cast<u32>(format));
    }
    return std::string{name};
}

} // namespace Libraries::VideoOut

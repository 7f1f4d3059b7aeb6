#include <cstring>

#include "common/logging/log.h"
#include "video_core/amdgpu/pm4_cmds.h"

namespace AmdGpu {

u32 PM4CmdNop::MarkerColor() const {
    // The label has an even but not necessarily dword-multiple length.
    constexpr u32 LabelOffsetBytes = 8;
    u32 color;
    std::memcpy(&color,
                reinterpret_cast<const u8*>(Dwords()) + LabelOffsetBytes + 2 * Header().Count(),
                sizeof(color));
    return color;
}

bool PM4CmdWaitRegMem::TestValue(u32 value) const {
    const u32 masked = value & Mask();
    const u32 reference = Reference();
    switch (CompareFunction()) {
    case Function::Always:
        return true;
    case Function::LessThan:
        return masked < reference;
    case Function::LessThanEqual:
        return masked <= reference;
    case Function::Equal:
        return masked == reference;
    case Function::NotEqual:
        return masked != reference;
    case Function::GreaterThanEqual:
        return masked >= reference;
    case Function::GreaterThan:
        return masked > reference;
    }
    LOG_CRITICAL(Debug, "Unreachable code!\nInvalid wait compare function {}",
                 static_cast<u32>(CompareFunction()));
    return true;
}

} // namespace AmdGpu

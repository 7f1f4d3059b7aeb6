/*
 * Decodes what takes more than a bit field to read: the coloured NOP marker, checked against the
 * packet's own size, and the comparison of a register or memory wait.
 */
#include <cstring>

#include "common/logging/log.h"
#include "video_core/amdgpu/pm4_cmds.h"

namespace AmdGpu {

std::optional<PM4CmdNop::ColorMarker> PM4CmdNop::ReadColorMarker() const {
    constexpr u32 NameOffsetBytes = 8;
    // The builder leaves 8 bytes after the NUL and puts the colour behind them.
    constexpr u32 ColorAfterNameBytes = 9;
    const auto* bytes = reinterpret_cast<const char*>(Dwords());
    const u32 packet_bytes = 4 * PacketDwords();
    if (packet_bytes <= NameOffsetBytes) {
        return std::nullopt;
    }
    const std::string_view body{bytes + NameOffsetBytes, packet_bytes - NameOffsetBytes};
    const std::size_t length = body.find('\0');
    // A five-letter name ends at byte 13 and its colour fills bytes 22 to 25, so a packet of 28
    // bytes passes and one of 24 does not.
    if (length == std::string_view::npos ||
        NameOffsetBytes + length + ColorAfterNameBytes + sizeof(u32) > packet_bytes) {
        return std::nullopt;
    }
    u32 color;
    // The offset varies with the name length and need not be a multiple of four, hence a copy
    // instead of a cast.
    std::memcpy(&color, bytes + NameOffsetBytes + length + ColorAfterNameBytes, sizeof(color));
    return ColorMarker{body.substr(0, length), color};
}

bool PM4CmdWaitRegMem::TestValue(u32 value) const {
    // Only the value is masked, so a reference bit outside the mask rules out Equal.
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

// Builds PM4 packets for tests the way AMD's public PACKET3 macro does.
#pragma once

#include <initializer_list>
#include <vector>

#include "common/types.h"
#include "video_core/amdgpu/pm4_cmds.h"

namespace ZyrnTest {

// Type-3 header: type in bits 30-31, body dwords minus one in 16-29, opcode in 8-15.
constexpr u32 Packet3(u32 opcode, u32 count) {
    return (3u << 30) | ((count & 0x3FFF) << 16) | ((opcode & 0xFF) << 8);
}

constexpr u32 Packet3(AmdGpu::PM4ItOpcode opcode, u32 count) {
    return Packet3(static_cast<u32>(opcode), count);
}

// A whole type-3 packet with the given body.
inline std::vector<u32> MakePacket(AmdGpu::PM4ItOpcode opcode, std::initializer_list<u32> body) {
    std::vector<u32> packet{Packet3(opcode, static_cast<u32>(body.size()) - 1)};
    packet.insert(packet.end(), body);
    return packet;
}

// A register-setting packet writing `values` from `offset` in its space.
inline std::vector<u32> MakeSetRegs(AmdGpu::PM4ItOpcode opcode, u32 offset,
                                    const std::vector<u32>& values) {
    std::vector<u32> packet{Packet3(opcode, static_cast<u32>(values.size())), offset};
    packet.insert(packet.end(), values.begin(), values.end());
    return packet;
}

} // namespace ZyrnTest

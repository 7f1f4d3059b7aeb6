// A small reader of PM4 type-3 packets, written from AMD's public packet
// layout (header bits 31:30 type, 29:16 body dwords minus one, 15:8 opcode,
// 1 shader type, 0 predicate) and register-space bases, independent of the
// library's own packet structures. Tests decode builder output with it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace GnmTest {

// AMD's IT_* opcode values.
enum It : uint32_t {
    IT_NOP = 0x10,
    IT_CLEAR_STATE = 0x12,
    IT_DISPATCH_DIRECT = 0x15,
    IT_DISPATCH_INDIRECT = 0x16,
    IT_DRAW_INDIRECT = 0x24,
    IT_DRAW_INDEX_INDIRECT = 0x25,
    IT_DRAW_INDEX_2 = 0x27,
    IT_CONTEXT_CONTROL = 0x28,
    IT_DRAW_INDIRECT_MULTI = 0x2C,
    IT_DRAW_INDEX_AUTO = 0x2D,
    IT_NUM_INSTANCES = 0x2F,
    IT_DRAW_INDEX_OFFSET_2 = 0x35,
    IT_WRITE_DATA = 0x37,
    IT_DRAW_INDEX_INDIRECT_MULTI = 0x38,
    IT_WAIT_REG_MEM = 0x3C,
    IT_EVENT_WRITE_EOP = 0x47,
    IT_ACQUIRE_MEM = 0x58,
    IT_SET_CONTEXT_REG = 0x69,
    IT_SET_SH_REG = 0x76,
    IT_SET_UCONFIG_REG = 0x79,
};

struct Packet {
    uint32_t offset; // dword index of the header
    uint32_t opcode;
    bool predicate;
    bool compute;
    std::vector<uint32_t> body;
};

// Decodes type-3 packets from the start; `error` names the first problem (a
// non-type-3 header or a packet running past the end), empty when the
// packets cover the span exactly.
inline std::vector<Packet> ReadPackets(std::span<const uint32_t> dwords, std::string& error) {
    std::vector<Packet> packets;
    uint32_t at = 0;
    error.clear();
    while (at < dwords.size()) {
        const uint32_t header = dwords[at];
        if ((header >> 30) != 3) {
            error = "not a type-3 header at dword " + std::to_string(at);
            return packets;
        }
        const uint32_t body = ((header >> 16) & 0x3FFF) + 1;
        if (at + 1 + body > dwords.size()) {
            error = "packet at dword " + std::to_string(at) + " runs past the end";
            return packets;
        }
        packets.push_back({at,
                           (header >> 8) & 0xFF,
                           (header & 1) != 0,
                           (header & 2) != 0,
                           {dwords.begin() + at + 1, dwords.begin() + at + 1 + body}});
        at += 1 + body;
    }
    return packets;
}

struct RegWrite {
    uint32_t reg; // absolute register index (byte address / 4)
    uint32_t value;
    bool operator==(const RegWrite&) const = default;
};

// Register writes of the SET_*_REG packets, in order; other packets are skipped.
inline std::vector<RegWrite> RegisterWrites(const std::vector<Packet>& packets) {
    std::vector<RegWrite> writes;
    for (const Packet& packet : packets) {
        uint32_t base = 0;
        switch (packet.opcode) {
        case IT_SET_CONTEXT_REG:
            base = 0xA000; // 0x28000 / 4
            break;
        case IT_SET_SH_REG:
            base = 0x2C00; // 0xB000 / 4
            break;
        case IT_SET_UCONFIG_REG:
            base = 0xC000; // 0x30000 / 4
            break;
        default:
            continue;
        }
        for (size_t i = 1; i < packet.body.size(); ++i) {
            writes.push_back(
                {base + packet.body[0] + static_cast<uint32_t>(i - 1), packet.body[i]});
        }
    }
    return writes;
}

// AMD register byte addresses (CIK), as indices.
constexpr uint32_t Reg(uint32_t byte_address) {
    return byte_address / 4;
}

} // namespace GnmTest

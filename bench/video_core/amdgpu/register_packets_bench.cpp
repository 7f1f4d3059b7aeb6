// Register application throughput: a command stream of register-writing
// packets applied to a register file, beside a plain copy of the same stream.
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "video_core/amdgpu/liverpool.h"

namespace {

using AmdGpu::PM4ItOpcode;

// Puts packet type 3 in the top two bits, the count in bits 16 to 29 and the opcode from bit 8.
// The count is the payload length minus one: a write of 4 values carries an offset and 4 values, 5
// dwords, so its count is 4.
constexpr u32 Packet3(PM4ItOpcode opcode, u32 count) {
    return (3u << 30) | ((count & 0x3FFF) << 16) | (static_cast<u32>(opcode) << 8);
}

// A frame-like mix: runs of context and SH registers of 1 to 16 values,
// some uconfig writes, draw packets and NOPs that register application skips.
struct Stream {
    std::vector<u32> dwords;
    // Index in dwords of each packet's header, so the timed loop can step through packets without
    // decoding their lengths.
    std::vector<u32> packet_starts;
};

// Of the eight equally likely kinds, 0 to 2 write context registers, 3 SH, 4 uconfig, 5 and 6
// draw, and 7 is a NOP. The fixed seed makes equal packet counts yield identical streams, so both
// benchmarks work on the same bytes.
Stream MakeStream(u32 num_packets) {
    std::mt19937 rng{1};
    Stream stream;
    for (u32 i = 0; i < num_packets; ++i) {
        stream.packet_starts.push_back(static_cast<u32>(stream.dwords.size()));
        const u32 kind = rng() % 8;
        if (kind < 5) {
            const PM4ItOpcode opcode = kind < 3 ? PM4ItOpcode::SetContextReg
                                       : kind < 4 ? PM4ItOpcode::SetShReg
                                                  : PM4ItOpcode::SetUconfigReg;
            const u32 values = 1 + rng() % 16;
            // A context or SH run starts at 0x37F at the latest and so ends no further than 0x38E
            // with 16 values; uconfig runs start between 0x240 and 0x247.
            const u32 offset = kind < 4 ? rng() % 0x380 : 0x240 + rng() % 8;
            stream.dwords.push_back(Packet3(opcode, values));
            stream.dwords.push_back(offset);
            for (u32 v = 0; v < values; ++v) {
                stream.dwords.push_back(static_cast<u32>(rng()));
            }
        } else if (kind < 7) {
            stream.dwords.push_back(Packet3(PM4ItOpcode::DrawIndexAuto, 1));
            stream.dwords.push_back(3 + rng() % 1000);
            stream.dwords.push_back(2);
        } else {
            stream.dwords.push_back(Packet3(PM4ItOpcode::Nop, 1));
            stream.dwords.push_back(0);
            stream.dwords.push_back(0);
        }
    }
    return stream;
}

constexpr u32 PacketsPerStream = 10'000;

void BM_ApplyRegisterPackets(benchmark::State& state) {
    const Stream stream = MakeStream(PacketsPerStream);
    auto regs = std::make_unique<AmdGpu::Regs>();
    AmdGpu::RegDirty dirty;
    u64 hash = 0;
    for (auto _ : state) {
        // Registers, dirty state and hash carry over between iterations, so from the second pass
        // on the packets land on the values the previous pass left.
        for (const u32 start : stream.packet_starts) {
            AmdGpu::Liverpool::ApplyGraphicsRegisterPacket(
                *regs, reinterpret_cast<const AmdGpu::PM4Header*>(&stream.dwords[start]), hash,
                &dirty);
        }
        benchmark::DoNotOptimize(hash);
        benchmark::ClobberMemory();
    }
    // Items are packets of all kinds, draws and NOPs included, so the rate is not one of register
    // writes alone.
    state.SetItemsProcessed(state.iterations() * PacketsPerStream);
    state.SetBytesProcessed(state.iterations() * stream.dwords.size() * sizeof(u32));
}
BENCHMARK(BM_ApplyRegisterPackets);

void BM_MemcpyPacketStream(benchmark::State& state) {
    const Stream stream = MakeStream(PacketsPerStream);
    std::vector<u32> copy(stream.dwords.size());
    for (auto _ : state) {
        // Copies just the dwords, not the packet starts, so its bytes per second compare directly
        // with those of the register benchmark.
        std::memcpy(copy.data(), stream.dwords.data(), stream.dwords.size() * sizeof(u32));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * PacketsPerStream);
    state.SetBytesProcessed(state.iterations() * stream.dwords.size() * sizeof(u32));
}
BENCHMARK(BM_MemcpyPacketStream);

} // namespace

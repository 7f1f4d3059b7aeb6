// A command processor over guest memory mapped at a fixed address below
// 2^40, with packet builders and interrupt counters.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/singleton.h"
#include "core/platform.h"
#include "core/runtime.h"
#include "guest_memory.h"
#include "recording_rasterizer.h"
#include "video_core/amdgpu/liverpool.h"
#include "../amdgpu/packet_builder.h"

namespace ZyrnTest {

using AmdGpu::Liverpool;
using AmdGpu::PM4ItOpcode;
using Platform::InterruptId;

// Low enough to stay clear of AddressSanitizer's shadow memory.
constexpr u64 GuestBase = 0x6000'0000;
constexpr u64 GuestBytes = 8_MiB;

// Concatenates packets into one command buffer.
inline std::vector<u32> Cat(std::initializer_list<std::vector<u32>> packets) {
    std::vector<u32> out;
    for (const auto& packet : packets) {
        out.insert(out.end(), packet.begin(), packet.end());
    }
    return out;
}

inline u32 Lo(u64 address) {
    return static_cast<u32>(address);
}
inline u32 Hi(u64 address) {
    return static_cast<u32>(address >> 32);
}

// EventWriteEop: interrupt select in dword 3 bits 24-25, data select in 29-31.
inline std::vector<u32> Eop(u64 address, u32 int_sel, u32 data_sel, u64 data) {
    return MakePacket(PM4ItOpcode::EventWriteEop,
                      {0x504, Lo(address), (Hi(address) & 0xFFFF) | (int_sel << 24) |
                                               (data_sel << 29),
                       Lo(data), Hi(data)});
}

inline std::vector<u32> Eos(u64 address, u32 command, u32 data) {
    return MakePacket(PM4ItOpcode::EventWriteEos,
                      {0x6, Lo(address), (Hi(address) & 0xFFFF) | (command << 29), data});
}

// WriteData to memory (destination select 5).
inline std::vector<u32> WriteData(u64 address, const std::vector<u32>& values) {
    std::vector<u32> packet{Packet3(PM4ItOpcode::WriteData, static_cast<u32>(values.size()) + 2),
                            5u << 8, Lo(address), Hi(address)};
    packet.insert(packet.end(), values.begin(), values.end());
    return packet;
}

// WaitRegMem on memory (`memory` true) or on a register; function 3 is equal.
inline std::vector<u32> WaitMem(u64 address, u32 function, u32 reference,
                                u32 mask = 0xFFFFFFFF) {
    return MakePacket(PM4ItOpcode::WaitRegMem,
                      {function | (1u << 4), Lo(address), Hi(address), reference, mask, 10});
}
inline std::vector<u32> WaitReg(u32 reg, u32 function, u32 reference) {
    return MakePacket(PM4ItOpcode::WaitRegMem, {function, reg, 0, reference, 0xFFFFFFFF, 10});
}

inline std::vector<u32> IndirectBuffer(PM4ItOpcode opcode, const u32* ib, u32 dwords) {
    const u64 address = reinterpret_cast<u64>(ib);
    return MakePacket(opcode, {Lo(address), Hi(address) & 0xFFFF, dwords});
}

inline std::vector<u32> DrawAuto(u32 count) {
    return MakePacket(PM4ItOpcode::DrawIndexAuto, {count, 2});
}

// Logged by the recorder as "Draw indexed=true offset=<offset> prepared=false".
inline std::vector<u32> DrawOffset(u32 offset) {
    return MakePacket(PM4ItOpcode::DrawIndexOffset2, {100, offset, 3, 0});
}

// A packet whose one body dword is 0.
inline std::vector<u32> Bare(PM4ItOpcode opcode) {
    return MakePacket(opcode, {0});
}

inline std::vector<u32> Dispatch(u32 x, u32 y, u32 z, u32 initiator) {
    return MakePacket(PM4ItOpcode::DispatchDirect, {x, y, z, initiator});
}

inline std::vector<u32> NopPayload(AmdGpu::PM4CmdNopPayloadType kind) {
    return MakePacket(PM4ItOpcode::Nop, {static_cast<u32>(kind), 0});
}

class LiverpoolTest : public ::testing::Test {
protected:
    static constexpr std::array Counted{InterruptId::Compute0RelMem, InterruptId::Compute3RelMem,
                                        InterruptId::GfxFlip, InterruptId::GpuIdle,
                                        InterruptId::GfxEop};

    void SetUp() override {
        ASSERT_TRUE(StandinEngine::MapGuest(GuestBase, GuestBytes, true));
        for (std::size_t i = 0; i < Counted.size(); ++i) {
            Irqs()->Register(
                Counted[i], [this, i](InterruptId) { raised[i].fetch_add(1); }, this);
        }
        liverpool = std::make_unique<Liverpool>();
    }

    void TearDown() override {
        // The thread may still be ending a pass on the recorders: stop it first.
        liverpool.reset();
        recorders.clear();
        for (const InterruptId id : Counted) {
            Irqs()->Unregister(id, this);
        }
        __atomic_store_n(&runtime_disabled_optimizations, 0, __ATOMIC_RELAXED);
        StandinEngine::UnmapAllGuest();
    }

    // A recording rasterizer attached before any work reaches the thread;
    // it lives until the command processor is gone.
    RecordingRasterizer& AttachRecorder(bool with_pipe) {
        recorders.push_back(std::make_unique<RecordingRasterizer>(with_pipe));
        liverpool->AttachRasterizer(recorders.back().get());
        return *recorders.back();
    }

    static Platform::IrqController* Irqs() {
        return Common::Singleton<Platform::IrqController>::Instance();
    }

    u32 Raised(InterruptId id) const {
        for (std::size_t i = 0; i < Counted.size(); ++i) {
            if (Counted[i] == id) {
                return raised[i].load();
            }
        }
        return 0;
    }

    // Guest memory for `bytes`, zeroed, 256-byte aligned.
    template <typename T = u8>
    T* Alloc(u64 bytes) {
        const u64 address = GuestBase + next;
        next += (bytes + 255) / 256 * 256;
        EXPECT_LE(next, GuestBytes);
        std::memset(reinterpret_cast<void*>(address), 0, bytes);
        return reinterpret_cast<T*>(address);
    }

    // A copy of `dwords` in guest memory.
    std::span<const u32> Place(const std::vector<u32>& dwords) {
        u32* copy = Alloc<u32>(dwords.size() * 4 + 4);
        std::memcpy(copy, dwords.data(), dwords.size() * 4);
        return {copy, dwords.size()};
    }

    // `dwords` in guest memory with `after` right behind them, outside the
    // span returned: what a read past the buffer's end would find.
    std::span<const u32> PlaceFollowedBy(const std::vector<u32>& dwords,
                                         const std::vector<u32>& after) {
        return Place(Cat({dwords, after})).first(dwords.size());
    }

    template <typename Predicate>
    static bool WaitFor(Predicate done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds{100});
        }
        return true;
    }

    void WaitIdle() {
        ASSERT_TRUE(WaitFor([this] { return liverpool->IsGpuIdle(); }));
    }

    // Submits a graphics buffer placed in guest memory and waits for it.
    void RunGfx(const std::vector<u32>& dcb, const std::vector<u32>& ccb = {}) {
        liverpool->SubmitGfx(Place(dcb), ccb.empty() ? std::span<const u32>{} : Place(ccb));
        WaitIdle();
    }

    std::vector<std::unique_ptr<RecordingRasterizer>> recorders;
    std::unique_ptr<Liverpool> liverpool;
    std::array<std::atomic<u32>, Counted.size()> raised{};
    u64 next = 0;
};

} // namespace ZyrnTest

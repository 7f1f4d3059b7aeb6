// The graphics-driver scenario: every driver import resolves; builders fill
// guest command space; submissions run on the command processor; a flip
// reaches video out in GPU order; a frame end holds the next submission
// until the GPU is idle; a compute queue is mapped, rung and unmapped; a GPU
// event arrives on a kernel event queue; and the DMA engine fills and copies
// guest memory mapped for the GPU, which only the rasterizer attached at
// start-up carries out.
#include "scenarios.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "gnm_imports.h"
#include "console_calls.h"
#include "engine_state.h"
#include "guest_memory.h"
#include "shim/zyrngpu.h"

namespace StandinEngine {
namespace {

bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    return done();
}

bool Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("engine: gnm: %s failed\n", what);
    }
    return ok;
}

// Guest memory layout of the scenario.
constexpr u64 Flags = GuestBase;           // u32 flags the GPU writes
constexpr u64 Dcbs = GuestBase + 0x10000;  // command buffers, 0x1000 bytes apart
constexpr u64 Ring = GuestBase + 0x100000; // a compute ring of 1,024 dwords
constexpr u32 RingDwords = 1024;
constexpr u64 DmaArea = GuestBase + 0x200000; // mapped for the GPU: a fill, then its copy
constexpr u64 DmaBytes = 64;
constexpr u64 DmaCopy = DmaArea + 0x1000;

u32* Flag(u32 index) {
    return reinterpret_cast<u32*>(Flags) + index;
}

// The GPU writes guest words while the engine polls them.
template <typename T>
T Load(T* word) {
    return std::atomic_ref<T>{*word}.load(std::memory_order_acquire);
}

u32* Dcb(u32 index) {
    return reinterpret_cast<u32*>(Dcbs + 0x1000 * index);
}

// WriteData of `value` to flag `index`, 5 dwords.
u32* PutWriteData(u32* at, u32 index, u32 value, bool compute = false) {
    const u64 address = reinterpret_cast<u64>(Flag(index));
    const u32 packet[] = {0xC0033700u | (compute ? 2u : 0u), 0x500, static_cast<u32>(address),
                          static_cast<u32>(address >> 32), value};
    std::memcpy(at, packet, sizeof(packet));
    return at + 5;
}

using SubmitFn = s32 (*)(u32, const u32**, const u32*, const u32**, const u32*);
using SubmitFlipFn = s32 (*)(u32, u32**, u32*, u32**, u32*, u32, u32, u32, s64);
using DoneFn = s32 (*)();
using AllowedFn = s32 (*)();

s32 Submit(u32* dcb, u32 dwords) {
    const u32* addrs[] = {dcb};
    const u32 sizes[] = {dwords * 4};
    return Resolve<SubmitFn>("zwY0YV91TTI")(1, addrs, sizes, nullptr, nullptr);
}

bool ImportsResolve() {
    for (const char* import : GnmDriverImports) {
        if (zyrngpu_resolve(import) == nullptr) {
            std::printf("engine: gnm: %s does not resolve\n", import);
            return false;
        }
    }
    // The clock query answers under both of its libraries.
    return Check(
        zyrngpu_resolve("Fwvh++m9IQI#libSceGnmDriver#libSceGnmDriver") ==
            zyrngpu_resolve("Fwvh++m9IQI#libSceGnmGetGpuCoreClockFrequency#libSceGnmDriver"),
        "duplicate identifier");
}

bool Builders() {
    using DrawIndexAutoFn = s32 (*)(u32*, u32, u32, u32);
    using ClockFn = u64 (*)();
    u32* cmd = Dcb(0);
    const bool built = Resolve<DrawIndexAutoFn>("GGsn7jMTxw4")(cmd, 7, 3, 0) == 0;
    return Check(built && cmd[0] == 0xC0012D00 && cmd[1] == 3 && cmd[2] == 2 &&
                     cmd[3] == 0xC0021000 && Resolve<ClockFn>("Fwvh++m9IQI")() == 800'000'000,
                 "builders");
}

bool PlainSubmission() {
    u32* dcb = Dcb(1);
    PutWriteData(dcb, 0, 11);
    return Check(Submit(dcb, 5) == 0 && Eventually([] { return Load(Flag(0)) == 11; }), "submit");
}

// A DCB ending in a flip-only request; returns its size in dwords.
u32 PutFlipDcb(u32* dcb) {
    dcb[0] = 0xC0001000;
    dcb[1] = 0;
    u32* request = dcb + 2;
    std::memset(request, 0, 64 * 4);
    request[0] = 0xC03E1000;
    request[1] = 0x68750777;
    return 66;
}

bool Flips(u64 labels) {
    const auto flip = Resolve<SubmitFlipFn>("xbxNatawohc");
    auto* label = reinterpret_cast<u64*>(labels);
    for (u32 buffer = 0; buffer < 2; ++buffer) {
        u32* dcb = Dcb(2 + buffer);
        u32 dwords = PutFlipDcb(dcb);
        u32* addrs[] = {dcb};
        u32 sizes[] = {dwords * 4};
        if (!Check(flip(1, addrs, sizes, nullptr, nullptr, 1, buffer, 1, buffer) == 0,
                   "submit and flip")) {
            return false;
        }
        const u64 target = labels + 8 * buffer;
        const u32* p = dcb + 2;
        if (!Check(p[0] == 0xC0033700 && p[1] == 0x500 && p[2] == static_cast<u32>(target) &&
                       p[3] == static_cast<u32>(target >> 32) && p[4] == 1 && p[5] == 0xC0391000 &&
                       p[6] == 0x68750776,
                   "flip request rewrite")) {
            return false;
        }
        if (!Check(Eventually([&] { return Load(label + buffer) == 1; }), "flip label")) {
            return false;
        }
    }
    // Video out took the second flip: the first buffer has left the screen.
    return Check(Eventually([&] { return Load(label) == 0; }), "flip reaching video out");
}

bool Throttle() {
    const auto done = Resolve<DoneFn>("yvZ73uQUqrk");
    const auto allowed = Resolve<AllowedFn>("b08AgtPlHPg");
    // The GPU says it has started, then waits until the engine opens the gate.
    // The frame ends once it has started: a pass that ended just before it
    // raises the idle interrupt, which would let the next submission go.
    u32* busy = Dcb(4);
    const u64 gate = reinterpret_cast<u64>(Flag(1));
    u32* const wait_at = PutWriteData(busy, 7, 77);
    const u32 wait[] = {0xC0053C00, 0x13, static_cast<u32>(gate), static_cast<u32>(gate >> 32), 1,
                        0xFFFFFFFF, 10};
    std::memcpy(wait_at, wait, sizeof(wait));
    if (!Check(Submit(busy, 12) == 0 && Eventually([] { return Load(Flag(7)) == 77; }) &&
                   done() == 0 && allowed() == 0,
               "frame end")) {
        return false;
    }
    std::atomic<bool> returned{false};
    std::thread game{[&] {
        u32* next = Dcb(5);
        PutWriteData(next, 2, 22);
        Submit(next, 5);
        returned = true;
    }};
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
    const bool held = !returned.load();
    std::atomic_ref<u32>{*Flag(1)}.store(1, std::memory_order_release);
    game.join();
    return Check(held, "holding the next submission") &&
           Check(Eventually([] { return Load(Flag(2)) == 22; }), "submission after GPU idle");
}

bool ComputeQueue() {
    using MapFn = s32 (*)(u32, u32, u64, u32, u32*);
    using UnmapFn = s32 (*)(u32);
    using DingDongFn = void (*)(u32, u32);
    auto* ring = reinterpret_cast<u32*>(Ring);
    for (u32 i = 0; i < RingDwords; i += 2) {
        ring[i] = 0xC0001002; // NOPs of 2 dwords
        ring[i + 1] = 0;
    }
    PutWriteData(ring + 10, 3, 33, true);
    ring[15] = 0xFFFF1002; // an empty NOP: the next packet starts on the even grid
    u32* read_pointer = Flag(4);
    *read_pointer = 0xFFFF;
    const s32 vqid = Resolve<MapFn>("29oKvKXzEZo")(0, 0, Ring, RingDwords, read_pointer);
    if (!Check(vqid == 1 && *read_pointer == 0, "compute queue map")) {
        return false;
    }
    Resolve<DingDongFn>("bX5IbRvECXk")(vqid, 100);
    return Check(Eventually([] { return Load(Flag(3)) == 33; }), "ding-dong") &&
           Check(Resolve<UnmapFn>("ArSg-TGinhk")(vqid) == 0, "compute queue unmap");
}

bool GpuEvents() {
    using CreateFn = s32 (*)(s64*, const char*);
    using WaitFn = s32 (*)(s64, GameEvent*, int, int*, u32*);
    using AddFn = s32 (*)(s64, u64, void*);
    using TypeFn = u64 (*)(const GameEvent*);
    s64 queue = 0;
    int marker = 0;
    if (!Check(Resolve<CreateFn>("D0OdFMjp46I")(&queue, "gpu events") == 0 &&
                   Resolve<AddFn>("b0xyllnVY-I")(queue, 64, &marker) == 0,
               "adding a GPU event")) {
        return false;
    }
    // An end-of-pipe write that also raises the interrupt.
    u32* dcb = Dcb(6);
    const u64 address = reinterpret_cast<u64>(Flag(5));
    const u32 eop[] = {0xC0044700,
                       0x00000504,
                       static_cast<u32>(address),
                       (static_cast<u32>(address >> 32) & 0xFFFF) | 0x22000000,
                       55,
                       0};
    std::memcpy(dcb, eop, sizeof(eop));
    GameEvent events[2]{};
    int count = 0;
    u32 timeout_us = 5'000'000;
    return Check(Submit(dcb, 6) == 0, "end-of-pipe submission") &&
           Check(Resolve<WaitFn>("fzyMKs9kim0")(queue, events, 2, &count, &timeout_us) == 0 &&
                     count == 1 && events[0].ident == 64 && events[0].udata == &marker &&
                     Resolve<TypeFn>("UoYY0DWMC0U")(&events[0]) == 64 && Load(Flag(5)) == 55,
                 "GPU event on the queue");
}

bool DmaThroughTheRasterizer() {
    const GpuHooks hooks = Hooks();
    if (!Check(hooks.map != nullptr, "the GPU's memory hooks")) {
        return false;
    }
    hooks.map(DmaArea, 0x2000);
    constexpr u32 DmaData = 0xC0055000;
    constexpr u32 SourceData = 2u << 29;
    constexpr u32 FillValue = 0xA5C3E1F0;
    u32* dcb = Dcb(7);
    const u32 fill[] = {DmaData,
                        SourceData,
                        FillValue,
                        0,
                        static_cast<u32>(DmaArea),
                        static_cast<u32>(DmaArea >> 32),
                        static_cast<u32>(DmaBytes)};
    const u32 copy[] = {DmaData,
                        0,
                        static_cast<u32>(DmaArea),
                        static_cast<u32>(DmaArea >> 32),
                        static_cast<u32>(DmaCopy),
                        static_cast<u32>(DmaCopy >> 32),
                        static_cast<u32>(DmaBytes)};
    std::memcpy(dcb, fill, sizeof(fill));
    std::memcpy(dcb + 7, copy, sizeof(copy));
    PutWriteData(dcb + 14, 6, 66);
    if (!Check(Submit(dcb, 19) == 0 && Eventually([] { return Load(Flag(6)) == 66; }),
               "DMA submission")) {
        return false;
    }
    bool filled = true;
    for (u64 i = 0; i < DmaBytes / 4; ++i) {
        filled &= Load(reinterpret_cast<u32*>(DmaArea) + i) == FillValue &&
                  Load(reinterpret_cast<u32*>(DmaCopy) + i) == FillValue;
    }
    return Check(filled, "DMA fill and copy through the rasterizer");
}

} // namespace

int GnmDriver() {
    StartLibrary();
    using OpenFn = s32 (*)(s32, s32, s32, const void*);
    using LabelsFn = s32 (*)(s32, u64*);
    u64 labels = 0;
    const bool ok = ImportsResolve() && Builders() &&
                    Check(Resolve<OpenFn>("Up36PTk687E")(0, 0, 0, nullptr) == 1 &&
                              Resolve<LabelsFn>("OcQybQejHEY")(1, &labels) == 16,
                          "video out") &&
                    PlainSubmission() && Flips(labels) && Throttle() && ComputeQueue() &&
                    GpuEvents() && DmaThroughTheRasterizer();
    std::printf("engine: gnm driver %s\n", ok ? "passed" : "failed");
    return ok ? 0 : 1;
}

} // namespace StandinEngine

// The cost of one guest write to a write-watched page: the watch is placed,
// the write faults, the fault reaches the page manager's handler (through
// zyrngpu_handle_fault with signals, through the "zyrn:Uffd" thread with
// userfaultfd), the memory-side rasterizer removes the watch and the write
// is retried. Beside it, in the same run, the bare round trip it is measured
// against: mprotect, a SIGSEGV handler that calls mprotect, the retried
// write. The aim is at most twice the bare cost for the signal road.
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "engine_state.h"
#include "guest_memory.h"
#include "memory_side_rasterizer.h"
#include "support/bare_fault_round_trip.h"
#include "video_core/page_protection.h"

namespace {

constexpr u64 Page = VideoCore::TrackedPageBytes;
constexpr u64 GuestBytes = VideoCore::TrackedBlockBytes;

volatile u64* Word(u64 address) {
    return reinterpret_cast<volatile u64*>(address);
}

// On the same kind of guest memory as the watched writes.
void BM_BareProtectFaultRoundTrip(benchmark::State& state) {
    if (!StandinEngine::MapGuest(StandinEngine::GuestBase, GuestBytes, true)) {
        state.SkipWithError("cannot map guest memory");
        return;
    }
    ZyrnBench::BareFaultRoundTrips(state, StandinEngine::GuestBase);
    StandinEngine::UnmapAllGuest();
}
BENCHMARK(BM_BareProtectFaultRoundTrip);

// A guest window with the engine's fault forwarding and a page manager over
// the given back end; null when the back end cannot be had.
struct WatchedGuest {
    template <typename BackEnd>
    static std::unique_ptr<WatchedGuest> Start() {
        auto guest = std::make_unique<WatchedGuest>();
        if (!StandinEngine::MapGuest(StandinEngine::GuestBase, GuestBytes, true)) {
            return nullptr;
        }
        StandinEngine::InstallFaultHandler();
        guest->rasterizer = std::make_unique<StandinEngine::MemorySideRasterizer>(
            StandinEngine::GuestBase, GuestBytes);
        try {
            guest->rasterizer->StartPageManager(
                std::make_unique<BackEnd>(guest->rasterizer.get()));
        } catch (const std::runtime_error&) {
            return nullptr;
        }
        guest->rasterizer->RegisterMemory(StandinEngine::GuestBase, GuestBytes);
        return guest;
    }
    ~WatchedGuest() {
        rasterizer.reset();
        StandinEngine::UnmapAllGuest();
    }

    std::unique_ptr<StandinEngine::MemorySideRasterizer> rasterizer;
};

template <typename BackEnd>
void WatchedWrites(benchmark::State& state) {
    auto guest = WatchedGuest::Start<BackEnd>();
    if (guest == nullptr) {
        state.SkipWithError("the kernel refuses userfaultfd");
        StandinEngine::UnmapAllGuest();
        return;
    }
    const u64 page = StandinEngine::GuestBase;
    u64 value = 0;
    for (auto _ : state) {
        guest->rasterizer->WatchWrites(page, Page);
        *Word(page + 8) = ++value;
    }
    if (guest->rasterizer->Faults().size() < std::min<u64>(state.iterations(), 4096)) {
        state.SkipWithError("a watched write did not fault");
    }
}

void BM_WatchedWriteSignals(benchmark::State& state) {
    WatchedWrites<VideoCore::SignalImpl>(state);
}
BENCHMARK(BM_WatchedWriteSignals);

void BM_WatchedWriteUffd(benchmark::State& state) {
    WatchedWrites<VideoCore::UffdImpl>(state);
}
BENCHMARK(BM_WatchedWriteUffd);

} // namespace

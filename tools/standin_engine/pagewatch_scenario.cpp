// The `pagewatch` scenario: a game writing and reading guest pages that a
// page manager watches for a memory-side rasterizer.
#include <array>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <unistd.h>

#include "engine_state.h"
#include "guest_memory.h"
#include "memory_side_rasterizer.h"
#include "scenarios.h"

namespace StandinEngine {
namespace {

constexpr u64 Page = 4096;
constexpr u64 GuestBytes = 8_MiB;
constexpr u64 GpuWord = 0x6D0'0000'0000'D00Dull;
constexpr int GameThreads = 4;
constexpr u64 PagesPerThread = 64;

int g_failures = 0;

void Check(bool ok, const char* what) {
    std::printf("engine: pagewatch: %s: %s\n", what, ok ? "ok" : "FAILED");
    g_failures += ok ? 0 : 1;
}

volatile u64* Word(u64 address) {
    return reinterpret_cast<volatile u64*>(address);
}

// Faults since `first`, all of one kind, on the pages of the expected
// addresses (userfaultfd reports only the page).
bool FaultsAre(const std::vector<MemorySideRasterizer::Fault>& faults, std::size_t first,
               const std::vector<u64>& addresses, bool write, bool gpu_side) {
    if (faults.size() - first != addresses.size()) {
        return false;
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const auto& fault = faults[first + i];
        if (fault.address / Page != addresses[i] / Page || fault.write != write ||
            fault.gpu_side != gpu_side) {
            return false;
        }
    }
    return true;
}

} // namespace

int PageWatch() {
    const u64 base = GuestBase;
    if (!MapGuest(base, GuestBytes, true)) {
        std::fprintf(stderr, "engine: cannot map guest memory\n");
        return 1;
    }
    InstallFaultHandler();
    MemorySideRasterizer rasterizer{base, GuestBytes};
    rasterizer.StartPageManager();
    rasterizer.RegisterMemory(base, GuestBytes);

    // A game thread writes once into each of 16 write-watched pages: one
    // fault per page, and the write lands.
    rasterizer.WatchWrites(base, 16 * Page);
    std::vector<u64> expected;
    u32 game_thread = 0;
    std::thread{[&] {
        game_thread = static_cast<u32>(gettid());
        for (u64 i = 0; i < 16; ++i) {
            *Word(base + i * Page + 8 * i) = i + 1;
            *Word(base + i * Page + 2048) = 0xAA; // no longer watched: no fault
            expected.push_back(base + i * Page + 8 * i);
        }
    }}.join();
    auto faults = rasterizer.Faults();
    Check(FaultsAre(faults, 0, expected, true, false), "one write fault per watched page");
    bool stored = true;
    for (u64 i = 0; i < 16; ++i) {
        stored &= *Word(base + i * Page + 8 * i) == i + 1;
    }
    Check(stored, "the faulting writes were retried");
    const bool by_uffd = !faults.empty() && faults[0].answered_on != game_thread;
    std::printf("engine: pagewatch: write faults answered %s\n",
                by_uffd ? "by the userfaultfd thread" : "on the faulting thread");

    // A write from a GPU-side thread is told apart.
    const u64 gpu_page = base + 32 * Page;
    rasterizer.WatchWrites(gpu_page, Page);
    std::size_t first = faults.size();
    std::thread{[&] {
        rasterizer.MarkGpuSideThread();
        *Word(gpu_page + 24) = 7;
    }}.join();
    faults = rasterizer.Faults();
    Check(FaultsAre(faults, first, {gpu_page + 24}, true, true), "a GPU-side write is marked");

    // A read of a read-watched page fetches the GPU's data first.
    const u64 read_page = base + 40 * Page;
    rasterizer.WatchReads(read_page, Page, GpuWord);
    first = faults.size();
    u64 seen = 0;
    std::thread{[&] { seen = *Word(read_page + 16); }}.join();
    faults = rasterizer.Faults();
    Check(FaultsAre(faults, first, {read_page + 16}, false, false) && seen == GpuWord,
          "a read fault downloads the page");

    // Game threads write watched pages at once, each its own 64.
    const u64 shared_base = base + 1_MiB;
    rasterizer.WatchWrites(shared_base, GameThreads * PagesPerThread * Page);
    first = faults.size();
    std::vector<std::thread> threads;
    for (int t = 0; t < GameThreads; ++t) {
        threads.emplace_back([=] {
            for (u64 i = 0; i < PagesPerThread; ++i) {
                const u64 page = shared_base + (static_cast<u64>(t) * PagesPerThread + i) * Page;
                *Word(page + 8) = page;
                *Word(page + 16) = page; // lifted by the first fault
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    faults = rasterizer.Faults();
    bool all_landed = true;
    for (u64 i = 0; i < GameThreads * PagesPerThread; ++i) {
        const u64 page = shared_base + i * Page;
        all_landed &= *Word(page + 8) == page && *Word(page + 16) == page;
    }
    Check(faults.size() - first == GameThreads * PagesPerThread && all_landed,
          "concurrent writers fault once per page");

    std::printf("engine: pagewatch %s\n", g_failures == 0 ? "passed" : "failed");
    return g_failures == 0 ? 0 : 1;
}

} // namespace StandinEngine

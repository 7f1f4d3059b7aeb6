// The stand-in engine's definitions of the symbols libzyrngpu imports.
#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include <x86intrin.h>

#include "engine_state.h"
#include "guest_memory.h"

namespace StandinEngine {
namespace {

// Answers the library's calls about guest memory, time, file paths and threads, and keeps what
// those calls leave behind for the engine to read. Hooks, thread names and the game folder share
// one mutex, while the restart and region-query counts are atomics that need no lock. The extern
// "C" functions write this state or forward to the guest memory helpers, and the namespace
// functions above them hand it to the scenarios.
constexpr u64 NanosPerSecond = 1'000'000'000;
constexpr std::string_view GameMount = "/app0/";

std::mutex g_lock;
GpuHooks g_hooks;                         // guarded by g_lock
std::vector<std::string> g_attached;      // guarded by g_lock
std::string g_game_root = ".";            // guarded by g_lock
std::atomic<int> g_restarts{0};
std::atomic<u64> g_region_queries{0};
thread_local s32 t_guest_errno = 0;

u64 MonotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<u64>(now.tv_sec) * NanosPerSecond + static_cast<u64>(now.tv_nsec);
}

// Set during static initialisation, so both process-time functions count from program load and not
// from their first call.
const u64 g_start_ns = MonotonicNs();

u64 MeasureTscFrequency() {
    constexpr u64 WindowNs = 20'000'000;
    const u64 start_ns = MonotonicNs();
    const u64 start_ticks = __rdtsc();
    timespec wait{0, static_cast<long>(WindowNs)};
    // An interrupted nanosleep stores the time left in wait, so the loop sleeps only the
    // remainder.
    while (::nanosleep(&wait, &wait) != 0) {
    }
    const u64 ticks = __rdtsc() - start_ticks;
    const u64 elapsed = MonotonicNs() - start_ns;
    // Divides by the measured time because a sleep can overrun: 60,000,000 ticks in 20,000,000 ns
    // give 3,000,000,000 per second. The 128-bit product keeps a long stall from overflowing,
    // which 64 bits would do above about 18.4 billion ticks.
    return static_cast<u64>(static_cast<unsigned __int128>(ticks) * NanosPerSecond / elapsed);
}

// A guest path below /app0 whose every component is an ordinary name; ".."
// and "." never reach the host.
bool IsSafeGamePath(std::string_view relative) {
    if (relative.empty()) {
        return false;
    }
    std::size_t start = 0;
    // The bound includes size() so that a trailing slash is refused: for "a/" start becomes 2, the
    // last part is empty and the path fails.
    while (start <= relative.size()) {
        const std::size_t slash = relative.find('/', start);
        const std::string_view part =
            relative.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                   : slash - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return true;
}

} // namespace

GpuHooks Hooks() {
    // Returns a copy, so the caller runs the hooks with the lock released.
    std::scoped_lock lock{g_lock};
    return g_hooks;
}

u64 RegionQueries() {
    return g_region_queries.load();
}

int RestartRequests() {
    return g_restarts.load();
}

std::vector<std::string> AttachedThreads() {
    std::scoped_lock lock{g_lock};
    return g_attached;
}

void SetGameRoot(const std::string& host_folder) {
    std::scoped_lock lock{g_lock};
    g_game_root = host_folder;
}

} // namespace StandinEngine

using namespace StandinEngine;

extern "C" {

__thread void* runtime_fault_recover = nullptr;
u64 runtime_disabled_optimizations = 0;

s32 runtime_memory_region(u64 address, u64*, u64* region_end, s32* accessible) {
    g_region_queries.fetch_add(1);
    const auto region = FindRegion(address);
    // An address outside every region still counts as a query, and leaves the outputs untouched.
    if (!region) {
        return 0;
    }
    *region_end = region->end;
    *accessible = region->accessible ? 1 : 0;
    return 1;
}

void runtime_memory_set_gpu_hooks(RuntimeMapHook map, RuntimeUnmapHook unmap,
                                  RuntimeInvalidateHook invalidate) {
    std::scoped_lock lock{g_lock};
    g_hooks = {map, unmap, invalidate};
}

u64 runtime_memory_clamp(u64 address, u64 size) {
    const auto region = FindRegion(address);
    if (!region) {
        return 0;
    }
    // With 0x1000 bytes left in the region, a size of 0x3000 comes back as 0x1000.
    return std::min(size, region->end - address);
}

s32 runtime_memory_write_backing(u64 destination, const void* source, u64 size) {
    return WriteBacking(destination, source, size) ? 1 : 0;
}

void runtime_memory_gpu_protect(u64 address, u64 size, s32 read, s32 write) {
    ProtectGuest(address, size, read != 0, write != 0);
}

u64 runtime_tsc_frequency() {
    // Measured once: the first caller waits about 20 ms, and concurrent callers block until the
    // value is ready.
    static const u64 frequency = MeasureTscFrequency();
    return frequency;
}

u64 runtime_process_time_us() {
    return (MonotonicNs() - g_start_ns) / 1000;
}

u64 runtime_process_time_counter() {
    return MonotonicNs() - g_start_ns;
}

s32* runtime_errno() {
    // The pointer belongs to the calling thread and dies with it.
    return &t_guest_errno;
}

void runtime_restart() {
    g_restarts.fetch_add(1);
}

s32 runtime_file_translate(const char* guest_path, char* host_path, u64 host_path_size) {
    const std::string_view guest{guest_path};
    // The prefix test must come first, since the second substr throws if the path is shorter than
    // the mount.
    if (guest.substr(0, GameMount.size()) != GameMount ||
        !IsSafeGamePath(guest.substr(GameMount.size()))) {
        return -1;
    }
    std::string host;
    {
        std::scoped_lock lock{g_lock};
        host = g_game_root + "/" + std::string{guest.substr(GameMount.size())};
    }
    // The extra byte is the terminator: "/app0/a.bin" under "." becomes "./a.bin" and needs 8
    // bytes. A short buffer is left unwritten.
    if (host.size() + 1 > host_path_size) {
        return -1;
    }
    std::memcpy(host_path, host.c_str(), host.size() + 1);
    return 0;
}

void runtime_thread_attach_host(const char* name) {
    std::scoped_lock lock{g_lock};
    // Stores its own copy of the name; repeated names are kept in call order.
    g_attached.emplace_back(name);
}

} // extern "C"

// A rasterizer with only its guest-memory side, for scenarios, tests and
// benchmarks that run the page manager without Vulkan. Like the real one it
// owns the page manager and forwards GPU-mapped ranges to it; in place of the
// caches it places write and read watches on pages of one guest window and
// answers the faults on them: a write fault lifts the page's watches, a read
// fault first "downloads" the page (fills it with a word standing for
// GPU-written data, through the engine's backing store).
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "memory_only_rasterizer.h"
#include "video_core/page_manager.h"

namespace StandinEngine {

class MemorySideRasterizer final : public MemoryOnlyRasterizer {
public:
    struct Fault {
        u64 address;
        u64 size; // of a read; 0 for a write
        bool write;
        bool gpu_side;
        // The thread that answered: the faulting one, or the userfaultfd thread.
        u32 answered_on;
    };

    // Watches are placed inside [window_base, window_base + window_bytes).
    MemorySideRasterizer(u64 window_base, u64 window_bytes);
    // Destroys the page manager first.
    ~MemorySideRasterizer() override;

    // Builds the page manager, picking the back end as the library does.
    VideoCore::PageManager& StartPageManager();
    // Builds it over a given back end (made for this rasterizer).
    VideoCore::PageManager& StartPageManager(std::unique_ptr<VideoCore::PageManager::Impl> impl);
    VideoCore::PageManager& PageManager() {
        return *page_manager;
    }

    // Remembers the range as GPU-mapped and tells the page manager.
    void RegisterMemory(u64 address, u64 size) override;

    // One write watch on every page of the range.
    void WatchWrites(u64 address, u64 size);
    // One read watch on every page of the range; the page's download writes
    // `gpu_word` into each of its 8-byte words.
    void WatchReads(u64 address, u64 size, u64 gpu_word);

    // Faults of the calling thread count as GPU-side from now on.
    void MarkGpuSideThread();

    // The faults that reached it, in order (the first 4096).
    std::vector<Fault> Faults() const;
    // The thread ids asked about through IsGpuSideThreadId, in order (the first 4096).
    std::vector<u32> AskedThreadIds() const;

    void MapMemory(u64 address, u64 size) override;
    void UnmapMemory(u64 address, u64 size) override;
    bool InvalidateMemory(u64 address, u64 size, bool gpu_side) override;
    bool IsMapped(u64 address, u64 size) override;
    bool OnWriteFault(u64 address, bool gpu_side) override;
    bool ReadMemory(u64 address, u64 size, bool gpu_side) override;
    bool IsGpuSideThread() const override;
    bool IsGpuSideThreadId(u32 thread_id) const override;

private:
    static constexpr std::size_t LogCapacity = 4096;
    static constexpr std::size_t MaxGpuThreads = 16;

    struct PageWatches {
        u32 writes = 0;
        u32 reads = 0;
        u64 gpu_word = 0;
    };

    // The page's watches, or null outside the window.
    PageWatches* Watches(u64 address);
    // The same for a page that must lie inside it.
    PageWatches& WindowWatches(u64 address);
    // Downloads a read-watched page and lifts its read watches. Under `lock`.
    bool Download(u64 page_address, PageWatches& watches);
    bool IsMarkedGpuSide(u32 thread_id) const;
    // Under `lock`.
    void RecordFault(u64 address, u64 size, bool write, bool gpu_side);

    const u64 window_base;
    const u64 window_bytes;
    std::unique_ptr<VideoCore::PageManager> page_manager;

    // Taken by watch placement, the fault answers and the logs, before the
    // page manager's own locks. The logs have fixed storage: faults are
    // answered inside signal handlers, which must not allocate.
    mutable std::mutex lock;
    std::unique_ptr<PageWatches[]> pages;                  // guarded by lock
    std::array<Fault, LogCapacity> faults{};               // guarded by lock
    std::size_t fault_count = 0;                           // guarded by lock
    mutable std::array<u32, LogCapacity> asked_ids{};      // guarded by lock
    mutable std::size_t asked_count = 0;                   // guarded by lock

    // Filled before watching starts; read from fault paths without a lock.
    std::array<std::atomic<u32>, MaxGpuThreads> gpu_threads{};
    std::atomic<std::size_t> gpu_thread_count{0};
};

} // namespace StandinEngine

// A rasterizer with only its guest-memory side, for scenarios, tests and
// benchmarks that run the page manager without Vulkan. Like the real one it
// owns the page manager and forwards GPU-mapped ranges to it; in place of the
// caches it places write and read watches on pages of one guest window and
// answers the faults on them: a write fault lifts the page's watches, a read
// fault first "downloads" the page (fills it with a word standing for
// GPU-written data, through the engine's backing store). Draw-side calls are
// outside what it stands in for and end the process.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "video_core/page_manager.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"

namespace StandinEngine {

class MemorySideRasterizer final : public Vulkan::Rasterizer {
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

    void DetachCommandProcessor() override;
    Vulkan::HostCopySync& GetScheduler() override;
    Vulkan::DrawPreparation* GetDrawPreparation() override;
    const Vulkan::DrawPipe* GetDrawPipe() const override;
    bool HostMarkersEnabled() const override;
    void DrainDrawPipe(u32 reason, u32 key, const char* name) override;
    bool RunInOrder(InOrderFunc func, const void* data, u32 length, u64 mask) override;
    void Draw(bool is_indexed, u32 index_offset, const Vulkan::PreparedDraw* prepared) override;
    void DrawIndirect(bool is_indexed, u64 base, u32 offset, u32 stride, u32 max_count,
                      u64 count_address, u16 base_vtx_loc, u16 start_inst_loc) override;
    void DispatchDirect() override;
    void DispatchIndirect(u64 address, u32 offset, u32 size) override;
    void FillBuffer(u64 address, u32 num_bytes, u32 value, bool is_gds) override;
    void CopyBuffer(u64 dst, u64 src, u32 num_bytes, bool dst_gds, bool src_gds) override;
    u32 ReadDataFromGds(u32 index) override;
    void NotePendingGpuWrite(u64 address, u64 size) override;
    void ProcessDownloadImages() override;
    u64 Flush() override;
    void Finish() override;
    void OnSubmit() override;
    void RetireSubmission() override;
    void ScopeMarkerBegin(std::string_view label, bool from_guest) override;
    void ScopeMarkerEnd(bool from_guest) override;
    void ScopedMarkerInsertColor(std::string_view label, u32 color, bool from_guest) override;

private:
    static constexpr std::size_t LogCapacity = 4096;
    static constexpr std::size_t MaxRanges = 16;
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
    std::array<std::atomic<u64>, MaxRanges * 2> ranges{};
    std::atomic<std::size_t> range_count{0};
    std::array<std::atomic<u32>, MaxGpuThreads> gpu_threads{};
    std::atomic<std::size_t> gpu_thread_count{0};
};

} // namespace StandinEngine

/*
 * Answers write and read faults on one guest window by counting watches per page and lifting them
 * through the page manager. Placing a watch raises the page's count and then asks for the
 * protection; a fault logs itself, fills the page if it was read-watched, and lowers the counts
 * again. The page manager must be started before ranges are registered or watches placed, because
 * those calls use it unchecked.
 */
#include "memory_side_rasterizer.h"

#include <algorithm>

#include <unistd.h>

#include "guest_memory.h"
#include "video_core/page_protection.h"

namespace StandinEngine {
namespace {

constexpr u64 PageBytes = VideoCore::TrackedPageBytes;

u32 ThisThreadId() {
    return static_cast<u32>(gettid());
}

} // namespace

// Sizes the table at one zeroed entry per page. The window must be a whole number of pages, since
// the division rounds down and Watches indexes by the same page size.
MemorySideRasterizer::MemorySideRasterizer(u64 window_base_, u64 window_bytes_)
    : window_base{window_base_}, window_bytes{window_bytes_},
      pages{std::make_unique<PageWatches[]>(window_bytes_ / PageBytes)} {}

MemorySideRasterizer::~MemorySideRasterizer() {
    // Members are destroyed in reverse order of declaration, so without this the lock and the page
    // table would go before the page manager built over this object.
    page_manager.reset();
}

VideoCore::PageManager& MemorySideRasterizer::StartPageManager() {
    page_manager = std::make_unique<VideoCore::PageManager>(this);
    return *page_manager;
}

VideoCore::PageManager& MemorySideRasterizer::StartPageManager(
    std::unique_ptr<VideoCore::PageManager::Impl> impl) {
    page_manager = std::make_unique<VideoCore::PageManager>(std::move(impl));
    return *page_manager;
}

void MemorySideRasterizer::RegisterMemory(u64 address, u64 size) {
    AddMappedRange(address, size);
    page_manager->OnGpuMap(address, size);
}

void MemorySideRasterizer::WatchWrites(u64 address, u64 size) {
    std::scoped_lock guard{lock};
    // Rounds down to the first page, so a 16-byte range starting 8 bytes before a page boundary
    // counts on both pages.
    for (u64 page = address & ~(PageBytes - 1); page < address + size; page += PageBytes) {
        WindowWatches(page).writes++;
    }
    // Still under the lock, so a fault raised as soon as the protection is in place waits and then
    // finds the counts.
    page_manager->UpdatePageWatchers<true, false>(address, size);
}

void MemorySideRasterizer::WatchReads(u64 address, u64 size, u64 gpu_word) {
    std::scoped_lock guard{lock};
    for (u64 page = address & ~(PageBytes - 1); page < address + size; page += PageBytes) {
        PageWatches& watches = WindowWatches(page);
        watches.reads++;
        watches.gpu_word = gpu_word;
    }
    page_manager->UpdatePageWatchers<true, true>(address, size);
}

void MemorySideRasterizer::MarkGpuSideThread() {
    const std::size_t index = gpu_thread_count.load();
    if (index == MaxGpuThreads) {
        Outside("a 17th GPU-side thread");
    }
    gpu_threads[index].store(ThisThreadId());
    gpu_thread_count.store(index + 1);
}

std::vector<MemorySideRasterizer::Fault> MemorySideRasterizer::Faults() const {
    std::scoped_lock guard{lock};
    return {faults.begin(), faults.begin() + static_cast<std::ptrdiff_t>(fault_count)};
}

std::vector<u32> MemorySideRasterizer::AskedThreadIds() const {
    std::scoped_lock guard{lock};
    return {asked_ids.begin(), asked_ids.begin() + static_cast<std::ptrdiff_t>(asked_count)};
}

bool MemorySideRasterizer::IsMapped(u64 address, u64 size) {
    return InMappedRange(address, size);
}

bool MemorySideRasterizer::OnWriteFault(u64 address, bool gpu_side) {
    std::scoped_lock guard{lock};
    RecordFault(address, 0, true, gpu_side);
    PageWatches* watches = Watches(address);
    // Also false when another thread's answer has already lifted this page's watches.
    if (watches == nullptr || (watches->writes == 0 && watches->reads == 0)) {
        return false;
    }
    const u64 page = address & ~(PageBytes - 1);
    // A write into GPU-written data keeps the rest of the page: download first.
    Download(page, *watches);
    // Each placed watch is undone by its own call: after two WatchWrites on a page this runs twice
    // and leaves the count at 0.
    for (; watches->writes != 0; --watches->writes) {
        page_manager->UpdatePageWatchers<false, false>(page, PageBytes);
    }
    return true;
}

bool MemorySideRasterizer::ReadMemory(u64 address, u64 size, bool gpu_side) {
    std::scoped_lock guard{lock};
    RecordFault(address, size, false, gpu_side);
    if (!IsMapped(address, size)) {
        return false;
    }
    bool downloaded = false;
    for (u64 page = address & ~(PageBytes - 1); page < address + size; page += PageBytes) {
        PageWatches* watches = Watches(page);
        // Compound assignment evaluates its right side even once downloaded is true, so later
        // pages are filled too. Write watches stay in place.
        downloaded |= watches != nullptr && Download(page, *watches);
    }
    return downloaded;
}

bool MemorySideRasterizer::IsGpuSideThread() const {
    return IsMarkedGpuSide(ThisThreadId());
}

bool MemorySideRasterizer::IsGpuSideThreadId(u32 thread_id) const {
    {
        std::scoped_lock guard{lock};
        if (asked_count < LogCapacity) {
            asked_ids[asked_count++] = thread_id;
        }
    }
    return IsMarkedGpuSide(thread_id);
}

bool MemorySideRasterizer::IsMarkedGpuSide(u32 thread_id) const {
    const std::size_t count = gpu_thread_count.load();
    for (std::size_t i = 0; i < count; ++i) {
        if (gpu_threads[i].load() == thread_id) {
            return true;
        }
    }
    return false;
}

MemorySideRasterizer::PageWatches* MemorySideRasterizer::Watches(u64 address) {
    // The first test keeps the subtraction from wrapping below zero, and comparing the offset
    // avoids adding base and size, which could overflow.
    if (address < window_base || address - window_base >= window_bytes) {
        return nullptr;
    }
    return &pages[(address - window_base) / PageBytes];
}

MemorySideRasterizer::PageWatches& MemorySideRasterizer::WindowWatches(u64 address) {
    PageWatches* watches = Watches(address);
    if (watches == nullptr) {
        Outside("a watch outside the window");
    }
    return *watches;
}

bool MemorySideRasterizer::Download(u64 page_address, PageWatches& watches) {
    if (watches.reads == 0) {
        return false;
    }
    std::array<u64, PageBytes / sizeof(u64)> data;
    data.fill(watches.gpu_word);
    // The page is filled before its read watches go, so a reader let through finds the GPU word
    // and not the old bytes.
    WriteBacking(page_address, data.data(), PageBytes);
    for (; watches.reads != 0; --watches.reads) {
        page_manager->UpdatePageWatchers<false, true>(page_address, PageBytes);
    }
    return true;
}

void MemorySideRasterizer::RecordFault(u64 address, u64 size, bool write, bool gpu_side) {
    // A full log drops the new entry, and the fault is still answered.
    if (fault_count < LogCapacity) {
        faults[fault_count++] = {address, size, write, gpu_side, ThisThreadId()};
    }
}

void MemorySideRasterizer::MapMemory(u64, u64) {
    Outside("MapMemory");
}
void MemorySideRasterizer::UnmapMemory(u64, u64) {
    Outside("UnmapMemory");
}
bool MemorySideRasterizer::InvalidateMemory(u64, u64, bool) {
    Outside("InvalidateMemory");
}

} // namespace StandinEngine

/*
 * Turns the draw-side overrides into a printed message and an abort, and keeps the table of
 * GPU-mapped ranges that derived rasterizers query. Ranges are stored as start and end pairs in a
 * fixed array of atomics, with a separate count that publishes them. Registration appends and
 * lookup scans, so a range once added stays for the object's lifetime.
 */
#include "memory_only_rasterizer.h"

#include <cstdio>
#include <cstdlib>

namespace StandinEngine {

// Does not return, which is why overrides with a result, such as GetScheduler, need no return
// statement after calling it.
void MemoryOnlyRasterizer::Outside(const char* call) {
    std::fprintf(stderr, "memory-side rasterizer: %s is not part of what it stands in for\n", call);
    std::abort();
}

void MemoryOnlyRasterizer::AddMappedRange(u64 address, u64 size) {
    const std::size_t index = range_count.load();
    if (index == MaxRanges) {
        Outside("a 17th GPU-mapped range");
    }
    // Both bounds go in before the count rises, so a concurrent InMappedRange that loads the new
    // count also finds a complete pair. Callers must not overlap, since two of them could load the
    // same index.
    ranges[index * 2].store(address);
    ranges[index * 2 + 1].store(address + size);
    range_count.store(index + 1);
}

bool MemoryOnlyRasterizer::InMappedRange(u64 address, u64 size) const {
    if (size == 0) {
        return false;
    }
    const std::size_t count = range_count.load();
    for (std::size_t i = 0; i < count; ++i) {
        // Both ends must fall in the same entry, and touching entries are not joined. With one
        // entry from 0x10000 to 0x14000, a query at 0x13000 passes with size 0x1000 and fails with
        // 0x1001.
        if (address >= ranges[i * 2].load() && address + size <= ranges[i * 2 + 1].load()) {
            return true;
        }
    }
    return false;
}

void MemoryOnlyRasterizer::DetachCommandProcessor() {
    Outside("DetachCommandProcessor");
}
Vulkan::HostCopySync& MemoryOnlyRasterizer::GetScheduler() {
    Outside("GetScheduler");
}
Vulkan::DrawPreparation* MemoryOnlyRasterizer::GetDrawPreparation() {
    Outside("GetDrawPreparation");
}
const Vulkan::DrawPipe* MemoryOnlyRasterizer::GetDrawPipe() const {
    Outside("GetDrawPipe");
}
bool MemoryOnlyRasterizer::HostMarkersEnabled() const {
    Outside("HostMarkersEnabled");
}
void MemoryOnlyRasterizer::DrainDrawPipe(u32, u32, const char*) {
    Outside("DrainDrawPipe");
}
bool MemoryOnlyRasterizer::RunInOrder(InOrderFunc, const void*, u32, u64) {
    Outside("RunInOrder");
}
void MemoryOnlyRasterizer::Draw(bool, u32, const Vulkan::PreparedDraw*) {
    Outside("Draw");
}
void MemoryOnlyRasterizer::DrawIndirect(bool, u64, u32, u32, u32, u64, u16, u16) {
    Outside("DrawIndirect");
}
void MemoryOnlyRasterizer::DispatchDirect() {
    Outside("DispatchDirect");
}
void MemoryOnlyRasterizer::DispatchIndirect(u64, u32, u32) {
    Outside("DispatchIndirect");
}
void MemoryOnlyRasterizer::FillBuffer(u64, u32, u32, bool) {
    Outside("FillBuffer");
}
void MemoryOnlyRasterizer::CopyBuffer(u64, u64, u32, bool, bool) {
    Outside("CopyBuffer");
}
u32 MemoryOnlyRasterizer::ReadDataFromGds(u32) {
    Outside("ReadDataFromGds");
}
void MemoryOnlyRasterizer::NotePendingGpuWrite(u64, u64) {
    Outside("NotePendingGpuWrite");
}
void MemoryOnlyRasterizer::ProcessDownloadImages() {
    Outside("ProcessDownloadImages");
}
u64 MemoryOnlyRasterizer::Flush() {
    Outside("Flush");
}
void MemoryOnlyRasterizer::Finish() {
    Outside("Finish");
}
void MemoryOnlyRasterizer::OnSubmit() {
    Outside("OnSubmit");
}
void MemoryOnlyRasterizer::RetireSubmission() {
    Outside("RetireSubmission");
}
void MemoryOnlyRasterizer::ScopeMarkerBegin(std::string_view, bool) {
    Outside("ScopeMarkerBegin");
}
void MemoryOnlyRasterizer::ScopeMarkerEnd(bool) {
    Outside("ScopeMarkerEnd");
}
void MemoryOnlyRasterizer::ScopedMarkerInsertColor(std::string_view, u32, bool) {
    Outside("ScopedMarkerInsertColor");
}

} // namespace StandinEngine

// What the stand-in rasterizers that have only a guest-memory side share:
// every draw-side call is outside what they stand in for and ends the
// process, and the GPU-mapped ranges they answer IsMapped from are kept in
// fixed storage that fault paths read without a lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

#include "video_core/renderer_vulkan/vk_rasterizer.h"

namespace StandinEngine {

class MemoryOnlyRasterizer : public Vulkan::Rasterizer {
public:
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

protected:
    // Ends the process: `call` is not part of what the stand-in is for.
    [[noreturn]] static void Outside(const char* call);

    // Remembers a GPU-mapped range; at most MaxRanges of them.
    void AddMappedRange(u64 address, u64 size);
    // Whether one remembered range holds the whole of [address, address + size).
    bool InMappedRange(u64 address, u64 size) const;

private:
    static constexpr std::size_t MaxRanges = 16;

    // Filled before watching starts; read from fault paths without a lock.
    std::array<std::atomic<u64>, MaxRanges * 2> ranges{};
    std::atomic<std::size_t> range_count{0};
};

} // namespace StandinEngine

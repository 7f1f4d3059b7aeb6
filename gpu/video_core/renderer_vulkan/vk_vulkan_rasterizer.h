// Vulkan::VulkanRasterizer: the rasterizer the presenter builds. It owns the
// guest-memory caches (page manager, buffer cache, texture cache), the
// pipeline cache, the scene-target, motion and upscaler objects and, when the
// draw pipe is wanted, the constant ring; it answers the engine's memory
// hooks and the command processor's memory and submission calls.
//
// Threads: built and destroyed on the presenter's thread. Memory hooks and
// fault answers come from any thread; everything else from the
// command-processor thread. Teardown first detaches from the memory manager
// and the command processor, so no call reaches a destroyed rasterizer.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "common/types.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_manager.h"
#include "video_core/renderer_vulkan/vk_mapped_ranges.h"
#include "video_core/renderer_vulkan/vk_pipe_bookkeeping.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/texture_cache/texture_cache.h"

namespace AmdGpu {
class Liverpool;
}
namespace Core {
class MemoryManager;
}

namespace Vulkan {

class CameraMotion;
class ConstantRing;
class Instance;
class ObjectMotion;
class Runtime;
class Scheduler;
class SceneTargets;
class TemporalUpscaler;
struct RecordChunk;

// The draw-pipe decision for a ZYRN_DRAW_PIPE value (null when unset) and a
// count of usable CPUs: a non-empty value decides by its first character
// being '1', otherwise more than 7 CPUs want the pipe.
bool DrawPipeWantedFor(const char* value, u32 cpu_count);

// How far the GPU lags behind frame starts: at each start, the largest
// distance (up to 15 frames) to a frame whose work is unfinished.
class GpuLagHistogram {
public:
    static constexpr u64 ReportFrames = 600;
    static constexpr u32 HistoryFrames = 16;
    static constexpr u32 Buckets = 17;

    // Counts frame `frame` (from 1), which starts while the scheduler
    // records `current_tick`; `unfinished(tick)` tells whether the GPU has
    // not reached a tick yet. Returns the report line every ReportFrames
    // frames (and empties the histogram), else an empty string.
    template <typename Unfinished>
    std::string Note(u64 frame, u64 current_tick, Unfinished&& unfinished) {
        u32 lag = 0;
        for (u32 i = 1; i < HistoryFrames && i < frame; ++i) {
            const u64 tick = history[(frame - i) % HistoryFrames];
            if (tick != 0 && unfinished(tick)) {
                lag = i;
            }
        }
        ++histogram[lag];
        history[frame % HistoryFrames] = current_tick;
        return frame % ReportFrames == 0 ? TakeReport() : std::string{};
    }

private:
    std::string TakeReport();

    std::array<u64, HistoryFrames> history{};
    std::array<u64, Buckets> histogram{};
};

class VulkanRasterizer final : public Rasterizer {
public:
    // Builds the caches and attaches to the memory manager and, unless the
    // null-GPU switch is on, to `liverpool` (which may be null).
    VulkanRasterizer(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
                     AmdGpu::Liverpool* liverpool);
    // Detaches, then frees the caches: the GPU must be done with the work
    // recorded so far, as the caches' buffers and images go with them.
    ~VulkanRasterizer() override;
    VulkanRasterizer(const VulkanRasterizer&) = delete;
    VulkanRasterizer& operator=(const VulkanRasterizer&) = delete;

    // ZYRN_DRAW_PIPE, else the CPU count; decided once per process.
    static bool DrawPipeWanted();
    // Warms the cache lines the next typed command of `chunk` goes to.
    static void PrefetchChunkTail(const RecordChunk& chunk);

    // A draw pipe exists, host markers are off and the engine allows it.
    bool UseDrawPipe() const;
    // The calling thread is the command-processor thread.
    bool OnStageA() const;
    // Once per detected frame start: profiler frame, frame count, GPU lag.
    void NoteFrameStart();
    // Whether queued work not yet consumed by the draw pipe writes the range.
    bool PendingWriteOverlaps(u64 address, u64 size);

    // Observers.
    VideoCore::PageManager& GetPageManager() {
        return page_manager;
    }
    VideoCore::BufferCache& GetBufferCache() {
        return buffer_cache;
    }
    VideoCore::TextureCache& GetTextureCache() {
        return texture_cache;
    }
    ConstantRing* GetConstantRing() {
        return constant_ring.get();
    }
    // Set when a bound shader reads memory through device addresses; the
    // next submission parses the fault buffer.
    void SetFaultBufferPending() {
        fault_buffer_pending = true;
    }

    // Rasterizer.
    void DetachCommandProcessor() override;
    HostCopySync& GetScheduler() override;
    DrawPreparation* GetDrawPreparation() override;
    PipelineCache* GetPipelineCache() override;
    const DrawPipe* GetDrawPipe() const override;
    bool HostMarkersEnabled() const override;
    void DrainDrawPipe(u32 reason, u32 key, const char* name) override;
    bool RunInOrder(InOrderFunc func, const void* data, u32 length, u64 mask) override;
    void Draw(bool is_indexed, u32 index_offset, const PreparedDraw* prepared) override;
    void DrawIndirect(bool is_indexed, u64 base, u32 offset, u32 stride, u32 max_count,
                      u64 count_address, u16 base_vtx_loc, u16 start_inst_loc) override;
    void DispatchDirect() override;
    void DispatchIndirect(u64 address, u32 offset, u32 size) override;
    void FillBuffer(u64 address, u32 num_bytes, u32 value, bool is_gds) override;
    void CopyBuffer(u64 dst, u64 src, u32 num_bytes, bool dst_gds, bool src_gds) override;
    u32 ReadDataFromGds(u32 offset) override;
    void NotePendingGpuWrite(u64 address, u64 size) override;
    void ProcessDownloadImages() override;
    u64 Flush() override;
    void Finish() override;
    void OnSubmit() override;
    void RetireSubmission() override;
    void RegisterMemory(u64 address, u64 size) override;
    void MapMemory(u64 address, u64 size) override;
    void UnmapMemory(u64 address, u64 size) override;
    bool InvalidateMemory(u64 address, u64 size, bool gpu_side) override;
    bool IsMapped(u64 address, u64 size) override;
    bool OnWriteFault(u64 address, bool gpu_side) override;
    bool ReadMemory(u64 address, u64 size, bool gpu_side) override;
    bool IsGpuSideThread() const override;
    bool IsGpuSideThreadId(u32 thread_id) const override;
    void ScopeMarkerBegin(std::string_view label, bool from_guest) override;
    void ScopeMarkerEnd(bool from_guest) override;
    void ScopedMarkerInsertColor(std::string_view label, u32 color, bool from_guest) override;

private:
    // The runtime's pre-barrier hook: keeps image state away from a thread
    // that binds textures beside the recording thread.
    static void JoinBindHelper(void* context);
    // Whether [offset, offset + size) lies in the GDS buffer; logs when not.
    bool CheckGdsRange(u64 offset, u64 size, const char* what) const;
    // Logs once that draw and dispatch recording is absent.
    void SkipDrawWork(const char* what);

    const Instance& instance;
    Scheduler& scheduler;
    Runtime& runtime;
    VideoCore::PageManager page_manager;
    VideoCore::BufferCache buffer_cache;
    VideoCore::TextureCache texture_cache;
    AmdGpu::Liverpool* liverpool; // null once the command processor is gone
    Core::MemoryManager* memory;
    MappedRanges mapped_ranges;
    PipelineCache pipeline_cache;
    bool host_markers;
    bool guest_markers;
    bool attached_to_liverpool = false;
    bool fault_buffer_pending = false; // command-processor thread
    bool draw_skip_logged = false;     // command-processor thread
    std::unique_ptr<DrawPreparation> draw_preparation;
    std::unique_ptr<CameraMotion> camera_motion;
    std::unique_ptr<SceneTargets> scene_targets;
    std::unique_ptr<ObjectMotion> object_motion;
    std::unique_ptr<TemporalUpscaler> upscaler;
    PendingGpuWrites pending_writes; // command-processor thread
    std::unique_ptr<ConstantRing> constant_ring;
    RetentionQueue retention; // command-processor thread
};

} // namespace Vulkan

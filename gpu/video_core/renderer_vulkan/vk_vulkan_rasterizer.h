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
#include <utility>

#include <boost/container/static_vector.hpp>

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
struct Regs;
} // namespace AmdGpu
namespace Core {
class MemoryManager;
}

namespace Vulkan {

class CameraMotion;
class ConstantRing;
struct DynamicState;
class GraphicsPipeline;
class Instance;
class ObjectMotion;
class Runtime;
class Scheduler;
class SceneTargets;
class TemporalUpscaler;
struct PreparedDraw;
struct RecordChunk;

// How a draw uses its depth-stencil target, derived from the depth and
// stencil registers; the render-target lookup and the dynamic depth and
// stencil state both follow it.
struct DepthStencilUse {
    bool depth_present = false;
    bool stencil_present = false;
    bool stencil_on = false;
    bool depth_test = false;
    bool depth_write_requested = false;
    bool depth_matters = false;
    bool depth_bounds = false;
    bool stencil_matters = false;
    bool needed = false; // the depth target is used by the draw

    static DepthStencilUse From(const AmdGpu::Regs& regs);
};

// What the device offers the dynamic state of a draw.
struct DynamicStateCaps {
    bool depth_bounds = false;             // the depthBounds feature
    bool color_write_mask = false;         // extended dynamic state 3 with colour write masks
    bool feedback_loop = false;            // attachment-feedback-loop dynamic state
    bool depth_range_unrestricted = false;
    bool vertex_input = false;       // vertex-input dynamic state
    bool list_restart = false;       // restart in point, line and triangle lists
    bool patch_list_restart = false; // restart in patch lists
    u32 max_viewport_width = 0;
    u32 max_viewport_height = 0;

    static DynamicStateCaps From(const Instance& instance);
};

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
    static constexpr u32 MaxColorTargets = 8;
    static constexpr u32 MaxBoundImages = 64;
    static constexpr u32 MaxBoundBuffers = 40;
    static constexpr u32 MaxVertexBuffers = 32;
    static constexpr u32 TargetTableEntries = 64;
    static constexpr u32 TargetKeyBytes = 256;

    // The image a colour or depth target of the draw resolved to, and the
    // description it was found with. Kept from draw to draw.
    struct RenderTargetSlot {
        Common::SlotId image_id{}; // invalid when the draw does not use the slot
        VideoCore::TextureCache::ImageDesc desc{};
    };

    // The register words that identify a target; zero past `length`.
    struct TargetKey {
        std::array<u8, TargetKeyBytes> bytes{};
        u32 length = 0;
    };

    // The last target a slot resolved to, valid for one cache generation.
    struct TargetMemo {
        TargetKey key{};
        u64 generation = ~u64{0};
        Common::SlotId image_id{};
    };

    // A target found by any slot, shared by colour and depth lookups.
    struct TargetTableEntry {
        TargetKey key{};
        u64 generation = ~u64{0};
        Common::SlotId image_id{};
        VideoCore::TextureCache::ImageDesc desc{};
    };

    // What decides whether the render state of the previous full render-pass
    // begin can serve a draw. Compared field by field.
    struct BeginSignature {
        std::array<s32, MaxColorTargets> color_ids{};
        s32 depth_id = 0;
        std::array<VideoCore::ImageViewInfo, MaxColorTargets + 1> views{};
        u32 attachment_mask = 0;
        u32 samples = 0;
        std::array<u8, MaxColorTargets> attachment_samples{};
        u8 object_motion = 0;
        u8 scene_pass = 0;
        u8 raster_scaling = 0;
        u64 upscaler_state = 0;
        u64 texture_cache_generation = 0;
        u32 depth_control = 0;
        u8 depth_present = 0;
        u8 stencil_present = 0;

        bool operator==(const BeginSignature&) const = default;
    };

    // A guest buffer range bound for the current draw or dispatch.
    struct BoundBuffer {
        VideoCore::Buffer* buffer = nullptr;
        u64 offset = 0;
        u32 size = 0;
        u8 written = 0;
    };

    struct IndexBufferBinding {
        vk::Buffer handle{};
        u64 offset = 0;
        vk::IndexType type = vk::IndexType::eUint16;
    };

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
    CameraMotion& GetCameraMotion() {
        return *camera_motion;
    }
    TemporalUpscaler& GetUpscaler() {
        return *upscaler;
    }
    // Set when a bound shader reads memory through device addresses; the
    // next submission parses the fault buffer.
    void SetFaultBufferPending() {
        fault_buffer_pending = true;
    }

    // The register snapshot of the draw the calling thread executes; null
    // when the thread reads the command processor's live registers.
    static thread_local const AmdGpu::Regs* stage_regs;
    // The registers a draw reads: the snapshot in force, else the live file.
    const AmdGpu::Regs& DrawRegs() const;

    // Render-state preparation, on the thread that executes draws.
    // Resolves the draw's colour and depth targets into `color_targets` and
    // `depth_target`, appends them to `bound_images` and raises the
    // G-buffer and scene hooks. False when the draw binds more images than
    // fit (logged): the draw is then to be skipped.
    bool PrepareRenderState(const GraphicsPipeline& pipeline);
    // The slot of the 64-entry target table that `key` hashes to.
    static u32 TargetTableIndex(const TargetKey& key);
    // The record the render-pass begin compares to reuse its last render state.
    BeginSignature MakeBeginSignature(const GraphicsPipeline& pipeline) const;
    // The pipeline's squaring pipeline when the draw is to be replayed with
    // it, else a null handle.
    vk::Pipeline SquarePass(const GraphicsPipeline& pipeline) const;

    // Dynamic state: derives the fixed-function state of the draw, keeps
    // what changed in the scheduler's dynamic state and records it.
    void UpdateDynamicState(const GraphicsPipeline& pipeline, bool indexed) const;

    // Vertex and index buffers. The resolve steps find host buffers and
    // return false when the draw is to be skipped (logged); the emit steps
    // record what the last resolve found.
    bool ResolveVertexBuffers(const GraphicsPipeline& pipeline, const PreparedDraw* prepared);
    void EmitVertexBuffers();
    bool BindVertexBuffers(const GraphicsPipeline& pipeline, const PreparedDraw* prepared);
    bool ResolveIndexBuffer(u32 first_index);
    void EmitIndexBuffer();
    bool BindIndexBuffer(u32 first_index);
    // Settles the images and buffers bound by the draw (or, with `compute`,
    // the dispatch) that just ended and empties the lists.
    void ResetBindings(bool compute);
    // The stage and access a bound buffer is declared with when its draw
    // (or dispatch, with `compute`) ends.
    static std::pair<vk::PipelineStageFlags2, vk::AccessFlags2> BoundBufferAccess(bool compute,
                                                                                  bool written);
    // Appends an image bound by the current draw or dispatch; false (logged)
    // when the list is full.
    bool AppendBoundImage(Common::SlotId image_id);

    // Per-draw state, owned by the thread that executes draws.
    std::array<RenderTargetSlot, MaxColorTargets> color_targets{};
    RenderTargetSlot depth_target{};
    std::array<TargetMemo, MaxColorTargets + 1> target_memos{}; // colour 0-7, then depth
    std::array<TargetTableEntry, TargetTableEntries> target_table{};
    boost::container::static_vector<Common::SlotId, MaxBoundImages> bound_images;
    boost::container::static_vector<BoundBuffer, MaxBoundBuffers> bound_buffers;
    bool buffer_access_pending = false;
    bool gbuffer_pass = false;
    bool scene_pass = false;         // set by the render-pass begin
    bool object_motion_draw = false; // set by the draw path
    std::array<float, 2> raster_scale{1.0f, 1.0f};
    std::array<float, 2> raster_offset{0.0f, 0.0f};
    u32 feedback_loop_aspect = 0; // vk::ImageAspectFlags
    DynamicStateCaps dynamic_caps; // from the device at construction

    boost::container::static_vector<vk::VertexInputAttributeDescription2EXT, MaxVertexBuffers>
        vertex_attributes;
    boost::container::static_vector<vk::VertexInputBindingDescription2EXT, MaxVertexBuffers>
        vertex_bindings;
    u32 num_vertex_buffers = 0;
    std::array<vk::Buffer, MaxVertexBuffers> vertex_buffer_handles{};
    std::array<vk::DeviceSize, MaxVertexBuffers> vertex_buffer_offsets{};
    std::array<vk::DeviceSize, MaxVertexBuffers> vertex_buffer_sizes{};
    std::array<vk::DeviceSize, MaxVertexBuffers> vertex_buffer_strides{};
    u64 vertex_buffers_hash = 0;
    IndexBufferBinding index_buffer{};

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
    // Finds the target image for `key` through the slot's memo, the shared
    // table, then the texture cache (with the desc `build_desc` fills), and
    // binds it as a render target. False when the bound-image list is full.
    template <typename BuildDesc>
    bool LookupTarget(u32 memo_index, const TargetKey& key, RenderTargetSlot& slot,
                      BuildDesc&& build_desc);
    // The temporal upscaler's scene-colour, composite and blended-draw hooks.
    void RaiseSceneHooks(const AmdGpu::Regs& regs, u32 mrt_mask);

    // The five parts of UpdateDynamicState; each stores what changed into
    // `state` and records nothing.
    void UpdateViewportScissorState(const AmdGpu::Regs& regs, DynamicState& state) const;
    void UpdateDepthStencilState(const AmdGpu::Regs& regs, DynamicState& state) const;
    void UpdatePrimitiveState(const AmdGpu::Regs& regs, bool indexed, DynamicState& state) const;
    void UpdateRasterizationState(const AmdGpu::Regs& regs, DynamicState& state) const;
    void UpdateColorBlendingState(const AmdGpu::Regs& regs, const GraphicsPipeline& pipeline,
                                  DynamicState& state) const;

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

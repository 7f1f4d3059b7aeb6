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
#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/container/static_vector.hpp>
#include <tsl/robin_map.h>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/push_data.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_manager.h"
#include "video_core/renderer_vulkan/vk_draw_packet.h"
#include "video_core/renderer_vulkan/vk_mapped_ranges.h"
#include "video_core/renderer_vulkan/vk_pipe_bookkeeping.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_render_state.h"
#include "video_core/renderer_vulkan/vk_shader_hle.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_texture_helper.h"
#include "video_core/texture_cache/texture_cache.h"

namespace AmdGpu {
class Liverpool;
struct ComputeProgram;
struct Image;
struct Regs;
} // namespace AmdGpu
namespace Core {
class MemoryManager;
}
namespace Shader {
struct BufferResource;
struct ImageResource;
struct Info;
struct UserDataSnapshot;
} // namespace Shader
namespace Shader::Gcn {
struct FetchShaderData;
}

namespace Vulkan {

class CameraMotion;
class ComputePipeline;
class ConstantRing;
class DrawPipe;
struct RegisterMirror;
struct DynamicState;
class GraphicsPipeline;
class Instance;
class ObjectMotion;
class Pipeline;
struct PreparedDraw;
struct PreparedStage;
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

// One large object holding its caches inline, allocated once and never
// moved; aligned to a cache line.
class alignas(64) VulkanRasterizer final : public Rasterizer {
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
    // ZYRN_TEXTURE_HELPER begins with '1'; decided once per process.
    static bool BindHelperWanted();
    // Whether a draw with this pipeline may bind its textures on the helper
    // thread: a graphics pipeline, the helper running, no frame capture, the
    // optimisation allowed, no mip-fallback image and no written guest buffer.
    bool HelperEligible(const Pipeline& pipeline) const;
    // The same for the stages of a pipeline (indexed by Shader::SwStage).
    bool HelperEligibleStages(std::span<const Shader::Info* const> infos, bool is_compute) const;
    // Whether the helper may bind the stage's textures: none is written and
    // every image a descriptor names is resolved in this cache generation,
    // registered, clean, wholly tracked, current and no scene stand-in.
    bool TexturesBindableOnHelper(const Shader::Info& info, const PreparedStage* prepared);
    // The helper's task: binds the recorded stages' textures in order, up to
    // the first stage it may not bind.
    static void RunTextureTask(void* rasterizer);
    BindHelper& GetBindHelper() {
        return bind_helper;
    }
    const BindHelperStats& GetBindHelperStats() const {
        return bind_helper_stats;
    }
    // Warms the cache lines the next typed command of `chunk` goes to.
    static void PrefetchChunkTail(const RecordChunk& chunk);

    // A draw pipe exists, host markers are off and the engine allows it.
    bool UseDrawPipe() const;

    // --- Draw pipe ---
    using RingBinding = DrawPacket::RingBinding;
    using IndirectDraw = DrawPacket::IndirectDraw;
    // The consumer of the draw thread, for every packet but wrap markers.
    static void RunDrawPacket(void* context, const u8* data, u32 size);
    // Stage A, with a pipe. Posts one draw or dispatch with the registers
    // written since the previous post and the stages' user data and small
    // constant buffers. False when it is too large for one packet: the pipe
    // has then been drained and the caller records the work itself.
    bool PostDraw(const Pipeline* pipeline, const PreparedDraw* prepared, bool indexed,
                  u32 index_offset, const AmdGpu::ComputeProgram* program,
                  const IndirectDraw* indirect);
    // Stage A. Copies the stage's small read-only buffers into the constant
    // ring and lists them; a written guest buffer becomes a pending GPU write
    // of the packet PostDraw commits next.
    void CollectRingBindings(const Shader::Info& info, const PreparedDraw* prepared,
                             boost::container::static_vector<RingBinding, 40>& list);
    // The vertex and instance offsets of a draw: VGT_INDX_OFFSET, else the
    // fetch shader's vertex-offset user-data word; its instance-offset word.
    static std::pair<u32, u32> GetDrawOffsets(const AmdGpu::Regs& regs, const Shader::Info& info,
                                              const Shader::Gcn::FetchShaderData* fetch);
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
    Runtime& GetRuntime() {
        return runtime;
    }
    // The scheduler draws and dispatches are recorded into.
    Scheduler& GetRecordScheduler() {
        return scheduler;
    }
    CopyKernel& GetCopyKernel() {
        return copy_kernel;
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
    // when the thread reads the command processor's live registers. Set for
    // every record the draw thread executes: constant-initialised and
    // initial-exec, so that neither a wrapper nor a look-up call stands
    // before each use.
    [[gnu::tls_model("initial-exec")]] static constinit thread_local const AmdGpu::Regs*
        stage_regs;
    // The registers a draw reads: the snapshot in force, else the live file.
    const AmdGpu::Regs& DrawRegs() const;

    // Render-state preparation, on the thread that executes draws.
    // Resolves the draw's colour and depth targets into `color_targets` and
    // `depth_target`, appends them to `bound_images` and raises the
    // G-buffer and scene hooks. With `starts_frame` (a draw into a display
    // buffer) the displayed frame starts once the colour targets are known,
    // before the depth target and the hooks. False when the draw binds more
    // images than fit (logged): the draw is then to be skipped.
    bool PrepareRenderState(const GraphicsPipeline& pipeline, bool starts_frame = false);
    // The slot of the 64-entry target table that `key` hashes to.
    static u32 TargetTableIndex(const TargetKey& key);
    // The record the render-pass begin compares to reuse its last render state.
    BeginSignature MakeBeginSignature(const GraphicsPipeline& pipeline) const;
    // The pipeline's squaring pipeline when the draw is to be replayed with
    // it, else a null handle.
    vk::Pipeline SquarePass(const GraphicsPipeline& pipeline) const;

    // --- Draw and dispatch recording, on the thread that records ---

    // Records one direct draw (prepared may be null).
    void DrawRecord(const GraphicsPipeline* pipeline, const PreparedDraw* prepared, bool indexed,
                    u32 index_offset);
    // Records one indirect draw over a buffer-cache copy of the argument range.
    void DrawIndirectRecord(const GraphicsPipeline* pipeline, bool indexed,
                            const IndirectDraw& indirect);
    // Records a dispatch of the compute program in force (stage_cs on the
    // draw thread, else the command processor's).
    void DispatchRecord(const ComputePipeline* pipeline);
    // Records a dispatch whose group counts the GPU reads at `address`.
    void DispatchIndirectRecord(const ComputePipeline* pipeline, u64 address, u32 size);
    // True when the register state needs none of FilterDraw's handling.
    bool FilterDrawPasses() const;
    // Runs the handling the register state asks for (fast clears, resolves,
    // skipped decompressions, depth-stencil copies); false when the draw is
    // not to be drawn.
    bool FilterDraw();
    // The fixed-function passes FilterDraw runs: colour target 0's pending
    // fast clear, target 0 resolved into target 1, and one depth-stencil
    // surface copied onto another.
    void EliminateFastClear();
    void Resolve();
    void DepthStencilCopy(bool depth, bool stencil);
    // Inserts a label without colour (host markers, or guest markers when
    // `from_guest`).
    void ScopedMarkerInsert(std::string_view label, bool from_guest);
    // Compute shapes that copy or clear whole surfaces through buffers: true
    // when the operation was carried out on the cache's images (or the
    // metadata surface marked cleared) and the dispatch is to be dropped.
    // False at once for a graphics pipeline.
    bool IsComputeImageCopy(const Pipeline& pipeline);
    bool IsComputeMetaClear(const Pipeline& pipeline);
    bool IsComputeImageClear(const Pipeline& pipeline);
    // The draw's dynamic-rendering state: the memoised one while its pass is
    // open and nothing it was built from changed, else BeginRenderingFull's.
    RenderState BeginRendering(const GraphicsPipeline* pipeline);
    RenderState BeginRenderingFull(const GraphicsPipeline* pipeline);
    // Labels a newly begun pass for the GPU profiler; nothing without one.
    void MarkPass(const GraphicsPipeline* pipeline, const RenderState& state);
    // The profiler's text for a pass: its area, target formats and programs.
    std::string DescribePass(const RenderState& state, const Shader::Info* vertex,
                             const Shader::Info* fragment);
    // "-" for the invalid id, else the image's address, size and format.
    std::string DescribeTargetImage(Common::SlotId image_id);

    // The last render state a full build may share with the draws after it.
    struct RenderStateMemo {
        bool valid = false;
        BeginSignature signature{};
        RenderState state{};
        u32 scene_size = 0;
        std::array<float, 2> raster_scale{1.0f, 1.0f};
    };
    // Texture-set statistics, reported with the memo's.
    struct TextureSetStats {
        u64 hits = 0;
        u64 misses = 0;
        u64 miss_other_key = 0;
        u64 miss_generation = 0;
        u64 miss_image_check = 0;
        u64 miss_other = 0;
        u64 scene_proxies_sampled = 0; // bindings
    };
    // What one full build carries from the scene-pass decision and the
    // redirections to the steps after them.
    struct PassBuild {
        bool reduced = false;
        bool proxy_found = false;
        u32 proxy_width = 0;
        u32 proxy_height = 0;
        bool color_redirected = false;
        bool depth_redirected = false;
        TemporalUpscaler::Target target{};
        vk::ImageView saved_color_view{};
        u32 saved_color_layout = 0;
        vk::ImageView saved_depth_view{};
        u32 saved_depth_layout = 0;
        u32 redirected_width = 0;
        u32 redirected_height = 0;
        bool skip = false; // the draw cannot be drawn (logged)
    };
    // The scene-pass decision, the two redirections, their resolution and
    // the reduced-pass finish, run at their points of BeginRenderingFull.
    void DecideScenePass(const GraphicsPipeline& pipeline, PassBuild& build);
    void RedirectColorTarget(RenderState& state, PassBuild& build);
    void RedirectDepthTarget(RenderState& state, PassBuild& build);
    void ResolveRedirection(RenderState& state, PassBuild& build);
    void FinishReducedPass(RenderState& state, const PassBuild& build);
    // The layout the image's backing is in at the start of the view's range.
    static vk::ImageLayout LayoutAtView(const VideoCore::Image& image,
                                        const VideoCore::ImageViewInfo& view);
    // Whether the last BeginRendering refused the draw (logged): its state is
    // not to be begun and the draw is skipped.
    bool PassRefused() const {
        return pass_refused;
    }
    // The object-motion tracker the draw recording feeds.
    ObjectMotion& GetObjectMotion() {
        return *object_motion;
    }
    SceneTargets& GetSceneTargets() {
        return *scene_targets;
    }

    // The compute program of the dispatch the draw thread executes; null
    // when the thread reads the command processor's. Reached as stage_regs.
    [[gnu::tls_model("initial-exec")]] static constinit thread_local const AmdGpu::ComputeProgram*
        stage_cs;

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
    // The draw recording asks the next BindResources to resolve the draw's
    // vertex and (when indexed) index buffers while a helper fork binds the
    // textures. Taking the request back gives the resolve's result when it
    // was carried out, else nothing: the caller then resolves them itself.
    void RequestEarlyResolve(const GraphicsPipeline& pipeline, const PreparedDraw* prepared,
                             bool indexed, u32 index_offset);
    std::optional<bool> TakeEarlyResolve();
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
    // Metadata address (CMask or HTile base) to the layers whose clear is pending.
    tsl::robin_map<u64, u32> pending_fast_clears;
    RenderStateMemo render_memo{};
    u64 memo_hits = 0;
    u64 memo_misses = 0;
    bool memo_veto = false;
    bool pass_refused = false;
    TextureSetStats texture_set_stats{};
    // Passes whose redirection was undone and reported; the process's.
    static inline u32 unredirected_reports = 0;
    bool object_motion_draw = false; // set by the draw path
    bool scene_diagnostics = false;  // set at each displayed frame's start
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
    // Of a motion draw's vertex-buffer descriptors, never 0 once found; 0: none.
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

    // --- Resource binding, on the thread that records draws and dispatches ---

    // Capacities of one draw's or dispatch's binding lists.
    static constexpr u32 MaxBufferBindings = 40;
    static constexpr u32 MaxImageInfos = 64;
    static constexpr u32 MaxPushedUserData = 16;
    // Per full texture bind.
    static constexpr u32 MaxTexturePairs = 64;
    static constexpr u32 MaxTempDescriptions = 128;
    static constexpr u32 MaxOverflowEntries = 64;
    // Image-description cache: two ways per set.
    static constexpr u32 ImageDescSets = 2048;
    static constexpr u32 TextureSetSlots = 32768;
    static constexpr u32 MaxTextureSetImages = 16;

    // One image-description cache entry: a texture descriptor with the
    // resource flags it was read with, the description built from it and the
    // image that description resolved to in one texture-cache generation.
    struct ImageDescEntry {
        std::array<u32, 8> key{};
        u32 tag = 0; // array << 2 | depth << 1 | written
        VideoCore::TextureCache::ImageDesc built{};
        u64 resolved_generation = ~u64{0};
        Common::SlotId resolved_id{};
        VideoCore::TextureCache::ImageDesc resolved{}; // as FindImage left it
        VideoCore::TextureCache::ViewMemo view_memo{};
        u64 bind_serial = 0;
        u64 age = 0;
    };

    // One image binding of a recorded texture set.
    struct TextureSetRecord {
        Common::SlotId image_id{}; // invalid: a null descriptor
        vk::ImageView view;
        const VideoCore::Image::BackingImage* backing;
        VideoCore::SubresourceRange range;
        u8 proxy; // the view is a scene proxy
    };
    // A stage's image bindings, replayed while nothing they depend on moved.
    // Zero bytes are an empty slot: keys always have bit 0 set.
    struct TextureSet {
        u64 key;
        const Shader::Info* info;
        u64 generation; // all ones while incomplete
        u64 scene_generation;
        u32 count; // 0 while incomplete
        std::array<u64, MaxTextureSetImages> hashes;
        std::array<TextureSetRecord, MaxTextureSetImages> records;
    };

    // Fills the descriptor writes and push data of the pipeline's stages.
    // False when there is nothing to record: a compute meta operation did
    // the work, or the bindings were refused (logged) for exceeding a
    // capacity; the caller still ends the operation with ResetBindings.
    bool BindResources(const Pipeline& pipeline);
    // BindResources for stages given by their infos (indexed by
    // Shader::SwStage, null for an absent stage); `mrt_mask` is a graphics
    // pipeline's colour-output mask.
    // With `fork`, the textures go to the helper while this thread binds the
    // buffers (see HelperEligible).
    bool BindStages(std::span<const Shader::Info* const> infos, bool is_compute, u32 mrt_mask,
                    bool fork = false);
    // The current prepared draw's stage prepared for `info` as it is now.
    const PreparedStage* FindPreparedStage(const Shader::Info& info) const;
    // The constant-ring copy of the stage's buffer `index` that the record
    // the calling thread executes carries, if any.
    const DrawPacket::RingBinding* FindRingBinding(const Shader::Info& info, u32 index) const;
    // Binds the stage's buffer resources in order; advances the counters.
    void BindBuffers(const Shader::Info& info, const PreparedStage* prepared,
                     Shader::Backend::Bindings& bindings, Shader::PushData& push,
                     u32& write_index);
    // Binds the stage's image resources, then its samplers.
    void BindTextures(const Shader::Info& info, const PreparedStage* prepared,
                      Shader::Backend::Bindings& bindings, u32& write_index,
                      bool& access_pending, bool on_helper);
    // Replays the stage's recorded texture set; true when it did. On false
    // `slot` names the set to record into, or is null.
    bool BindTexturesFromSet(const Shader::Info& info, const PreparedStage& prepared,
                             bool& access_pending, TextureSet** slot);
    // The cache entry for the descriptor read by `resource`, rebuilt on a
    // miss; null when a bind needs more overflow entries than there are.
    ImageDescEntry* CachedImageDescEntry(const AmdGpu::Image& image,
                                         const Shader::ImageResource& resource, u64 hash);
    void BindSamplers(const Shader::Info& info, const PreparedStage* prepared,
                      Shader::Backend::Bindings& bindings, u32& write_index);

    // Set by the draw path before binding; null for dispatches.
    void SetPreparedDraw(const PreparedDraw* draw) {
        prepared_draw = draw;
    }
    // What the recorders hand to Pipeline::BindResources after a true
    // BindResources.
    std::vector<vk::WriteDescriptorSet>& DescriptorWrites() {
        return set_writes;
    }
    const Shader::PushData& PushData() const {
        return push_data;
    }
    std::span<const vk::DescriptorBufferInfo> BufferInfos() const {
        return {buffer_infos.data(), buffer_infos.size()};
    }
    std::span<const vk::DescriptorImageInfo> ImageInfos() const {
        return {image_infos.data(), image_infos.size()};
    }
    bool FaultBufferPending() const {
        return fault_buffer_pending;
    }
    float SceneLodBias() const {
        return scene_lod_bias;
    }
    u64 BindSerial() const {
        return bind_serial;
    }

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
    // The colour-target part of PrepareRenderState.
    bool PrepareColorTargets(const GraphicsPipeline& pipeline);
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

    // Steps of the draw recording shared by direct and indirect draws.
    friend struct DrawRoad;
    // A draw into a display buffer starts a displayed frame; its colour
    // target 0 is the frame that ends.
    void StartDisplayedFrame();
    // Tells an enabled upscaler about a draw with one colour target.
    void NoteUpscalerDraw(const GraphicsPipeline& pipeline);
    // The viewport jitter of a draw; none for a small full-screen draw.
    void SetViewportJitter(bool small_draw);
    // Scales the push data's viewport words by the raster scale.
    void ScalePushViewport();

    // The compute program of the dispatch being bound.
    const AmdGpu::ComputeProgram& BindingComputeProgram() const;
    // Writes the next descriptor of `type` at the write index and advances
    // it and the unified binding number by `count`.
    void WriteDescriptor(u32& write_index, Shader::Backend::Bindings& bindings,
                         vk::DescriptorType type, u32 count,
                         const vk::DescriptorBufferInfo* buffer_info,
                         const vk::DescriptorImageInfo* image_info);
    // Appends to a binding list; a full list refuses the bindings instead.
    template <typename List, typename T>
    bool Append(List& list, const T& item) {
        if (list.size() == list.capacity()) {
            binding_refused = true;
            return false;
        }
        list.push_back(item);
        return true;
    }
    // The stream-buffer span of `bytes` bytes holding what `fill` writes,
    // bound as a storage buffer; a null binding (logged) when it cannot be had.
    template <typename Fill>
    vk::DescriptorBufferInfo StreamBinding(u64 bytes, const Shader::Info& info, Fill&& fill);
    // A ring copy, bound with push-data offset 0 and no bound-buffer record.
    vk::DescriptorBufferInfo RingBufferBinding(const Shader::BufferResource& resource,
                                               const DrawPacket::RingBinding& ring,
                                               u32 buffer_number, Shader::PushData& push);
    vk::DescriptorBufferInfo GuestBinding(const Shader::Info& info,
                                          const Shader::BufferResource& resource,
                                          const PreparedStage* prepared, u32 index,
                                          u32 buffer_number, Shader::PushData& push);
    // The image-description entry for the element, and the pair it binds.
    void ResolveTextureElements(const Shader::Info& info, const Shader::ImageResource& resource,
                                const PreparedStage* prepared, u32 index, bool scene_sampling);
    // The layout the image is bound in, its transition queued.
    vk::ImageLayout TransitTexture(VideoCore::Image& image, const VideoCore::ImageView& view,
                                   bool storage, bool& access_pending);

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
    std::unique_ptr<DrawPreparation> draw_preparation;
    std::unique_ptr<CameraMotion> camera_motion;
    std::unique_ptr<SceneTargets> scene_targets;
    std::unique_ptr<ObjectMotion> object_motion;
    std::unique_ptr<TemporalUpscaler> upscaler;
    PendingGpuWrites pending_writes; // command-processor thread
    std::unique_ptr<ConstantRing> constant_ring;
    RetentionQueue retention; // command-processor thread
    std::unique_ptr<RegisterMirror> register_mirror; // with the draw pipe
    std::unique_ptr<DrawPipe> draw_pipe;
    CopyKernel copy_kernel; // made by the first batch recorded with it
    BindHelper bind_helper;
    BindHelperStats bind_helper_stats; // the recording thread's

    // Binding scratch, the recording thread's; see BindResources.
    struct FreeDeleter {
        void operator()(void* memory) const {
            std::free(memory);
        }
    };
    // A texture element of the bind in progress.
    struct TexturePair {
        Common::SlotId image_id{};                               // invalid: null
        const VideoCore::TextureCache::ImageDesc* desc = nullptr; // what to bind
        ImageDescEntry* entry = nullptr; // whose view memo to use
        bool scene_redirect = false;
        bool storage = false;
    };
    const PreparedDraw* prepared_draw = nullptr;
    std::vector<vk::WriteDescriptorSet> set_writes;
    boost::container::static_vector<vk::DescriptorBufferInfo, MaxBufferBindings> buffer_infos;
    boost::container::static_vector<vk::DescriptorImageInfo, MaxImageInfos> image_infos;
    Shader::PushData push_data{};
    float scene_lod_bias = 0.0f;
    // A capacity ran out in this call; set by both threads of a fork.
    std::atomic<bool> binding_refused{false};
    // Pushes the user-data words the stage's push mask names.
    void PushStageUserData(const Shader::Info& info, Shader::Backend::Bindings& bindings);
    // What RequestEarlyResolve asked for; the recording thread's.
    struct EarlyResolve {
        const GraphicsPipeline* pipeline = nullptr; // null: nothing asked
        const PreparedDraw* prepared = nullptr;
        bool indexed = false;
        u32 index_offset = 0;
        std::optional<bool> result; // set once carried out
    } early_resolve;
    // Carries out the request, if any, during a fork.
    void ResolveEarly();
    // The fork of BindStages' per-stage loop.
    void BindStagesWithHelper(std::span<const Shader::Info* const> infos,
                              Shader::Backend::Bindings& bindings, u32& write_index,
                              bool& uses_dma);
    // One fork's stages for the helper; written before the post, read by the
    // helper after it, its results read by this thread after the join.
    struct HelperStage {
        const Shader::Info* info;
        const PreparedStage* prepared;
        Shader::Backend::Bindings bindings; // where the stage's textures start
        u32 write_index;
    };
    struct HelperWork {
        std::array<HelperStage, 6> stages{};
        u32 count = 0;
        u32 bound = 0; // stages the helper bound
        bool access_pending = false;
        // The recording thread's register snapshot and user-data snapshots
        // (its thread-local ones, which outlive the join), which the helper
        // reads through as that thread would.
        const AmdGpu::Regs* regs = nullptr;
        const Shader::UserDataSnapshot* snapshots = nullptr;
        u32 num_snapshots = 0;
    } helper_work;
    u64 bind_serial = 1; // above every entry's initial 0: fresh entries belong to no bind
    u64 desc_cache_uses = 0;
    std::vector<std::array<ImageDescEntry, 2>> image_desc_sets;
    boost::container::static_vector<ImageDescEntry, MaxOverflowEntries> overflow_entries;
    boost::container::static_vector<VideoCore::TextureCache::ImageDesc, MaxTempDescriptions>
        temp_descs;
    boost::container::static_vector<TexturePair, MaxTexturePairs> texture_pairs;
    boost::container::static_vector<u32, MaxTexturePairs> element_counts; // per image resource
    // TextureSetSlots entries, zeroed lazily by the allocator.
    std::unique_ptr<TextureSet, FreeDeleter> texture_sets;
};

} // namespace Vulkan

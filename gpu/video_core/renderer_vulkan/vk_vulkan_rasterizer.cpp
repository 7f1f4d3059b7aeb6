/*
 * Builds the rasterizer, connects it to the command processor, memory manager, runtime and
 * scheduler, and disconnects it again at teardown. The constructor fills the caches and helper
 * objects before it hands out its own address. The destructor withdraws that address before the
 * members are freed. Environment switches, read once per process, decide whether a draw thread and
 * a texture helper run. The remaining functions tell which thread is calling, keep frame
 * statistics and hand out members.
 */
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>

#include <fmt/format.h>

#include "common/emulator_settings.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "common/zyrn_stats.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_async_compiler.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_constant_ring.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_draw_pipe_post.h"
#include "video_core/renderer_vulkan/vk_draw_preparation.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"

namespace Vulkan {
namespace {

// Byte distances past a chunk's used part, 64 bytes apart: neighbouring lines where a cache line
// has 64 bytes.
constexpr u64 PrefetchNear = 384;
constexpr u64 PrefetchFar = 448;

// The variable is read on the first call only, so changing it later has no effect.
bool BufferStatsEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("ZYRN_BUFFER_STATS");
        return value != nullptr && value[0] == '1';
    }();
    return enabled;
}

} // namespace

// An empty value counts as unset. "yes" turns the pipe off even with 16 CPUs, as it does not begin
// with '1'; unset, 8 CPUs are enough.
bool DrawPipeWantedFor(const char* value, u32 cpu_count) {
    if (value != nullptr && value[0] != '\0') {
        return value[0] == '1';
    }
    return cpu_count > 7;
}

// Empty buckets are left out: 590 frames in bucket 1 and 10 in bucket 2 give " 1:590 2:10".
// Clearing the counts makes each report cover just the frames since the one before.
std::string GpuLagHistogram::TakeReport() {
    std::string line = "GPU lag at frame start (frames not finished: count):";
    for (u32 bucket = 0; bucket < Buckets; ++bucket) {
        if (histogram[bucket] != 0) {
            line += fmt::format(" {}:{}", bucket, histogram[bucket]);
        }
    }
    line += '\n';
    histogram.fill(0);
    return line;
}

// Members initialise in their declaration order, so `buffer_cache` must stay declared before
// `pipeline_cache`, which asks it for the sparse page bits.
VulkanRasterizer::VulkanRasterizer(const Instance& instance_, Scheduler& scheduler_,
                                   Runtime& runtime_, AmdGpu::Liverpool* liverpool_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, page_manager{this},
      // The texture cache is built next; the buffer cache only keeps its address.
      buffer_cache{instance_, scheduler_, runtime_, liverpool_, texture_cache, page_manager},
      texture_cache{instance_, scheduler_, runtime_, liverpool_, buffer_cache, page_manager},
      liverpool{liverpool_}, memory{Common::Singleton<Core::MemoryManager>::Instance()},
      pipeline_cache{instance_, scheduler_, liverpool_, buffer_cache.SparsePageBits()},
      host_markers{EmulatorSettingsImpl::IsVkMarkersEnabled()},
      guest_markers{EmulatorSettingsImpl::IsVkMarkersEnabled()}, image_desc_sets(ImageDescSets),
      texture_sets{static_cast<TextureSet*>(std::calloc(TextureSetSlots, sizeof(TextureSet)))} {
    // The slots come from calloc and go back through free, so no constructor or destructor runs
    // for them.
    static_assert(std::is_trivially_copyable_v<TextureSet>);
    // calloc reports failure by returning null, which is turned into the exception a failed `new`
    // would throw.
    if (texture_sets == nullptr) {
        throw std::bad_alloc{};
    }
    dynamic_caps = DynamicStateCaps::From(instance);
    if (BindHelperWanted()) {
        bind_helper.Start();
    }
    draw_preparation = std::make_unique<DrawPreparation>(pipeline_cache);
    object_motion = std::make_unique<ObjectMotion>(instance, scheduler);
    camera_motion = std::make_unique<CameraMotion>(instance, scheduler, texture_cache, runtime);
    // A borrowed pointer; `object_motion` keeps the ownership.
    camera_motion->object_motion = object_motion.get();
    scene_targets = std::make_unique<SceneTargets>(instance, scheduler, runtime, texture_cache);
    // Takes references to the two objects, so both must exist by now. Being declared after them,
    // the upscaler is also destroyed before them.
    upscaler = std::make_unique<TemporalUpscaler>(instance, scheduler, texture_cache, runtime,
                                                  *camera_motion, *scene_targets);
    if (liverpool != nullptr && !EmulatorSettingsImpl::IsNullGPU()) {
        liverpool->AttachRasterizer(this);
        attached_to_liverpool = true;
    }
    memory->SetRasterizer(this);
    GpuProfiler::Init(instance, scheduler);
    // Without the pipe, the ring and the mirror stay null too.
    if (DrawPipeWanted()) {
        constant_ring = std::make_unique<ConstantRing>(instance, scheduler);
        register_mirror = std::make_unique<RegisterMirror>();
        draw_pipe = std::make_unique<DrawPipe>(&VulkanRasterizer::RunDrawPacket, this);
    }
    runtime.pre_access_hook = &VulkanRasterizer::JoinBindHelper;
    runtime.pre_access_context = this;
    // The hook captures `this`, so the destructor has to replace it before the object goes.
    scheduler.SetSubmitHook([this](SubmitInfo& info) {
        runtime.FlushBarriers();
        buffer_cache.SubmitPendingArenaBinds(info);
    });
}

// The draw pipe is drained while the hooks and members are still in place, because its queued
// packets run through this object.
VulkanRasterizer::~VulkanRasterizer() {
    // Nothing may call in while the members go: the engine's hooks first
    // (waiting for those inside), then the command processor, between packets.
    memory->SetRasterizer(nullptr);
    // False under the null GPU, without a command processor, or after DetachCommandProcessor,
    // which also nulls the pointer used here.
    if (attached_to_liverpool) {
        liverpool->SendCommand<true>([this] { liverpool->AttachRasterizer(nullptr); });
    }
    // Executes what is still queued, then stops the draw thread.
    draw_pipe.reset();
    // The runtime and scheduler outlive the rasterizer.
    scheduler.SetSubmitHook({});
    runtime.pre_access_hook = nullptr;
    runtime.pre_access_context = nullptr;
}

bool VulkanRasterizer::DrawPipeWanted() {
    static const bool wanted =
        DrawPipeWantedFor(std::getenv("ZYRN_DRAW_PIPE"), CountUsableProcessors());
    return wanted;
}

bool VulkanRasterizer::BindHelperWanted() {
    static const bool wanted = BindHelperWantedFor(std::getenv("ZYRN_TEXTURE_HELPER"));
    return wanted;
}

void VulkanRasterizer::PrefetchChunkTail(const RecordChunk& chunk) {
    if (Core::IsOptimizationDisabled(Core::DisabledOptimization::RecordPrefetch)) {
        return;
    }
    // Both lines are skipped unless the farther one starts inside the payload, so nothing is
    // fetched near a chunk's end.
    if (chunk.used + PrefetchFar < RecordChunk::PayloadSize) {
        // The arguments ask for a read (0) with the highest locality (3).
        __builtin_prefetch(chunk.payload.data() + chunk.used + PrefetchNear, 0, 3);
        __builtin_prefetch(chunk.payload.data() + chunk.used + PrefetchFar, 0, 3);
    }
}

bool VulkanRasterizer::UseDrawPipe() const {
    return GetDrawPipe() != nullptr && !host_markers &&
           !Core::IsOptimizationDisabled(Core::DisabledOptimization::DrawPipe);
}

// False on every thread once the command processor is detached.
bool VulkanRasterizer::OnStageA() const {
    return liverpool != nullptr && pthread_equal(pthread_self(), liverpool->GetWorkerHandle());
}

bool VulkanRasterizer::IsGpuSideThread() const {
    return OnStageA() || DrawPipe::on_stage_b;
}

bool VulkanRasterizer::IsGpuSideThreadId(u32 thread_id) const {
    // Zero names no thread; refusing it first keeps it from matching a recorded id of 0.
    if (thread_id == 0) {
        return false;
    }
    return (liverpool != nullptr && thread_id == liverpool->GetWorkerTid()) ||
           (draw_pipe != nullptr && thread_id == draw_pipe->ConsumerTid());
}

void VulkanRasterizer::NoteFrameStart() {
    if (GpuProfiler::instance_ptr != nullptr) {
        GpuProfiler::instance_ptr->BeginFrame();
    }
    // fetch_add returns the old count, so adding 1 numbers frames from 1, as Note expects. Frames
    // count even with the statistics off.
    const u64 frame = ZyrnStats::gpu_frames.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!BufferStatsEnabled()) {
        return;
    }
    static GpuLagHistogram lag;
    Semaphore& semaphore = *scheduler.GetMasterSemaphore();
    // The tick already known is tried first and refreshed only when too old: with 40 known and 42
    // asked, a refresh that brings 43 means finished.
    const std::string report = lag.Note(frame, scheduler.CurrentTick(), [&semaphore](u64 tick) {
        if (semaphore.KnownGpuTick() >= tick) {
            return false;
        }
        semaphore.Refresh();
        return semaphore.KnownGpuTick() < tick;
    });
    if (!report.empty()) {
        std::fputs(report.c_str(), stdout);
    }
}

// Clearing the flag makes the destructor skip its detach command, which would go through the null
// pointer.
void VulkanRasterizer::DetachCommandProcessor() {
    attached_to_liverpool = false;
    liverpool = nullptr;
}

// A static function, so that it fits the runtime's plain hook pointer; `context` is the rasterizer
// stored beside it.
void VulkanRasterizer::JoinBindHelper(void* context) {
    static_cast<VulkanRasterizer*>(context)->bind_helper.Join();
}

HostCopySync& VulkanRasterizer::GetScheduler() {
    return scheduler;
}

DrawPreparation* VulkanRasterizer::GetDrawPreparation() {
    return draw_preparation.get();
}

PipelineCache* VulkanRasterizer::GetPipelineCache() {
    return &pipeline_cache;
}

// Fixed at construction. While true, UseDrawPipe answers false even if a pipe exists.
bool VulkanRasterizer::HostMarkersEnabled() const {
    return host_markers;
}

} // namespace Vulkan

/*
 * Collects GPU commands in chunks, has a recorder thread replay them into the current command
 * buffer, and submits that buffer under a timeline tick. The recording thread fills the current
 * chunk without a lock; KickRecording moves finished chunks into a queue guarded by chunk_mutex,
 * and the recorder returns them to a free list after replay. SyncRecording waits until the queue
 * has drained, which has to happen before the command buffer is ended, replaced or written
 * directly. Work tied to a tick runs once that tick is reached, either in PopPendingOperations or
 * on a separate thread for priority operations.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <dlfcn.h>
#include <sched.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/thread.h"
#include "common/zyrn_stats.h"
#include "shim/zyrn_copy.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_wait_diagnostics.h"

namespace Vulkan {

// Shared by all schedulers, since Vulkan requires that access to a queue is serialised by the
// application.
std::mutex Scheduler::submit_mutex;
std::atomic<u64> Scheduler::direct_recordings{0};

namespace {

using Clock = std::chrono::steady_clock;

// A non-forced kick hands the current chunk over only past this many bytes.
constexpr u64 KickThresholdBytes = 32_KiB;
// Side data keeps this much room for the command that consumes it.
constexpr u64 ReserveHeadroomBytes = 1032;
// Room kept free behind a group of reservations, for the command that follows.
constexpr u64 RoomMarginBytes = 1024;
// Distances past the write position of the two cache lines prefetched.
constexpr u64 PrefetchAheadBytes = 384;
constexpr u64 CacheLineBytes = 64;
// The recorder spins this long for more work before it sleeps.
constexpr auto ShortSpin = std::chrono::microseconds{20};
constexpr auto LongSpin = std::chrono::microseconds{200};
constexpr unsigned LongSpinMinCpus = 12;
// The clock and the stop request are looked at only once per this many pauses, which keeps the
// spin loop cheap.
constexpr u32 PausesPerSpinCheck = 256;
// Of the pops that find the oldest operation not yet due, every this many
// reads the semaphore.
constexpr u32 PendingRefreshInterval = 32;
// The pending-ops thread waits for a tick in slices so that a stop request
// ends it even when the tick is never submitted.
constexpr auto PendingOpWaitSlice = std::chrono::milliseconds{10};
// Direct-recording call sites are reported every this many calls.
constexpr u64 TraceReportInterval = 2000;
constexpr std::size_t TraceReportLines = 8;

// The GPU profiler's label for the time from the end of one submission's work
// to the start of the next.
constexpr u64 IdleLabel = 0x5B317;
constexpr const char* IdleLabelName = "(between submissions: GPU idle)";

// Matched by index with the wait semaphores of a submission, so its size is also the largest
// number of them that SubmitExecution accepts.
constexpr std::array<vk::PipelineStageFlags, 2> WaitStages{
    vk::PipelineStageFlagBits::eAllCommands,
    vk::PipelineStageFlagBits::eColorAttachmentOutput,
};

u64 NanosecondsSince(Clock::time_point start) {
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// Counts the CPUs this process may run on, not those of the machine, and does so once. Pinned to 4
// CPUs of 16, the recorder spins 20 microseconds; with 12 or more it spins 200. The fallback count
// may be 0 when unknown, which is treated as 1.
std::chrono::microseconds RecorderSpinTime() {
    static const std::chrono::microseconds spin = [] {
        unsigned cpus = 0;
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof(set), &set) == 0) {
            cpus = static_cast<unsigned>(CPU_COUNT(&set));
        } else {
            cpus = std::thread::hardware_concurrency();
        }
        return std::max(cpus, 1u) < LongSpinMinCpus ? ShortSpin : LongSpin;
    }();
    return spin;
}

bool RecordThreadWanted(bool recorder_allowed) {
    const char* value = std::getenv("ZYRN_VK_RECORD_THREAD");
    return recorder_allowed && (value == nullptr || value[0] != '0');
}

struct BeginRenderingCommand {
    vk::RenderingInfo info;
    std::array<vk::RenderingAttachmentInfo, DynamicState::MaxColorAttachments> color_attachments;
    vk::RenderingAttachmentInfo depth_attachment;
    vk::RenderingAttachmentInfo stencil_attachment;

    // The copies move with the command, so the pointers are set where it runs.
    void operator()(vk::CommandBuffer cmdbuf) {
        // Until this point the pointers still refer to the object the command was moved from. For
        // depth and stencil only null or not null carries meaning: null means no such attachment.
        info.pColorAttachments = color_attachments.data();
        if (info.pDepthAttachment != nullptr) {
            info.pDepthAttachment = &depth_attachment;
        }
        if (info.pStencilAttachment != nullptr) {
            info.pStencilAttachment = &stencil_attachment;
        }
        cmdbuf.beginRendering(info);
    }
};

} // namespace

void Check(vk::Result result) {
    ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", vk::to_string(result));
}

void RecordChunk::Replay(vk::CommandBuffer cmdbuf) {
    for (CommandBase* command = first; command != nullptr;) {
        // Read before the command is destroyed, because the link is part of the command itself.
        // Only the destructor runs; the memory belongs to the chunk and is reused.
        CommandBase* const next = command->next;
        command->Execute(cmdbuf);
        command->~CommandBase();
        command = next;
    }
    used = 0;
    first = nullptr;
    last = nullptr;
}

Scheduler::Scheduler(const Instance& instance_, bool recorder_allowed)
    : instance{instance_}, master_semaphore{instance}, command_pool{instance, &master_semaphore},
      deferred_signals_completed{std::make_shared<std::atomic<u64>>(0)} {
    // The entry point is held in a static member, so it is looked up only while still null.
    if (instance.IsAttachmentFeedbackLoopSupported() &&
        DynamicState::set_feedback_loop_enable == nullptr) {
        DynamicState::set_feedback_loop_enable =
            reinterpret_cast<PFN_vkCmdSetAttachmentFeedbackLoopEnableEXT>(
                instance.GetDevice().getProcAddr("vkCmdSetAttachmentFeedbackLoopEnableEXT"));
    }
    if (RecordThreadWanted(recorder_allowed)) {
        // The chunk has to exist before anything is recorded. The recorder itself may start before
        // the first command buffer is allocated, because it reads current_cmdbuf only after taking
        // a chunk from the queue.
        current_chunk = AcquireChunk();
        recorder_thread = std::jthread{[this](std::stop_token stop) { RecorderThread(stop); }};
        has_recorder = true;
    }
    AllocateWorkerCommandBuffers();
    pending_ops_thread =
        std::jthread{[this](std::stop_token stop) { PriorityPendingOpsThread(stop); }};
}

Scheduler::~Scheduler() {
    if (has_recorder) {
        // Replays everything recorded so far, while the recorder is still there to do it.
        SyncRecording();
        recorder_thread.request_stop();
        {
            // The recorder tests the stop request under this lock, so it is
            // either asleep and woken below or sees the request.
            std::scoped_lock lock{chunk_mutex};
        }
        wake_cv.notify_all();
        recorder_thread.join();
    }
    // Drops only this object's share of the counter. Callbacks still held by the copy threads own
    // a share each and can go on counting.
    deferred_signals_completed.reset();
    free_chunks.clear();
    queue.clear();
    closed_chunks.clear();
    current_chunk.reset();
    pending_ops_thread.request_stop();
    priority_cv.notify_all();
    pending_ops_thread.join();
    pending_ops.clear();
    priority_ops.clear();
    // The command pool frees its command buffers and the semaphore goes with
    // this object. The last tick being signalled does not mean the driver is
    // done with them: its queue thread may still be finishing that
    // submission, so the queue is idled.
    std::scoped_lock lock{submit_mutex};
    const vk::Result result = instance.GetGraphicsQueue().waitIdle();
    if (result != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "Failed to idle the graphics queue: {}", vk::to_string(result));
    }
}

// Reuses the chunk returned last, or allocates one when none is free. The lock is needed because
// the recorder puts chunks back from its own thread, and it is released before allocating.
Scheduler::ChunkPtr Scheduler::AcquireChunk() {
    {
        std::scoped_lock lock{chunk_mutex};
        if (!free_chunks.empty()) {
            ChunkPtr chunk = std::move(free_chunks.back());
            free_chunks.pop_back();
            return chunk;
        }
    }
    // Value-initialised: a new chunk is zero-filled.
    return ChunkPtr{new RecordChunk{}};
}

// The closed chunk is not visible to the recorder yet; the next KickRecording hands it over, ahead
// of the chunk that replaces it.
void Scheduler::CloseCurrentChunk() {
    closed_chunks.push_back(std::move(current_chunk));
    current_chunk = AcquireChunk();
}

void Scheduler::PrefetchNextRecord() const {
    if (Core::IsOptimizationDisabled(Core::DisabledOptimization::RecordPrefetch)) {
        return;
    }
    // Prefetches never fault, so lines past the payload's end are harmless.
    const auto next = reinterpret_cast<std::uintptr_t>(current_chunk->payload.data()) +
                      current_chunk->used + PrefetchAheadBytes;
    __builtin_prefetch(reinterpret_cast<const void*>(next), 1);
    __builtin_prefetch(reinterpret_cast<const void*>(next + CacheLineBytes), 1);
}

// Makes sure that several reservations and the command after them fit into one chunk, without
// taking any room itself. A size that not even an empty chunk could hold fails the assertion.
void Scheduler::ReserveRecordRoom(u64 size) {
    ASSERT(has_recorder && size + RoomMarginBytes <= RecordChunk::PayloadSize);
    if (RecordChunk::PayloadSize - current_chunk->used < size + RoomMarginBytes) {
        CloseCurrentChunk();
    }
}

// Returns room inside the current chunk for data that a following command reads. The caller fills
// it in. Data and command should share a chunk, because a chunk is recycled as soon as its own
// commands have been replayed, which could be before a command in the next chunk runs.
void* Scheduler::ReserveRecordData(u64 size) {
    ASSERT(has_recorder && size + ReserveHeadroomBytes <= RecordChunk::PayloadSize);
    if (RecordChunk::PayloadSize - current_chunk->used < size + ReserveHeadroomBytes) {
        CloseCurrentChunk();
    }
    // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16. This costs at most 7 bytes, so
    // at least 1025 of the 1032 bytes of headroom remain.
    const u64 offset = (current_chunk->used + 7) & ~u64{7};
    current_chunk->used = offset + size;
    PrefetchNextRecord();
    return current_chunk->payload.data() + offset;
}

// Gives the caller the raw command buffer. Queued commands are replayed first, so that what the
// caller writes lands after them. Kept out of line so that the return address identifies the
// calling site.
[[gnu::noinline]] vk::CommandBuffer Scheduler::CommandBuffer() {
    if (IsRecordingDirect()) {
        return current_cmdbuf;
    }
    SyncRecording();
    // Must follow SyncRecording, whose kick resets this flag.
    direct = true;
    direct_recordings.fetch_add(1, std::memory_order_relaxed);
    TraceDirectRecording(__builtin_return_address(0));
    return current_cmdbuf;
}

void Scheduler::TraceDirectRecording(void* caller) {
    static const bool enabled = [] {
        const char* value = std::getenv("ZYRN_RECORDER_TRACE");
        return value != nullptr && value[0] == '1';
    }();
    if (!enabled) {
        return;
    }
    static std::mutex trace_mutex;
    static std::map<void*, u64> counts;
    static u64 calls = 0;
    std::scoped_lock lock{trace_mutex};
    ++counts[caller];
    if (++calls % TraceReportInterval != 0) {
        return;
    }
    // The count comes first in the pair, so the descending sort puts the busiest call sites at the
    // front.
    std::vector<std::pair<u64, void*>> sites;
    for (const auto& [address, count] : counts) {
        sites.emplace_back(count, address);
    }
    std::sort(sites.begin(), sites.end(), std::greater{});
    sites.resize(std::min(sites.size(), TraceReportLines));
    for (const auto& [count, address] : sites) {
        Dl_info info{};
        const bool found = dladdr(address, &info) != 0;
        const char* path = found && info.dli_fname != nullptr ? info.dli_fname : "?";
        // Subtracting the load address gives an offset within the module that stays the same
        // between runs. If the lookup fails the base is 0 and the absolute address is printed.
        const auto base = reinterpret_cast<std::uintptr_t>(found ? info.dli_fbase : nullptr);
        std::printf("Recorder sync caller: %llu x %s+0x%lx\n", static_cast<unsigned long long>(count),
                    path, static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address) - base));
    }
    counts.clear();
}

// Hands closed chunks, and the current one if it is due, to the recorder in recording order. It
// also ends direct recording, even when there is nothing to hand over.
void Scheduler::KickRecording(bool force) {
    if (!has_recorder) {
        return;
    }
    direct = false;
    const bool current_has_commands = current_chunk->HasCommands();
    // Unforced, a chunk with 20 KiB stays here to collect more, provided no closed chunk is
    // waiting. If one is, the current chunk goes along whatever its size.
    const bool current_due =
        current_has_commands && (force || current_chunk->used >= KickThresholdBytes);
    if (closed_chunks.empty() && !current_due) {
        return;
    }
    bool was_sleeping;
    {
        std::scoped_lock lock{chunk_mutex};
        for (ChunkPtr& chunk : closed_chunks) {
            queue.push_back(std::move(chunk));
        }
        if (current_has_commands) {
            queue.push_back(std::move(current_chunk));
        }
        // Mirrors the queue length so that the recorder can spin on it without taking the lock.
        queued_count.store(queue.size(), std::memory_order_release);
        // Read under the same lock the recorder holds when it sets the flag and tests the queue. A
        // recorder seen as awake will therefore find the new chunks itself, and the wake-up can be
        // skipped.
        was_sleeping = sleeping;
    }
    closed_chunks.clear();
    if (was_sleeping) {
        wake_cv.notify_one();
    }
    if (!current_chunk) {
        current_chunk = AcquireChunk();
    }
}

void Scheduler::SyncRecording() {
    if (!has_recorder) {
        return;
    }
    KickRecording(true);
    const auto start = Clock::now();
    {
        std::unique_lock lock{chunk_mutex};
        // An empty queue is not enough: the last chunk leaves the queue before it is replayed, and
        // the busy flag covers that time.
        done_cv.wait(lock, [this] { return queue.empty() && !busy; });
    }
    ZyrnStats::sync_recording_ns.fetch_add(NanosecondsSince(start), std::memory_order_relaxed);
}

// Spins for a short time, then sleeps until there is a chunk or a stop request. One chunk is
// replayed per round, outside the lock, so recording can queue more meanwhile.
void Scheduler::RecorderThread(std::stop_token stop) {
    Common::SetCurrentThreadName("zyrn:VkRecorder");
    const auto spin_time = RecorderSpinTime();
    while (true) {
        const auto spin_start = Clock::now();
        for (u32 pauses = 1; queued_count.load(std::memory_order_acquire) == 0; ++pauses) {
            __builtin_ia32_pause();
            if (pauses % PausesPerSpinCheck == 0 &&
                (stop.stop_requested() || Clock::now() - spin_start >= spin_time)) {
                break;
            }
        }
        ChunkPtr chunk;
        {
            std::unique_lock lock{chunk_mutex};
            sleeping = true;
            wake_cv.wait(lock, [&] { return stop.stop_requested() || !queue.empty(); });
            sleeping = false;
            // Only a stop request can end the wait with an empty queue, so chunks that are still
            // queued are replayed before the thread exits.
            if (queue.empty()) {
                return;
            }
            chunk = std::move(queue.front());
            queue.pop_front();
            queued_count.store(queue.size(), std::memory_order_release);
            // Set under the lock that removed the chunk, so SyncRecording cannot find the queue
            // empty and the recorder idle while this chunk is still to be replayed.
            busy = true;
        }
        chunk->Replay(current_cmdbuf);
        std::scoped_lock lock{chunk_mutex};
        free_chunks.push_back(std::move(chunk));
        busy = false;
        if (queue.empty()) {
            done_cv.notify_all();
        }
    }
}

// Only called while the recorder has nothing to replay, since it swaps the buffer the recorder
// writes to. A new command buffer inherits no dynamic state, so all of it is marked for setting
// again.
void Scheduler::AllocateWorkerCommandBuffers() {
    current_cmdbuf = command_pool.Commit();
    Check(current_cmdbuf.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}));
    dynamic_state.dirty = DynamicState::AllDirty;
}

// Closes the current command buffer, submits it and opens the next. The order is strict:
// everything that records comes first, then the recorder is drained, then host copies are waited
// for, and only then is the buffer ended.
void Scheduler::SubmitExecution(SubmitInfo& info) {
    std::scoped_lock lock{submit_mutex};
    const u64 signal_value = master_semaphore.NextTick();
    if (submit_hook) {
        submit_hook(info);
    }
    // Comes after the hook, which may have recorded more work, and before the end of the buffer,
    // which is not allowed inside a rendering instance.
    EndRendering();
    if (GpuProfiler* const profiler = GpuProfiler::instance_ptr;
        profiler != nullptr && &profiler->scheduler == this) {
        profiler->names.try_emplace(IdleLabel, IdleLabelName);
        profiler->WriteTimestamp(IdleLabel);
    }
    SyncRecording();
    // Follows the drain because replayed commands can themselves involve the copy threads, as the
    // one from SignalAfterHostCopies does.
    WaitHostCopies();
    Check(current_cmdbuf.end());

    // Leaves a slot for the scheduler's own semaphore: with 3 signal semaphores from the caller,
    // it goes to index 3 and the count becomes 4.
    ASSERT(info.num_wait_semas <= WaitStages.size() && info.num_signal_semas < 4);
    info.signal_semas[info.num_signal_semas] = master_semaphore.Handle();
    info.signal_ticks[info.num_signal_semas] = signal_value;
    ++info.num_signal_semas;

    // Values and semaphores are paired by index. Vulkan ignores the value given for a binary
    // semaphore, so both kinds can be mixed in the arrays.
    const vk::TimelineSemaphoreSubmitInfo timeline{info.num_wait_semas, info.wait_ticks.data(),
                                                   info.num_signal_semas,
                                                   info.signal_ticks.data()};
    const vk::SubmitInfo submit{info.num_wait_semas, info.wait_semas.data(), WaitStages.data(),
                                1,                   &current_cmdbuf,        info.num_signal_semas,
                                info.signal_semas.data(), &timeline};
    const vk::Result result = instance.GetGraphicsQueue().submit(submit, info.fence);
    ASSERT_MSG(result != vk::Result::eErrorDeviceLost, "Device lost during submit");
    if (result != vk::Result::eSuccess) {
        // Nothing will signal this tick: the next command buffer takes it
        // over, so waits on it are served by the next successful submission.
        LOG_ERROR(Render_Vulkan, "Failed to submit command buffer at tick {}: {}", signal_value,
                  vk::to_string(result));
        master_semaphore.Unsubmit(signal_value);
    }
    master_semaphore.Refresh();
    AllocateWorkerCommandBuffers();
    // Runs with submit_mutex still held, so an operation popped here must not submit: the mutex
    // cannot be taken twice by one thread.
    PopPendingOperations();
}

void Scheduler::Flush() {
    SubmitInfo info{};
    SubmitExecution(info);
}

void Scheduler::Wait(u64 tick, std::source_location where, u64 extra_ns) {
    const auto start = Clock::now();
    // The current tick belongs to work not yet submitted, and waiting for it without a flush would
    // not end. With the current tick at 8, waiting for 8 flushes first, while waiting for 7 does
    // not.
    if (tick >= master_semaphore.CurrentTick()) {
        Flush();
    }
    const auto wait_start = Clock::now();
    master_semaphore.Wait(tick);
    const u64 wait_ns = NanosecondsSince(wait_start);
    ZyrnStats::tick_wait_ns.fetch_add(wait_ns, std::memory_order_relaxed);
    if (WaitDiagnostics::Enabled()) {
        const u64 submit_ns = static_cast<u64>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(wait_start - start).count());
        WaitDiagnostics::Get().Record(where, submit_ns + extra_ns, wait_ns);
    }
}

// Waits for the latest submission without flushing what is being recorded. At a current tick of 5
// it waits for 4; at 1 nothing has been submitted and it returns.
void Scheduler::WaitSubmitted(std::source_location where) {
    const u64 current = master_semaphore.CurrentTick();
    if (current > 1) {
        Wait(current - 1, where, 0);
    }
}

void Scheduler::Finish(std::source_location where) {
    // Read before the flush, which moves the current tick on. The time of that flush is passed to
    // Wait so that the diagnostics count it as submission time.
    const u64 tick = master_semaphore.CurrentTick();
    const auto start = Clock::now();
    Flush();
    const u64 submit_ns = WaitDiagnostics::Enabled() ? NanosecondsSince(start) : 0;
    Wait(tick, where, submit_ns);
}

void Scheduler::BeginRendering(const RenderState& state) {
    // An equal state keeps the open rendering instance and records nothing, so its clears are not
    // carried out a second time.
    if (is_rendering && state == render_state) {
        return;
    }
    EndRendering();
    is_rendering = true;
    render_state = state;

    BeginRenderingCommand command{};
    for (u32 i = 0; i < state.num_color_attachments; ++i) {
        const RenderState::ColorAttachment& color = state.color_attachments[i];
        command.color_attachments[i] = vk::RenderingAttachmentInfo{
            color.image_view,
            static_cast<vk::ImageLayout>(color.image_layout),
            vk::ResolveModeFlagBits::eNone,
            {},
            vk::ImageLayout::eUndefined,
            color.clear != 0 ? vk::AttachmentLoadOp::eClear : vk::AttachmentLoadOp::eLoad,
            vk::AttachmentStoreOp::eStore,
            color.clear_value,
        };
    }
    const auto layout = static_cast<vk::ImageLayout>(state.depth_stencil_layout);
    command.depth_attachment = vk::RenderingAttachmentInfo{
        state.depth_stencil_view,
        layout,
        vk::ResolveModeFlagBits::eNone,
        {},
        vk::ImageLayout::eUndefined,
        static_cast<vk::AttachmentLoadOp>(state.depth_load_op),
        vk::AttachmentStoreOp::eStore,
        vk::ClearValue{vk::ClearDepthStencilValue{state.depth_clear_value, 0}},
    };
    command.stencil_attachment = vk::RenderingAttachmentInfo{
        state.depth_stencil_view,
        layout,
        vk::ResolveModeFlagBits::eNone,
        {},
        vk::ImageLayout::eUndefined,
        static_cast<vk::AttachmentLoadOp>(state.stencil_load_op),
        vk::AttachmentStoreOp::eStore,
        vk::ClearValue{vk::ClearDepthStencilValue{0.0f, state.stencil_clear_value}},
    };
    // These pointers refer to the local command and go stale once it is moved. They only mark
    // which attachments exist until the command sets them again on execution.
    command.info = vk::RenderingInfo{
        {},
        vk::Rect2D{{0, 0}, {state.width, state.height}},
        state.layers,
        0,
        state.num_color_attachments,
        command.color_attachments.data(),
        state.has_depth ? &command.depth_attachment : nullptr,
        state.has_stencil ? &command.stencil_attachment : nullptr,
    };
    Record(std::move(command));
}

// Does nothing when no rendering is open, so callers may use it freely before work that has to be
// outside. The flag follows what has been recorded, not what the recorder has replayed.
void Scheduler::EndRendering() {
    if (!is_rendering) {
        return;
    }
    is_rendering = false;
    Record([](vk::CommandBuffer cmdbuf) { cmdbuf.endRendering(); });
}

// Runs the operations whose tick the GPU has reached, oldest first, and stops at the first that is
// not due. The atomic count lets the common empty case return without the lock.
void Scheduler::PopPendingOperations() {
    if (pending_count.load(std::memory_order_acquire) == 0) {
        return;
    }
    std::scoped_lock lock{pending_mutex};
    if (!pending_ops.empty() && !master_semaphore.IsFree(pending_ops.front().tick)) {
        ++pending_refresh_throttle;
        // While the oldest operation is not due, 31 calls return here and the 32nd reads the
        // semaphore, so an operation may run somewhat later than its tick.
        if (pending_refresh_throttle % PendingRefreshInterval != 0 &&
            !Core::IsOptimizationDisabled(Core::DisabledOptimization::PendingOpRefreshThrottle)) {
            return;
        }
        master_semaphore.Refresh();
    }
    while (!pending_ops.empty() && master_semaphore.IsFree(pending_ops.front().tick)) {
        // Taken out first: the operation may queue or pop further operations.
        PendingOp op = std::move(pending_ops.front());
        pending_ops.pop_front();
        op.func();
        pending_count.fetch_sub(1, std::memory_order_release);
    }
}

// Takes operations in queue order and blocks on each one's tick, so an early tick behind a late
// one has to wait. Functions run on this thread without the queue's lock. After a stop request the
// remaining ones are not run.
void Scheduler::PriorityPendingOpsThread(std::stop_token stop) {
    Common::SetCurrentThreadName("quarn:GpuSchedPriorityPendingOpsRunner");
    while (!stop.stop_requested()) {
        PendingOp op;
        {
            std::unique_lock lock{priority_mutex};
            priority_cv.wait(lock, stop, [this] { return !priority_ops.empty(); });
            if (stop.stop_requested()) {
                return;
            }
            op = std::move(priority_ops.front());
            priority_ops.pop_front();
        }
        while (!master_semaphore.WaitFor(op.tick, PendingOpWaitSlice)) {
            if (stop.stop_requested()) {
                return;
            }
        }
        if (stop.stop_requested()) {
            return;
        }
        op.func();
    }
}

void Scheduler::WaitHostCopies() {
    if (host_copies_done.load(std::memory_order_acquire) <
        host_copies_issued.load(std::memory_order_acquire)) {
        ZyrnStats::host_copy_waits.fetch_add(1, std::memory_order_relaxed);
        // The outstanding copies may belong to commands still in an unqueued chunk. Without this
        // kick the loop below could wait for work the recorder was never given.
        KickRecording(true);
        const auto start = Clock::now();
        while (host_copies_done.load(std::memory_order_acquire) <
               host_copies_issued.load(std::memory_order_acquire)) {
            sched_yield();
        }
        ZyrnStats::host_copies_wait_ns.fetch_add(NanosecondsSince(start),
                                                 std::memory_order_relaxed);
    }
    const auto start = Clock::now();
    ZyrnCopy::WaitAsync();
    ZyrnStats::copy_threads_wait_ns.fetch_add(NanosecondsSince(start), std::memory_order_relaxed);
}

// Calls the function once the host copies before it are finished. In direct recording it waits and
// calls at once. Otherwise a recorded command registers it with the copy threads, so it takes its
// place in recording order and the caller does not block.
void Scheduler::SignalAfterHostCopies(std::function<void()> fn) {
    if (IsRecordingDirect() ||
        Core::IsOptimizationDisabled(Core::DisabledOptimization::DeferredRecording)) {
        WaitHostCopies();
        fn();
        return;
    }
    ZyrnCopy::FlushBatch();
    // Counted before the command is recorded, so a WaitDeferredSignals that follows already
    // includes this signal.
    deferred_signals_requested.fetch_add(1, std::memory_order_acq_rel);
    Record([fn = std::move(fn), completed = deferred_signals_completed](vk::CommandBuffer) mutable {
        ZyrnCopy::AfterCopies([fn = std::move(fn), completed = std::move(completed)] {
            fn();
            // Raised after the function has returned, so reaching the requested count means the
            // functions have finished and not merely started.
            completed->fetch_add(1, std::memory_order_acq_rel);
        });
    });
    // Forced, because a small chunk would otherwise stay below the size threshold and hold the
    // signal back.
    KickRecording(true);
}

void Scheduler::WaitDeferredSignals() {
    // Taken once, so signals requested later do not prolong the wait. With 5 requested and 3
    // completed, it waits until the completed count reaches 5.
    const u64 requested = deferred_signals_requested.load(std::memory_order_acquire);
    if (deferred_signals_completed->load(std::memory_order_acquire) >= requested ||
        Core::IsOptimizationDisabled(Core::DisabledOptimization::DeferredSignalWait)) {
        return;
    }
    const auto start = Clock::now();
    KickRecording(true);
    while (deferred_signals_completed->load(std::memory_order_acquire) < requested) {
        ZyrnCopy::WaitAsync();
        sched_yield();
    }
    ZyrnStats::host_copies_wait_ns.fetch_add(NanosecondsSince(start), std::memory_order_relaxed);
}

} // namespace Vulkan

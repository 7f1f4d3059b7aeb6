// Vulkan::Scheduler: the one way the library records and submits GPU work.
// Commands are captured as typed commands into record chunks and replayed in
// order by the recorder thread "zyrn:VkRecorder" into the current command
// buffer, or run at once when the scheduler records directly. Submissions
// signal the scheduler's timeline semaphore; pending host callbacks and
// host copies are ordered against that timeline and the command stream.
//
// Threads: one recording thread at a time records, kicks, syncs and submits;
// the recorder thread replays; the pending-ops thread runs priority
// callbacks; pending operations may be pushed from any thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <source_location>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/types.h"
#include "common/unique_function.h"
#include "core/runtime.h"
#include "video_core/renderer_vulkan/vk_host_copy_sync.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_render_state.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_semaphore.h"

namespace Vulkan {

class Instance;

// Extra semaphores and fence of one submission; zero-initialise it. The
// scheduler adds its own semaphore to the signals, so at most 3 signals and
// 2 waits (all commands, then colour-attachment output) may be given.
struct SubmitInfo {
    std::array<vk::Semaphore, 4> wait_semas;
    std::array<u64, 4> wait_ticks;
    std::array<vk::Semaphore, 4> signal_semas;
    std::array<u64, 4> signal_ticks;
    vk::Fence fence;
    u32 num_wait_semas;
    u32 num_signal_semas;
};

// Ends the process when `result` is not success.
void Check(vk::Result result);

// 128 KiB of typed commands and side data, replayed in recording order.
struct alignas(64) RecordChunk {
    static constexpr u64 PayloadSize = 0x20000;

    class CommandBase {
    public:
        virtual ~CommandBase() = default;
        virtual void Execute(vk::CommandBuffer cmdbuf) = 0;
        CommandBase* next = nullptr;
    };

    template <typename F>
    class TypedCommand final : public CommandBase {
    public:
        template <typename G>
        explicit TypedCommand(G&& func_) : func{std::forward<G>(func_)} {}
        void Execute(vk::CommandBuffer cmdbuf) override {
            func(cmdbuf);
        }

    private:
        F func;
    };

    bool HasCommands() const {
        return first != nullptr;
    }
    // Runs and destroys every command, then empties the chunk.
    void Replay(vk::CommandBuffer cmdbuf);

    std::array<u8, PayloadSize> payload;
    u64 used;
    CommandBase* first;
    CommandBase* last;
};

class Scheduler final : public HostCopySync {
public:
    // `recorder_allowed` lets ZYRN_VK_RECORD_THREAD start the recorder thread.
    Scheduler(const Instance& instance, bool recorder_allowed);
    ~Scheduler() override;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Records `func(vk::CommandBuffer)`, or runs it at once when recording directly.
    template <typename F>
    void Record(F&& func);

    // `size` bytes in the current chunk that live until the chunk is replayed,
    // for data a command recorded next points at. Deferred recording only.
    void* ReserveRecordData(u64 size);
    // Makes sure the current chunk has `size` + 1024 bytes free, closing it
    // otherwise, so that reservations totalling `size` and the command that
    // uses them land in one chunk. Deferred recording only.
    void ReserveRecordRoom(u64 size);

    // True when commands run at once on the recording thread.
    bool IsRecordingDirect() const {
        return !has_recorder || direct;
    }

    // The current command buffer for direct use; deferred commands recorded
    // so far are replayed first and recording stays direct until the next kick.
    vk::CommandBuffer CommandBuffer();

    // Hands finished chunks to the recorder thread; ends direct recording.
    void KickRecording(bool force);
    // Returns once every command recorded so far is in the command buffer.
    void SyncRecording();

    // Submits the current command buffer at the current tick and begins the next.
    void SubmitExecution(SubmitInfo& info);
    void Flush(SubmitInfo& info) {
        SubmitExecution(info);
    }
    void Flush();

    // Returns once the GPU has reached `tick`, submitting first when needed.
    void Wait(u64 tick, std::source_location where = std::source_location::current(),
              u64 extra_ns = 0);
    // Waits for the last submission, if there was one.
    void WaitSubmitted(std::source_location where = std::source_location::current());
    // Submits and waits for that submission.
    void Finish(std::source_location where = std::source_location::current());

    // Called at the start of every submission with its SubmitInfo.
    void SetSubmitHook(Common::UniqueFunction<void, SubmitInfo&>&& hook) {
        submit_hook = std::move(hook);
    }

    u64 CurrentTick() const {
        return master_semaphore.CurrentTick();
    }
    bool IsFree(u64 tick) const {
        return master_semaphore.IsFree(tick);
    }
    Semaphore* GetMasterSemaphore() {
        return &master_semaphore;
    }

    // Opens a rendering scope for `state` unless the identical one is open.
    void BeginRendering(const RenderState& state);
    // Closes the open rendering scope, if any.
    void EndRendering();
    // Whether a scope is open, and the state it was opened with.
    bool IsRendering() const {
        return is_rendering;
    }
    const RenderState& CurrentRenderState() const {
        return render_state;
    }
    DynamicState& CurrentDynamicState() {
        return dynamic_state;
    }

    // Runs `op` once the command buffer being recorded now has completed, on
    // a thread that calls PopPendingOperations.
    void PushPendingOperation(Common::UniqueFunction<void>&& op) {
        std::scoped_lock lock{pending_mutex};
        pending_ops.push_back({std::move(op), CurrentTick()});
        pending_count.fetch_add(1, std::memory_order_release);
    }
    // As PushPendingOperation, run on the scheduler's pending-ops thread.
    void PushPriorityPendingOperation(Common::UniqueFunction<void>&& op) {
        {
            std::scoped_lock lock{priority_mutex};
            priority_ops.push_back({std::move(op), CurrentTick()});
        }
        priority_cv.notify_one();
    }
    // Runs the due pending operations, oldest first, on the calling thread.
    void PopPendingOperations();

    // Runs `copy()` in stream order: after every command recorded before it
    // is in the command buffer and before every later one.
    template <typename F>
    void RecordHostCopy(F&& copy);
    // Returns once every recorded host copy and the copy pool's work are done.
    void WaitHostCopies() override;
    // Runs `fn` once every host copy recorded before the call has finished.
    void SignalAfterHostCopies(std::function<void()> fn) override;
    // Returns once every deferred signal requested so far has run.
    void WaitDeferredSignals() override;

    // Held by every submission and by all other users of the graphics queue.
    static std::mutex submit_mutex;
    // Switches to direct recording made through CommandBuffer.
    static std::atomic<u64> direct_recordings;

private:
    struct PendingOp {
        Common::UniqueFunction<void> func;
        u64 tick;
    };

    struct ChunkDeleter {
        void operator()(RecordChunk* chunk) const {
            delete chunk;
        }
    };
    using ChunkPtr = std::unique_ptr<RecordChunk, ChunkDeleter>;

    ChunkPtr AcquireChunk();
    void CloseCurrentChunk();
    void PrefetchNextRecord() const;
    template <typename Command, typename F>
    void Append(F&& func);

    void AllocateWorkerCommandBuffers();
    void TraceDirectRecording(void* caller);
    void RecorderThread(std::stop_token stop);
    void PriorityPendingOpsThread(std::stop_token stop);

    const Instance& instance;
    Semaphore master_semaphore;
    CommandPool command_pool;
    DynamicState dynamic_state{};
    Common::UniqueFunction<void, SubmitInfo&> submit_hook;
    vk::CommandBuffer current_cmdbuf; // recording thread; read by the recorder while it replays

    std::deque<PendingOp> pending_ops; // guarded by pending_mutex
    std::recursive_mutex pending_mutex;
    u32 pending_refresh_throttle = 0; // guarded by pending_mutex
    std::atomic<s32> pending_count{0};
    std::deque<PendingOp> priority_ops; // guarded by priority_mutex
    std::mutex priority_mutex;
    std::condition_variable_any priority_cv;
    std::jthread pending_ops_thread;

    RenderState render_state{};
    bool is_rendering = false;

    ChunkPtr current_chunk;               // recording thread
    std::vector<ChunkPtr> closed_chunks;  // recording thread
    std::mutex chunk_mutex;
    // A plain condition variable: the stop-token form of condition_variable_any
    // notifies under an internal mutex, which doubles the recorder's wake-up.
    std::condition_variable wake_cv;
    std::condition_variable done_cv;
    std::deque<ChunkPtr> queue;          // guarded by chunk_mutex
    std::vector<ChunkPtr> free_chunks;   // guarded by chunk_mutex
    bool busy = false;                   // guarded by chunk_mutex
    std::atomic<u64> queued_count{0};    // written under chunk_mutex; the spinning recorder reads it
    bool sleeping = false;               // guarded by chunk_mutex
    bool direct = false;                 // recording thread

    std::atomic<u64> host_copies_issued{0};
    std::atomic<u64> host_copies_done{0};
    std::atomic<u64> deferred_signals_requested{0};
    std::shared_ptr<std::atomic<u64>> deferred_signals_completed;

    bool has_recorder = false;
    std::jthread recorder_thread;
};

template <typename Command, typename F>
void Scheduler::Append(F&& func) {
    constexpr u64 size = (sizeof(Command) + 7) & ~u64{7};
    static_assert(alignof(Command) <= 8, "commands are placed at 8-byte offsets");
    static_assert(size <= RecordChunk::PayloadSize, "no command is larger than a chunk");
    u64 offset = (current_chunk->used + 7) & ~u64{7};
    if (offset + size > RecordChunk::PayloadSize) {
        CloseCurrentChunk();
        offset = 0;
    }
    RecordChunk& chunk = *current_chunk;
    auto* const command = new (chunk.payload.data() + offset) Command{std::forward<F>(func)};
    if (chunk.last != nullptr) {
        chunk.last->next = command;
    } else {
        chunk.first = command;
    }
    chunk.last = command;
    chunk.used = offset + size;
    PrefetchNextRecord();
}

template <typename F>
void Scheduler::Record(F&& func) {
    if (IsRecordingDirect()) {
        func(current_cmdbuf);
        return;
    }
    if (Core::IsOptimizationDisabled(Core::DisabledOptimization::DeferredRecording)) {
        SyncRecording();
        direct = true;
        func(current_cmdbuf);
        return;
    }
    // Built once, in place in the chunk: a large capture is not copied on the way.
    Append<RecordChunk::TypedCommand<std::remove_cvref_t<F>>>(std::forward<F>(func));
}

template <typename F>
void Scheduler::RecordHostCopy(F&& copy) {
    const u64 seq = host_copies_issued.load(std::memory_order_relaxed) + 1;
    host_copies_issued.store(seq, std::memory_order_release);
    Record([this, seq, copy = std::forward<F>(copy)](vk::CommandBuffer) mutable {
        copy();
        host_copies_done.store(seq, std::memory_order_release);
    });
}

} // namespace Vulkan

// The GPU command processor. It takes the game's command buffers from the
// graphics driver (a draw command buffer with an optional constant command
// buffer for the graphics ring, packet spans for the mapped compute rings),
// turns each into a resumable task on one of 57 queues and runs them all on
// the thread "quarn:GpuCommandProcessor", round-robin, a waiting task
// yielding its turn. It keeps the GPU register file, runs the constant
// engine, writes fences, raises interrupts through Platform::IrqController
// and hands draws and dispatches to the attached rasterizer.
//
// Every packet dword it reads comes from the game: each read is bounded by
// the buffer the packet lies in, and a packet that would run past it is
// refused with a log line.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/amdgpu/regs.h"

namespace Vulkan {
class DrawPreparation;
class Rasterizer;
} // namespace Vulkan

namespace Libraries::VideoOut {
struct VideoOutPort;
}

namespace AmdGpu {

class Liverpool {
public:
    // Queue 0 is the graphics ring; queue n (1..56) the compute queue with
    // virtual queue id n.
    static constexpr u32 NumComputeQueues = 56;
    static constexpr u32 NumQueues = NumComputeQueues + 1;
    static constexpr u32 GfxQueueIndex = 0;
    // The draw-preparation sequence number of a submission that has none.
    static constexpr u64 NoDrawSubmission = ~u64{0};
    static constexpr u32 ConstantRamBytes = 48_KiB;
    static constexpr u32 MaxComputeRings = 2048;
    static constexpr u32 ComputeStagingDwords = 1024;
    // Capacity the driver reserves for each command-buffer copy array.
    static constexpr u32 CmdBufferCopyDwords = 512_KiB;
    static constexpr u64 GpuCoreClockHz = 800'000'000;

    // A compute ring the game mapped as a virtual compute queue.
    struct ComputeRing {
        u64 base_address;
        u32* read_pointer; // the guest's read pointer, in dwords
        u32 size_dwords;
        u32 pipe_id; // also the interrupt id its release events raise
        // The start of a packet cut off at the end of a ring span, completed
        // by the next span. Touched by the command-processor thread only.
        std::array<u32, ComputeStagingDwords> staging;
        u32 staged_dwords;
    };

    // A resumable packet walk (coroutine). Created suspended; Resume runs it
    // until it finishes or yields for a wait. Owned and destroyed by whoever
    // resumes it, on the command-processor thread.
    class Task {
    public:
        struct promise_type {
            Task get_return_object() {
                return Task{std::coroutine_handle<promise_type>::from_promise(*this)};
            }
            std::suspend_always initial_suspend() noexcept {
                return {};
            }
            std::suspend_always final_suspend() noexcept {
                return {};
            }
            void return_void() {}
            // An exception escaping a task is a broken invariant: logs and ends.
            [[noreturn]] void unhandled_exception();
        };

        Task() = default;
        explicit Task(std::coroutine_handle<promise_type> handle_) : handle{handle_} {}
        Task(Task&& other) noexcept : handle{std::exchange(other.handle, nullptr)} {}
        Task& operator=(Task&& other) noexcept {
            if (this != &other) {
                Destroy();
                handle = std::exchange(other.handle, nullptr);
            }
            return *this;
        }
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;
        ~Task() {
            Destroy();
        }

        explicit operator bool() const {
            return static_cast<bool>(handle);
        }
        bool Done() const {
            return handle.done();
        }
        void Resume() {
            handle.resume();
        }
        void Destroy() {
            if (handle) {
                handle.destroy();
                handle = nullptr;
            }
        }

    private:
        std::coroutine_handle<promise_type> handle;
    };

    // Starts the command-processor thread, which waits for work.
    Liverpool();
    // Stops and joins the thread; queued commands and tasks are discarded
    // without running.
    ~Liverpool();

    Liverpool(const Liverpool&) = delete;
    Liverpool& operator=(const Liverpool&) = delete;

    // --- Submission: game threads, serialised by the driver's submit lock ---

    // Queues one graphics submission; either span may be empty. The spans
    // must stay valid until the task has run them (the game's business)
    // unless command-buffer copies are on. A copy that does not fit the
    // reserved space drops the submission with a log line.
    void SubmitGfx(std::span<const u32> dcb, std::span<const u32> ccb);
    // Queues one compute submission for virtual queue id `vqid` (1..56): the
    // ring's dwords between the previous and the new doorbell offset, read in
    // place. Other ids are refused with a log line.
    void SubmitAsc(u32 vqid, std::span<const u32> acb);
    // The end of a frame's submissions: the thread will run one more pass,
    // flush the frame and raise GpuIdle. Resets the command-buffer copies; the
    // driver holds further submissions back until GpuIdle.
    void NotifySubmitDone();
    // No submission is pending and, unless ZYRN_WORK_RETIRED begins with 0,
    // the pass that retired the last one has ended.
    bool IsGpuIdle() const;
    // Makes sure the graphics queue's copy arrays hold `dwords` each without
    // moving later. Called once, before the first submission.
    void ReserveCmdBufferCopies(u32 dwords);

    // Maps a compute ring into the lowest free slot (slot s serves virtual
    // queue id s + 1); nullopt when all slots are taken.
    std::optional<u32> MapComputeRing(u64 base_address, u32* read_pointer, u32 size_dwords,
                                      u32 pipe_id);
    // Frees a slot; queued work on it is not touched.
    void UnmapComputeRing(u32 slot);

    // --- Other threads ---

    // Queues `func` to run on the command-processor thread between packets.
    // With `wait`, returns after it ran. Must not be called on that thread.
    template <bool wait = false>
    void SendCommand(std::function<void()> func) {
        if constexpr (wait) {
            std::binary_semaphore done{0};
            QueueCommand([&func, &done] {
                func();
                done.release();
            });
            done.acquire();
        } else {
            QueueCommand(std::move(func));
        }
    }

    // Called by the rasterizer's constructor (not in null-GPU mode), before
    // any submission or command reaches the thread.
    void AttachRasterizer(Vulkan::Rasterizer* rasterizer_) {
        rasterizer = rasterizer_;
    }
    // Called by video out when it opens its main port; may come while the
    // thread runs.
    void AttachVideoOut(Libraries::VideoOut::VideoOutPort* port) {
        video_out.store(port, std::memory_order_release);
    }

    // --- Readers during a draw or dispatch (command-processor thread) ---

    const Regs& RegisterFile() const {
        return register_file;
    }
    RegDirty& RegisterDirty() {
        return register_dirty;
    }
    // The hash of every register packet applied so far; prepared draws are
    // matched against it.
    u64 RegisterHash() const {
        return register_hash;
    }
    // The compute registers of the queue being run.
    const ComputeProgram& CurrentComputeProgram() const {
        return queues[current_queue < 0 ? GfxQueueIndex : current_queue].compute_program;
    }

    // Null until the thread runs.
    std::thread::native_handle_type GetWorkerHandle() const {
        return worker_handle.load(std::memory_order_acquire);
    }
    // Kernel thread id of the command-processor thread; 0 until it runs.
    u32 GetWorkerTid() const {
        return worker_tid.load(std::memory_order_acquire);
    }

    // --- Shared packet helpers ---

    // Continues `seed` over `count` dwords; a count of 0 returns the seed.
    // Inline: it runs for every register packet.
    static u64 HashRegisterPacket(u64 seed, const u32* dwords, u32 count) {
        constexpr u64 HashMultiplier = 0x9E3779B97F4A7C15;
        constexpr u32 HashShift = 29;
        u64 h = seed;
        for (u32 i = 0; i < count; ++i) {
            const u64 x = (h ^ dwords[i]) * HashMultiplier;
            h = x ^ (x >> HashShift);
        }
        return h;
    }

    // Applies the register effect of the type-3 packet at `header`, whose
    // PacketDwords() the caller has checked lie in its buffer. Marks the
    // changed register groups in `dirty` when given and advances `hash` over
    // the whole packet when it is a register packet. A packet whose body is
    // too short for its fields, or whose register run would pass the end of
    // the file, is refused with a log line: nothing changes, not even the
    // hash. Reentrant: touches only its arguments.
    static void ApplyGraphicsRegisterPacket(Regs& regs, const PM4Header* header, u64& hash,
                                            RegDirty* dirty);

    // The span after a packet of `packet_dwords`; empty, with an error line,
    // when the packet is longer than what remains.
    static std::span<const u32> NextPacket(std::span<const u32> remaining, u32 packet_dwords);

    // Packets the graphics task may interpret while earlier draws are still
    // queued on the draw pipe; every other opcode drains it first.
    static bool IsDrawPipeSafe(u32 opcode);

private:
    struct CommandQueue {
        std::mutex lock;
        std::atomic<u32> dcb_copy_used{0};
        std::atomic<u32> ccb_copy_used{0};
        // Graphics queue only; capacity reserved once, never grown past it,
        // so spans into it stay valid.
        std::vector<u32> dcb_copy;
        std::vector<u32> ccb_copy;
        std::deque<Task> tasks; // guarded by lock
        // Written by this queue's packets; command-processor thread only.
        ComputeProgram compute_program;
    };

    // A fence or label write queued on the draw pipe and not yet performed.
    struct PendingFence {
        u64 address;
        u64 value; // little-endian, zero-extended
        u32 size;  // 4 or 8
        u64 pipe_position;
    };

    // The constant engine's 48 KiB constant RAM: one for every submission,
    // never cleared; command-processor thread only.
    struct ConstantEngine {
        static std::array<u8, ConstantRamBytes> constants_heap;
    };

    // Indirect buffers nest at most this deep below the submitted buffer or
    // ring span: the engines fetch on two indirect-buffer levels.
    static constexpr u32 MaxIndirectDepth = 2;

    // A buffer open in a task's chain of indirect buffers, innermost first.
    // Lives in the frame of the task that walks it, which outlives its children.
    struct OpenBuffer {
        const u32* start;
        u32 depth; // 0 for the submitted buffer or ring span
        const OpenBuffer* outer;
    };
    // Whether an indirect buffer at `target` may open inside `chain`: one
    // nested past MaxIndirectDepth, or one the chain already has open, would
    // recurse without end and is refused with a log line.
    static bool MayOpenIndirectBuffer(const OpenBuffer& chain, const u32* target);

    void Process(std::stop_token stop);
    void QueueCommand(std::function<void()> func);
    void ProcessCommands();

    std::optional<std::pair<std::span<const u32>, std::span<const u32>>> CopyCmdBuffers(
        std::span<const u32> dcb, std::span<const u32> ccb);

    Task ProcessGraphics(std::span<const u32> dcb, std::span<const u32> ccb, u64 seq,
                         const OpenBuffer* outer = nullptr);
    template <bool is_indirect>
    Task ProcessCompute(std::span<const u32> span, u32 asc_index,
                        const OpenBuffer* outer = nullptr);
    Task ProcessCeUpdate(std::span<const u32> ccb, const OpenBuffer* outer = nullptr);
    // Resumes the constant engine for a draw engine that waits for it or is
    // done. Stopping at its wait without raising its counter, the constant
    // engine waits on counters that nothing can move any more: it is
    // dropped, with a log line.
    void ResumeConstantEngine(Task& ce_task);

    // Graphics packet actions that never wait; the packet's dwords lie in its buffer.
    void GraphicsNop(const u32* packet);
    void GraphicsWriteData(const u32* packet);
    void GraphicsEventWrite(const u32* packet);
    void GraphicsEventWriteEop(const u32* packet);
    void GraphicsEventWriteEos(const u32* packet);
    void GraphicsDmaData(const u32* packet);
    void GraphicsDraw(const u32* packet, Vulkan::DrawPreparation* prep);
    void GraphicsDrawIndirect(const u32* packet);
    // DispatchDirect or DispatchIndirect of the graphics ring, or of the
    // compute queue `asc_index`, into the current queue's compute program.
    void GraphicsDispatch(const u32* packet, std::optional<u32> asc_index);
    // The render-target hints that follow a colour or depth target set-up;
    // `remaining` is the buffer from the packet's header on.
    void SetContextRegHints(std::span<const u32> remaining);
    // Writes compute registers into `queue`'s program; refused with a log
    // line when the run would pass the program's block.
    void SetComputeRegs(u32 queue, const PM4CmdSetData& packet);
    // MEM_SEMAPHORE on the guest's u64 counter: a signal sets it to one or
    // increments it; a wait takes one count, false while the count is 0.
    static void SignalMemSemaphore(const PM4CmdMemSemaphore& packet);
    static bool TryTakeMemSemaphore(const PM4CmdMemSemaphore& packet);
    // Whether a WaitRegMem's value can be read; the register index is checked.
    std::optional<u32> ReadWaitValue(const PM4CmdWaitRegMem& packet) const;
    // Blocks until a video-out label wait passes; false when it does not apply.
    bool WaitVideoOutLabel(const PM4CmdWaitRegMem& packet);
    void ComputeReleaseMem(const u32* packet, u32 pipe_id);
    void ComputeWriteData(const u32* packet);
    // Runs a DMA at once, or records it as a patch of a later dispatch in
    // the same span.
    void ComputeDmaData(const u32* packet, u64 span_start, u64 span_bytes,
                        std::vector<std::pair<u64, u64>>& patched_dispatches);

    void NotePendingFences(const PM4CmdEventWriteEop& packet);
    void NotePendingFences(const PM4CmdEventWriteEos& packet);
    void NotePendingWrite(const PM4CmdWriteData& packet, u32 size);
    void PrunePendingFences();
    void AppendPendingFence(u64 address, u64 value, u32 size);
    bool PendingFenceValue(u64 address, u32& out) const;

    void NoteDcbStats(const u32* dwords, u32 count, int depth);

    Regs register_file;
    RegDirty register_dirty;
    std::deque<PendingFence> pending_fence_writes; // command-processor thread only
    u64 register_hash = 0;
    u64 next_draw_submission = 0; // under the graphics queue's lock
    // Slot s serves virtual queue id s + 1. Mapping fields under rings_lock;
    // the staging areas belong to the command-processor thread.
    std::unique_ptr<ComputeRing[]> compute_rings;
    std::vector<bool> compute_ring_used; // guarded by rings_lock
    std::mutex rings_lock;
    std::array<CommandQueue, NumQueues> queues;
    u32 queue_count = 1; // written under wake_lock, only grows
    u64 indirect_args_base = 0;
    u32 render_backend_count;
    u64 occlusion_counter = 0;
    u32 ce_counter = 0;
    u32 de_counter = 0;
    int ib_depth = 0; // indirect-buffer nesting, for the statistics only
    Vulkan::Rasterizer* rasterizer = nullptr;
    std::atomic<Libraries::VideoOut::VideoOutPort*> video_out{nullptr};
    bool guest_markers;
    std::atomic<u32> pending_submissions{0};
    std::atomic<bool> idle{true};
    std::atomic<u32> pending_commands{0};
    std::atomic<bool> done_requested{false};
    std::mutex wake_lock;
    std::condition_variable_any wake_signal;
    std::deque<std::function<void()>> commands; // guarded by wake_lock
    std::atomic<std::thread::native_handle_type> worker_handle{};
    std::atomic<u32> worker_tid{0};
    s32 current_queue = -1; // command-processor thread only
    // Last member: started once everything above is built.
    std::jthread worker;
};

} // namespace AmdGpu

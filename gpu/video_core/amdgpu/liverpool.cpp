// The command processor's thread, queues, submission and queued commands.
#include <algorithm>
#include <chrono>
#include <exception>

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "common/assert.h"
#include "common/emulator_settings.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "common/thread.h"
#include "common/zyrn_stats.h"
#include "core/platform.h"
#include "shim/capture.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_draw_preparation.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_host_copy_sync.h"

namespace AmdGpu {

namespace {

// Drain reasons beyond the opcodes, for the draw pipe's statistics.
constexpr u32 DrainReasonCommands = 257;
constexpr u32 DrainReasonEndOfPass = 259;

// Render back ends of the base console model, the one the kernel reports.
constexpr u32 BaseRenderBackends = 8;

// X(opcode): the packets the graphics task may interpret with draws queued.
#define AMDGPU_DRAW_PIPE_SAFE_OPCODES(X)                                                       \
    X(Nop) X(SetBase) X(ClearState) X(IndexBufferSize) X(DispatchDirect) X(DispatchIndirect)   \
    X(DrawIndirect) X(DrawIndexIndirect) X(IndexBase) X(DrawIndex2) X(ContextControl)          \
    X(IndexType) X(DrawIndirectMulti) X(DrawIndexAuto) X(NumInstances) X(DrawIndexOffset2)     \
    X(WriteData) X(DrawIndexIndirectMulti) X(WaitRegMem) X(IndirectBuffer) X(PfpSyncMe)        \
    X(EventWrite) X(EventWriteEop) X(EventWriteEos) X(DmaData) X(AcquireMem) X(SetConfigReg)   \
    X(SetContextReg) X(SetShReg) X(SetUconfigReg) X(IncrementDeCounter) X(WaitOnCeCounter)     \
    X(DrawIndexIndirectCountMulti)

// Filled at compile time from the list above. An opcode that is not listed stays false, so a newly
// handled packet drains the pipe until it is added there.
constexpr std::array<bool, 256> DrawPipeSafeTable = [] {
    std::array<bool, 256> table{};
#define AMDGPU_SAFE_ENTRY(name) table[static_cast<u32>(PM4ItOpcode::name)] = true;
    AMDGPU_DRAW_PIPE_SAFE_OPCODES(AMDGPU_SAFE_ENTRY)
#undef AMDGPU_SAFE_ENTRY
    return table;
}();

// On when ZYRN_WORK_RETIRED is unset or does not begin with 0.
bool IsWorkRetiredRuleOn() {
    // The environment is read on the first call only; later changes to the variable have no
    // effect.
    static const bool on = [] {
        const char* value = std::getenv("ZYRN_WORK_RETIRED");
        return value == nullptr || value[0] != '0';
    }();
    return on;
}

u64 NanosecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
}

} // namespace

std::array<u8, Liverpool::ConstantRamBytes> Liverpool::ConstantEngine::constants_heap{};

// Runs while the escaped exception is still being handled, so the bare throw raises it again and
// the handlers can recover its message. Anything not derived from std::exception keeps the default
// text.
void Liverpool::Task::promise_type::unhandled_exception() {
    std::string message = "unknown exception";
    try {
        throw;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    LOG_CRITICAL(Debug, "Unreachable code!\nUnhandled exception: {}", message);
    unreachable_impl();
}

Liverpool::Liverpool()
    : compute_rings{std::make_unique<ComputeRing[]>(MaxComputeRings)},
      compute_ring_used(MaxComputeRings, false),
      render_backend_count{BaseRenderBackends},
      guest_markers{EmulatorSettingsImpl::IsVkMarkersEnabled()},
      worker{[this](std::stop_token stop) { Process(stop); }} {}

// The thread is joined before the rasterizer is detached, because a task may be using the
// rasterizer until then. A stop is noticed only between task turns, so the join lasts at least
// until the running task yields or ends.
Liverpool::~Liverpool() {
    worker.request_stop();
    wake_signal.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
    if (rasterizer != nullptr) {
        rasterizer->DetachCommandProcessor();
    }
}

// Each pass sleeps until there is work, then gives the queues one turn after another until no
// submission or command is pending. It then flushes a finished frame, drains the draw pipe and
// raises GpuIdle.
void Liverpool::Process(std::stop_token stop) {
    Common::SetCurrentThreadName("quarn:GpuCommandProcessor");
    clockid_t clock_id;
    if (pthread_getcpuclockid(pthread_self(), &clock_id) == 0) {
        ZyrnStats::gpu_thread_clock.store(static_cast<s32>(clock_id));
    }
    worker_handle.store(pthread_self(), std::memory_order_release);
    worker_tid.store(static_cast<u32>(syscall(SYS_gettid)), std::memory_order_release);

    while (!stop.stop_requested()) {
        {
            const auto t0 = std::chrono::steady_clock::now();
            std::unique_lock lock{wake_lock};
            // The submitting methods raise these counters and the flag under wake_lock, so a
            // change cannot slip in between this test and the sleep and be missed.
            wake_signal.wait(lock, stop, [this] {
                return pending_commands.load() != 0 || pending_submissions.load() != 0 ||
                       done_requested.load();
            });
            ZyrnStats::gpu_idle_ns.fetch_add(NanosecondsSince(t0), std::memory_order_relaxed);
            if (stop.stop_requested()) {
                break;
            }
        }

        VideoCore::StartCapture();
        // The increment below turns -1 into 0, so every pass starts with the graphics queue. With
        // queue_count 3 the turns go 0, 1, 2, 0 and so on.
        current_queue = -1;
        // A task may wait for ever on what the game never writes: teardown
        // does not wait for it.
        while (!stop.stop_requested() &&
               (pending_submissions.load() != 0 || pending_commands.load() != 0)) {
            // Commands get a chance before every turn, so they still run while all the tasks are
            // waiting for something.
            ProcessCommands();
            u32 count;
            {
                std::scoped_lock lock{wake_lock};
                count = queue_count;
            }
            current_queue = (current_queue + 1) % static_cast<s32>(count);
            CommandQueue& queue = queues[current_queue];
            Task* task;
            {
                std::scoped_lock lock{queue.lock};
                if (queue.tasks.empty()) {
                    continue;
                }
                // A deque keeps the front element in place while others are appended.
                task = &queue.tasks.front();
            }
            // Resumed without the queue's lock, so game threads can append submissions meanwhile.
            // An unfinished task stays at the front, which keeps the submissions of one queue in
            // order while other queues take their turns.
            task->Resume();
            if (!task->Done()) {
                continue;
            }
            task->Destroy();
            std::scoped_lock lock{queue.lock};
            queue.tasks.pop_front();
            // Counted down only once the task has finished. A task that yielded still counts as
            // pending and keeps the loop above going.
            pending_submissions.fetch_sub(1);
            std::scoped_lock wake{wake_lock};
            wake_signal.notify_all();
        }
        if (stop.stop_requested()) {
            break;
        }

        // Reached only after the loop has found nothing pending, so the flush follows the work
        // queued before the end of the frame.
        if (done_requested.load()) {
            VideoCore::EndCapture();
            if (rasterizer) {
                rasterizer->OnSubmit();
                rasterizer->Flush();
            }
            done_requested.store(false);
        }
        if (rasterizer) {
            // Done on every pass, with or without the end of a frame, and before idle is set, so
            // idle does not turn true with draws of this pass still on the pipe.
            rasterizer->DrainDrawPipe(DrainReasonEndOfPass, 0, "Process");
            rasterizer->GetScheduler().WaitDeferredSignals();
        }
        {
            // A submission may have arrived since the loop ended. Both submit methods raise the
            // count and clear idle under this lock, so the recheck cannot overwrite their false
            // with a stale true.
            std::scoped_lock lock{wake_lock};
            if (pending_submissions.load() == 0) {
                idle.store(true);
            }
        }
        Common::Singleton<Platform::IrqController>::Instance()->Signal(
            Platform::InterruptId::GpuIdle);
    }
}

void Liverpool::SubmitGfx(std::span<const u32> dcb, std::span<const u32> ccb) {
    if (EmulatorSettingsImpl::IsCopyGpuBuffers()) {
        const auto copies = CopyCmdBuffers(dcb, ccb);
        if (!copies) {
            return;
        }
        std::tie(dcb, ccb) = *copies;
    }
    CommandQueue& queue = queues[GfxQueueIndex];
    Vulkan::DrawPreparation* prep = rasterizer ? rasterizer->GetDrawPreparation() : nullptr;
    {
        u64 seq = NoDrawSubmission;
        if (prep) {
            // Built on the submitting thread before the queue's lock is taken, so the command
            // processor is not held up by it.
            auto built = prep->Build(dcb);
            std::scoped_lock lock{queue.lock};
            // The number, the prepared draws and the task are added under one lock, so sequence
            // numbers rise in the order in which the tasks will run.
            seq = next_draw_submission++;
            prep->Enqueue(seq, std::move(built));
            queue.tasks.push_back(ProcessGraphics(dcb, ccb, seq));
        } else {
            std::scoped_lock lock{queue.lock};
            queue.tasks.push_back(ProcessGraphics(dcb, ccb, seq));
        }
    }
    // The task is already in its queue when the count rises, so a thread woken by the count finds
    // it there.
    std::scoped_lock lock{wake_lock};
    pending_submissions.fetch_add(1);
    idle.store(false);
    wake_signal.notify_one();
}

void Liverpool::SubmitAsc(u32 vqid, std::span<const u32> acb) {
    if (vqid < 1 || vqid > NumComputeQueues) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nInvalid virtual ASC queue index");
        return;
    }
    CommandQueue& queue = queues[vqid];
    {
        std::scoped_lock lock{queue.lock};
        // Queue ids start at 1 and ring slots at 0: id 1 runs on queues[1] with slot 0.
        queue.tasks.push_back(ProcessCompute<false>(acb, vqid - 1));
    }
    std::scoped_lock lock{wake_lock};
    // Widens the rotation in Process to reach this queue. A first submission for id 3 makes the
    // count 4; queues 1 and 2, if empty, are just skipped.
    queue_count = std::max(queue_count, vqid + 1);
    pending_submissions.fetch_add(1);
    idle.store(false);
    wake_signal.notify_one();
}

// Both buffers are checked before either is placed, so a refused submission leaves the copy arrays
// and their offsets unchanged.
std::optional<std::pair<std::span<const u32>, std::span<const u32>>> Liverpool::CopyCmdBuffers(
    std::span<const u32> dcb, std::span<const u32> ccb) {
    CommandQueue& queue = queues[GfxQueueIndex];
    const u32 dcb_used = queue.dcb_copy_used.load();
    const u32 ccb_used = queue.ccb_copy_used.load();
    bool fits = true;
    // Compared with the capacity rather than the size: the vector starts empty and its size grows
    // only as copies are placed.
    if (dcb_used + dcb.size() > queue.dcb_copy.capacity()) {
        LOG_CRITICAL(Debug, "Assertion Failed!\ndcb copy buffer out of reserved space");
        fits = false;
    }
    if (ccb_used + ccb.size() > queue.ccb_copy.capacity()) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nccb copy buffer out of reserved space");
        fits = false;
    }
    if (!fits) {
        // Growing the arrays would move copies that queued tasks still read.
        return std::nullopt;
    }
    const auto place = [](std::vector<u32>& copy, std::atomic<u32>& used,
                          std::span<const u32> buffer) -> std::span<const u32> {
        if (buffer.empty()) {
            return buffer;
        }
        const u32 start = used.load();
        // Stays within the capacity checked above, so the resize does not reallocate. With 100
        // dwords used and a buffer of 50, the size grows to at least 150 and the copy occupies 100
        // to 149. After a reset of the offsets the size remains and old dwords are overwritten.
        if (copy.size() < start + buffer.size()) {
            copy.resize(start + buffer.size());
        }
        std::copy(buffer.begin(), buffer.end(), copy.begin() + start);
        used.store(start + static_cast<u32>(buffer.size()));
        return {copy.data() + start, buffer.size()};
    };
    const auto dcb_copy = place(queue.dcb_copy, queue.dcb_copy_used, dcb);
    const auto ccb_copy = place(queue.ccb_copy, queue.ccb_copy_used, ccb);
    return std::pair{dcb_copy, ccb_copy};
}

void Liverpool::ReserveCmdBufferCopies(u32 dwords) {
    CommandQueue& queue = queues[GfxQueueIndex];
    std::scoped_lock lock{queue.lock};
    queue.ccb_copy.reserve(dwords);
    queue.dcb_copy.reserve(dwords);
}

// Only the offsets rewind; the copied dwords stay in place for tasks that have yet to read them,
// until a later submission overwrites them.
void Liverpool::NotifySubmitDone() {
    std::scoped_lock lock{wake_lock};
    queues[GfxQueueIndex].dcb_copy_used.store(0);
    queues[GfxQueueIndex].ccb_copy_used.store(0);
    done_requested.store(true);
    wake_signal.notify_one();
}

bool Liverpool::IsGpuIdle() const {
    return pending_submissions.load() == 0 && (idle.load() || !IsWorkRetiredRuleOn());
}

std::optional<u32> Liverpool::MapComputeRing(u64 base_address, u32* read_pointer,
                                             u32 size_dwords, u32 pipe_id) {
    std::scoped_lock lock{rings_lock};
    const auto free = std::find(compute_ring_used.begin(), compute_ring_used.end(), false);
    if (free == compute_ring_used.end()) {
        return std::nullopt;
    }
    const u32 slot = static_cast<u32>(free - compute_ring_used.begin());
    *free = true;
    ComputeRing& ring = compute_rings[slot];
    ring.base_address = base_address;
    ring.read_pointer = read_pointer;
    ring.size_dwords = size_dwords;
    ring.pipe_id = pipe_id;
    // Discards a partial packet left by the slot's previous ring, which would otherwise be joined
    // to the first dwords of the new one.
    ring.staged_dwords = 0;
    return slot;
}

void Liverpool::UnmapComputeRing(u32 slot) {
    std::scoped_lock lock{rings_lock};
    if (slot < MaxComputeRings) {
        compute_ring_used[slot] = false;
    }
}

// The command and its count change under one lock, so ProcessCommands finds an entry at the front
// whenever it sees a count above zero.
void Liverpool::QueueCommand(std::function<void()> func) {
    std::scoped_lock lock{wake_lock};
    commands.push_back(std::move(func));
    pending_commands.fetch_add(1);
    wake_signal.notify_one();
}

void Liverpool::ProcessCommands() {
    // Returning early matters because Process calls this before every turn: without it, each turn
    // would drain the draw pipe.
    if (pending_commands.load() == 0) {
        return;
    }
    if (rasterizer) {
        rasterizer->DrainDrawPipe(DrainReasonCommands, 0, "ProcessCommands");
    }
    // The count is read again after each command, so commands queued in the meantime run in this
    // same call.
    while (pending_commands.load() != 0) {
        std::function<void()> func;
        {
            std::scoped_lock lock{wake_lock};
            func = std::move(commands.front());
            commands.pop_front();
            pending_commands.fetch_sub(1);
        }
        // Runs with wake_lock released, so the command may itself queue another without
        // deadlocking on the mutex.
        func();
    }
}

// With 10 dwords left, a packet of 3 leaves 7 and one of 10 leaves an empty span. One of 12 also
// gives an empty span, but with the error logged.
std::span<const u32> Liverpool::NextPacket(std::span<const u32> remaining, u32 packet_dwords) {
    if (remaining.size() >= packet_dwords) {
        return remaining.subspan(packet_dwords);
    }
    LOG_ERROR(Lib_GnmDriver,
              ": packet length exceeds remaining submission size. Packet dword count={}, "
              "remaining submission dwords={}",
              packet_dwords, remaining.size());
    return {};
}

bool Liverpool::MayOpenIndirectBuffer(const OpenBuffer& chain, const u32* target) {
    // The submitted buffer has depth 0 and may open one at depth 1, which may open one at depth 2.
    // From there the next is refused, as 2 >= 2.
    if (chain.depth >= MaxIndirectDepth) {
        LOG_ERROR(Render, "Indirect buffer at {} refused: it nests deeper than {} levels",
                  fmt::ptr(target), MaxIndirectDepth);
        return false;
    }
    for (const OpenBuffer* open = &chain; open != nullptr; open = open->outer) {
        // Only the start addresses are compared. A buffer that re-enters an open one at a
        // different address is stopped by the depth limit instead.
        if (open->start == target) {
            LOG_ERROR(Render, "Indirect buffer at {} refused: its chain has it open already",
                      fmt::ptr(target));
            return false;
        }
    }
    return true;
}

bool Liverpool::IsDrawPipeSafe(u32 opcode) {
    // The range test comes first, so an opcode of 256 or more counts as unsafe and does not index
    // past the table.
    return opcode < DrawPipeSafeTable.size() && DrawPipeSafeTable[opcode];
}

} // namespace AmdGpu

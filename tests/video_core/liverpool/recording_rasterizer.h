// Test doubles of the rasterizer, its scheduler and its draw pipe for the
// command processor: every call is recorded as one line of text in call
// order. In-order operations either run at once (pipe off) or wait in a
// queue until the test or a drain executes them, as a draw thread would.
#pragma once

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/runtime.h"
#include "shim/zyrn_copy.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_host_copy_sync.h"

namespace ZyrnTest {

// Lines may be added on the command processor's thread while the test reads them, so each access
// takes the mutex. Lines are only appended, so an index once found stays valid.
class CallLog {
public:
    void Add(std::string line) {
        std::scoped_lock lock{mutex};
        lines.push_back(std::move(line));
    }
    // Returns a copy, so callers can walk it without holding the lock while more lines arrive.
    std::vector<std::string> Lines() const {
        std::scoped_lock lock{mutex};
        return lines;
    }
    // Lines that start with `prefix`, in order.
    std::vector<std::string> Matching(std::string_view prefix) const {
        std::vector<std::string> found;
        // The lock is held only inside Lines(). Taking it here as well would deadlock, as
        // std::mutex is not recursive.
        for (const auto& line : Lines()) {
            if (line.starts_with(prefix)) {
                found.push_back(line);
            }
        }
        return found;
    }
    // Index of the first line equal to `line`, or -1.
    int IndexOf(std::string_view line) const {
        const auto all = Lines();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i] == line) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

// Keeps the scheduler's contract with the host copy pool: waits drain it,
// signals run after the copies queued before them.
class RecordingScheduler final : public Vulkan::HostCopySync {
public:
    explicit RecordingScheduler(CallLog& log_) : log{log_} {}

    // Waits for the pool only while a signal handed over is outstanding.
    void WaitDeferredSignals() override {
        log.Add("WaitDeferredSignals");
        // `outstanding` counts signals from handover until their callback has returned. At 0 the
        // pool is not waited for, even if plain copies are still queued; WaitHostCopies covers
        // those.
        if (outstanding.load() != 0) {
            ZyrnCopy::WaitAsync();
        }
    }
    void WaitHostCopies() override {
        log.Add("WaitHostCopies");
        ZyrnCopy::WaitAsync();
    }
    void SignalAfterHostCopies(std::function<void()> callback) override {
        log.Add("SignalAfterHostCopies");
        // Counted before the handover, so that a WaitDeferredSignals from then on sees the signal,
        // and the decrement can never come first and wrap the unsigned counter.
        outstanding.fetch_add(1);
        // The lambda keeps `this`, so the scheduler must outlive every signal handed over. The
        // decrement follows the callback, so a count of 0 means that all of them have finished.
        ZyrnCopy::AfterCopies([this, callback = std::move(callback)] {
            callback();
            outstanding.fetch_sub(1);
        });
    }

private:
    CallLog& log;
    std::atomic<u32> outstanding{0};
};

// Lets the recorder move the pipe's two counters by hand. Publish adds a size, while CompleteTo
// stores an absolute position, the `end_position` of the record that has just run.
class TestDrawPipe final : public Vulkan::DrawPipe {
public:
    void Publish(u64 bytes) {
        published.fetch_add(bytes);
    }
    void CompleteTo(u64 position) {
        consumed.store(position);
    }
};

// Work passed to RunInOrder either runs at once or is copied into `queue`, from where RunPipe
// executes it. The other calls only leave a line in `log` or return a fixed or preset value. The
// line formats are part of the contract, since tests compare them as text.
class RecordingRasterizer : public Vulkan::Rasterizer {
public:
    explicit RecordingRasterizer(bool with_pipe_) : with_pipe{with_pipe_}, scheduler{log} {}

    // Declared ahead of `scheduler`, which keeps a reference to it: members are built in
    // declaration order and destroyed in reverse, so the log outlives its user.
    CallLog log;

    void DetachCommandProcessor() override {}
    Vulkan::HostCopySync& GetScheduler() override {
        return scheduler;
    }
    Vulkan::DrawPreparation* GetDrawPreparation() override {
        return preparation;
    }
    const Vulkan::DrawPipe* GetDrawPipe() const override {
        // Null tells the command processor that there is no pipe, in step with RunInOrder, which
        // then never queues.
        return with_pipe ? &pipe : nullptr;
    }
    bool HostMarkersEnabled() const override {
        return host_markers;
    }

    // Runs the queued records on the calling thread, as the draw thread.
    void RunPipe() {
        for (;;) {
            Record record;
            {
                // The lock covers only taking the record out. The function runs unlocked, so it
                // may itself queue more work, which this loop then picks up before returning.
                std::scoped_lock lock{queue_mutex};
                if (queue.empty()) {
                    return;
                }
                record = std::move(queue.front());
                queue.pop_front();
            }
            // Marks the code below as running on the draw thread's side, for the length of this
            // one record.
            Vulkan::DrawPipe::on_stage_b = true;
            record.func(*this, record.bytes.data());
            Vulkan::DrawPipe::on_stage_b = false;
            // Moved only after the function has returned, so the pipe never reports a record as
            // consumed while it is still running.
            pipe.CompleteTo(record.end_position);
        }
    }
    // Records queued and not yet run.
    std::size_t QueuedRecords() const {
        std::scoped_lock lock{queue_mutex};
        return queue.size();
    }

    void DrainDrawPipe(u32 reason, u32, const char* name) override {
        // Logged before the records run, so their own lines follow it. The middle argument is left
        // out of the text.
        log.Add(fmt::format("Drain {} {}", reason, name));
        // With this off, a drain is only recorded and the queue stays as it is, so a test can look
        // at the pending records and call RunPipe itself.
        if (drain_runs_pipe) {
            RunPipe();
        }
    }
    bool RunInOrder(InOrderFunc func, const void* data, u32 length, u64 mask) override {
        const u64 disabled = __atomic_load_n(&runtime_disabled_optimizations, __ATOMIC_RELAXED);
        // One shared bit is enough to bypass the queue: mask 6 with disabled 4 gives 4, so the
        // function runs now. A mask of 0 never matches.
        if (!with_pipe || (mask & disabled) != 0) {
            // Earlier records run first, which keeps the order as long as `drain_runs_pipe` is
            // set. With the pipe off the queue is empty, but the "Drain 0 RunInOrder" line is
            // still logged.
            DrainDrawPipe(0, 0, "RunInOrder");
            func(*this, static_cast<const u8*>(data));
            return false;
        }
        // The payload is copied because the function runs later, when the caller's `data` may be
        // gone.
        Record record{func, std::vector<u8>(length), 0};
        std::memcpy(record.bytes.data(), data, length);
        pipe.Publish(RecordBytes(length));
        // Read after Publish, so the position lies behind this record and includes its size.
        record.end_position = pipe.WritePosition();
        log.Add(fmt::format("Queued {} bytes", length));
        std::scoped_lock lock{queue_mutex};
        queue.push_back(std::move(record));
        return true;
    }
    void Draw(bool is_indexed, u32 index_offset, const Vulkan::PreparedDraw* prepared) override {
        // Only the presence of a prepared draw is recorded, not its content.
        log.Add(fmt::format("Draw indexed={} offset={} prepared={}", is_indexed, index_offset,
                            prepared != nullptr));
    }
    void DrawIndirect(bool is_indexed, u64 base, u32 offset, u32 stride, u32 max_count,
                      u64 count_address, u16 base_vtx_loc, u16 start_inst_loc) override {
        log.Add(fmt::format("DrawIndirect indexed={} base={:#x} offset={} stride={} max={} "
                            "count={:#x} vtx={} inst={}",
                            is_indexed, base, offset, stride, max_count, count_address,
                            base_vtx_loc, start_inst_loc));
    }
    void DispatchDirect() override {
        log.Add("DispatchDirect");
    }
    void DispatchIndirect(u64 address, u32 offset, u32 size) override {
        log.Add(fmt::format("DispatchIndirect {:#x} {} {}", address, offset, size));
    }
    void FillBuffer(u64 address, u32 num_bytes, u32 value, bool is_gds) override {
        log.Add(fmt::format("FillBuffer {:#x} {} {:#x} gds={}", address, num_bytes, value, is_gds));
    }
    void CopyBuffer(u64 dst, u64 src, u32 num_bytes, bool dst_gds, bool src_gds) override {
        log.Add(fmt::format("CopyBuffer {:#x} {:#x} {} {} {}", dst, src, num_bytes, dst_gds,
                            src_gds));
    }
    u32 ReadDataFromGds(u32 index) override {
        log.Add(fmt::format("ReadDataFromGds {}", index));
        // The same preset value for every index; the log line shows which index was asked for.
        return gds_value;
    }
    void NotePendingGpuWrite(u64 address, u64 size) override {
        log.Add(fmt::format("NotePendingGpuWrite {:#x} {}", address, size));
    }
    void ProcessDownloadImages() override {
        log.Add("ProcessDownloadImages");
    }
    u64 Flush() override {
        log.Add("Flush");
        return 0;
    }
    void Finish() override {
        log.Add("Finish");
    }
    void OnSubmit() override {
        log.Add("OnSubmit");
    }
    void RetireSubmission() override {
        log.Add("RetireSubmission");
    }
    // The command processor never maps memory or asks about its watching.
    void RegisterMemory(u64, u64) override {}
    void MapMemory(u64, u64) override {}
    void UnmapMemory(u64, u64) override {}
    bool InvalidateMemory(u64, u64, bool) override {
        return false;
    }
    bool IsMapped(u64, u64) override {
        return false;
    }
    bool OnWriteFault(u64, bool) override {
        return false;
    }
    bool ReadMemory(u64, u64, bool) override {
        return false;
    }
    bool IsGpuSideThread() const override {
        return false;
    }
    bool IsGpuSideThreadId(u32) const override {
        return false;
    }

    void ScopeMarkerBegin(std::string_view label, bool from_guest) override {
        log.Add(fmt::format("MarkerBegin '{}' guest={}", label, from_guest));
    }
    void ScopeMarkerEnd(bool from_guest) override {
        log.Add(fmt::format("MarkerEnd guest={}", from_guest));
    }
    void ScopedMarkerInsertColor(std::string_view label, u32 color, bool from_guest) override {
        log.Add(fmt::format("MarkerColor '{}' {:#x} guest={}", label, color, from_guest));
    }

    // Settings a test changes to steer the recorder. By default markers are off, drains run the
    // queue, GDS reads give 0 and there is no draw preparation.
    bool host_markers = false;
    bool drain_runs_pipe = true;
    u32 gds_value = 0;
    Vulkan::DrawPreparation* preparation = nullptr;

private:
    struct Record {
        InOrderFunc func;
        std::vector<u8> bytes;
        // The pipe's write position just after this record, handed to CompleteTo once it has run.
        u64 end_position;
    };

    // The draw pipe's record size for a payload of `length` bytes.
    static u64 RecordBytes(u32 length) {
        // Rounds the payload up to 8 bytes, adds 24, and rounds the sum up to 64; the 87 is 24 +
        // 63. A length of 40 gives 127 / 64 * 64 = 64, while 41 becomes 48 and gives 135 / 64 * 64
        // = 128. Even an empty payload takes 64. Widening to u64 first keeps the additions from
        // overflowing.
        return ((u64{length} + 7) / 8 * 8 + 87) / 64 * 64;
    }

    bool with_pipe;
    RecordingScheduler scheduler;
    TestDrawPipe pipe;
    // Mutable so that the const QueuedRecords can lock it. It guards `queue` alone; the pipe's
    // counters are changed outside it.
    mutable std::mutex queue_mutex;
    std::deque<Record> queue;
};

} // namespace ZyrnTest

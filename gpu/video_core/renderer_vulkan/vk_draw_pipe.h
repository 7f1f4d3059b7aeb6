// The draw pipe: a 16 MiB single-producer, single-consumer ring through
// which the command-processor thread (stage A) hands draws, dispatches and
// in-order operations to the draw thread "zyrn:DrawRec" (stage B), which
// executes them in order. The packet layout lives in vk_draw_packet.h.
//
// Other threads see only the progress view: the published and consumed
// positions only grow, and the pipe holds unexecuted packets while they
// differ.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <thread>
#include <unordered_map>

#include "common/types.h"

namespace Vulkan {

// Drain reasons above the PM4 opcodes.
inline constexpr u32 DrainReasonConstRam = 256;
inline constexpr u32 DrainReasonCommands = 257;
inline constexpr u32 DrainReasonComputeQueue = 258;
inline constexpr u32 DrainReasonSubmissionEnd = 259;
inline constexpr u32 DrainReasonDraw = 260;
inline constexpr u32 DrainReasonRasterizer = 261;

// Stage B's spin before it sleeps, in microseconds, for a ZYRN_PIPE_SPIN_US
// value (null when unset) and a count of usable CPUs: the value as a base-10
// integer with negatives as 0; unset, 50 below 12 CPUs, else 200.
u32 PipeSpinMicrosFor(const char* value, u32 cpu_count);
// Every how many posted packets a draw packet carries a full register copy,
// for a ZYRN_PIPE_VERIFY value (null when unset); 0 for never.
u32 PipeVerifyIntervalFor(const char* value);
// ZYRN_FRAME_STATS is set, whatever its value; read once per process.
bool FrameStatsEnabled();

class alignas(64) DrawPipe {
public:
    // Called on stage B with a packet's bytes from offset 8 and its body size.
    using Consumer = void (*)(void* context, const u8* data, u32 size);

    enum PacketKind : u32 {
        KindDraw = 0,
        KindFunction = 1,
        KindDispatch = 2,
        KindFixedPass = 3,
        KindDrawIndirect = 4,
        KindDispatchIndirect = 5,
    };

    static constexpr u64 RingBytes = 16_MiB;
    static constexpr u32 MaxPacketBytes = 4_MiB;
    static constexpr u32 PacketAlignment = 64;
    static constexpr u32 NumDrainReasons = 262;
    // Drains spin with pause this long, then yield.
    static constexpr u32 DrainPauseSpins = 4096;

    // True on the draw thread, false everywhere else.
    static thread_local bool on_stage_b;

    // Zeroes the ring and starts the consumer thread.
    DrawPipe(Consumer consumer, void* context);
    // Drains what is queued (a waited drain of reason 261), then stops and
    // joins the consumer thread.
    ~DrawPipe();
    DrawPipe(const DrawPipe&) = delete;
    DrawPipe& operator=(const DrawPipe&) = delete;

    // Stage A. Room for a packet of `size` bytes (a non-zero multiple of 64,
    // at most MaxPacketBytes), spinning while stage B still needs the bytes.
    u8* Begin(u32 size);
    // Stage A. Ends the packet Begin returned: `body` bytes follow offset 8.
    void Commit(u32 body);
    // Stage A. Returns once stage B has executed every committed packet.
    void Drain(u32 reason, u32 line, const char* tag);

    // Stage A, after each post: the statistics lines when the posted count is
    // a multiple of 1024 and 5 s have passed since the last ones (the first
    // call takes the baselines); `now_ns` is the steady clock, `tsc` the
    // time-stamp counter. Per-reason counts and the wait map start again.
    std::optional<std::string> StatsReport(u64 now_ns, u64 tsc);

    // Spin time and verify interval of this process, read once.
    static u32 SpinMicros();
    static u32 VerifyInterval();

    // Bytes of packets published so far.
    u64 WritePosition() const {
        return published.load(std::memory_order_acquire);
    }
    // Bytes of packets the draw thread has finished.
    u64 CompletedPosition() const {
        return consumed.load(std::memory_order_acquire);
    }
    bool HasPendingRecords() const {
        return CompletedPosition() != WritePosition();
    }
    // Kernel thread id of the consumer; 0 until it runs.
    u32 ConsumerTid() const {
        return consumer_tid.load(std::memory_order_acquire);
    }
    const u8* Ring() const {
        return ring.get();
    }

    // Statistics, stage A's except busy_cycles.
    std::array<u64, NumDrainReasons> drain_count{};
    std::array<u64, NumDrainReasons> drain_cycles{};
    u64 posted = 0;
    u64 drains = 0;
    u64 drain_cycles_total = 0;
    std::atomic<u64> busy_cycles{0};
    // With ZYRN_FRAME_STATS: drain wait cycles by caller tag, then line.
    std::unordered_map<const char*, std::map<u32, u64>> wait_map;

    // Baselines of StatsReport.
    struct StatsBaseline {
        u64 time_ns;
        u64 tsc;
        u64 posted;
        u64 drains;
        u64 drain_cycles;
        u64 busy_cycles;
    };
    std::optional<StatsBaseline> stats_baseline;

protected:
    // A progress view without ring or thread, for stand-ins that execute
    // their records themselves and move the positions.
    DrawPipe() = default;

    alignas(64) std::atomic<u64> published{0};
    alignas(64) std::atomic<u64> consumed{0};

private:
    void Run(std::stop_token stop);
    void WaitForConsumed(u64 target, u32 reason);

    Consumer consumer = nullptr;
    void* context = nullptr;
    std::unique_ptr<u8[]> ring;
    u64 write_cursor = 0;  // stage A
    u64 consumed_seen = 0; // stage A: consumed as last read, at most the real one
    u32 pending_size = 0;  // stage A
    alignas(64) std::atomic<u32> doorbell{0};
    std::atomic<bool> sleeping{false};
    std::atomic<u32> consumer_tid{0};
    alignas(64) std::jthread thread;
};

} // namespace Vulkan

/*
 * Passes packets from one producing thread to one consumer thread through a byte ring. Begin
 * reserves space at write_cursor, the caller fills it, and Commit publishes it; Run then hands the
 * packet to the consumer callback in place and moves `consumed`, which frees its bytes. Both
 * positions are running byte totals, taken modulo RingBytes to find the place in the ring. The
 * producer's cursor and counters have no lock, so Begin, Commit, Drain and StatsReport must share
 * one thread, with a Commit between a Begin and the next Begin or Drain. With nothing to do, Run
 * spins, then sleeps on `doorbell`.
 */
#include "video_core/renderer_vulkan/vk_draw_pipe.h"

#include <sched.h>
#include <unistd.h>
#include <x86intrin.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/printf.h>

#include "common/assert.h"
#include "common/enum_names.h"
#include "common/futex.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "common/thread.h"
#include "video_core/renderer_vulkan/vk_async_compiler.h"

namespace Vulkan {

thread_local bool DrawPipe::on_stage_b = false;

namespace {

constexpr u32 ClockCheckSpins = 256;

u32 ReadU32(const u8* bytes) {
    u32 value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

void WriteU32(u8* bytes, u32 value) {
    std::memcpy(bytes, &value, sizeof(value));
}

constexpr u64 StatsPackets = 1024;
constexpr double StatsSeconds = 5.0;
constexpr std::array<const char*, 6> FixedReasonNames{"ConstRam",       "commands", "compute",
                                                      "submission end", "draw",     "rasterizer"};

// Reasons from 256 up index the fixed table, so 256 gives "ConstRam" and 261 "rasterizer". The
// caller must stay below NumDrainReasons, as nothing here checks the upper end.
std::string ReasonName(u32 reason) {
    if (reason >= DrainReasonConstRam) {
        return FixedReasonNames[reason - DrainReasonConstRam];
    }
    const std::string_view name = Common::EnumName(static_cast<AmdGpu::PM4ItOpcode>(reason));
    return name.empty() ? fmt::format("opcode {:#x}", reason) : std::string{name};
}

} // namespace

u32 PipeSpinMicrosFor(const char* value, u32 cpu_count) {
    if (value == nullptr) {
        return cpu_count < 12 ? 50 : 200;
    }
    // Text that does not start with a number parses as 0, which means no timed spin.
    const long long parsed = std::strtoll(value, nullptr, 10);
    if (parsed <= 0) {
        return 0;
    }
    return parsed > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<u32>(parsed);
}

u32 PipeVerifyIntervalFor(const char* value) {
    if (value == nullptr) {
        return 0;
    }
    const unsigned long long parsed = std::strtoull(value, nullptr, 10);
    return parsed > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(parsed);
}

bool FrameStatsEnabled() {
    static const bool enabled = std::getenv("ZYRN_FRAME_STATS") != nullptr;
    return enabled;
}

u32 DrawPipe::SpinMicros() {
    static const u32 spin_time =
        PipeSpinMicrosFor(std::getenv("ZYRN_PIPE_SPIN_US"), CountUsableProcessors());
    return spin_time;
}

u32 DrawPipe::VerifyInterval() {
    static const u32 interval = PipeVerifyIntervalFor(std::getenv("ZYRN_PIPE_VERIFY"));
    return interval;
}

DrawPipe::DrawPipe(Consumer consumer_, void* context_)
    : consumer{consumer_}, context{context_}, ring{new u8[RingBytes]()} {
    // Started in the body, once every member Run reads has been initialised. `context` is only
    // borrowed and must stay valid until the destructor has joined the thread.
    thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

DrawPipe::~DrawPipe() {
    // A pipe made by the protected default constructor has no thread to stop.
    if (!thread.joinable()) {
        return;
    }
    WaitForConsumed(write_cursor, DrainReasonRasterizer);
    thread.request_stop();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Rung after the stop request and without looking at `sleeping`. If stage B read the old bell
    // value, its futex wait returns at once; if it read the new one, it sees the stop request
    // before it waits.
    doorbell.fetch_add(1, std::memory_order_seq_cst);
    Common::FutexWake(doorbell, 1);
    thread.join();
}

u8* DrawPipe::Begin(u32 size) {
    ASSERT(size != 0 && size % PacketAlignment == 0 && size <= MaxPacketBytes);
    u64 pos = write_cursor;
    u64 off = pos % RingBytes;
    // A packet has to be contiguous, so one that would cross the end starts the next lap. With 128
    // bytes left and a size of 192, the marker goes at `off` and the packet at ring offset 0.
    // Positions and RingBytes are multiples of 64, so the marker's four bytes fit.
    if (off + size > RingBytes) {
        // Stage B must have entered this lap, so the bytes behind the marker
        // hold only executed packets.
        const u64 lap_start = pos - off;
        while (consumed_seen < lap_start) {
            _mm_pause();
            consumed_seen = consumed.load(std::memory_order_acquire);
        }
        WriteU32(ring.get() + off, 0);
        pos = lap_start + RingBytes;
        write_cursor = pos;
        // No doorbell is rung for the marker. If stage B is asleep, it has consumed everything up
        // to the marker, which lies more than 12 MiB into the lap because packets are at most 4
        // MiB. That already leaves room for this packet, so the wait below ends without a wake-up.
        published.store(pos, std::memory_order_seq_cst);
        off = 0;
    }
    // The last consumed position seen is enough while it leaves room: the
    // line stage B writes after every packet is only read when it does not.
    while (pos + size - consumed_seen > RingBytes) {
        _mm_pause();
        consumed_seen = consumed.load(std::memory_order_acquire);
    }
    pending_size = size;
    u8* const packet = ring.get() + off;
    // Never 0, so Run cannot mistake the packet for a wrap marker.
    WriteU32(packet, size);
    return packet;
}

void DrawPipe::Commit(u32 body) {
    // Must come before write_cursor moves, while it still points at this packet's header.
    WriteU32(ring.get() + write_cursor % RingBytes + 4, body);
    write_cursor += pending_size;
    published.exchange(write_cursor, std::memory_order_seq_cst);
    ++posted;
    // One wake-up per sleep: the first commit that sees the announcement
    // takes it back, so the commits after it make no system call while
    // stage B is on its way out of the kernel.
    if (sleeping.load(std::memory_order_seq_cst) &&
        sleeping.exchange(false, std::memory_order_seq_cst)) {
        doorbell.fetch_add(1, std::memory_order_seq_cst);
        Common::FutexWake(doorbell, 1);
    }
}

void DrawPipe::Drain(u32 reason, u32 line, const char* tag) {
    if (consumed.load(std::memory_order_acquire) == write_cursor) {
        return;
    }
    const u64 start = __rdtsc();
    WaitForConsumed(write_cursor, reason);
    if (FrameStatsEnabled()) {
        // Keyed by the tag's pointer, not its text: equal strings at different addresses get
        // separate entries.
        wait_map[tag][line] += __rdtsc() - start;
    }
}

std::optional<std::string> DrawPipe::StatsReport(u64 now_ns, u64 tsc) {
    if (posted % StatsPackets != 0) {
        return std::nullopt;
    }
    if (!stats_baseline) {
        stats_baseline = StatsBaseline{now_ns, tsc, 0, 0, 0, 0};
    }
    const double seconds = static_cast<double>(now_ns - stats_baseline->time_ns) / 1e9;
    if (seconds < StatsSeconds) {
        return std::nullopt;
    }
    const double ticks = static_cast<double>(tsc - stats_baseline->tsc);
    const u64 busy = busy_cycles.load(std::memory_order_relaxed);
    std::string text = fmt::sprintf(
        "Draw pipe: %.0f draws/s pipelined, %.0f drains/s that waited, stage A waited %.1f%%, "
        "stage B busy %.1f%%\n",
        static_cast<double>(posted - stats_baseline->posted) / seconds,
        static_cast<double>(drains - stats_baseline->drains) / seconds,
        static_cast<double>(drain_cycles_total - stats_baseline->drain_cycles) * 100.0 / ticks,
        static_cast<double>(busy - stats_baseline->busy_cycles) * 100.0 / ticks);
    text += "  drains by reason/s:";
    for (u32 reason = 0; reason < NumDrainReasons; ++reason) {
        if (drain_count[reason] == 0) {
            continue;
        }
        text += fmt::sprintf(" %s=%.0f (%.1f%%)", ReasonName(reason),
                             static_cast<double>(drain_count[reason]) / seconds,
                             static_cast<double>(drain_cycles[reason]) * 100.0 / ticks);
        // Reasons skipped above need no reset, since WaitForConsumed adds cycles only together
        // with a count.
        drain_cycles[reason] = 0;
    }
    text += "\n  stage A waits over 0.5%:";
    for (const auto& [tag, lines] : wait_map) {
        for (const auto& [line, cycles] : lines) {
            // Times 200 is the 0.5% test: of 1,000,000 ticks, 6,000 cycles give 1,200,000 and are
            // listed as 0.6%.
            if (static_cast<double>(cycles) * 200.0 > ticks) {
                text += fmt::sprintf(" %s:%u %.1f%%", tag, line,
                                     static_cast<double>(cycles) * 100.0 / ticks);
            }
        }
    }
    text += "\n";
    wait_map.clear();
    drain_count.fill(0);
    stats_baseline = StatsBaseline{now_ns, tsc, posted, drains, drain_cycles_total, busy};
    return text;
}

// Can test for equality because the target is write_cursor and the thread that advances it is the
// one waiting here. It must not run on stage B: `consumed` moves only after the consumer returns,
// so the wait would never end.
void DrawPipe::WaitForConsumed(u64 target, u32 reason) {
    if (consumed.load(std::memory_order_acquire) == target) {
        return;
    }
    // Reasons beyond the table are counted in its last slot, 261.
    const u32 index = reason < NumDrainReasons ? reason : NumDrainReasons - 1;
    ++drains;
    ++drain_count[index];
    const u64 start = __rdtsc();
    for (u32 spins = 0; consumed.load(std::memory_order_acquire) != target; ++spins) {
        if (spins < DrainPauseSpins) {
            _mm_pause();
        } else {
            sched_yield();
        }
    }
    const u64 cycles = __rdtsc() - start;
    drain_cycles_total += cycles;
    drain_cycles[index] += cycles;
}

void DrawPipe::Run(std::stop_token stop) {
    Common::SetCurrentThreadName("zyrn:DrawRec");
    on_stage_b = true;
    consumer_tid.store(static_cast<u32>(gettid()), std::memory_order_release);
    u64 r = 0;
    for (;;) {
        // Empties the ring before looking at the stop request below, so published packets are
        // still executed.
        while (published.load(std::memory_order_seq_cst) != r) {
            const u8* const packet = ring.get() + r % RingBytes;
            const u32 size = ReadU32(packet);
            if (size == 0) {
                // Skips to the next lap: at 16 MiB - 64 this adds 64. Moving `consumed` along lets
                // Begin see that the new lap was entered.
                r += RingBytes - r % RingBytes;
                consumed.store(r, std::memory_order_release);
                continue;
            }
            const u64 start = __rdtsc();
            consumer(context, packet + 8, ReadU32(packet + 4));
            busy_cycles.fetch_add(__rdtsc() - start, std::memory_order_relaxed);
            r += size;
            // Only after the consumer returns, since it reads the packet inside the ring and Begin
            // may overwrite the bytes once this store is seen.
            consumed.store(r, std::memory_order_release);
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::microseconds(SpinMicros());
        for (u32 spins = 1;; ++spins) {
            if (stop.stop_requested()) {
                return;
            }
            _mm_pause();
            if (published.load(std::memory_order_seq_cst) != r) {
                break;
            }
            // The clock is read only every 256th round, so even a spin time of 0 pauses 256 times
            // before sleeping.
            if (spins % ClockCheckSpins != 0 || std::chrono::steady_clock::now() < deadline) {
                continue;
            }
            // The producer publishes, then reads `sleeping`; we announce, then
            // read `published`. Both sequentially consistent: one of us sees
            // the other, so a wake-up is never lost. A producer that sees the
            // announcement rings the doorbell after it, so the wait below
            // returns at once if the ring came first.
            const u32 bell = doorbell.load(std::memory_order_seq_cst);
            sleeping.exchange(true, std::memory_order_seq_cst);
            if (published.load(std::memory_order_seq_cst) != r || stop.stop_requested()) {
                sleeping.store(false, std::memory_order_seq_cst);
                continue;
            }
            Common::FutexWait(doorbell, bell);
            // The wait may also return with nothing published, so the loop checks again. The
            // deadline is not renewed; without new work, stage B goes back to sleep at the next
            // clock check.
            sleeping.store(false, std::memory_order_seq_cst);
        }
    }
}

} // namespace Vulkan

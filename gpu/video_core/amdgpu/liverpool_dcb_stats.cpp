// Command-buffer statistics: per-window counts of submitted and indirect
// buffers, their draws, dispatches and register writes before the first draw,
// printed every five seconds when ZYRN_DCB_STATS is on.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "video_core/amdgpu/liverpool.h"

namespace AmdGpu {

namespace {

constexpr double PrintIntervalSeconds = 5.0;
// Lower bounds of the histogram buckets after the first. Five bounds give six buckets, and the
// labels in PrintRow are written out by hand, so a change here needs one there.
constexpr std::array<u64, 5> HistogramBounds{1, 10, 100, 500, 2000};

// X(opcode): what the statistics count.
#define AMDGPU_DCB_STATS_DRAWS(X)                                                              \
    X(DrawIndirect) X(DrawIndexIndirect) X(DrawIndex2) X(DrawIndirectMulti) X(DrawIndexAuto)   \
    X(DrawIndexOffset2) X(DrawIndexIndirectMulti) X(DrawIndexIndirectCountMulti)

// Built at compile time and indexed by opcode; 256 entries cover the 8-bit opcode field of a type
// 3 header.
constexpr std::array<bool, 256> DrawOpcodes = [] {
    std::array<bool, 256> table{};
#define AMDGPU_DRAW_ENTRY(name) table[static_cast<u32>(PM4ItOpcode::name)] = true;
    AMDGPU_DCB_STATS_DRAWS(AMDGPU_DRAW_ENTRY)
#undef AMDGPU_DRAW_ENTRY
    return table;
}();

// Totals for one time window. The ClearState and register write fields take in only buffers that
// contain a draw, and max_draws is a maximum where the others are sums.
struct Row {
    u64 buffers;
    u64 buffers_with_draws;
    u64 draws;
    u64 dispatches;
    u64 max_draws;
    u64 clear_state_first;
    u64 ctx_writes_before_draw;
    u64 sh_writes_before_draw;
    u64 indirect_buffers;
    u64 dwords;
    std::array<u64, HistogramBounds.size() + 1> histogram;
};

// Command-processor thread only.
std::array<Row, 2> rows{};
// Same order as rows: index 0 is for depth 0, index 1 for deeper buffers.
constexpr std::array<const char*, 2> RowNames{"submitted", "indirect"};
std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();

// Divides by seconds unchecked; NoteDcbStats calls it only once the window has reached
// PrintIntervalSeconds.
void PrintRow(const char* name, const Row& row, double seconds) {
    // At least 1, so a window without draws prints zeros and does not divide by zero.
    const double d = static_cast<double>(std::max<u64>(row.buffers_with_draws, 1));
    std::printf("DCB stats %s: %.0f buffers/s (%.0f with draws), %.0f draws/s, %.0f "
                "dispatches/s, max %llu draws in one buffer, %.0f IBs/s, %.0f kdw/s; draw "
                "buffers: %.0f%% start with ClearState, %.0f ctx + %.0f sh reg writes before "
                "first draw; draws/buffer hist 0:%llu 1-9:%llu 10-99:%llu 100-499:%llu "
                "500-1999:%llu 2000+:%llu\n",
                name, row.buffers / seconds, row.buffers_with_draws / seconds,
                row.draws / seconds, row.dispatches / seconds,
                static_cast<unsigned long long>(row.max_draws), row.indirect_buffers / seconds,
                row.dwords / seconds / 1000.0, 100.0 * row.clear_state_first / d,
                row.ctx_writes_before_draw / d, row.sh_writes_before_draw / d,
                static_cast<unsigned long long>(row.histogram[0]),
                static_cast<unsigned long long>(row.histogram[1]),
                static_cast<unsigned long long>(row.histogram[2]),
                static_cast<unsigned long long>(row.histogram[3]),
                static_cast<unsigned long long>(row.histogram[4]),
                static_cast<unsigned long long>(row.histogram[5]));
}

} // namespace

// Scans one buffer without following its indirect buffers, which are merely counted here; their
// contents enter the second row through calls with a nonzero depth.
void Liverpool::NoteDcbStats(const u32* dwords, u32 count, int depth) {
    Row& row = rows[depth == 0 ? 0 : 1];
    row.dwords += count;
    u64 draws = 0;
    u64 dispatches = 0;
    u64 ibs = 0;
    bool clear_state = false;
    u64 ctx_writes = 0;
    u64 sh_writes = 0;
    for (u32 i = 0; i < count;) {
        const PM4Header header{dwords[i]};
        if (header.Type() == 2) {
            ++i;
            continue;
        }
        if (header.Type() != 3) {
            // Without a known length the scan cannot go on, but what was counted so far is still
            // added to the row.
            break;
        }
        const PM4ItOpcode opcode = header.Opcode();
        if (DrawOpcodes[static_cast<u32>(opcode)]) {
            ++draws;
        } else if (opcode == PM4ItOpcode::DispatchDirect ||
                   opcode == PM4ItOpcode::DispatchIndirect) {
            ++dispatches;
        } else if (opcode == PM4ItOpcode::IndirectBuffer) {
            // This branch comes before the draws test, so indirect buffers count wherever they
            // stand.
            ++ibs;
        } else if (draws == 0) {
            // Set by a ClearState anywhere before the first draw, not just in the first packet.
            clear_state |= opcode == PM4ItOpcode::ClearState;
            // Adds 1 per packet, however many registers the packet sets.
            ctx_writes += opcode == PM4ItOpcode::SetContextReg;
            sh_writes += opcode == PM4ItOpcode::SetShReg;
        }
        // May step past count when the last packet is cut, which simply ends the loop.
        i += header.PacketDwords();
    }
    row.buffers += 1;
    row.draws += draws;
    row.dispatches += dispatches;
    row.indirect_buffers += ibs;
    row.max_draws = std::max(row.max_draws, draws);
    // Writes seen in a buffer that never draws are dropped, as PrintRow averages them over drawing
    // buffers.
    if (draws != 0) {
        row.buffers_with_draws += 1;
        row.clear_state_first += clear_state ? 1 : 0;
        row.ctx_writes_before_draw += ctx_writes;
        row.sh_writes_before_draw += sh_writes;
    }
    // Finds the first bound above draws, and its index is the bucket: 0 draws gives 0, 9 gives 1,
    // 10 gives 2, and 2000 or more gives 5.
    const auto bucket = std::upper_bound(HistogramBounds.begin(), HistogramBounds.end(), draws) -
                        HistogramBounds.begin();
    row.histogram[bucket] += 1;

    // Only a depth 0 call can close the window and print.
    if (depth != 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - window_start).count();
    // The test runs only when a buffer arrives, so a window may last longer than the interval. The
    // rates use the measured time.
    if (seconds < PrintIntervalSeconds) {
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        PrintRow(RowNames[i], rows[i], seconds);
        rows[i] = Row{};
    }
    std::fflush(stdout);
    // Uses the time taken before printing, so no gap opens between two windows.
    window_start = now;
}

} // namespace AmdGpu

// The optional report of how buffer requests split between the stream buffer
// and the arenas, per guest region, with how often blocks of the hot window
// are requested again (ZYRN_BUFFER_STATS). Used by the recording thread only.
#pragma once

#include <array>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "common/types.h"

namespace VideoCore {

struct RegionStats {
    u64 copies = 0;         // stream-road requests
    u64 copy_bytes = 0;
    u64 arena_uses = 0;     // arena-road requests
    u64 arena_bytes = 0;
    u64 reupload_bytes = 0; // uploaded by arena-road synchronisation
};

class ObtainStatistics {
public:
    using Clock = s64 (*)(); // steady-clock nanoseconds

    // On when ZYRN_BUFFER_STATS begins with '1'; read once.
    static bool Enabled();
    // The process-wide record, made on first use.
    static ObtainStatistics& Get();

    explicit ObtainStatistics(Clock clock, std::FILE* out);

    // Counts one request; every 4096th prints the report when 5 s have passed
    // since the last one.
    void CountCall();
    // Notes the hot-window blocks of a request made in `frame`.
    void NoteBlocks(u64 address, u64 size, u64 frame);
    // The record of the region holding `address`.
    RegionStats& Region(u64 address);

    // Prints the report and starts a new period.
    void Report();

private:
    Clock clock;
    std::FILE* out;
    u64 calls = 0;
    s64 last_report_ns;
    std::map<u64, RegionStats> regions;
    std::unordered_map<u64, u64> block_frames; // 64 KiB block to its last frame
    std::array<u64, 7> reuse_histogram{};
};

} // namespace VideoCore

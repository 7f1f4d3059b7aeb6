// Statistics of the places that wait for GPU ticks: per source location the
// number of waits, the time spent submitting before them and the time spent
// waiting. Collected only when ZYRN_PERF_DIAG begins with 1; the frame
// profile takes and clears the table.
#pragma once

#include <array>
#include <mutex>
#include <source_location>

#include "common/types.h"

namespace Vulkan {

class WaitDiagnostics {
public:
    static constexpr std::size_t NumEntries = 64;

    struct Entry {
        u64 name_length;
        const char* name; // the source file name; not owned
        u32 line;
        u32 calls;
        u64 submit_ns;
        u64 wait_ns;
        u64 max_wait_ns;
    };

    // Read once per process.
    static bool Enabled();
    static WaitDiagnostics& Get();

    // Counts one wait at `where`. Sites past the 63rd share the last entry.
    void Record(const std::source_location& where, u64 submit_ns, u64 wait_ns);

    std::mutex mutex;
    std::array<Entry, NumEntries> entries{}; // guarded by mutex; zero calls is free
};

} // namespace Vulkan

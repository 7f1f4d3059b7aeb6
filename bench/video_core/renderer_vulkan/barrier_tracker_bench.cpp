// InsertRange and FindRange of the barrier tracker with 1k, 10k and 100k
// live ranges over 64 buffers, beside the same operations on an interval set
// of std::map. One iteration is one operation, so the time per iteration is
// the time per operation. An insert benchmark fills the tracker up to the
// live count and then clears it, as the runtime does at each barrier;
// "allocs_per_op" counts heap allocations after two warm-up epochs.
#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/allocation_counter.h"
#include "video_core/renderer_vulkan/vk_barrier_tracker.h"

namespace {

using Vulkan::Access;
using Vulkan::AddressRange;

constexpr u64 NumBuffers = 64;
constexpr u64 RangeStride = 256;
constexpr u64 RangeBytes = 128;
constexpr std::size_t NumQueries = 4096;

// Identities as heap addresses of buffer objects would look.
u64 BufferId(u64 index) {
    return 0x5555'5560'0000 + index * 0x90;
}

// `live` disjoint ranges spread over the buffers, in random order, with a
// kind each; and queries of which half hit a range.
struct Workload {
    explicit Workload(u64 live) {
        std::mt19937_64 random{live};
        for (u64 i = 0; i < live; ++i) {
            const u64 slot = i / NumBuffers;
            ranges.push_back({{BufferId(i % NumBuffers), slot * RangeStride,
                               slot * RangeStride + RangeBytes - 1},
                              random() % 2 == 0 ? Access::Read : Access::Write});
        }
        std::shuffle(ranges.begin(), ranges.end(), random);
        for (std::size_t i = 0; i < NumQueries; ++i) {
            auto [range, kind] = ranges[random() % ranges.size()];
            if (i % 2 == 1) {
                // Into the gap after the range.
                range.first = range.last + 1;
                range.last = range.first + RangeStride - RangeBytes - 1;
            }
            queries.push_back({range, kind});
        }
    }

    std::vector<std::pair<AddressRange, Access>> ranges;
    std::vector<std::pair<AddressRange, Access>> queries;
};

// The baseline: per buffer and kind, disjoint ranges keyed by first byte.
class MapIntervalSet {
public:
    void InsertRange(const AddressRange& range, Access access) {
        auto& spans = ranges[{range.buffer, access}];
        u64 first = range.first;
        u64 last = range.last;
        auto it = spans.upper_bound(last);
        while (it != spans.begin()) {
            const auto previous = std::prev(it);
            if (previous->second < first) {
                break;
            }
            first = std::min(first, previous->first);
            last = std::max(last, previous->second);
            it = spans.erase(previous);
        }
        spans.emplace(first, last);
    }
    bool FindRange(const AddressRange& range, Access access) const {
        const auto spans = ranges.find({range.buffer, access});
        if (spans == ranges.end()) {
            return false;
        }
        auto it = spans->second.upper_bound(range.last);
        return it != spans->second.begin() && std::prev(it)->second >= range.first;
    }
    void Clear() {
        ranges.clear();
    }

private:
    std::map<std::pair<u64, Access>, std::map<u64, u64>> ranges;
};

template <typename Set>
void FillEpoch(Set& set, const Workload& workload) {
    for (const auto& [range, kind] : workload.ranges) {
        set.InsertRange(range, kind);
    }
    set.Clear();
}

template <typename Set>
void BM_InsertRange(benchmark::State& state) {
    const Workload workload{static_cast<u64>(state.range(0))};
    Set set;
    // The free list of the tracker finds its largest size in the second epoch.
    for (int epoch = 0; epoch < 2; ++epoch) {
        FillEpoch(set, workload);
    }
    std::size_t next = 0;
    const u64 allocations = ZyrnBench::Allocations();
    for (auto _ : state) {
        const auto& [range, kind] = workload.ranges[next];
        set.InsertRange(range, kind);
        if (++next == workload.ranges.size()) {
            set.Clear();
            next = 0;
        }
    }
    ZyrnBench::ReportAllocations(state, allocations);
}

template <typename Set>
void BM_FindRange(benchmark::State& state) {
    const Workload workload{static_cast<u64>(state.range(0))};
    Set set;
    for (const auto& [range, kind] : workload.ranges) {
        set.InsertRange(range, kind);
    }
    std::size_t next = 0;
    const u64 allocations = ZyrnBench::Allocations();
    for (auto _ : state) {
        const auto& [range, kind] = workload.queries[next];
        benchmark::DoNotOptimize(set.FindRange(range, kind));
        next = (next + 1) % NumQueries;
    }
    ZyrnBench::ReportAllocations(state, allocations);
}

BENCHMARK(BM_InsertRange<Vulkan::BarrierTracker>)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_InsertRange<MapIntervalSet>)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_FindRange<Vulkan::BarrierTracker>)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_FindRange<MapIntervalSet>)->Arg(1000)->Arg(10000)->Arg(100000);

} // namespace

// The host copy pool against plain memcpy. Run once per worker count
// (ZYRN_COPY_THREADS=1..4); each run reports the pool beside a single-thread
// memcpy and beside the same number of threads copying at once, so the
// ratios come from one run on one machine.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "common/types.h"
#include "shim/zyrn_copy.h"

namespace {

constexpr u64 PieceBytes = 512_KiB;

struct Buffers {
    explicit Buffers(u64 size) : source(new u8[size]), destination(new u8[size]) {
        std::memset(source.get(), 0x5A, size);
        std::memset(destination.get(), 0, size);
    }
    std::unique_ptr<u8[]> source;
    std::unique_ptr<u8[]> destination;
};

void SetBytes(benchmark::State& state, u64 size) {
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * size));
}

int PoolThreads() {
    const char* value = std::getenv("ZYRN_COPY_THREADS");
    return value != nullptr ? std::max(std::atoi(value), 0) : 1;
}

void BM_Memcpy(benchmark::State& state) {
    const u64 size = static_cast<u64>(state.range(0)) << 20;
    Buffers buffers{size};
    for (auto _ : state) {
        std::memcpy(buffers.destination.get(), buffers.source.get(), size);
        benchmark::ClobberMemory();
    }
    SetBytes(state, size);
}

// The machine's multi-thread copy bandwidth for as many threads as the pool
// copies with (its workers and the caller): each thread copies its share of
// the size, and the benchmark adds up their rates.
void BM_MachineThreads(benchmark::State& state) {
    const u64 size = static_cast<u64>(state.range(0)) << 20;
    const u64 share = size / static_cast<u64>(state.threads());
    Buffers buffers{share};
    for (auto _ : state) {
        std::memcpy(buffers.destination.get(), buffers.source.get(), share);
        benchmark::ClobberMemory();
    }
    SetBytes(state, share);
}

// The pool copying in 512 KiB pieces, as large guest copies do.
void BM_PoolParallelFor(benchmark::State& state) {
    const u64 size = static_cast<u64>(state.range(0)) << 20;
    Buffers buffers{size};
    const u64 pieces = (size + PieceBytes - 1) / PieceBytes;
    ZyrnCopy::WaitAsync(); // creates the pool outside the timing
    for (auto _ : state) {
        ZyrnCopy::ParallelFor(pieces, [&](std::size_t i) {
            const u64 begin = i * PieceBytes;
            std::memcpy(buffers.destination.get() + begin, buffers.source.get() + begin,
                        std::min(PieceBytes, size - begin));
        });
        benchmark::ClobberMemory();
    }
    SetBytes(state, size);
    state.counters["workers"] = PoolThreads();
}

void CopyItem(const ZyrnCopy::Item& item) {
    std::memcpy(item.host_pointer, reinterpret_cast<const void*>(item.guest_address), item.size);
}

// Small copies queued one by one and sent in batches: the cost per item,
// including the workers' copies and the final drain.
void BM_PoolSmallBatchedCopies(benchmark::State& state) {
    constexpr u64 ItemBytes = 64;
    const auto items = static_cast<u64>(state.range(0));
    Buffers buffers{items * ItemBytes};
    ZyrnCopy::WaitAsync();
    for (auto _ : state) {
        for (u64 i = 0; i < items; ++i) {
            ZyrnCopy::QueueCopy({CopyItem, nullptr,
                                 reinterpret_cast<u64>(buffers.source.get() + i * ItemBytes),
                                 buffers.destination.get() + i * ItemBytes, ItemBytes, nullptr});
        }
        ZyrnCopy::FlushBatch();
        ZyrnCopy::WaitAsync();
    }
    state.SetItemsProcessed(static_cast<s64>(state.iterations() * items));
    state.counters["ns_per_item"] = benchmark::Counter(
        static_cast<double>(state.iterations() * items),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Memcpy)->Arg(2)->Arg(8)->Arg(32)->Arg(64)->UseRealTime();
BENCHMARK(BM_MachineThreads)->Arg(2)->Arg(8)->Arg(32)->Arg(64)->Threads(PoolThreads() + 1)->UseRealTime();
BENCHMARK(BM_PoolParallelFor)->Arg(2)->Arg(8)->Arg(32)->Arg(64)->UseRealTime();
BENCHMARK(BM_PoolSmallBatchedCopies)->Arg(4096)->UseRealTime();

} // namespace

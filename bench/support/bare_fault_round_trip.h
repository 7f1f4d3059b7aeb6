// The floor of every watched-memory fault: mprotect takes a page's write
// access, a write faults, a SIGSEGV handler gives the access back with
// mprotect, and the write is retried. Run on guest memory the caller mapped,
// with the caller's own SIGSEGV handler put back afterwards.
#pragma once

#include <csignal>

#include <sys/mman.h>

#include <benchmark/benchmark.h>

#include "common/types.h"

namespace ZyrnBench {

namespace Detail {
inline void GiveWriteBack(int, siginfo_t* info, void*) {
    const u64 page = reinterpret_cast<u64>(info->si_addr) & ~u64{4095};
    mprotect(reinterpret_cast<void*>(page), 4096, PROT_READ | PROT_WRITE);
}
} // namespace Detail

// One round trip per iteration on the 4 KiB page at `page`.
inline void BareFaultRoundTrips(benchmark::State& state, u64 page) {
    struct sigaction action{};
    struct sigaction previous{};
    action.sa_sigaction = Detail::GiveWriteBack;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous);
    auto* const word = reinterpret_cast<volatile u64*>(page + 8);
    u64 value = 0;
    for (auto _ : state) {
        mprotect(reinterpret_cast<void*>(page), 4096, PROT_READ);
        *word = ++value;
    }
    sigaction(SIGSEGV, &previous, nullptr);
}

} // namespace ZyrnBench

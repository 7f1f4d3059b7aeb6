/*
 * Turns readings of the processor's time-stamp counter into time. Construction measures the
 * counter once against the system clock and derives a fixed-point factor for each unit; a later
 * query subtracts a base from the counter and multiplies by a factor, so it needs no division.
 */
#include "common/native_clock.h"

#include <cerrno>
#include <ctime>

#include <x86intrin.h>

namespace Common {
namespace {

constexpr u64 NanosPerSecond = 1'000'000'000;
constexpr u64 RoundingHz = 100'000;
constexpr long WarmUpSleepNs = 1'000'000;
constexpr long MeasureSleepNs = 100'000'000;

u64 FencedRdtsc() {
    // The fences before the read wait for earlier instructions; the one after it keeps later ones
    // from starting first.
    _mm_mfence();
    _mm_lfence();
    const u64 ticks = __rdtsc();
    _mm_lfence();
    return ticks;
}

// Sleeps the whole time, resuming after every interruption.
void SleepFully(long nanoseconds) {
    timespec request{0, nanoseconds};
    timespec unslept{};
    while (::nanosleep(&request, &unslept) != 0 && errno == EINTR) {
        // Only the unslept rest, so an interruption does not restart the whole time.
        request = unslept;
    }
}

u64 RealTimeNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<u64>(now.tv_sec) * NanosPerSecond + static_cast<u64>(now.tv_nsec);
}

// (unit per second x 2^64) / frequency, kept to 64 bits.
u64 Factor(u64 units_per_second, u64 frequency) {
    // Fits 64 bits only while the frequency is above units_per_second.
    return static_cast<u64>((static_cast<unsigned __int128>(units_per_second) << 64) / frequency);
}

u64 MultiplyHigh(u64 a, u64 b) {
    // The upper half is the product over 2^64. Both steps round down: 2,500 ticks at 2.5 GHz give
    // 999 ns, not 1,000.
    return static_cast<u64>((static_cast<unsigned __int128>(a) * b) >> 64);
}

} // namespace

namespace Detail {
u64 FrequencyFromSample(u64 ticks, u64 elapsed_ns) {
    const u64 whole = ticks / elapsed_ns;
    const u64 rest = ticks % elapsed_ns;
    // For 250,000,000 ticks in 100,000,000 ns, whole is 2 and rest 50,000,000: 2 x 10^9 +
    // 50,000,000 x 10 + 0 is 2.5 GHz.
    const u64 frequency = whole * NanosPerSecond + rest * (NanosPerSecond / elapsed_ns) +
                          rest * (NanosPerSecond % elapsed_ns) / elapsed_ns;
    const u64 remainder = frequency % RoundingHz;
    return remainder < RoundingHz / 2 ? frequency - remainder : frequency - remainder + RoundingHz;
}
} // namespace Detail

u64 EstimateRDTSCFrequency() {
    // A first read and short sleep settle the counter and the clock.
    FencedRdtsc();
    SleepFully(WarmUpSleepNs);
    FencedRdtsc();

    const u64 start_time = RealTimeNs();
    const u64 start_ticks = FencedRdtsc();
    SleepFully(MeasureSleepNs);
    // Both ends read the clock before the counter, so the delay between the two reads largely
    // cancels out.
    const u64 end_time = RealTimeNs();
    const u64 end_ticks = FencedRdtsc();
    return Detail::FrequencyFromSample(end_ticks - start_ticks, end_time - start_time);
}

NativeClock::NativeClock()
    : rdtsc_frequency{EstimateRDTSCFrequency()},
      ns_rdtsc_factor{Factor(NanosPerSecond, rdtsc_frequency)},
      us_rdtsc_factor{Factor(1'000'000, rdtsc_frequency)},
      ms_rdtsc_factor{Factor(1'000, rdtsc_frequency)} {}

u64 NativeClock::GetUptime() const {
    return FencedRdtsc();
}

u64 NativeClock::GetTimeNS(u64 base) const {
    // `base` is a counter value, not a time; one ahead of the counter wraps round to a huge span.
    return MultiplyHigh(GetUptime() - base, ns_rdtsc_factor);
}

u64 NativeClock::GetTimeUS(u64 base) const {
    return MultiplyHigh(GetUptime() - base, us_rdtsc_factor);
}

u64 NativeClock::GetTimeMS(u64 base) const {
    return MultiplyHigh(GetUptime() - base, ms_rdtsc_factor);
}

} // namespace Common

// A clock over the processor's time-stamp counter, converting ticks with one
// 64 x 64-bit multiplication, and the estimate of the counter's frequency.
#pragma once

#include "common/types.h"

namespace Common {

// Measures the counter against the real-time clock over 100 ms and rounds
// to the nearest 100 kHz. Takes about 101 ms.
u64 EstimateRDTSCFrequency();

namespace Detail {
// The frequency of `ticks` counted in `elapsed_ns`, without overflowing
// ticks x 10^9, rounded to the nearest 100 kHz (a remainder of half rounds up).
u64 FrequencyFromSample(u64 ticks, u64 elapsed_ns);
} // namespace Detail

class NativeClock {
public:
    // Estimates the frequency (about 101 ms).
    NativeClock();

    // The counter, fenced.
    u64 GetUptime() const;
    // Time since the counter value `base`.
    u64 GetTimeNS(u64 base = 0) const;
    u64 GetTimeUS(u64 base = 0) const;
    u64 GetTimeMS(u64 base = 0) const;

private:
    u64 rdtsc_frequency;
    u64 ns_rdtsc_factor;
    u64 us_rdtsc_factor;
    u64 ms_rdtsc_factor;
};

} // namespace Common

/*
 * Provides the game's time, version and sleep calls, mostly as thin wrappers over the runtime, and
 * works out the display rate that vblank follows. The process-wide values are the SDK version,
 * which is set from outside, and the refresh rate, which is kept from its first query.
 */
#include "core/libraries/kernel/time.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <SDL.h>
#include <x86intrin.h>

#include "core/libraries/kernel/kernel_error.h"
#include "core/runtime.h"

namespace Libraries::Kernel {
namespace {
constexpr u64 ProcessTimeCounterHz = 1'000'000'000;
constexpr u32 MinRefreshHz = 60;
} // namespace

u32 g_compiled_sdk_version = 0;

u64 sceKernelGetTscFrequency() {
    return runtime_tsc_frequency();
}

u64 sceKernelReadTsc() {
    // The first fence lets earlier instructions finish before the counter is read, and the second
    // keeps later ones from starting before the read.
    _mm_lfence();
    const u64 ticks = __rdtsc();
    _mm_lfence();
    return ticks;
}

u64 sceKernelGetProcessTime() {
    return runtime_process_time_us();
}

u64 sceKernelGetProcessTimeCounter() {
    return runtime_process_time_counter();
}

u64 sceKernelGetProcessTimeCounterFrequency() {
    return ProcessTimeCounterHz;
}

s32 sceKernelIsNeoMode() {
    return 0;
}

s32 sceKernelGetCompiledSdkVersion(s32* version) {
    if (version == nullptr) {
        return KernelError::InvalidArgument;
    }
    *version = static_cast<s32>(g_compiled_sdk_version);
    return 0;
}

s32 sceKernelUsleep(u32 microseconds) {
    if (microseconds == 0) {
        return 0;
    }
    constexpr u64 MicrosPerSecond = 1'000'000;
    constexpr u64 NanosPerMicro = 1'000;
    // 1,500,000 microseconds become 1 s and 500,000,000 ns; the nanosecond part stays below one
    // second, as nanosleep demands.
    timespec request{static_cast<time_t>(microseconds / MicrosPerSecond),
                     static_cast<long>(microseconds % MicrosPerSecond * NanosPerMicro)};
    timespec remaining{};
    while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) {
        request = remaining;
    }
    return 0;
}

s32* __Error() {
    return runtime_errno();
}

namespace Detail {
u32 RefreshHzFromMode(float mode_hz) {
    // 59.94 gives 60.44 and so 60. Zero, negative and NaN rates fail the comparison and give 60
    // too.
    return mode_hz > 0.0f ? static_cast<u32>(mode_hz + 0.5f) : MinRefreshHz;
}
} // namespace Detail

} // namespace Libraries::Kernel

u32 ZyrnDisplayRefreshHz() {
    // Concurrent first callers wait for one query. A first call before SDL video is up fixes the
    // fallback of 60 for the whole process.
    static const u32 rate = [] {
        // SDL reports whole hertz; without video or a display the rate is unknown.
        SDL_DisplayMode mode{};
        const bool known = SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_GetNumVideoDisplays() > 0 &&
                           SDL_GetCurrentDisplayMode(0, &mode) == 0;
        const u32 measured =
            Libraries::Kernel::Detail::RefreshHzFromMode(known ? static_cast<float>(mode.refresh_rate)
                                                               : 0.0f);
        std::printf("GPU: vblank follows the display refresh rate, %u Hz\n", measured);
        // A 50 Hz display gives 60, while 144 stays 144.
        return std::max(measured, Libraries::Kernel::MinRefreshHz);
    }();
    return rate;
}

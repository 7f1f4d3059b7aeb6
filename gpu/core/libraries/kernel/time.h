// The few console-kernel services the library's own console libraries use:
// the time-stamp counter, process time, the compiled SDK version, the
// console model, a microsecond sleep, the guest error number and the display
// refresh rate. Called directly, not registered as console functions.
#pragma once

#include "common/types.h"

namespace Libraries::Kernel {

// The game's compiled SDK version, written by zyrngpu_init.
extern u32 g_compiled_sdk_version;

u64 sceKernelGetTscFrequency();
// The time-stamp counter, fenced on both sides.
u64 sceKernelReadTsc();
// Microseconds.
u64 sceKernelGetProcessTime();
u64 sceKernelGetProcessTimeCounter();
// Always 10^9: the engine's counter runs in nanoseconds.
u64 sceKernelGetProcessTimeCounterFrequency();
// Always 0: the base console model.
s32 sceKernelIsNeoMode();
// 0 after storing the version; EINVAL for a null pointer.
s32 sceKernelGetCompiledSdkVersion(s32* version);
// Sleeps the whole time, resuming after signals; returns 0.
s32 sceKernelUsleep(u32 microseconds);
// The calling thread's guest error number.
s32* __Error();

namespace Detail {
// A display mode's rate in Hz rounded to whole hertz; 60 when the rate is
// unknown (0). ZyrnDisplayRefreshHz raises the result to at least 60.
u32 RefreshHzFromMode(float mode_hz);
} // namespace Detail

} // namespace Libraries::Kernel

// The display refresh rate in Hz, at least 60; asked once per process.
u32 ZyrnDisplayRefreshHz();

// What the stand-in engine's scenarios and the tests see of its side of the
// runtime_ imports: the hooks the library handed over, the calls it made
// that leave no other trace, and the fault handler that forwards faults to
// the library.
#pragma once

#include <string>
#include <vector>

#include "core/runtime.h"

namespace StandinEngine {

struct GpuHooks {
    RuntimeMapHook map = nullptr;
    RuntimeUnmapHook unmap = nullptr;
    RuntimeInvalidateHook invalidate = nullptr;
};

// The hooks from runtime_memory_set_gpu_hooks.
GpuHooks Hooks();
// Times runtime_memory_region was asked.
u64 RegionQueries();
// Times runtime_restart was called.
int RestartRequests();
// Names passed to runtime_thread_attach_host, in call order.
std::vector<std::string> AttachedThreads();

// Guest paths are translated below this host folder (the game's "/app0").
void SetGameRoot(const std::string& host_folder);

// Installs the SIGSEGV handler that forwards faults to zyrngpu_handle_fault.
// A fault no library handler takes resumes at runtime_fault_recover when the
// thread set it, and otherwise ends the process as an unhandled fault would.
void InstallFaultHandler();

} // namespace StandinEngine

// The stand-in engine's definitions of the symbols libzyrngpu imports.
#include "core/runtime.h"

extern "C" {

__thread void* runtime_fault_recover = nullptr;
u64 runtime_disabled_optimizations = 0;

} // extern "C"

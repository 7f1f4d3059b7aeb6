// Walkers survive stale guest pointers: a load of a walker that faults reads
// 0 and the walker goes on. The fault is recovered in the interrupted
// thread's registers, never by changing walker code, so a pointer that
// becomes valid is read again on the next run.
#pragma once

#include "common/types.h"

namespace Shader::Optimization {

// A fault handler of Core::SignalDispatch. For a fault at a walker load (an
// instruction inside the used walker code that moves memory into rdi or
// r10d): zeroes that register in `context`, moves the saved instruction
// pointer past the load, logs one warning per faulting instruction and
// returns true. False, with nothing changed, for a fault outside walker code.
// Runs inside the engine's signal handler: takes no lock, allocates nothing.
bool SrtWalkerSignalHandler(void* context, void* fault_address);

// Registers SrtWalkerSignalHandler and prepares what it uses. Called once,
// by the first append of walker code, before any walker can run.
void RegisterSrtWalkerSignalHandler();

// How many walker loads have read 0 after a fault on the calling thread.
u64 RecoveredWalkerFaultsOnThisThread();

} // namespace Shader::Optimization

// A debugging aid for guest-memory corruption: a lock-free ring of the last
// 2^20 writes the library made into guest memory, and a dump of the writes
// near a fault for the engine's crash report. ZYRN_WRITE_LOG chooses what is
// recorded: 1 writes as they are made (notes), 2 writes as their packets are
// decoded (intents); 0 or unset records nothing and the dump prints nothing.
#pragma once

#include "common/types.h"

namespace ZyrnWriteLog {

enum class Source : u32 {
    Backing = 0,
    WriteData = 1,
    Fence = 2,
    EopDecoded = 3,
    WriteDataDecoded = 4,
    EosDecoded = 5,
};

// The mode, read from ZYRN_WRITE_LOG on first use and kept.
int Mode();
bool Enabled();

// Records a write that has just been made; only in mode 1.
void Note(u64 address, const void* data, u64 size, Source source);
// Records a write as soon as its packet is decoded; only in mode 2.
void NoteIntent(u64 address, const void* data, u64 size, Source source);
// Records without looking at the mode. Any thread, lock-free.
void Record(u64 address, const void* data, u64 size, Source source);

} // namespace ZyrnWriteLog

extern "C" {
// Prints the faulting thread's registers, the guest memory around RAX and the
// recorded writes near the fault to standard error. `context` is the signal
// handler's Linux x86-64 user context.
void zyrngpu_dump_guest_writes(const void* context);
}

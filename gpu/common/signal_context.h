// Readers of the Linux x86-64 machine context that a signal handler
// receives as its third argument.
#pragma once

#include "common/types.h"

namespace Common {

// The saved instruction pointer.
u64 GetRip(void* context);
// Writers of the saved registers: the thread resumes with these values when
// its handler returns.
void SetRip(void* context, u64 value);
void SetRdi(void* context, u64 value);
void SetR10(void* context, u64 value);
// True when the page-fault error code marks a write access.
bool IsWriteError(void* context);

} // namespace Common

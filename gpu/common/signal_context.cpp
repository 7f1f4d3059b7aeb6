/*
 * Reads and changes the registers saved in a signal frame, through the ucontext_t that the opaque
 * context pointer must refer to; the handler's own live registers stay untouched.
 */
#include "common/signal_context.h"

#include <ucontext.h>

namespace Common {
namespace {
// x86 sets this bit of the page-fault error code for a write.
constexpr u64 PageFaultWriteBit = 1u << 1;
} // namespace

u64 GetRip(void* context) {
    return static_cast<u64>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
}

void SetRip(void* context, u64 value) {
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(value);
}

void SetRdi(void* context, u64 value) {
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RDI] = static_cast<greg_t>(value);
}

void SetR10(void* context, u64 value) {
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_R10] = static_cast<greg_t>(value);
}

bool IsWriteError(void* context) {
    const auto error =
        static_cast<u64>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR]);
    // A code of 6 has bit 1 set, so it is a write; 4 does not.
    return (error & PageFaultWriteBit) != 0;
}

} // namespace Common

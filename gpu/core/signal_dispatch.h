// The library's fault handlers, asked in ascending priority by
// zyrngpu_handle_fault. Registered by their subsystems before anything that
// can fault exists, and never removed. Reached through
// Common::Singleton<Core::SignalDispatch>.
#pragma once

#include <set>

#include "common/types.h"

namespace Core {

// Takes the fault's machine context and address; true when it dealt with
// the fault and the access may be retried.
using AccessViolationHandler = bool (*)(void* context, void* fault_address);

class SignalDispatch {
public:
    // A priority already in use keeps its first handler; the new one is ignored.
    void RegisterAccessViolationHandler(AccessViolationHandler handler, u32 priority);

    // Asks the handlers in priority order; true as soon as one deals with the fault.
    // Runs on the faulting thread inside the engine's signal handler: takes no
    // lock and allocates nothing.
    bool DispatchAccessViolation(void* context, void* fault_address) const;

private:
    struct HandlerEntry {
        AccessViolationHandler handler;
        u32 priority;
        bool operator<(const HandlerEntry& other) const {
            return priority < other.priority;
        }
    };
    std::set<HandlerEntry> access_violation_handlers;
};

} // namespace Core

extern "C" {
// The engine's fault handler forwards every memory fault here with the
// signal's machine context; 1 when a library handler dealt with it, else 0.
s32 zyrngpu_handle_fault(void* context, void* fault_address);
}

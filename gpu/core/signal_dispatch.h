// The library's fault handlers, asked in ascending priority by
// zyrngpu_handle_fault. Registered by their subsystems, possibly while other
// threads' faults are being dispatched, and never removed. Reached through
// SignalDispatch::Instance().
#pragma once

#include <array>
#include <atomic>
#include <mutex>

#include "common/types.h"

namespace Core {

// Takes the fault's machine context and address; true when it dealt with
// the fault and the access may be retried.
using AccessViolationHandler = bool (*)(void* context, void* fault_address);

class SignalDispatch {
public:
    static constexpr std::size_t MaxHandlers = 8;

    // The process's dispatcher. It is constant-initialised: a fault may be
    // forwarded before anything registered a handler, and the signal handler
    // must not be the one that creates it.
    static SignalDispatch& Instance();

    // A priority already in use keeps its first handler; the new one is ignored.
    // More than MaxHandlers handlers is a broken invariant.
    void RegisterAccessViolationHandler(AccessViolationHandler handler, u32 priority);

    // Asks the handlers in priority order; true as soon as one deals with the fault.
    // Runs on the faulting thread inside the engine's signal handler: takes no
    // lock and allocates nothing.
    bool DispatchAccessViolation(void* context, void* fault_address) const;

private:
    struct HandlerEntry {
        AccessViolationHandler handler;
        u32 priority;
    };
    struct HandlerList {
        std::size_t count;
        std::array<HandlerEntry, MaxHandlers> entries; // ascending priority
    };

    // List k holds the first k registrations. Each is filled once, before it
    // is published, and never changed afterwards, so a dispatch reads the
    // published list without a lock while a registration builds the next.
    std::array<HandlerList, MaxHandlers + 1> lists{};
    std::atomic<const HandlerList*> published{&lists[0]};
    std::mutex registration;
};

} // namespace Core

extern "C" {
// The engine's fault handler forwards every memory fault here with the
// signal's machine context; 1 when a library handler dealt with it, else 0.
s32 zyrngpu_handle_fault(void* context, void* fault_address);
}

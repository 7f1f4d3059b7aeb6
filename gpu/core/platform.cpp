/*
 * Holds, for each interrupt id, a map of lasting handlers and a queue of one-shot ones, and runs
 * them on the signalling thread. Every method checks the id first, because it indexes the context
 * array, and then locks that one context, so different ids do not block each other. A refused call
 * logs and changes nothing.
 */
#include "common/logging/log.h"
#include "core/platform.h"

namespace Platform {

void IrqController::Signal(InterruptId id) {
    const u32 index = static_cast<u32>(id);
    if (index > MaxId) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nUnexpected IRQ signaled");
        return;
    }
    IrqContext& context = contexts[index];
    std::scoped_lock lock{context.lock};
    LOG_TRACE(Core, "IRQ signaled: {}", Common::EnumName(id));
    // The map is ordered by owner pointer, so handlers do not run in registration order.
    for (auto& [owner, handler] : context.handlers_by_owner) {
        handler(id);
    }
    if (!context.one_shot_handlers.empty()) {
        // Taken off the queue before it runs; three queued handlers need three signals.
        const IrqHandler handler = std::move(context.one_shot_handlers.front());
        context.one_shot_handlers.pop_front();
        handler(id);
    }
}

void IrqController::Register(InterruptId id, IrqHandler handler, void* owner) {
    const u32 index = static_cast<u32>(id);
    if (index > MaxId) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nInvalid IRQ number");
        return;
    }
    IrqContext& context = contexts[index];
    std::scoped_lock lock{context.lock};
    if (!context.handlers_by_owner.try_emplace(owner, std::move(handler)).second) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nThe handler is already registered!");
    }
}

void IrqController::RegisterOneShot(InterruptId id, IrqHandler handler) {
    const u32 index = static_cast<u32>(id);
    if (index > MaxId) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nInvalid IRQ number");
        return;
    }
    IrqContext& context = contexts[index];
    std::scoped_lock lock{context.lock};
    context.one_shot_handlers.push_back(std::move(handler));
}

void IrqController::Unregister(InterruptId id, void* owner) {
    const u32 index = static_cast<u32>(id);
    if (index > MaxId) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nInvalid IRQ number");
        return;
    }
    IrqContext& context = contexts[index];
    std::scoped_lock lock{context.lock};
    // Signal holds this lock while handlers run, so after the return the removed handler is no
    // longer running.
    context.handlers_by_owner.erase(owner);
}

} // namespace Platform

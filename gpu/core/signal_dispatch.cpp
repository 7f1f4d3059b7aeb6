/*
 * Publishes the fault handlers as a series of sorted lists, so that a signal handler can walk them
 * without a lock. A registration, serialised by a mutex, writes the current entries plus the new
 * one into the next list and then switches the published pointer. A dispatch loads that pointer
 * once and stays on the list it found.
 */
#include "core/signal_dispatch.h"

#include <algorithm>
#include <span>
#include <type_traits>

#include "common/assert.h"

namespace Core {
namespace {

// Nothing to tear down, so faults during process exit still find it.
static_assert(std::is_trivially_destructible_v<SignalDispatch>);
constinit SignalDispatch dispatch;

} // namespace

SignalDispatch& SignalDispatch::Instance() {
    return dispatch;
}

void SignalDispatch::RegisterAccessViolationHandler(AccessViolationHandler handler,
                                                    u32 priority) {
    std::scoped_lock lock{registration};
    // Relaxed is enough: the pointer is stored only under the mutex held here.
    const HandlerList& old = *published.load(std::memory_order_relaxed);
    const auto used = std::span{old.entries}.first(old.count);
    if (std::ranges::any_of(used, [&](const HandlerEntry& e) { return e.priority == priority; })) {
        return;
    }
    ASSERT_MSG(old.count < MaxHandlers, "Too many access violation handlers");
    HandlerList& next = lists[old.count + 1];
    // With priorities 1 and 3 in use, a new 2 gives split 1, and the two copies around it produce
    // 1, 2, 3.
    const auto at = std::ranges::upper_bound(used, priority, {}, &HandlerEntry::priority);
    const auto split = static_cast<std::size_t>(at - used.begin());
    std::copy(used.begin(), at, next.entries.begin());
    next.entries[split] = {handler, priority};
    std::copy(at, used.end(), next.entries.begin() + split + 1);
    next.count = old.count + 1;
    // Pairs with the acquire load in DispatchAccessViolation: whoever sees the new pointer also
    // sees the filled entries.
    published.store(&next, std::memory_order_release);
}

bool SignalDispatch::DispatchAccessViolation(void* context, void* fault_address) const {
    const HandlerList& list = *published.load(std::memory_order_acquire);
    for (const HandlerEntry& entry : std::span{list.entries}.first(list.count)) {
        if (entry.handler(context, fault_address)) {
            return true;
        }
    }
    return false;
}

} // namespace Core

extern "C" s32 zyrngpu_handle_fault(void* context, void* fault_address) {
    return Core::SignalDispatch::Instance().DispatchAccessViolation(context, fault_address) ? 1
                                                                                           : 0;
}

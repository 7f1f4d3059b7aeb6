#include "core/signal_dispatch.h"

#include "common/singleton.h"

namespace Core {

void SignalDispatch::RegisterAccessViolationHandler(AccessViolationHandler handler,
                                                    u32 priority) {
    access_violation_handlers.insert({handler, priority});
}

bool SignalDispatch::DispatchAccessViolation(void* context, void* fault_address) const {
    for (const HandlerEntry& entry : access_violation_handlers) {
        if (entry.handler(context, fault_address)) {
            return true;
        }
    }
    return false;
}

} // namespace Core

extern "C" s32 zyrngpu_handle_fault(void* context, void* fault_address) {
    const Core::SignalDispatch* dispatch = Common::Singleton<Core::SignalDispatch>::Instance();
    return dispatch->DispatchAccessViolation(context, fault_address) ? 1 : 0;
}

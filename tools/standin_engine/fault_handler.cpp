#include <csetjmp>
#include <csignal>

#include "core/signal_dispatch.h"
#include "engine_state.h"

namespace StandinEngine {
namespace {

extern "C" void ForwardFault(int signal, siginfo_t* info, void* context) {
    if (zyrngpu_handle_fault(context, info->si_addr) != 0) {
        return; // the library made the access possible: retry it
    }
    if (runtime_fault_recover != nullptr) {
        siglongjmp(*static_cast<sigjmp_buf*>(runtime_fault_recover), 1);
    }
    // Not ours either: end as the fault would have without a handler.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

void InstallFaultHandler() {
    struct sigaction action{};
    action.sa_sigaction = ForwardFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}

} // namespace StandinEngine

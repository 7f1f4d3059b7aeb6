#include "core/libraries/kernel/kernel_service.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/thread.h"

namespace Libraries::Kernel {

boost::asio::io_context io_context;

namespace {

std::mutex g_service_lock;
std::condition_variable_any g_service_signal;
std::atomic<u32> g_pending_requests{0};
// Replacing or destroying it requests a stop and joins.
std::jthread g_service_thread;

void ServiceBody(std::stop_token stop) {
    Common::SetCurrentThreadName("zyrn:kernel_service");
    // A stop also ends a pass that waits for a long timer, so that joining
    // never waits for the game's timers.
    const std::stop_callback stop_context{stop, [] { io_context.stop(); }};
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock{g_service_lock};
            g_service_signal.wait(lock, stop, [] { return g_pending_requests.load() != 0; });
        }
        if (stop.stop_requested()) {
            break;
        }
        // Taking the count before the pass makes any later request cause another pass.
        g_pending_requests.store(0);
        // Also clears a stop left by an earlier service thread.
        io_context.restart();
        io_context.run();
    }
}

} // namespace

void KernelSignalRequest() {
    std::scoped_lock lock{g_service_lock};
    g_pending_requests.fetch_add(1);
    g_service_signal.notify_one();
}

void StartKernelService() {
    // The old thread stops the context on its way out, so it goes before the
    // new one starts.
    if (g_service_thread.joinable()) {
        g_service_thread.request_stop();
        g_service_thread.join();
    }
    g_service_thread = std::jthread{ServiceBody};
}

} // namespace Libraries::Kernel

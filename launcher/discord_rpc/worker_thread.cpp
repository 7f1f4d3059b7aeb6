/*
 * Starts the presence worker on a detached thread that owns its receiver and its state, so the
 * caller has nothing to join.
 */
#include "discord_rpc/worker_thread.h"

#include <string_view>
#include <system_error>
#include <thread>

#include "discord_rpc/presence_worker.h"
#include "platform/broken_pipe.h"
#include "platform/thread_name.h"

namespace Launcher::discord_rpc {
namespace {
constexpr std::string_view WorkerThreadName = "discord-rpc-worker";
} // namespace

void worker_thread(PresenceReceiver commands, bool enabled) {
    Platform::SetCurrentThreadName(WorkerThreadName);
    // Lives on this thread's stack and is destroyed when the loop returns.
    PresenceWorker worker{enabled, LauncherWorkerServices()};
    RunPresenceWorker(commands, worker);
}

bool StartWorkerThread(PresenceReceiver commands, bool enabled) {
    Platform::IgnoreBrokenPipe();
    try {
        // The receiver is moved in, because the thread may outlive this call.
        std::thread{worker_thread, std::move(commands), enabled}.detach();
    } catch (const std::system_error&) {
        // The constructor throws when no thread can be started.
        return false;
    }
    return true;
}

} // namespace Launcher::discord_rpc

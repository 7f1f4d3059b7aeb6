// Starting the rich-presence worker. The application keeps the sending end
// of the channel and posts PresenceCommand messages (presence_command.h);
// dropping every sender, or posting Shutdown, ends the worker.
#pragma once

#include "discord_rpc/presence_command.h"

namespace Launcher::discord_rpc {

// The body of the thread "discord-rpc-worker"; `enabled` is the
// configuration's `discord_rpc_enabled`.
void worker_thread(PresenceReceiver commands, bool enabled);

// Runs worker_thread on a detached thread of that name, after setting the
// process to ignore SIGPIPE. False when the thread cannot be started.
bool StartWorkerThread(PresenceReceiver commands, bool enabled);

} // namespace Launcher::discord_rpc

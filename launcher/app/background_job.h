// The protocol every background job follows: a detached unnamed thread sends
// one result over a channel of its own, whose receiving end the window keeps
// in the job kind's slot beside the kind's running flag and polls once a
// frame.
#pragma once

#include <optional>
#include <system_error>
#include <utility>

#include "app/detached_thread.h"
#include "platform/one_shot_channel.h"

namespace Launcher::app {

// The receiving end of one job kind's channel, empty while no job runs.
template <typename T>
using JobSlot = std::optional<Platform::OneShotReceiver<T>>;

// The common start after the kind's guard: sets `running`, puts a new
// channel's receiver into `slot` (dropping the one there, and with it any
// result its job still sends) and runs `body(sender)` on a detached thread.
// The body's other inputs are owned copies it carries itself. When the
// thread cannot start, `running` is cleared, `slot` emptied and the error
// returned.
template <typename T, typename Body>
std::error_code TryStartJob(bool& running, JobSlot<T>& slot, Body body) {
    running = true;
    auto [sender, receiver] = Platform::MakeOneShotChannel<T>();
    slot.emplace(std::move(receiver));
    const std::error_code error =
        TrySpawnDetached([sender = std::move(sender), body = std::move(body)]() mutable {
            body(std::move(sender));
        });
    if (error) {
        running = false;
        slot.reset();
    }
    return error;
}

// As TryStartJob, for a job the launcher cannot go on without: a thread that
// cannot start ends the launcher.
template <typename T, typename Body>
void StartJob(bool& running, JobSlot<T>& slot, Body body) {
    if (const std::error_code error = TryStartJob(running, slot, std::move(body))) {
        FailToSpawn("failed to spawn thread", error);
    }
}

// The result of the kind's job when it has arrived, without waiting; then
// the slot is emptied and `running` cleared, as the window does each frame.
template <typename T>
std::optional<T> PollJob(bool& running, JobSlot<T>& slot) {
    if (!slot) {
        return std::nullopt;
    }
    auto message = slot->TryReceive();
    if (message) {
        running = false;
        slot.reset();
    }
    return message;
}

} // namespace Launcher::app

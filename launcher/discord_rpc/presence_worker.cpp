/*
 * Applies posted commands to the worker's state and uses the idle time between them to reconnect
 * and to read the followed game's texts again. RunPresenceWorker drives everything from one
 * thread, so the state needs no lock. The current activity is kept while sending is off or no
 * client is connected, and goes out once a connection is made. Commands that send connect on
 * demand, whereas ReconnectCheck spaces out its own attempts.
 */
#include "discord_rpc/presence_worker.h"

#include <utility>
#include <variant>

#include "discord_rpc/ipc_frames.h"
#include "discord_rpc/ipc_socket.h"
#include "discord_rpc/presence_constants.h"

namespace Launcher::discord_rpc {
namespace {

using Clock = std::chrono::steady_clock;

// The time before the first timed attempt to connect, so that the first idle
// wait may try at once.
constexpr std::chrono::seconds InitialAttemptAge{10};

PresenceState InGameActivity(const GamePresence& texts, std::int64_t started_at) {
    PresenceState activity = LauncherActivity();
    activity.start = started_at;
    activity.details = texts.details;
    activity.state = texts.area;
    activity.small_text = texts.summary;
    return activity;
}

// At least `interval` from `since` to `now`; false when `now` is earlier,
// since then nothing can be measured.
bool Passed(Clock::time_point since, Clock::time_point now, Clock::duration interval) {
    return now >= since && now - since >= interval;
}

} // namespace

WorkerServices LauncherWorkerServices() {
    return {
        .connect = [] { return find_ipc_socket(ApplicationId); },
        .read_game =
            [](const GameStarted& game) {
                return read_presence_state(game.base_dir, game.target_fps, game.modded,
                                           game.language);
            },
        .now = [] { return Clock::now(); },
    };
}

PresenceWorker::PresenceWorker(bool enabled_, WorkerServices services_)
    : services{std::move(services_)}, enabled{enabled_} {
    // Uses the member, since the parameter has already been moved from.
    const Clock::time_point start = services.now();
    last_timed_attempt = start - InitialAttemptAge;
    last_poll = start;
}

bool PresenceWorker::Handle(PresenceCommand command) {
    // The variant's type picks the Apply overload. The payload is passed as a mutable reference so
    // that the handlers can move out of it.
    return std::visit([this](auto& payload) { return Apply(payload); }, command);
}

void PresenceWorker::AfterIdleWait() {
    ReconnectCheck(services.now());
    // The clock is read again because a reconnection may have blocked for some time.
    PollCheck(services.now());
}

void PresenceWorker::Disconnect() {
    connection.Reset();
}

bool PresenceWorker::Apply(SetActivity& command) {
    activity = std::move(command.activity);
    SendCurrent();
    return true;
}

bool PresenceWorker::Apply(GameStarted& command) {
    // Replaces any earlier game along with its remembered texts; ReadFollowedGame then fills in
    // the new ones.
    followed = FollowedGame{.game = std::move(command)};
    ReadFollowedGame();
    SendCurrent();
    // Taken after the read and the send, so the first poll comes a full interval later.
    last_poll = services.now();
    return true;
}

bool PresenceWorker::Apply(GameStopped&) {
    // The activity itself stays current, so a reconnection sends it until another replaces it.
    followed.reset();
    return true;
}

bool PresenceWorker::Apply(SetEnabled& command) {
    enabled = command.enabled;
    if (enabled) {
        // A client is connected even when there is no activity yet; the last test only decides
        // whether something is sent.
        if (!Connected() && EnsureConnected() && activity) {
            SendOnNewConnection();
        }
    } else if (Connected()) {
        ++nonce;
        // Must precede the reset, as the clearing frame needs the open connection.
        send_clear_activity(connection.Get(), nonce);
        connection.Reset();
    }
    return true;
}

bool PresenceWorker::Apply(SetLanguage& command) {
    // Only in-game texts can be rebuilt here; any other activity keeps the language it was made
    // in.
    if (!followed) {
        return true;
    }
    followed->game.language = std::move(command.language);
    ReadFollowedGame();
    SendCurrent();
    return true;
}

bool PresenceWorker::Apply(Shutdown&) {
    if (Connected()) {
        send_clear_activity(connection.Get(), nonce + 1);
        connection.Reset();
    }
    return false;
}

bool PresenceWorker::EnsureConnected() {
    if (!Connected()) {
        if (auto socket = services.connect()) {
            connection = std::move(*socket);
        }
    }
    return Connected();
}

void PresenceWorker::SendCurrent() {
    // Connecting comes last because it searches the file system and may block, which is pointless
    // with nothing to send.
    if (!enabled || !activity || !EnsureConnected()) {
        return;
    }
    ++nonce;
    if (send_set_activity(connection.Get(), *activity, nonce)) {
        // Dropping the socket lets the next send or timed attempt look for a client again.
        connection.Reset();
    }
}

// Callers must have connected and checked that an activity exists, since it is dereferenced here.
void PresenceWorker::SendOnNewConnection() {
    ++nonce;
    send_set_activity(connection.Get(), *activity, nonce);
}

// Needs a followed game. Area and details are remembered so that PollCheck can tell whether a
// later read differs.
void PresenceWorker::ReadFollowedGame() {
    const GamePresence texts = services.read_game(followed->game);
    followed->area = texts.area;
    followed->details = texts.details;
    activity = InGameActivity(texts, followed->game.started_at);
}

void PresenceWorker::ReconnectCheck(Clock::time_point now) {
    if (!enabled || !activity || Connected() ||
        !Passed(last_timed_attempt, now, ReconnectInterval)) {
        return;
    }
    // Stamped before the attempt, so a failed one also waits the full 5 s.
    last_timed_attempt = now;
    if (EnsureConnected()) {
        SendOnNewConnection();
    }
}

void PresenceWorker::PollCheck(Clock::time_point now) {
    if (!followed || !Passed(last_poll, now, PollInterval)) {
        return;
    }
    last_poll = now;
    const GamePresence texts = services.read_game(followed->game);
    // Unchanged texts send nothing, which keeps the 2.5 s poll from repeating the same frame.
    if (texts.area == followed->area && texts.details == followed->details) {
        return;
    }
    followed->area = texts.area;
    followed->details = texts.details;
    activity = InGameActivity(texts, followed->game.started_at);
    SendCurrent();
}

void RunPresenceWorker(PresenceReceiver& commands, PresenceWorker& worker) {
    while (true) {
        // An empty result means either a time-out or a closed channel, and Closed tells them
        // apart. The idle checks run only after a time-out, so commands arriving less than 500 ms
        // apart postpone them.
        if (auto command = commands.ReceiveFor(PresenceWorker::CommandWait)) {
            if (!worker.Handle(std::move(*command))) {
                return;
            }
        } else if (commands.Closed()) {
            worker.Disconnect();
            return;
        } else {
            worker.AfterIdleWait();
        }
    }
}

} // namespace Launcher::discord_rpc

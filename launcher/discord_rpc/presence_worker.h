// The rich-presence worker's state and rules: one connection to the chat
// client, the current activity, the followed game whose files are read again
// every 2.5 s, and a reconnection at most every 5 s. Only the worker's thread
// touches it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "discord_rpc/game_presence.h"
#include "discord_rpc/presence_command.h"
#include "platform/unique_fd.h"

namespace Launcher::discord_rpc {

// What the worker reaches outside itself; tests replace each.
struct WorkerServices {
    // Finds, connects and greets the client; nothing when none answers.
    std::function<std::optional<Platform::UniqueFd>()> connect;
    // The followed game's texts.
    std::function<GamePresence(const GameStarted& game)> read_game;
    // The monotonic clock.
    std::function<std::chrono::steady_clock::time_point()> now;
};

// The client's socket, the game's files and the steady clock.
WorkerServices LauncherWorkerServices();

class PresenceWorker {
public:
    static constexpr std::chrono::milliseconds CommandWait{500};
    static constexpr std::chrono::seconds ReconnectInterval{5};
    static constexpr std::chrono::milliseconds PollInterval{2500};

    PresenceWorker(bool enabled, WorkerServices services);

    // Applies one command. False after Shutdown: the worker is done.
    bool Handle(PresenceCommand command);

    // The reconnection and poll checks, run after a wait for a command that
    // timed out.
    void AfterIdleWait();

    // Closes the connection without clearing the client's activity.
    void Disconnect();

private:
    struct FollowedGame {
        GameStarted game;
        std::string area; // the texts last built for it
        std::string details;
    };

    bool Apply(SetActivity& command);
    bool Apply(GameStarted& command);
    bool Apply(GameStopped& command);
    bool Apply(SetEnabled& command);
    bool Apply(SetLanguage& command);
    bool Apply(Shutdown& command);

    bool Connected() const { return connection.Valid(); }
    // Connects when not connected; true when connected afterwards.
    bool EnsureConnected();
    // Sends the current activity when enabled, connecting first; a failed
    // send drops the connection.
    void SendCurrent();
    // Sends the current activity on a fresh connection; a failure is let go
    // and the connection kept.
    void SendOnNewConnection();
    // Reads the followed game's texts and makes them the current activity.
    void ReadFollowedGame();
    void ReconnectCheck(std::chrono::steady_clock::time_point now);
    void PollCheck(std::chrono::steady_clock::time_point now);

    WorkerServices services;
    bool enabled;
    Platform::UniqueFd connection;
    std::optional<PresenceState> activity;
    std::optional<FollowedGame> followed;
    std::uint64_t nonce = 1; // raised before each SET_ACTIVITY frame, which carries the new value
    std::chrono::steady_clock::time_point last_timed_attempt;
    std::chrono::steady_clock::time_point last_poll;
};

// Handles commands in order, running the checks whenever 500 ms pass without
// one, until Shutdown or until every sender is gone.
void RunPresenceWorker(PresenceReceiver& commands, PresenceWorker& worker);

} // namespace Launcher::discord_rpc

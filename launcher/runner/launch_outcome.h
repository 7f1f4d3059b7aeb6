// How one launch ended, as the launch worker reports it to the main window:
// the game ran and exited with a code, or the launch failed with a message
// for the user.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace Launcher::runner {

struct LaunchOutcome {
    enum class Kind { Exited, Failed };
    Kind kind = Kind::Exited;
    std::int32_t exit_code = 0; // Exited: the exit status, -1 when a signal ended the game
    std::string error;          // Failed: the message
    int signal = 0;             // Exited: the signal that ended the game, 0 for none

    static LaunchOutcome Exited(std::int32_t code, int signal = 0) {
        return {Kind::Exited, code, {}, signal};
    }
    static LaunchOutcome Failed(std::string message) {
        return {Kind::Failed, 0, std::move(message), 0};
    }

    // The code the crash analyser judges: the exit status, or for a game a
    // signal ended 128 + the signal, as a shell reports it (139 for SIGSEGV).
    std::int32_t DiagnosedCode() const { return signal != 0 ? 128 + signal : exit_code; }

    bool operator==(const LaunchOutcome&) const = default;
};

} // namespace Launcher::runner

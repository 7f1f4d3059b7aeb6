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

    static LaunchOutcome Exited(std::int32_t code) { return {Kind::Exited, code, {}}; }
    static LaunchOutcome Failed(std::string message) {
        return {Kind::Failed, 0, std::move(message)};
    }

    bool operator==(const LaunchOutcome&) const = default;
};

} // namespace Launcher::runner

// What finding or installing the engine or Python ends with, and what the two
// download jobs send to the window: success with a text, or failure with a
// message for the user.
#pragma once

#include <string>
#include <utility>

namespace Launcher::runner {

struct ProvisioningOutcome {
    bool success = false;
    std::string text; // the success text, or the failure message

    static ProvisioningOutcome Success(std::string text) { return {true, std::move(text)}; }
    static ProvisioningOutcome Failure(std::string message) { return {false, std::move(message)}; }

    bool operator==(const ProvisioningOutcome&) const = default;
};

} // namespace Launcher::runner

#include "updater/versions.h"

#include <cstdint>

#include "platform/child_process.h"

namespace Launcher::updater {

namespace {

// The value of the leading digits of one component; saturates rather than
// wrapping on an absurdly long run of digits.
std::uint64_t ComponentValue(std::string_view component) {
    std::uint64_t value = 0;
    for (const char c : component) {
        if (c < '0' || c > '9') {
            break;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

// Removes and returns the next point-separated component.
std::string_view TakeComponent(std::string_view& rest) {
    const std::size_t point = rest.find('.');
    const std::string_view component = rest.substr(0, point);
    rest = point == std::string_view::npos ? std::string_view{} : rest.substr(point + 1);
    return component;
}

} // namespace

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    for (std::string_view* text : {&a, &b}) {
        if (text->starts_with('v') || text->starts_with('V')) {
            text->remove_prefix(1);
        }
    }
    while (!a.empty() || !b.empty()) {
        const auto order = ComponentValue(TakeComponent(a)) <=> ComponentValue(TakeComponent(b));
        if (order != 0) {
            return order;
        }
    }
    return std::strong_ordering::equal;
}

bool git_available() {
    Platform::Command command{.program = "git", .args = {"--version"}};
    command.stdin_stream = Platform::Stream::Null();
    command.stdout_stream = Platform::Stream::Null();
    command.stderr_stream = Platform::Stream::Null();
    return Platform::RunToEnd(command).Success();
}

} // namespace Launcher::updater

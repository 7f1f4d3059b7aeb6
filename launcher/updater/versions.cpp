/*
 * Turns version texts into lists of numbers and orders them, and probes for git by running it.
 * Both sides of a comparison go through parse_version, so prefixes and suffixes vanish before any
 * number is compared.
 */
#include "updater/versions.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/child_process.h"

namespace Launcher::updater {

namespace {

// The number of the piece's leading digits; none when there are no digits or
// the number does not fit 32 bits.
std::optional<std::uint32_t> PieceNumber(std::string_view piece) {
    constexpr std::uint64_t Limit = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9'; ++digits) {
        value = value * 10 + static_cast<std::uint64_t>(piece[digits] - '0');
        // Checking after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit arithmetic cannot overflow however long the piece is.
        if (value > Limit) {
            return std::nullopt;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::vector<std::uint32_t> parse_version(std::string_view version) {
    while (version.starts_with('v') || version.starts_with('V')) {
        version.remove_prefix(1);
    }
    std::vector<std::uint32_t> numbers;
    while (true) {
        const std::size_t point = version.find('.');
        // For "v2.2.1-rc1" the pieces are "2", "2" and "1-rc1", giving 2, 2, 1. An empty piece
        // adds nothing, so "1..2" gives 1, 2.
        if (const auto number = PieceNumber(version.substr(0, point))) {
            numbers.push_back(*number);
        }
        if (point == std::string_view::npos) {
            return numbers;
        }
        // After a trailing point the rest is empty; the next round finds no point and returns.
        version.remove_prefix(point + 1);
    }
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    const std::vector<std::uint32_t> left = parse_version(a);
    const std::vector<std::uint32_t> right = parse_version(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const std::uint32_t x = i < left.size() ? left[i] : 0;
        const std::uint32_t y = i < right.size() ? right[i] : 0;
        if (x != y) {
            return x <=> y;
        }
    }
    return std::strong_ordering::equal;
}

bool git_available() {
    Platform::Command command{.program = "git", .args = {"--version"}};
    // Only the exit status matters, so git gets no input and its version line is discarded.
    command.stdin_stream = Platform::Stream::Null();
    command.stdout_stream = Platform::Stream::Null();
    command.stderr_stream = Platform::Stream::Null();
    return Platform::RunToEnd(command).Success();
}

} // namespace Launcher::updater

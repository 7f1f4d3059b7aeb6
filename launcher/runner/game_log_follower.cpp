/*
 * Turns new text in the game's two logs into progress messages for the window. follow_game_log
 * builds one follower and repeats Pass with a sleep between until it returns false. A pass checks
 * the time limit first, then the PID cell, then the game log, and reads the engine log only once
 * warm-up has been seen. Two flags carry the state from pass to pass: warmup_seen switches the
 * marker set and lets the warm-up message go out once, and ended makes each later pass return
 * false at once.
 */
#include "runner/game_log_follower.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "runner/game_log_markers.h"
#include "text/unicode.h"

namespace Launcher::runner {
namespace {

using namespace std::chrono_literals;

// Counted from the follower's construction, not from warm-up or from the moment a PID appears.
constexpr auto TimeLimit = 120s;
// The launch job puts 0 back into the PID cell when the game has ended; the
// follower does not give up on that within its first seconds.
constexpr auto GoneGrace = 3000ms;

struct SplitLine {
    std::string_view line; // without its line feed and a carriage return before it
    std::string_view rest; // the lines after it
};

// The line of `lines` that holds the byte at `at`.
SplitLine LineAt(std::string_view lines, std::size_t at) {
    // With "ab\ncd\r\nef" and at = 4, the feed before the hit is at 2, so begin is 3; the next
    // feed is at 6, which gives "cd\r", cut to "cd", and the rest "ef".
    std::size_t begin = 0;
    if (at > 0) {
        if (const void* feed = ::memrchr(lines.data(), '\n', at)) {
            begin = static_cast<std::size_t>(static_cast<const char*>(feed) - lines.data()) + 1;
        }
    }
    const std::size_t feed = lines.find('\n', at);
    // A last line without a feed is returned as it stands, and the empty rest ends the caller's
    // loop.
    if (feed == std::string_view::npos) {
        return {lines.substr(begin), {}};
    }
    std::string_view line = lines.substr(begin, feed - begin);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return {line, lines.substr(feed + 1)};
}

// A decimal 32-bit unsigned number with an optional leading "+".
std::optional<std::uint32_t> ParseCount(std::string_view word) {
    // from_chars accepts no plus sign, so one is taken off here: "+12" reads as 12, while "++12"
    // fails.
    if (word.starts_with('+')) {
        word.remove_prefix(1);
    }
    if (word.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word must be digits: "200," stops early and is refused, and 4294967296 is out of
    // range.
    if (error != std::errc{} || end != word.data() + word.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::chrono::steady_clock::time_point SteadyFollowerClock::Now() {
    return std::chrono::steady_clock::now();
}

void SteadyFollowerClock::Sleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

// Members are initialised in the order the class declares them, and start reads clock, so clock
// must stay declared before start. The clock is held by reference and has to outlive the follower.
GameLogFollower::GameLogFollower(Platform::ChannelSender<LaunchProgress> sender_,
                                 const std::filesystem::path& base_dir,
                                 std::shared_ptr<const std::atomic<std::uint32_t>> game_pid_,
                                 std::uint32_t expected_total_, FollowerClock& clock_)
    : sender{std::move(sender_)}, game_pid{std::move(game_pid_)}, expected_total{expected_total_},
      clock{clock_}, start{clock.Now()}, game_log{base_dir / "zyrn_log.txt"},
      engine_log{base_dir / "user" / "log" / "quarn_log.txt"} {}

bool GameLogFollower::Pass() {
    if (ended) {
        return false;
    }
    const auto elapsed = clock.Now() - start;
    if (elapsed >= TimeLimit) {
        ended = true;
        return false;
    }
    // A zero counts as the game's end only after a PID has been seen, so the time before the game
    // starts does not end the follower. If the PID appears and goes within two seconds, passes
    // still continue until more than 3000 ms have elapsed since construction.
    if (game_pid->load(std::memory_order_acquire) != 0) {
        pid_seen = true;
    } else if (pid_seen && elapsed > GoneGrace) {
        ended = true;
        return false;
    }
    game_log.ReadNewLines([this](std::string_view lines) { return TakeGameLogLines(lines); });
    // Warm-up found a moment ago in the game log already opens this step in the same pass. The
    // check of ended keeps a second ready message from going out.
    if (!ended && warmup_seen) {
        engine_log.ReadNewLines(
            [this](std::string_view lines) { return TakeEngineLogLines(lines); });
    }
    return !ended;
}

// Before warm-up only warm-up lines count; the first of them reports the
// counts. From then on only ready lines count.
bool GameLogFollower::TakeGameLogLines(std::string_view lines) {
    while (!lines.empty()) {
        // Chosen anew for each line, because the line just handled may have been the first warm-up
        // line.
        const auto& markers = warmup_seen ? GameLogReadyMarkers : WarmupMarkers;
        const std::size_t hit = markers.FindFirst(lines);
        if (hit == std::string_view::npos) {
            return true;
        }
        const auto [line, rest] = LineAt(lines, hit);
        lines = rest;
        if (!Text::IsValidUtf8(line)) {
            continue;
        }
        if (!warmup_seen) {
            SendWarmup(line);
            warmup_seen = true;
        }
        // The first warm-up line is tested here too: "Vulkan presenter ready" is in both sets, so
        // that one line sends the warm-up message and then the ready message.
        if (GameLogReadyMarkers.ContainedIn(line)) {
            SendReady();
            return false;
        }
    }
    return true;
}

bool GameLogFollower::TakeEngineLogLines(std::string_view lines) {
    while (!lines.empty()) {
        const std::size_t hit = EngineLogReadyMarkers.FindFirst(lines);
        if (hit == std::string_view::npos) {
            return true;
        }
        const auto [line, rest] = LineAt(lines, hit);
        lines = rest;
        if (Text::IsValidUtf8(line)) {
            SendReady();
            return false;
        }
    }
    return true;
}

// "Pipeline warm-up: <done> of <total>" gives the counts; any other warm-up
// line, or counts that do not read, stand for the expected total.
void GameLogFollower::SendWarmup(std::string_view line) {
    // "Pipeline warm-up: 40 of 200" sends current 40 and total 200. "40 of 0" or "40 / 200" sends
    // the expected total for both.
    std::uint32_t current = expected_total;
    std::uint32_t total = expected_total;
    if (const std::size_t marker = line.find(CountedWarmupMarker);
        marker != std::string_view::npos) {
        const auto words =
            Text::SplitUnicodeWhitespace(line.substr(marker + CountedWarmupMarker.size()));
        if (words.size() >= 3 && words[1] == "of") {
            const auto done = ParseCount(words[0]);
            const auto expected = ParseCount(words[2]);
            if (done && expected && *expected != 0) {
                current = *done;
                total = *expected;
            }
        }
    }
    // A receiver the window has dropped is no reason to stop following.
    sender.Send(
        {.current = current, .total = total, .progress = 1.0f, .warming = true, .ready = false});
}

void GameLogFollower::SendReady() {
    sender.Send({.current = expected_total,
                 .total = expected_total,
                 .progress = 1.0f,
                 .warming = true,
                 .ready = true});
    // Pass reads this flag after the log callbacks, so the ready message is the last one sent.
    ended = true;
}

void follow_game_log(Platform::ChannelSender<LaunchProgress> sender,
                     const std::filesystem::path& base_dir,
                     std::shared_ptr<const std::atomic<std::uint32_t>> game_pid,
                     std::uint32_t expected_total) {
    SteadyFollowerClock clock;
    follow_game_log(std::move(sender), base_dir, std::move(game_pid), expected_total, clock);
}

void follow_game_log(Platform::ChannelSender<LaunchProgress> sender,
                     const std::filesystem::path& base_dir,
                     std::shared_ptr<const std::atomic<std::uint32_t>> game_pid,
                     std::uint32_t expected_total, FollowerClock& clock) {
    GameLogFollower follower{std::move(sender), base_dir, std::move(game_pid), expected_total,
                             clock};
    // The first pass runs before any sleep, and no sleep follows the last one.
    while (follower.Pass()) {
        clock.Sleep(GameLogFollower::PassInterval);
    }
}

} // namespace Launcher::runner

// The launch's loading progress: while the game starts, the follower watches
// the game's two logs for the lines that mark pipeline warm-up and the lines
// that show the game is up, and reports them to the main window.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/channel.h"
#include "runner/log_file_cursor.h"

namespace Launcher::runner {

struct LaunchProgress {
    std::uint32_t current = 0; // pipelines done so far
    std::uint32_t total = 0;   // pipelines expected
    float progress = 0.0f;     // 0.0 to 1.0; the follower always sends 1.0
    bool warming = false;      // warm-up has been reached; true in every follower message
    bool ready = false;        // the game is up; the follower's last message

    bool operator==(const LaunchProgress&) const = default;
};

// The follower's monotonic time and its wait between passes; tests replace
// them so that the 30 ms, 3 s and 120 s rules need no real waiting.
class FollowerClock {
public:
    virtual ~FollowerClock() = default;
    virtual std::chrono::steady_clock::time_point Now() = 0;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The real monotonic clock and sleep.
class SteadyFollowerClock final : public FollowerClock {
public:
    std::chrono::steady_clock::time_point Now() override;
    void Sleep(std::chrono::milliseconds duration) override;
};

// The follower's state between passes. `game_pid` is the shared game PID
// cell (0 while no game process runs); messages carry `expected_total` where
// the logs give no counts.
class GameLogFollower {
public:
    static constexpr std::chrono::milliseconds PassInterval{30};

    GameLogFollower(Platform::ChannelSender<LaunchProgress> sender,
                    const std::filesystem::path& base_dir,
                    std::shared_ptr<const std::atomic<std::uint32_t>> game_pid,
                    std::uint32_t expected_total, FollowerClock& clock);

    // One pass over what the logs gained since the last. False once the
    // follower has ended: the game is ready, it has gone, or two minutes
    // have passed.
    bool Pass();

private:
    bool TakeGameLogLines(std::string_view lines);
    bool TakeEngineLogLines(std::string_view lines);
    void SendWarmup(std::string_view line);
    void SendReady();

    Platform::ChannelSender<LaunchProgress> sender;
    std::shared_ptr<const std::atomic<std::uint32_t>> game_pid;
    std::uint32_t expected_total;
    FollowerClock& clock;
    std::chrono::steady_clock::time_point start;
    LogFileCursor game_log;   // zyrn_log.txt: the game process's output
    LogFileCursor engine_log; // user/log/quarn_log.txt, read once warm-up is seen
    bool warmup_seen = false;
    bool pid_seen = false;
    bool ended = false;
};

// The LaunchProgress job body: passes every 30 ms until the follower ends,
// then drops the sender.
void follow_game_log(Platform::ChannelSender<LaunchProgress> sender,
                     const std::filesystem::path& base_dir,
                     std::shared_ptr<const std::atomic<std::uint32_t>> game_pid,
                     std::uint32_t expected_total);

// The same with a given clock.
void follow_game_log(Platform::ChannelSender<LaunchProgress> sender,
                     const std::filesystem::path& base_dir,
                     std::shared_ptr<const std::atomic<std::uint32_t>> game_pid,
                     std::uint32_t expected_total, FollowerClock& clock);

} // namespace Launcher::runner

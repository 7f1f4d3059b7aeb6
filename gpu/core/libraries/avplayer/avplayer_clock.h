// The playback clock of one AV source: with an audio stream, the time of the
// audio frame the game took last plus the wall time since it took it;
// otherwise the wall time since the start. Time spent paused does not count.
// Each value is read and written whole (atomically): game threads and the
// player's controller read the clock while others move it.
#pragma once

#include <atomic>
#include <chrono>

#include "common/types.h"

namespace Libraries::AvPlayer {

class AvPlayerClock {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    void Start(TimePoint now);
    // Forgets the start, the last audio hand-out and the time spent paused.
    void Stop();
    bool IsStarted() const;
    void Pause(TimePoint now);
    void Resume(TimePoint now);
    // The game took the audio frame of `timestamp` ms at `now`; the clock
    // goes on from there.
    void AudioHandedOut(u64 timestamp, TimePoint now);

    // Milliseconds at `now`, or at the pause when `paused`. Without audio the
    // time is 0 before the start and for its first millisecond, and never
    // passes a non-zero `duration`; with audio it is never below 0.
    u64 Millis(TimePoint now, bool paused, bool has_audio, u64 duration) const;

private:
    static constexpr u64 NoTimestamp = ~u64{0};
    static constexpr TimePoint NoTime = TimePoint::min();

    std::atomic<u64> last_audio_timestamp{NoTimestamp}; // ms
    std::atomic<TimePoint> last_audio_hand_out{NoTime};
    std::atomic<TimePoint> start_time{NoTime};
    std::atomic<TimePoint> pause_time{};
    std::atomic<s64> paused_duration{0}; // ns
};

} // namespace Libraries::AvPlayer

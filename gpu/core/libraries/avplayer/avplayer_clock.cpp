/*
 * Keeps playback time as a few atomics and works out milliseconds only when asked. Millis measures
 * from the last audio hand-out, or from the start without audio, and subtracts the nanoseconds
 * Resume has summed. Pause must come before Resume, which measures from the stored pause time.
 */
#include "core/libraries/avplayer/avplayer_clock.h"

#include <algorithm>

namespace Libraries::AvPlayer {
namespace avplayer_clock {
constexpr s64 NanosPerMilli = 1'000'000;

s64 Nanos(AvPlayerClock::TimePoint::duration duration) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}
} // namespace avplayer_clock

void AvPlayerClock::Start(TimePoint now) {
    start_time = now;
}

void AvPlayerClock::Stop() {
    last_audio_timestamp = NoTimestamp;
    last_audio_hand_out = NoTime;
    start_time = NoTime;
    paused_duration = 0;
}

bool AvPlayerClock::IsStarted() const {
    return start_time.load() != NoTime;
}

void AvPlayerClock::Pause(TimePoint now) {
    pause_time = now;
}

void AvPlayerClock::Resume(TimePoint now) {
    paused_duration += avplayer_clock::Nanos(now - pause_time.load());
}

void AvPlayerClock::AudioHandedOut(u64 timestamp, TimePoint now) {
    last_audio_timestamp = timestamp;
    last_audio_hand_out = now;
    // Earlier pauses lie before the new anchor; still subtracting them would hold the clock back.
    paused_duration = 0;
}

u64 AvPlayerClock::Millis(TimePoint now, bool paused, bool has_audio, u64 duration) const {
    using avplayer_clock::NanosPerMilli;
    // The pause in progress is not yet in paused_duration, so time is frozen here instead.
    const TimePoint at = paused ? pause_time.load() : now;
    if (has_audio) {
        const TimePoint hand_out = last_audio_hand_out.load();
        const s64 since = hand_out == NoTime ? 0 : avplayer_clock::Nanos(at - hand_out);
        const s64 elapsed = since - paused_duration.load();
        const u64 last = last_audio_timestamp.load();
        // A 2000 ms frame taken 150 ms ago, with 50 ms paused since, gives 2100.
        const s64 millis = static_cast<s64>(last == NoTimestamp ? 0 : last) +
                           elapsed / NanosPerMilli;
        // Time paused before the first audio frame would take it below 0.
        return static_cast<u64>(std::max<s64>(millis, 0));
    }
    const TimePoint start = start_time.load();
    if (start == NoTime) {
        return 0;
    }
    const s64 elapsed = avplayer_clock::Nanos(at - start) - paused_duration.load();
    // Negative values leave here too, so the unsigned cast below cannot wrap.
    if (elapsed < NanosPerMilli) {
        return 0;
    }
    const u64 millis = static_cast<u64>(elapsed / NanosPerMilli);
    return duration != 0 ? std::min(millis, duration) : millis;
}

} // namespace Libraries::AvPlayer

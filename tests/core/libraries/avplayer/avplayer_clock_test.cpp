// The playback clock on a made-up wall clock: without audio it counts from
// the start less the pauses; with audio it runs on from the last audio frame
// the game took and snaps back to the next one's time.
#include <chrono>

#include <gtest/gtest.h>

#include "core/libraries/avplayer/avplayer_clock.h"

namespace {

using Libraries::AvPlayer::AvPlayerClock;
using namespace std::chrono_literals;

const AvPlayerClock::TimePoint T0 = AvPlayerClock::TimePoint{} + 1'000'000s;

TEST(AvPlayerClock, VideoOnlyTable) {
    struct Case {
        std::chrono::nanoseconds since_start;
        u64 duration;
        u64 millis;
    };
    const Case cases[] = {
        {0ns, 2000, 0},          {999'999ns, 2000, 0}, {1ms, 2000, 1},
        {1'999'999ns, 2000, 1},  {1500ms, 2000, 1500}, {2000ms, 2000, 2000},
        {60s, 2000, 2000},       {60s, 0, 60'000},
    };
    for (const Case& test : cases) {
        AvPlayerClock clock;
        clock.Start(T0);
        EXPECT_EQ(clock.Millis(T0 + test.since_start, false, false, test.duration), test.millis)
            << test.since_start.count() << " ns, duration " << test.duration;
    }
}

TEST(AvPlayerClock, PausedTimeDoesNotCount) {
    AvPlayerClock clock;
    EXPECT_FALSE(clock.IsStarted());
    EXPECT_EQ(clock.Millis(T0, false, false, 0), 0u);
    clock.Start(T0);
    EXPECT_TRUE(clock.IsStarted());
    clock.Pause(T0 + 100ms);
    // While paused the clock stands at the pause.
    EXPECT_EQ(clock.Millis(T0 + 5s, true, false, 0), 100u);
    clock.Resume(T0 + 5s);
    EXPECT_EQ(clock.Millis(T0 + 5100ms, false, false, 0), 200u);
    clock.Stop();
    EXPECT_FALSE(clock.IsStarted());
    clock.Start(T0 + 10s);
    EXPECT_EQ(clock.Millis(T0 + 10s + 300ms, false, false, 0), 300u);
}

TEST(AvPlayerClock, AudioRunsOnFromTheLastHandOutAndSnapsBack) {
    AvPlayerClock clock;
    clock.Start(T0);
    // No audio taken yet: the clock waits at 0.
    EXPECT_EQ(clock.Millis(T0 + 300ms, false, true, 2000), 0u);
    clock.AudioHandedOut(1000, T0 + 300ms);
    EXPECT_EQ(clock.Millis(T0 + 300ms, false, true, 2000), 1000u);
    // No audio taken for a while: the wall clock carries it on.
    EXPECT_EQ(clock.Millis(T0 + 1200ms, false, true, 2000), 1900u);
    // The next frame sets it back to that frame's time.
    clock.AudioHandedOut(1021, T0 + 1200ms);
    EXPECT_EQ(clock.Millis(T0 + 1200ms, false, true, 2000), 1021u);
    EXPECT_EQ(clock.Millis(T0 + 1210ms, false, true, 2000), 1031u);

    clock.Pause(T0 + 1300ms);
    EXPECT_EQ(clock.Millis(T0 + 9s, true, true, 2000), 1121u);
    clock.Resume(T0 + 2300ms);
    EXPECT_EQ(clock.Millis(T0 + 2400ms, false, true, 2000), 1221u);
    // A hand-out forgets the time paused before it.
    clock.AudioHandedOut(1242, T0 + 2400ms);
    EXPECT_EQ(clock.Millis(T0 + 2500ms, false, true, 2000), 1342u);
}

TEST(AvPlayerClock, AudioTimeNeverGoesBelowZero) {
    // Paused before the first audio frame: the time paused would take the
    // clock below 0, which an unsigned time would turn into a huge one.
    AvPlayerClock clock;
    clock.Start(T0);
    clock.Pause(T0 + 10ms);
    clock.Resume(T0 + 510ms);
    EXPECT_EQ(clock.Millis(T0 + 600ms, false, true, 2000), 0u);
}

} // namespace

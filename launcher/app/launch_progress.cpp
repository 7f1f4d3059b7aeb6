// The loading screen's state from frame to frame: the follower's news, the
// displayed fraction and pipeline counter, the game-window probe and the
// rules that end the screen.
#include <algorithm>
#include <cmath>
#include <limits>

#include <imgui.h>

#include "app/game_window_probe.h"
#include "app/launcher_app.h"
#include "runner/process_control.h"
#include "ui/interaction.h"

namespace Launcher::app {

namespace {

// Key code of Escape in the window's events.
constexpr std::int32_t EscapeKey = 27;

// The probe for the game's window waits until this long after the launch.
constexpr float ProbeAfterSeconds = 0.5f;
// If no message reports warming, it is taken as done after 4 seconds with a known process id, or
// after 6 without one.
constexpr float WarmupAssumedWithPidSeconds = 4.0f;
constexpr float WarmupAssumedSeconds = 6.0f;
// Time constant of the curve that moves the bar when no news comes: after 3 seconds it stands at
// (1 - 1/e) × 0.96, about 0.61.
constexpr float CurveSeconds = 3.0f;
constexpr float CurveFloor = 0.06f;
constexpr float CurveCeiling = 0.96f;
// Caps the frame time, so after a long stall the bar covers at most 0.1 × 5.5 = 0.55 of the
// remaining gap while loading.
constexpr float MaxFrameSeconds = 0.1f;
constexpr float FinishingSpeed = 9.0f;
constexpr float LoadingSpeed = 5.5f;
// The eased value approaches its target without quite reaching it, so the end is declared just
// short of 1.
constexpr float FinishedShown = 0.995f;
constexpr std::chrono::milliseconds WindowSeenGrace{800};
constexpr std::chrono::seconds NoWindowLimit{6};

// A start later than the end gives 0, so the curve never sees a negative time.
float SecondsBetween(std::chrono::steady_clock::time_point from,
                     std::chrono::steady_clock::time_point to) {
    return to < from ? 0.0f : std::chrono::duration<float>(to - from).count();
}

bool EscapePressed(const GuiContext& gui) {
    return std::ranges::any_of(gui.FrameEvents(), [](const ui::InputEvent& event) {
        return event.kind == ui::InputEvent::Kind::Key && event.pressed && event.key == EscapeKey;
    });
}

// round(total × shown), half away from zero, clamped to the counter's range.
std::uint32_t CountAt(std::uint32_t total, float shown) {
    // Computed in double because a float cannot hold every 32-bit count exactly, and clamped
    // before the cast because converting an out-of-range value is undefined. A total of 200 at 0.5
    // gives 100.
    const double product = std::round(static_cast<double>(total) * static_cast<double>(shown));
    return static_cast<std::uint32_t>(
        std::clamp(product, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

} // namespace

// Runs once a frame while launch_progress_rx exists; resetting that receiver is what ends the
// updates. It takes in the messages, moves the target, eases the shown value towards it, and then
// checks for the end.
void LauncherApp::update_launch_progress(GuiContext& gui) {
    if (!launch_progress_rx) {
        return;
    }
    // Keeps frames coming without user input, since the bar and the time limits advance only here.
    ui::RequestRepaint();
    bool window_found = false;
    // Empties the queue each frame. A zero total or current means no news and keeps the older
    // value, and the target only ever rises.
    while (const std::optional<runner::LaunchProgress> message = launch_progress_rx->TryReceive()) {
        if (message->total != 0) {
            loading_total = message->total;
        }
        if (message->current != 0) {
            loading_current = message->current;
        }
        loading_target = std::max(loading_target, message->progress);
        if (message->warming) {
            warmup_done = true;
            loading_target = 1.0f;
        }
        window_found = window_found || message->ready;
    }

    const auto now = clocks.monotonic();
    const float t = SecondsBetween(launch_started_at, now);
    const std::uint32_t pid = game_pid->load();
    if (pid != 0 && !window_found && t > ProbeAfterSeconds) {
        window_found = GameWindowFound(pid);
    }
    if ((pid != 0 && t > WarmupAssumedWithPidSeconds) || (pid == 0 && t > WarmupAssumedSeconds)) {
        warmup_done = true;
        loading_target = 1.0f;
    }
    const float curve =
        warmup_done ? 1.0f
                    : std::clamp((1.0f - std::exp(-t / CurveSeconds)) * CurveCeiling, CurveFloor,
                                 CurveCeiling);
    loading_target = std::max(loading_target, curve);

    const float d = std::min(ImGui::GetIO().DeltaTime, MaxFrameSeconds);
    const float speed = loading_target >= 1.0f ? FinishingSpeed : LoadingSpeed;
    // Covers a share of the remaining gap: a frame of 0.02 s at speed 5.5 closes 11% of it. The
    // cap of 1 rules out overshooting.
    loading_shown += std::min(d * speed, 1.0f) * (loading_target - loading_shown);
    if (loading_total != 0) {
        loading_current =
            std::min(loading_total, std::max(loading_current, CountAt(loading_total, loading_shown)));
    }

    // loading_finished makes this happen once, so the presence command is sent a single time.
    // warmup_done skips the rest of the easing.
    if (!loading_finished && (loading_shown >= FinishedShown || warmup_done)) {
        loading_shown = 1.0f;
        loading_current = loading_total;
        loading_finished = true;
        gui.SetAlwaysOnTop(false);
        static_cast<void>(presence_tx.Send(GameStartedCommand(*this)));
    }
    // Only the first sighting sets the time and the focus; later ones must not restart the grace
    // period.
    if (window_found && !game_window_seen_at) {
        game_window_seen_at = now;
        gui.SetAlwaysOnTop(false);
        runner::focus_game_window(pid);
    }

    // Once a window has been seen, only the grace period counts: seen at 5.9 s, the screen ends at
    // 6.7 s, not at the 6 s limit.
    const bool ended_by_time = game_window_seen_at ? now - *game_window_seen_at >= WindowSeenGrace
                                                   : now - launch_started_at >= NoWindowLimit;
    if (ended_by_time) {
        gui.SetAlwaysOnTop(false);
        gui.SetFullscreen(false);
        launch_progress_rx.reset();
        // Focus goes to the game when time ends the screen, but not when Escape does.
        runner::focus_game_window(pid);
    } else if (EscapePressed(gui)) {
        gui.SetAlwaysOnTop(false);
        gui.SetFullscreen(false);
        launch_progress_rx.reset();
    }
}

} // namespace Launcher::app
